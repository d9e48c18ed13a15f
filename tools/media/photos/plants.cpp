// Plants: layers of scattered leaves over a shadowed ground, and moss.
#include <algorithm>
#include <utility>
#include <vector>

#include "photo.h"

namespace media {

namespace {

enum class LeafShape { oval, pointed, blade };

struct Leaf {
    // The point is the middle of the leaf, and length and width are measured from it: a length of
    // 10 makes a leaf 20 units long. The angle points from base to tip, with y growing downwards.
    double x, y, angle, length, width;
    Rgb colour;
    LeafShape shape;
};

// Narrows [lo, hi] to the offsets d with |d * along + across| <= reach; false
// when none is left.
bool span(double along, double across, double reach, double& lo, double& hi) {
    // Here d hardly matters: either every offset is within reach or none is. Returning early
    // leaves the range alone and avoids a division by nearly zero.
    if (std::fabs(along) < 1e-9) return std::fabs(across) <= reach;
    double a = (-reach - across) / along, b = (reach - across) / along;
    // A negative `along` turns the ends round. With along -0.5, across 1 and reach 2, a is 6 and b
    // is -2, so the range is [-2, 6].
    if (a > b) std::swap(a, b);
    lo = std::max(lo, a);
    hi = std::min(hi, b);
    return lo <= hi;
}

void draw_leaf(Canvas& canvas, const Leaf& leaf, std::uint32_t s) {
    Image& img = canvas.image;
    const double ca = std::cos(leaf.angle), sa = std::sin(leaf.angle);
    // The box around the turned leaf: it reaches its length along its axis
    // and at most 1.35 times its width across it.
    const double reach_x = std::fabs(ca) * leaf.length + std::fabs(sa) * 1.35 * leaf.width + 2;
    const double reach_y = std::fabs(sa) * leaf.length + std::fabs(ca) * 1.35 * leaf.width + 2;
    // Clamped to the image, since leaves are also scattered beyond the frame. One that lies wholly
    // past the right edge gives x0 > x1, and nothing is drawn.
    const int x0 = std::max(0, static_cast<int>((leaf.x - reach_x) * canvas.scale));
    const int x1 = std::min(img.width - 1, static_cast<int>((leaf.x + reach_x) * canvas.scale));
    const int y0 = std::max(0, static_cast<int>((leaf.y - reach_y) * canvas.scale));
    const int y1 = std::min(img.height - 1, static_cast<int>((leaf.y + reach_y) * canvas.scale));
    // The edge is smoothed over one pixel.
    const double feather = leaf.width * canvas.scale;
    for (int py = y0; py <= y1; ++py) {
        const double y = py / canvas.scale;
        // Only the stretch of this row inside the turned box, with a pixel to spare.
        double lo = -1e9, hi = 1e9;
        // With the row fixed, each call limits dx by one side of the box, first along the leaf and
        // then across it. The second narrows what the first left, and an empty range skips the
        // row.
        if (!span(ca, (y - leaf.y) * sa, leaf.length, lo, hi) ||
            !span(-sa, (y - leaf.y) * ca, 1.35 * leaf.width, lo, hi))
            continue;
        // This range only saves work. The tests on u and edge below decide which pixels belong to
        // the leaf, so it may be too wide but not too narrow.
        const int from =
            std::max(x0, static_cast<int>(std::floor((leaf.x + lo) * canvas.scale)) - 1);
        const int to = std::min(x1, static_cast<int>(std::ceil((leaf.x + hi) * canvas.scale)) + 1);
        for (int px = from; px <= to; ++px) {
            const double x = px / canvas.scale;
            const double dx = x - leaf.x, dy = y - leaf.y;
            const double u = (dx * ca + dy * sa) / leaf.length;  // -1 base .. 1 tip
            const double w = (-dx * sa + dy * ca) / leaf.width;
            // Beyond the ends 1 - u * u is negative, and the root and the power below would give
            // NaN.
            if (u < -1 || u > 1) continue;
            double half;
            // Half the leaf's breadth at u, as a share of its width. An oval is widest in the
            // middle, a pointed leaf is fuller towards its base, and a blade narrows evenly from 1
            // at the base to 0 at the tip.
            if (leaf.shape == LeafShape::oval)
                half = std::sqrt(1 - u * u);
            else if (leaf.shape == LeafShape::pointed)
                half = std::pow(1 - u * u, 0.7) * (1 - 0.35 * u);
            else
                half = 1 - (u + 1) * 0.5;
            const double edge = half - std::fabs(w);
            if (edge <= 0) continue;
            // Multiplying by the width in pixels turns the edge distance into pixels. For a width
            // of 5 units at scale 2, an edge of 0.05 is half a pixel, so alpha is 0.5.
            const double alpha = clamp01(edge * feather);
            const bool blade = leaf.shape == LeafShape::blade;
            // On the midline a leaf goes from 1.3 at its base to 1.0 at its tip, before rib and
            // grain; a blade goes the other way and is brightest at the tip.
            double light = 0.8 + 0.35 * (1 - std::fabs(w)) - 0.15 * u * (blade ? -1 : 1);
            if (!blade) {
                light += 0.25 * (1 - smoothstep(0.0, 0.08, std::fabs(w)));  // midrib
                // Using the absolute value of w mirrors the veins about the midrib, and each leans
                // towards the tip as it goes outwards. Seven fit along a leaf.
                const double vein = std::sin((u * 7 - std::fabs(w) * 3) * kPi);
                light -= 0.06 * smoothstep(0.8, 1.0, vein);
            }
            light += 0.05 * (hash01(px, py, s) - 0.5);
            Rgb& p = img.at(px, py);
            // Blends with what is already there, so leaves drawn later lie on top.
            p = mix(p, leaf.colour * light, alpha);
        }
    }
}

// The shape, size and lie of one leaf, drawn from the generator.
void small_round(Leaf& leaf, Random& rng) {  // boxwood
    leaf.angle = rng.range(0, 2 * kPi);
    leaf.length = rng.range(9, 14);
    leaf.width = leaf.length * 0.55;
    leaf.shape = LeafShape::oval;
}
void broad_pointed(Leaf& leaf, Random& rng) {  // tropical
    leaf.angle = rng.range(0, 2 * kPi);
    leaf.length = rng.range(70, 120);
    leaf.width = leaf.length * 0.42;
    leaf.shape = LeafShape::pointed;
}
void upright_blade(Leaf& leaf, Random& rng) {  // grass, rising from below the frame
    // Minus a quarter turn points up, as y grows downwards. The lean is at most 0.25 radians,
    // about 14 degrees.
    leaf.angle = -kPi / 2 + rng.range(-0.25, 0.25);
    leaf.length = rng.range(60, 140);
    leaf.width = rng.range(3, 5.5);
    // Replaces the height that foliage() drew. The lowest blade has its middle 140 below the
    // frame, as far as the longest one reaches.
    leaf.y = rng.range(0, kFrameHeight + 140);
    leaf.shape = LeafShape::blade;
}
void hanging_narrow(Leaf& leaf, Random& rng) {  // willow
    leaf.angle = 0.6 + rng.range(-0.35, 0.35);
    leaf.length = rng.range(28, 42);
    leaf.width = leaf.length * 0.2;
    leaf.shape = LeafShape::pointed;
}

struct Foliage {
    const char* name;
    // Needs at least three colours, because foliage() picks an index below 3.
    std::vector<Rgb> greens;
    int per_layer;
    void (*leaf)(Leaf&, Random&);
};

const Foliage kFoliage[] = {
    {"plants-01", {hex(0x2f5d1e), hex(0x4a7f2a), hex(0x6b9a35)}, 900, small_round},
    {"plants-02", {hex(0x1d4d25), hex(0x2f6b34), hex(0x4e8a3e)}, 70, broad_pointed},
    {"plants-03", {hex(0x3e6b1f), hex(0x5e8f2b), hex(0x86ad45)}, 1400, upright_blade},
    {"plants-05", {hex(0x355e2b), hex(0x557f3a), hex(0x7aa04f)}, 700, hanging_narrow},
};

void shadowed_ground(Canvas& canvas, Rgb shadow, std::uint32_t s) {
    paint(canvas, [&](double x, double y) {
        return shadow * (0.8 + 0.4 * fbm(x / 60.0, y / 60.0, s + 1, 3));
    });
}

// Four layers of leaves, the deeper ones darker.
void foliage(Canvas& canvas, const Foliage& st, std::uint32_t s) {
    // One generator serves all the leaves in turn, so an added, dropped or reordered draw changes
    // every leaf after it.
    Random rng(s);
    shadowed_ground(canvas, hex(0x0e1f0d), s);
    const int layers = 4;
    for (int layer = 0; layer < layers; ++layer) {
        // The layers get 0.55, 0.70, 0.85 and 1.0 from first to last, so the brightest leaves end
        // up on top.
        const double depth = 0.55 + 0.45 * layer / (layers - 1.0);
        for (int i = 0; i < st.per_layer; ++i) {
            Leaf leaf{};
            // The margin of 40 lets leaves from outside reach in, so the edges of the frame do not
            // look thin.
            leaf.x = rng.range(-40, kFrameWidth + 40);
            leaf.y = rng.range(-40, kFrameHeight + 40);
            leaf.colour =
                st.greens[static_cast<std::size_t>(rng.below(3))] * (depth * rng.range(0.85, 1.1));
            // Called after the position is set, so that a style may overrule it, and before
            // drawing, which needs the size and shape.
            st.leaf(leaf, rng);
            draw_leaf(canvas, leaf, s + static_cast<std::uint32_t>(i));
        }
    }
}

// Moss: a dense bumpy carpet of tiny fronds.
void moss(Canvas& canvas, std::uint32_t s) {
    const std::vector<Rgb> greens = {hex(0x2d4a12), hex(0x4f7a1c), hex(0x7fa836), hex(0xa7c455)};
    const Field h = make_field(canvas, [&](double x, double y) {
        const Cell c = worley(x / 5.0, y / 5.0, s + 2);
        // Each small cell is a bump, highest where f1 is 0, on a slow swell.
        return 1.2 * (1 - c.f1) + 0.6 * fbm(x / 40.0, y / 40.0, s + 3, 3);
    });
    paint(canvas, [&](double x, double y) {
        // Height also feeds the colour: fronds above 0.8 turn to the lighter greens and hollows to
        // the darker ones.
        const double t = clamp01(0.45 + 0.5 * fbm(x / 70.0, y / 70.0, s + 4, 4) +
                                 0.25 * grain(canvas, x, y, s + 5) + 0.2 * (h.value(x, y) - 0.8));
        return ramp(greens, t) * relief(h, x, y, 3.0);
    });
}

}  // namespace

Looks plant_looks() {
    Looks looks;
    add_rows(looks, kFoliage, foliage);
    // Moss has no style table, so its function is stored directly as the look's draw.
    looks.push_back({"plants-04", moss});
    return looks;
}

}  // namespace media
