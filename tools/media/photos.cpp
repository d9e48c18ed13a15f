// The skin photos: one procedural close-up per skin name, twenty materials of
// five variants each. Every picture fills the frame and is lit evenly, since
// the page lays it behind text under a dark veil; relief is shaded by a light
// from the upper left that never changes the overall brightness.
#include <algorithm>
#include <functional>
#include <stdexcept>

#include "image.h"
#include "noise.h"

namespace media {

namespace {

// Draws a skin's photo by computing each pixel from its coordinates and a seed hashed from the
// skin's name. make_photo splits the name into material and variant, looks the material up in
// kMaterials and calls its painter on a fresh image. Most painters first fill a height field with
// make_field and then run a colour shader through paint, which multiplies in the relief of that
// field. Plants and paper also scatter strokes from a Random whose draws must keep their order.
// Nothing mutable is shared between calls, so photos can be drawn on several threads, and small
// offsets to the seed keep the noise layers apart.
constexpr int kWidth = 640;
constexpr int kHeight = 400;
constexpr double kPi = 3.14159265358979323846;

using Shader = std::function<Rgb(int x, int y)>;

// Visits the pixels row by row and overwrites each one. A shader that wants to build on an earlier
// layer has to read it from the image itself.
void paint(Image& img, const Shader& shader) {
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            img.at(x, y) = shader(x, y);
}

// The field has the photo's size, so a shader can look up the height with the same x and y that it
// colours. It is complete before it is returned, and shading starts only then.
Field make_field(const std::function<double(int x, int y)>& height) {
    Field f(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            f.at(x, y) = height(x, y);
    return f;
}

// Per-pixel grain in [-0.5, 0.5].
double grain(int x, int y, std::uint32_t seed) {
    return hash01(x, y, seed) - 0.5;
}

// Long streaks along x, as left by brushing or rolling metal.
double brushed(double x, double y, std::uint32_t seed) {
    return 0.55 * value_noise(x * 0.004, y * 0.9, seed) +
           0.30 * value_noise(x * 0.02, y * 2.3, seed + 1) +
           0.15 * value_noise(x * 0.1, y * 6.0, seed + 2);
}

// Anisotropic reflection of a metal: broad soft bands across the streaks.
double sheen(double x, double y, std::uint32_t seed, double scale) {
    return fbm(x * scale, y * scale * 0.6, seed, 3);
}

// ---------------------------------------------------------------- cement

void cement(Image& img, int v, std::uint32_t s) {
    const Rgb tones[] = {hex(0x9a9a97), hex(0x6d6e6e), hex(0xa79d8c), hex(0x8b8c8a), hex(0x7f8589)};
    const Rgb base = tones[v];
    Field h = make_field([&](int x, int y) {
        double height = 0.3 * fbm(x / 90.0, y / 90.0, s, 4);
        if (v == 2) {  // trowel arcs
            const double wx = x + 30 * fbm(x / 200.0, y / 200.0, s + 3, 2);
            // The arcs are circles around a point below the frame, at (320, 520). Dividing the
            // distance by 9 puts them 2 * pi * 9, about 57 pixels, apart, and the noise added to
            // the phase makes them waver.
            const double arc = std::sin(std::hypot(wx - 320, (y - 520) * 1.2) / 9.0 +
                                        4 * fbm(x / 150.0, y / 150.0, s + 4, 2));
            height += 0.25 * arc;
        }
        if (v == 3) {  // board-formed: plank imprints with wood grain
            // Boards are 70 pixels high and start 15 above the frame, so the top one shows only 55
            // rows: y = 54 is still board 0 and y = 55 is board 1. The colour pass repeats this
            // expression and has to stay in step with it.
            const int board = (y + 15) / 70;
            const double local = (y + 15) % 70;
            const auto board_seed = s + 5 + static_cast<std::uint32_t>(board);
            // The boards' grain, pressed faintly into the face in long wavy lines.
            const double wave = y + 7 * fbm(x / 170.0, y / 45.0, board_seed, 3);
            height +=
                0.05 * std::sin(wave * 0.55) + 0.08 * value_noise(x * 0.01, y * 0.1, board_seed);
            // A groove at the upper edge of each board, 1.6 deep at the seam and gone three pixels
            // below it. The next line then raises odd boards a little, so that neighbours do not
            // lie flush.
            height -= 1.6 * (1 - smoothstep(0, 3, local));
            height += 0.2 * (board % 2);
        }
        return height;
    });
    paint(img, [&](int x, int y) {
        double tone = 1 + 0.10 * fbm(x / 160.0, y / 160.0, s + 10, 4) + 0.10 * grain(x, y, s + 11) +
                      0.06 * value_noise(x / 2.5, y / 2.5, s + 12);
        // Aggregate peeking through: small stones in slightly other tones.
        if (v == 1 || v == 4) {
            const Cell c = worley(x / 9.0, y / 9.0, s + 13);
            // Three in eight cells hold a stone. The low bits of the hash choose it and bits 8 to
            // 15 set its tone, a factor from 0.9 to 1.15, so the choice does not bias the tone.
            if (c.f1 < 0.28 && (c.id & 7) < 3) tone *= 0.9 + 0.25 * ((c.id >> 8 & 255) / 255.0);
        }
        // Pores: tiny dark holes, more in the rough variants.
        const Cell pore = worley(x / 7.0, y / 7.0, s + 14);
        const double pore_size = (v == 1 ? 0.16 : v == 0 ? 0.12 : 0.09);
        // One cell in four has a pore. It is darkest at its centre, a factor of 0.45, and lightens
        // outwards; with the size of 0.16 it reaches 0.77 at the rim.
        if (pore.f1 < pore_size && (pore.id & 3) == 0) tone *= 0.45 + 2.0 * pore.f1;
        if (v == 3) {  // each board a little other in tone, with cloudy water stains
            // The integer division gives one value for a whole board, so the tone changes exactly
            // at the seams of the height field.
            tone *= 0.94 + 0.12 * hash01((y + 15) / 70, 0, s + 16);
            tone *= 1 + 0.12 * fbm(x / 60.0, y / 60.0, s + 17, 4);
        }
        if (v == 4) {  // polished floor with hairline cracks
            // The ridged noise comes close to 1 only along thin lines, so a threshold this high
            // leaves hairlines and not patches.
            const double crack = ridged(x / 170.0, y / 170.0, s + 15, 3);
            tone *= 1 - 0.5 * smoothstep(0.93, 0.985, crack);
        }
        return base * (tone * relief(h, x, y, v == 3 ? 1.5 : 2.5));
    });
}

// ---------------------------------------------------------------- rust

void rust(Image& img, int v, std::uint32_t s) {
    const std::vector<Rgb> rust_ramp = {hex(0x3b1a0c), hex(0x6e2f12), hex(0xa34d1c), hex(0xc9772f),
                                        hex(0xd49a55)};
    const Rgb steel = v == 4 ? hex(0x8a8f94) : hex(0x3e4449);
    const Rgb paint_colour = hex(0x2f7d7a);
    // Added to noise centred on zero before the mask is cut: 0.75 rusts nearly the whole plate,
    // and the values below zero leave more than half of it as metal.
    const double coverage[] = {0.0, 0.75, -0.1, 0.15, -0.12};
    const double scale[] = {140, 60, 90, 110, 28};
    Field h = make_field([&](int x, int y) {
        return 0.5 * ridged(x / 40.0, y / 40.0, s, 4) + 0.3 * fbm(x / 8.0, y / 8.0, s + 1, 2);
    });
    paint(img, [&](int x, int y) {
        double wx = x, wy = y;
        // Squeezing y stretches the noise about eight times downwards, which turns patches into
        // runs.
        if (v == 2) wy = y * 0.12;  // streaks running down the plate
        const double warp = fbm(wx / scale[v], wy / scale[v], s + 2, 3);
        // The noise is looked up at a place displaced by other noise, which frays the outline of
        // the patches. m is kept beside the mask because the rim below is placed by it.
        const double m =
            fbm(wx / scale[v] + 2 * warp, wy / scale[v] + 2 * warp, s + 3, 5) + coverage[v];
        const double mask = smoothstep(-0.05, 0.12, m);
        Rgb metal = steel * (1 + 0.15 * brushed(x, y, s + 4) + 0.08 * grain(x, y, s + 5));
        if (v == 3) {  // peeling teal paint over the steel
            const double p = fbm(x / 70.0, y / 70.0, s + 6, 5);
            // The paint goes onto the metal before the rust mask is applied, so rust breaks
            // through the paint as well as through bare steel.
            metal = mix(metal, paint_colour * (1 + 0.1 * fbm(x / 10.0, y / 10.0, s + 7, 2)),
                        smoothstep(-0.2, -0.1, p));
        }
        const double t =
            clamp01(0.5 + 0.6 * fbm(x / 45.0, y / 45.0, s + 8, 5) + 0.15 * grain(x, y, s + 9));
        Rgb oxide = ramp(rust_ramp, t);
        const Cell pit = worley(x / 6.0, y / 6.0, s + 10);
        if (pit.f1 < 0.2 && (pit.id & 3) == 0) oxide = oxide * 0.55;
        Rgb c = mix(metal, oxide * relief(h, x, y, 3.0), mask);
        // A dark rim where the rust meets bare metal.
        c = c * (1 - 0.35 * smoothstep(0.0, 0.05, m) * (1 - smoothstep(0.05, 0.12, m)));
        return c;
    });
}

// ---------------------------------------------------------------- wood

void wood(Image& img, int v, std::uint32_t s) {
    struct Style {
        Rgb light, dark;
        int board;  // board height in pixels; 0 for one wide board
        // The distance between growth rings, in the units of the warped radius r below.
        double ring;
        double grain;
    };
    const Style styles[] = {
        {hex(0xc99b64), hex(0x8a5a2e), 80, 11, 0.10},   // oak planks
        {hex(0x6b4428), hex(0x2e1a0e), 130, 7, 0.12},   // walnut
        {hex(0xb8643a), hex(0x6e2c17), 0, 16, 0.08},    // cherry, one wide board
        {hex(0xe0b77a), hex(0xa8733c), 100, 20, 0.07},  // pine with knots
        {hex(0x9b968c), hex(0x524d45), 64, 9, 0.22},    // weathered barn boards
    };
    const Style& st = styles[v];
    Random rng(s);
    struct Knot {
        double x, y, r;
    };
    // The knots are drawn from the generator once, before painting, so that all pixels see the
    // same ones. The braces evaluate the three draws from left to right, which fixes which number
    // becomes which field. Other variants leave the list empty.
    std::vector<Knot> knots;
    if (v == 3)
        for (int i = 0; i < 5; ++i)
            knots.push_back({rng.range(40, 600), rng.range(30, 370), rng.range(7, 15)});
    paint(img, [&](int x, int y) {
        int board = 0;
        double local = y;
        double joint = 1;
        if (st.board > 0) {
            board = y / st.board;
            local = y % st.board;
            // Staggered butt joints along each board.
            const double length = 260 + 180 * hash01(board, 0, s);
            const double offset = length * hash01(board, 1, s);
            const double along = fract((x + offset) / length) * length;
            const int piece = static_cast<int>(std::floor((x + offset) / length));
            // Makes one number for each piece. At 260 pixels or more a piece, a board shows fewer
            // than 31 of them, so the numbers cannot collide: board 2, piece 1 gives 63.
            board = board * 31 + piece;
            // Four fades multiplied: 0 on any border of the piece and 1 inside it. The last line
            // uses this to darken the gaps to 35 percent.
            joint = smoothstep(0, 2.5, local) * smoothstep(0, 2.5, st.board - 1 - local) *
                    smoothstep(0, 2, along) * smoothstep(0, 2, length - along);
        }
        const auto bs = s + static_cast<std::uint32_t>(board) * 977u;
        const double centre = (hash01(board, 2, s) - 0.5) * 300;
        // dy is measured from the middle of the board, or from the middle row, 200, of a single
        // wide board. The shift by centre moves the log's axis, so that boards do not all show the
        // same cut.
        double dx = x, dy = local - (st.board > 0 ? st.board * 0.5 : 200) + centre * 0.3;
        // Rings of a log cut along its length: long ellipses, pulled by knots.
        double pull = 0;
        for (const Knot& k : knots) {
            const double d = std::hypot(x - k.x, (y - k.y) * 1.5);
            // Adds 60 at the centre of a knot, 30 at one radius from it and less and less further
            // out, so the rings bulge around the knot and settle again.
            pull += 60 * k.r / (d + k.r);
        }
        const double warp = 18 * fbm(dx / 300.0, dy / 60.0, bs + 3, 3) + pull;
        // Shrinking x to 0.06 draws the rings out to nearly 17 times their height, hence the long
        // grain along the board.
        const double r = std::hypot((dx - 320 - centre * 2) * 0.06, dy + warp);
        const double t = r / st.ring + 0.4 * fbm(x / 80.0, y / 20.0, bs + 4, 2);
        // The fourth power keeps most of a ring light and darkens it only towards its end: halfway
        // through it is 0.06, at 0.9 it is 0.66, and then it drops sharply to 0 as the next ring
        // starts.
        const double latewood = std::pow(fract(t), 4.0);
        const double fibre = value_noise(x * 0.03, y * 1.1, bs + 5) * 0.6 +
                             value_noise(x * 0.08, y * 2.7, bs + 6) * 0.4;
        const double tint = 0.08 * (hash01(board, 7, s) - 0.5);
        Rgb c = mix(st.light, st.dark, clamp01(0.15 + 0.55 * latewood + st.grain * fibre + tint));
        for (const Knot& k : knots) {
            const double d = std::hypot(x - k.x, (y - k.y) * 1.3);
            // The knot is solid up to 0.7 of its radius and fades out at the radius. The sine
            // draws its own rings, about five pixels apart.
            c = mix(c, st.dark * (0.6 + 0.3 * std::sin(d * 1.3)),
                    1 - smoothstep(k.r * 0.7, k.r, d));
        }
        if (v == 4) {  // grey weathering cracks along the grain
            const double crack = ridged(x / 160.0, y / 9.0, bs + 8, 2);
            c = c * (1 - 0.55 * smoothstep(0.9, 0.97, crack));
        }
        return c * (0.35 + 0.65 * joint);
    });
}

// ---------------------------------------------------------------- plants

struct Leaf {
    // x and y are the leaf's centre. length and width are half extents in pixels, so a leaf of
    // length 14 is 28 long from base to tip; angle is in radians and points towards the tip.
    double x, y, angle, length, width;
    Rgb colour;
    int shape;  // 0 oval, 1 pointed, 2 blade
};

// Blends one leaf over what is already in the image. Each pixel of the leaf's bounding box is
// turned into the leaf's own axes, u along it and w across it, and the outline is a function of u.
// The shapes must be clearly longer than wide, since the box is sized by the length alone.
void draw_leaf(Image& img, const Leaf& leaf, std::uint32_t s) {
    const double ca = std::cos(leaf.angle), sa = std::sin(leaf.angle);
    const double reach = leaf.length + 2;
    // Clipping to the frame lets leaves lie partly outside. For one that lies wholly outside, the
    // start ends up beyond the end and the loops do not run.
    const int x0 = std::max(0, static_cast<int>(leaf.x - reach));
    const int x1 = std::min(kWidth - 1, static_cast<int>(leaf.x + reach));
    const int y0 = std::max(0, static_cast<int>(leaf.y - reach));
    const int y1 = std::min(kHeight - 1, static_cast<int>(leaf.y + reach));
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const double px = x - leaf.x, py = y - leaf.y;
            const double u = (px * ca + py * sa) / leaf.length;  // -1 base .. 1 tip
            const double w = (-px * sa + py * ca) / leaf.width;
            // Must come before the outline is computed: beyond the ends 1 - u * u is negative, and
            // the root or power of it would not be a number.
            if (u < -1 || u > 1) continue;
            double half;
            if (leaf.shape == 0)
                half = std::sqrt(1 - u * u);
            else if (leaf.shape == 1)
                half = std::pow(1 - u * u, 0.7) * (1 - 0.35 * u);
            else
                half = 1 - (u + 1) * 0.5;
            const double edge = half - std::fabs(w);
            if (edge <= 0) continue;
            // edge times the width is the distance to the outline in pixels, measured across the
            // leaf, so the border fades over one pixel instead of showing steps.
            const double alpha = clamp01(edge * leaf.width);
            // Brightest along the middle. Leaves get lighter towards the base and grass blades
            // towards the tip, which is what the change of sign does.
            double light = 0.8 + 0.35 * (1 - std::fabs(w)) - 0.15 * u * (leaf.shape == 2 ? -1 : 1);
            if (leaf.shape != 2) {
                light += 0.25 * (1 - smoothstep(0.0, 0.08, std::fabs(w)));  // midrib
                // Using the absolute value of w slants the veins alike on both sides, so they meet
                // in a V at the midrib.
                const double vein = std::sin((u * 7 - std::fabs(w) * 3) * kPi);
                light -= 0.06 * smoothstep(0.8, 1.0, vein);
            }
            light += 0.05 * grain(x, y, s);
            Rgb& p = img.at(x, y);
            p = mix(p, leaf.colour * light, alpha);
        }
    }
}

// Four variants lay leaves over a dark ground, layer upon layer from back to front. Moss is
// computed pixel by pixel instead and returns early. All leaves take their numbers from one
// generator, so an added, removed or moved draw changes the leaves that follow.
void plants(Image& img, int v, std::uint32_t s) {
    Random rng(s);
    const Rgb shadow = v == 3 ? hex(0x2c3a12) : hex(0x0e1f0d);
    paint(img,
          [&](int x, int y) { return shadow * (0.8 + 0.4 * fbm(x / 60.0, y / 60.0, s + 1, 3)); });
    if (v == 3) {  // moss: a dense bumpy carpet of tiny fronds
        const std::vector<Rgb> moss = {hex(0x2d4a12), hex(0x4f7a1c), hex(0x7fa836), hex(0xa7c455)};
        Field h = make_field([&](int x, int y) {
            const Cell c = worley(x / 5.0, y / 5.0, s + 2);
            return 1.2 * (1 - c.f1) + 0.6 * fbm(x / 40.0, y / 40.0, s + 3, 3);
        });
        paint(img, [&](int x, int y) {
            const double t = clamp01(0.45 + 0.5 * fbm(x / 70.0, y / 70.0, s + 4, 4) +
                                     0.25 * grain(x, y, s + 5) + 0.2 * (h.get(x, y) - 0.8));
            return ramp(moss, t) * relief(h, x, y, 3.0);
        });
        return;
    }
    // Moss has an empty palette here and a count of 0 below only to keep the indices in line with
    // v; it has returned before either is used.
    const std::vector<Rgb> greens[] = {
        {hex(0x2f5d1e), hex(0x4a7f2a), hex(0x6b9a35)},  // boxwood
        {hex(0x1d4d25), hex(0x2f6b34), hex(0x4e8a3e)},  // tropical
        {hex(0x3e6b1f), hex(0x5e8f2b), hex(0x86ad45)},  // grass
        {},
        {hex(0x355e2b), hex(0x557f3a), hex(0x7aa04f)},  // willow leaves
    };
    const int layers = 4;
    const int counts[] = {900, 70, 1400, 0, 700};
    for (int layer = 0; layer < layers; ++layer) {
        // Rises from 0.55 for the rearmost layer through 0.70 and 0.85 to 1 for the front one, so
        // leaves lower in the pile look shaded. The count below applies to each layer: 900 means
        // 3600 leaves.
        const double depth = 0.55 + 0.45 * layer / (layers - 1.0);
        for (int i = 0; i < counts[v]; ++i) {
            Leaf leaf{};
            // Centres may lie up to 40 pixels outside the frame, so the borders are covered as
            // densely as the middle.
            leaf.x = rng.range(-40, kWidth + 40);
            leaf.y = rng.range(-40, kHeight + 40);
            const auto& palette = greens[v];
            leaf.colour =
                palette[static_cast<std::size_t>(rng.below(3))] * (depth * rng.range(0.85, 1.1));
            if (v == 0) {
                leaf.angle = rng.range(0, 2 * kPi);
                leaf.length = rng.range(9, 14);
                leaf.width = leaf.length * 0.55;
                leaf.shape = 0;
            } else if (v == 1) {
                leaf.angle = rng.range(0, 2 * kPi);
                leaf.length = rng.range(70, 120);
                leaf.width = leaf.length * 0.42;
                leaf.shape = 1;
            } else if (v == 2) {
                // y grows downwards, so minus a quarter turn points the tip of the blade up, give
                // or take 0.25 radians.
                leaf.angle = -kPi / 2 + rng.range(-0.25, 0.25);
                leaf.length = rng.range(60, 140);
                leaf.width = rng.range(3, 5.5);
                // Replaces the y drawn above. Blades may be centred as much as 140 pixels below
                // the frame, because the longest ones still reach up to its lower edge from there.
                leaf.y = rng.range(0, kHeight + 140);
                leaf.shape = 2;
            } else {
                leaf.angle = 0.6 + rng.range(-0.35, 0.35);
                leaf.length = rng.range(28, 42);
                leaf.width = leaf.length * 0.2;
                leaf.shape = 1;
            }
            draw_leaf(img, leaf, s + static_cast<std::uint32_t>(i));
        }
    }
}

// ---------------------------------------------------------------- vinyl

void vinyl(Image& img, int v, std::uint32_t s) {
    struct Disc {
        // The centre lies outside the frame for all five discs, so only part of the grooves shows.
        // period is the distance between grooves in pixels.
        double cx, cy, period;
        Rgb body, sheen_colour;
    };
    const Disc discs[] = {
        {-260, 200, 2.2, hex(0x0c0c0e), hex(0x9a9aa4)},
        {-200, 120, 1.7, hex(0x000000), hex(0xa8c8b8)},
        {-1400, 230, 7.0, hex(0x0a0a0b), hex(0xa8a8b0)},
        {900, 520, 2.6, hex(0x5a0c12), hex(0xe07a7a)},
        {700, -150, 2.4, hex(0x0a0b10), hex(0x7f8fb0)},
    };
    const Disc& d = discs[v];
    paint(img, [&](int x, int y) {
        const double dx = x - d.cx, dy = y - d.cy;
        const double r = std::hypot(dx, dy);
        const double theta = std::atan2(dy, dx);
        // Grooves too fine to resolve: each ring of the spiral catches the light a
        // little differently, and the quiet bands between tracks stay smooth.
        const double rings = 0.5 + 0.5 * value_noise(r / d.period, 0.5, s) *
                                       (0.7 + 0.3 * value_noise(theta * 30, r / 40.0, s + 3));
        // Marks a quiet band around each multiple of 95 pixels of radius. At r = 190 the fraction
        // is 0 and the step gets 0.04, which gives 1; four pixels away it is already 0.
        const double band = smoothstep(0.0, 0.04, std::fabs(fract(r / 95.0) - 0.5) - 0.46);
        double groove = (1 - band) * rings + band * 0.25;
        // Here the grooves are 7 pixels apart and can be drawn one by one. This replaces the
        // groove value above, bands included.
        if (v == 2) {  // so close that single grooves show, their walls wiggling with the music
            const double loud = 0.5 + 0.5 * value_noise(r / 18.0, theta * 60, s + 4);
            const double wiggle =
                1.2 * loud * std::sin(theta * 900 + 4 * value_noise(r / 7.0, 0.5, s + 5));
            const double across = fract((r + wiggle) / d.period);
            // Climbs over the first 0.6 of a groove and falls over the rest. Cubing it afterwards
            // narrows the bright crest and leaves the floor dark.
            const double wall =
                across < 0.6 ? smoothstep(0.0, 0.6, across) : 1 - smoothstep(0.6, 1.0, across);
            groove = 0.15 + 1.35 * wall * wall * wall;
        }
        // The record's shine: a bright wedge across the grooves, pointing at the
        // centre, and its twin on the far side.
        const double spread = std::min(0.6, std::atan2(260.0, std::hypot(320 - d.cx, 200 - d.cy)));
        const double aim = std::atan2(200 - d.cy, 320 - d.cx) + 0.25 * spread;
        auto wedge = [&](double centre) {
            // remainder brings the difference into -pi to pi. Without it the wedge would be cut
            // off where atan2 jumps from pi to -pi.
            const double diff = std::remainder(theta - centre, 2 * kPi);
            return std::exp(-diff * diff / (0.18 * spread * spread));
        };
        const double lobe = 0.7 * wedge(aim) + 0.45 * wedge(aim + kPi) + 0.25;
        Rgb body = d.body;
        if (v == 1) {  // smoky green marbled vinyl, its swirls wound round the centre
            const double swirl = fbm(theta * 5 + r / 160.0, r / 120.0, s + 2, 3);
            body = mix(hex(0x08120d), hex(0x1d3a2a), smoothstep(-0.4, 0.5, swirl));
        }
        Rgb c = body * (1 + 0.15 * grain(x, y, s + 1)) + d.sheen_colour * (0.5 * lobe * groove);
        return c;
    });
}

// ---------------------------------------------------------------- stainless

void stainless(Image& img, int v, std::uint32_t s) {
    const Rgb base = v == 1 ? hex(0x8d9297) : hex(0xa9aeb3);
    // Tread plate: raised bars in alternating directions.
    Field tread = make_field([&](int x, int y) {
        // Flat for the other variants, whose shader does not read this field.
        if (v != 3) return 0.0;
        const double cell = 36;
        const double gx = fract(x / cell) - 0.5, gy = fract(y / cell) - 0.5;
        // Neighbouring cells alternate like a chessboard, and the parity turns the bar by about 45
        // degrees one way or the other.
        const int parity =
            (static_cast<int>(std::floor(x / cell)) + static_cast<int>(std::floor(y / cell))) & 1;
        const double a = parity ? 0.785 : -0.785;
        const double u = gx * std::cos(a) + gy * std::sin(a);
        const double w = -gx * std::sin(a) + gy * std::cos(a);
        // An elongated dome with half axes of 0.42 and 0.12 of a cell, about 15 by 4 pixels. The
        // max keeps the root defined outside the bar, where the plate is flat.
        return 1.6 *
               std::sqrt(std::max(0.0, 1 - (u / 0.42) * (u / 0.42) - (w / 0.12) * (w / 0.12)));
    });
    paint(img, [&](int x, int y) {
        double streak;
        if (v == 1) {
            // Swapping the coordinates turns the horizontal streaks upright.
            streak = brushed(y, x, s);
        } else if (v == 2) {  // turned in circles around a centre off the frame
            const double dx = x - 900, dy = y - 650;
            const double r = std::hypot(dx, dy);
            // Angle times radius is the length along the circle in pixels, so the streaks are as
            // long near the centre as far from it.
            streak = brushed(std::atan2(dy, dx) * r, r, s);
        } else {
            streak = brushed(x, y, s);
        }
        double shine = 0.16 * sheen(x, y, s + 1, v == 1 ? 1 / 160.0 : 1 / 250.0);
        Rgb c = base * (1 + 0.11 * streak + shine + 0.03 * grain(x, y, s + 2));
        if (v == 3) c = c * relief(tread, x, y, 1.0);
        if (v == 4) {  // perforated sheet on a staggered grid
            const double pitch = 24;
            // Rows are 24 * 0.866, about 20.8 pixels, apart and odd rows are shifted by half the
            // pitch. That sets the holes at the corners of equilateral triangles, each 24 pixels
            // from its neighbours.
            const double row = std::floor(y / (pitch * 0.866));
            const double gx = fract((x + (static_cast<int>(row) & 1) * pitch * 0.5) / pitch) - 0.5;
            const double gy = fract(y / (pitch * 0.866)) - 0.5;
            const double d = std::hypot(gx * pitch, gy * pitch * 0.866);
            const double hole = 1 - smoothstep(6.5, 7.5, d);
            const double rim = smoothstep(6.0, 7.5, d) * (1 - smoothstep(7.5, 9.5, d));
            // The rim is brightened on its upper left half and darkened on the other. The hole is
            // blended in afterwards and covers the inner part of the rim.
            c = c * (1 + 0.2 * rim * (gx + gy < 0 ? 1 : -1));
            c = mix(c, hex(0x15181b), hole);
        }
        return c;
    });
}

// ---------------------------------------------------------------- sand

void sand(Image& img, int v, std::uint32_t s) {
    const std::vector<Rgb> palettes[] = {
        {hex(0xb88a52), hex(0xd3a96c), hex(0xe6c48c)},  // golden dunes
        {hex(0xcfc6b4), hex(0xe4ddcc), hex(0xf2ede0)},  // white beach
        {hex(0x262423), hex(0x3b3836), hex(0x56514c)},  // volcanic
        {hex(0x9c4a25), hex(0xbf6535), hex(0xd98a52)},  // red desert
        {hex(0x6f6150), hex(0x8c7b66), hex(0xa39178)},  // wet shore
    };
    // Distance between ripples in pixels. Zero means none, and it also scales the whole height to
    // 0 below, so the white beach has a flat field.
    const double ripple[] = {26, 0, 14, 48, 18};
    Field h = make_field([&](int x, int y) {
        double height = 0.4 * fbm(x / 120.0, y / 120.0, s, 3);
        if (ripple[v] > 0) {
            const double wx = x + 40 * fbm(x / 250.0, y / 250.0, s + 1, 3);
            // The share of wx tilts the crests by about 10 degrees, and the noise makes them
            // wander.
            const double wy = y + 25 * fbm(x / 180.0, y / 180.0, s + 2, 3) + 0.18 * wx;
            const double t = fract(wy / ripple[v]);
            // A lopsided wave: it rises over 70 percent of the spacing and falls over the other
            // 30. Halfway up, at t = 0.35, it adds 0.75.
            height += 1.5 * (t < 0.7 ? t / 0.7 : (1 - t) / 0.3);  // gentle windward, steep lee
        }
        // Wider ripples are made taller in proportion: a spacing of 48 multiplies the height by
        // 2.4 and one of 14 by 0.7.
        return height * ripple[v] / 20;
    });
    paint(img, [&](int x, int y) {
        const Cell g = worley(x / 1.8, y / 1.8, s + 3);
        const double t = clamp01(0.5 + 0.3 * fbm(x / 90.0, y / 90.0, s + 4, 3) +
                                 0.5 * ((g.id & 255) / 255.0 - 0.5) + 0.25 * grain(x, y, s + 5));
        Rgb c = ramp(palettes[v], t) * (0.9 + 0.2 * (1 - g.f1));
        // The top byte of a grain's hash picks the rare ones: 4 of 256 values are dark, and the
        // two lines below take 3 and 5 values from the upper end. As they use the same byte, no
        // grain is both dark and bright.
        if ((g.id >> 24) < 4) c = c * 0.55;                    // dark mineral grains
        if (v == 1 && (g.id >> 24) > 252) c = hex(0xe9c9b8);   // shell fragments
        if (v == 2 && (g.id >> 24) > 250) c = c + grey(0.25);  // glinting crystals
        if (v == 4) {  // sheen of water in the ripple troughs
            const double wet = smoothstep(0.2, 0.6, fbm(x / 60.0, y / 30.0, s + 6, 3));
            c = mix(c, hex(0x8fa3ad) * 0.9, 0.35 * wet);
        }
        return c * relief(h, x, y, v == 4 ? 0.25 : 0.35);
    });
}

// ---------------------------------------------------------------- marble

void marble(Image& img, int v, std::uint32_t s) {
    struct Style {
        Rgb base, cloud, vein;
        // angle is in radians. One over frequency is the distance between broad veins in pixels,
        // 130 in the first style; a higher sharpness makes them thinner, and strength is how fully
        // they cover the ground.
        double angle, frequency, sharpness, strength;
    };
    const Style styles[] = {
        {hex(0xe8e6e1), hex(0xcfcdc9), hex(0x6f7478), 0.5, 1 / 130.0, 24, 0.75},    // Carrara
        {hex(0x17181a), hex(0x2a2b2e), hex(0xe6e4de), -0.6, 1 / 160.0, 40, 0.9},    // Nero
        {hex(0x1f4a3a), hex(0x2f6b52), hex(0xd8e6d8), 0.9, 1 / 90.0, 30, 0.8},      // Verde
        {hex(0xd9b0a2), hex(0xc38f80), hex(0xf3e6de), 0.2, 1 / 110.0, 18, 0.6},     // Rosa
        {hex(0xf1ede4), hex(0xe2dccd), hex(0x8d7650), -0.35, 1 / 220.0, 12, 0.85},  // Calacatta
    };
    const Style& st = styles[v];
    const double ca = std::cos(st.angle), sa = std::sin(st.angle);
    paint(img, [&](int x, int y) {
        const double u = x * ca + y * sa;
        const double warp = fbm(x / 180.0, y / 180.0, s, 6);
        // Zero along the middle of a vein, since the sine crosses zero once in every 1 / frequency
        // pixels. The noise in the phase is strong enough to break up the regular spacing.
        const double main_vein = std::fabs(std::sin(u * st.frequency * kPi + 5.5 * warp));
        const double fine = ridged(x / 140.0 + 3 * warp, y / 140.0, s + 1, 5);
        // Raising 1 - main_vein to a high power leaves only its peak: with a sharpness of 24, a
        // value of 0.05 has already dropped to 0.29. The sum may exceed 1, which is why it is
        // clamped before the blend.
        const double vein =
            std::pow(1 - main_vein, st.sharpness) + 0.5 * smoothstep(0.82, 0.96, fine);
        const double cloud = 0.5 + 0.5 * fbm(x / 90.0, y / 90.0, s + 2, 5);
        Rgb c = mix(st.base, st.cloud, cloud);
        c = mix(c, st.vein, clamp01(vein * st.strength));
        return c * (1 + 0.02 * grain(x, y, s + 3));
    });
}

// ---------------------------------------------------------------- leather

void leather(Image& img, int v, std::uint32_t s) {
    const Rgb tones[] = {hex(0x7a4a2a), hex(0x3d3836), hex(0xb5814f), hex(0x6a1f22), hex(0x2a3550)};
    // Size of the pebbles in pixels. The height grows with it, so coarse leather is also deeper.
    const double pebble[] = {13, 7, 24, 15, 19};
    Field h = make_field([&](int x, int y) {
        const double wx = x + 4 * fbm(x / 30.0, y / 30.0, s, 2);
        const double wy = y + 4 * fbm(x / 30.0, y / 30.0, s + 1, 2);
        const Cell c = worley(wx / pebble[v], wy / pebble[v], s + 2);
        // The gap between the two nearest distances is 0 on the border of two cells, which makes
        // the crease. It rises quickly and levels off: a gap of 0.3 already gives 0.78.
        double height = 1 - std::exp(-5 * (c.f2 - c.f1));  // rounded pebbles, soft creases
        if (v == 2) height = 0.6 * height + 0.5 * ridged(x / 90.0, y / 60.0, s + 3, 3);
        return height * pebble[v] * 0.12 + 0.08 * fbm(x / 3.0, y / 3.0, s + 4, 2);
    });
    paint(img, [&](int x, int y) {
        const double mottle = 1 + 0.12 * fbm(x / 120.0, y / 120.0, s + 5, 4);
        const double pore = worley(x / 3.5, y / 3.5, s + 6).f1 < 0.12 ? 0.8 : 1.0;
        // Dividing by the factor used in the height field brings the height back to about 0 to 1,
        // whatever the pebble size. Creases are thus darkened to about 80 percent in all five
        // leathers.
        return tones[v] * (mottle * pore * relief(h, x, y, 2.5) *
                           (0.8 + 0.2 * h.get(x, y) / (pebble[v] * 0.12)));
    });
}

// ---------------------------------------------------------------- carbon

void carbon(Image& img, int v, std::uint32_t s) {
    const Rgb fibre = v == 3 ? hex(0x3a5890) : (v == 2 ? hex(0x6c7078) : hex(0x55585e));
    // Width of a tow in pixels. The 0 belongs to the flake variant, which returns before anything
    // is divided by it.
    const double tow[] = {14, 30, 11, 14, 0};
    const double angle = v == 2 ? 0.785 : 0.0;
    paint(img, [&](int x, int y) {
        if (v == 4) {  // forged carbon: pressed chopped flakes
            const Cell c = worley(x / 26.0 + 0.6 * fbm(x / 50.0, y / 50.0, s, 2), y / 26.0, s + 1);
            const double dir = (c.id & 1023) / 1023.0 * kPi;
            // Brightness depends on the flake's direction alone: 1 when it lies at 0.6 radians and
            // 0 at right angles to that. The sixth power makes a few flakes flash while most stay
            // dark.
            const double lit = std::pow(std::fabs(std::cos(dir - 0.6)), 6.0);
            const double streak =
                value_noise((x * std::cos(dir) + y * std::sin(dir)) * 0.05,
                            (-x * std::sin(dir) + y * std::cos(dir)) * 0.8, s + 2);
            return fibre * (0.35 + 1.6 * lit + 0.25 * streak) * (c.f2 - c.f1 < 0.03 ? 0.6 : 1.0);
        }
        const double ca = std::cos(angle), sa = std::sin(angle);
        const double u = (x * ca + y * sa) / tow[v], w = (-x * sa + y * ca) / tow[v];
        // Rounded down and not towards zero, since w is negative over part of the frame when the
        // weave is turned by 45 degrees.
        const int i = static_cast<int>(std::floor(u)), j = static_cast<int>(std::floor(w));
        const double fu = u - i, fw = w - j;
        // 2x2 twill steps one tow per row; the plain weave alternates every tow.
        const bool along = v == 1 ? ((i + j) & 1) == 0 : (((i + j) % 4 + 4) % 4) < 2;
        const double across = along ? fw : fu;
        // Position along the float of two tows (one for the plain weave).
        const int phase = v == 1 ? 0 : (((i + j) % 4) + 4) % 4 % 2;
        const double length = v == 1 ? (along ? fu : fw) : (phase + (along ? fu : fw)) / 2;
        const double round = std::sin(kPi * across);
        const double lit = along ? 1.0 : 0.45;  // tows along the light shine, the others stay dark
        const double fibres = value_noise((along ? u : w) * 2, (along ? w : u) * 40, s + 3);
        double c = 0.2 + lit * (0.95 * round) + 0.1 * fibres;
        // Darkens the outer eighth on both sides of a tow, which draws the gap to its neighbour.
        // The next line dims the ends of the stretch, where the tow dives under.
        c *= 0.75 + 0.25 * smoothstep(0.0, 0.12, across) * smoothstep(0.0, 0.12, 1 - across);
        c *= 0.75 + 0.25 * std::sin(kPi * length);
        const double gloss = 0.08 * sheen(x, y, s + 4, 1 / 200.0);
        return fibre * (c + gloss);
    });
}

// ---------------------------------------------------------------- brick

void brick(Image& img, int v, std::uint32_t s) {
    struct Style {
        std::vector<Rgb> bricks;
        Rgb mortar;
        // All three in pixels: the length and height of a brick with its share of mortar, and the
        // full width of the joint.
        double length, course, joint;
        // True sets the bricks in straight columns; false shifts every other course by half a
        // brick.
        bool stack;
    };
    const Style styles[] = {
        {{hex(0x8e3b2a), hex(0xa54a32), hex(0xb35a3c), hex(0x7a3224)},
         hex(0xb3aca0),
         118,
         40,
         6,
         false},
        {{hex(0xc9a86a), hex(0xb8955a), hex(0xd6b87c), hex(0x9c7d4a)},
         hex(0xcfc7b5),
         118,
         40,
         6,
         false},
        {{hex(0x3d2a24), hex(0x5a3a2e), hex(0x4a332c), hex(0x6b4535)},
         hex(0xc8c2b6),
         110,
         44,
         10,
         false},
        {{hex(0xe8e6e0), hex(0xdedbd3), hex(0xf0eee8), hex(0xd6d3cb)},
         hex(0xc9c6bf),
         118,
         40,
         6,
         false},
        {{hex(0x7a6a5c), hex(0x8a786a), hex(0x6c5d52), hex(0x978677)},
         hex(0x4a4642),
         160,
         24,
         4,
         true},
    };
    const Style& st = styles[v];
    Field h(kWidth, kHeight);
    Image colour(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        const int course = y / static_cast<int>(st.course);
        const double cy = y - course * st.course;
        for (int x = 0; x < kWidth; ++x) {
            const double offset = st.stack ? 0 : (course & 1) * st.length * 0.5;
            const int index = static_cast<int>(std::floor((x + offset) / st.length));
            const double cx = x + offset - index * st.length;
            // Distance to the nearest border of the brick's cell, less half a joint, so it is
            // negative in the mortar. With a joint of 6, a pixel 2 from the border gives -1. The
            // neighbouring brick adds the other half of the joint.
            const double edge = std::min({cx, st.length - cx, cy, st.course - cy}) - st.joint * 0.5;
            const double inside = smoothstep(-0.5, 1.5, edge);
            // One hash per brick supplies all its traits: the low two bits choose the colour, bits
            // 8 to 15 the shade and three higher bits whether a brick of the third style is extra
            // dark.
            const auto id = hash2(index, course, s);
            const Rgb tone = st.bricks[id & 3] * (0.92 + 0.16 * ((id >> 8 & 255) / 255.0));
            // Part of the hash goes into the seed, so the mottling changes from brick to brick
            // instead of running on across the joints.
            const double face =
                1 + 0.12 * fbm(x / 14.0, y / 14.0, s + (id & 7), 3) + 0.10 * grain(x, y, s + 1);
            Rgb b = tone * face;
            if (v == 1)
                b = b * (1 - 0.35 * smoothstep(0.1, 0.6, fbm(x / 50.0, y / 30.0, s + 2, 4)));
            if (v == 2 && ((id >> 20) & 7) == 0) b = b * 0.7;
            if (v == 3)
                b = mix(b, hex(0xbdb8ad),
                        0.3 * smoothstep(0.3, 0.7, fbm(x / 25.0, y / 25.0, s + 3, 4)));
            const Rgb m = st.mortar *
                          (0.9 + 0.25 * grain(x, y, s + 4) + 0.1 * fbm(x / 6.0, y / 6.0, s + 5, 2));
            colour.at(x, y) = mix(m, b, inside);
            h.at(x, y) = 3.0 * smoothstep(-0.5, 3.0, edge) + 0.3 * fbm(x / 9.0, y / 9.0, s + 6, 2);
        }
    }
    paint(img, [&](int x, int y) { return colour.at(x, y) * relief(h, x, y, 0.8); });
}

// ---------------------------------------------------------------- granite

// Crystals of a few minerals, each grain its own shade, on a warped cell grid.
struct Mineral {
    Rgb colour;
    // Portion of the crystals that are of this mineral, from 0 to 1. The shares of a list are
    // meant to add up to 1.
    double share;
};

// The colour at (x, y) of a mosaic of crystals about size pixels wide. Warping the coordinates by
// up to 0.6 of a crystal makes their borders uneven. The list must not be empty.
Rgb crystals(int x, int y, std::uint32_t s, double size, const std::vector<Mineral>& minerals) {
    const double wx = x + size * 0.6 * fbm(x / (size * 4), y / (size * 4), s, 2);
    const double wy = y + size * 0.6 * fbm(x / (size * 4), y / (size * 4), s + 1, 2);
    const Cell c = worley(wx / size, wy / size, s + 2);
    double pick = (c.id & 0xFFFF) / 65536.0;
    // Used if no mineral is picked below, as can happen when rounding leaves the shares a hair
    // under 1.
    Rgb colour = minerals.back().colour;
    for (const Mineral& m : minerals) {
        // Walks through the shares by subtracting them. With shares of 0.32, 0.26 and 0.18, a pick
        // of 0.60 leaves 0.28, then 0.02, and so takes the third mineral.
        if (pick < m.share) {
            colour = m.colour;
            break;
        }
        pick -= m.share;
    }
    // Taken from bits 16 to 23, while the mineral came from the low 16, so light and dark crystals
    // occur in each mineral alike.
    const double shade = 0.88 + 0.24 * ((c.id >> 16 & 255) / 255.0);
    return colour * (shade * (0.96 + 0.08 * value_noise(x / 1.5, y / 1.5, s + 3)));
}

// Coarse crystals make the ground, and small flecks from a finer cell grid are blended over it.
// The styles differ only in sizes, minerals and how many cells hold a fleck.
void granite(Image& img, int v, std::uint32_t s) {
    struct Style {
        double coarse, fine;
        std::vector<Mineral> large, small;
        double fine_share;
    };
    const Style styles[] = {
        // Salt and pepper: white feldspar, grey quartz, black mica.
        {6.5,
         2.2,
         {{hex(0xd8d6d0), 0.45}, {hex(0x9c9c9a), 0.4}, {hex(0x2a2a2c), 0.15}},
         {{hex(0x151517), 0.5}, {hex(0xeeeeea), 0.5}},
         0.18},
        // The default skin: mottled mid grey with beige and darker flecks.
        {5.5,
         2.0,
         {{hex(0x8f8f8c), 0.32},
          {hex(0xa9a7a1), 0.26},
          {hex(0x6f6f6d), 0.18},
          {hex(0xb8a78a), 0.14},
          {hex(0x3c3b3a), 0.10}},
         {{hex(0x2b2a29), 0.55}, {hex(0xc9b796), 0.45}},
         0.16},
        // Pink: large salmon feldspar, smoky quartz, black mica.
        {8.0,
         2.4,
         {{hex(0xc98f7a), 0.45},
          {hex(0xa56e5e), 0.15},
          {hex(0x8a8682), 0.25},
          {hex(0x262424), 0.15}},
         {{hex(0x1c1a1a), 0.6}, {hex(0xe6d2c8), 0.4}},
         0.14},
        // Black galaxy: near black with small gold and white specks.
        {4.0,
         1.7,
         {{hex(0x1c1c1d), 0.6}, {hex(0x2a2a2c), 0.4}},
         {{hex(0xd8b060), 0.55}, {hex(0xe6e2d6), 0.45}},
         0.10},
        // Blue pearl: dark grey with large blue-sheened crystals.
        {11.0,
         2.6,
         {{hex(0x3a4250), 0.4}, {hex(0x5b6a80), 0.25}, {hex(0x262a30), 0.25}, {hex(0x8895a8), 0.1}},
         {{hex(0x101214), 0.6}, {hex(0x9fb2c8), 0.4}},
         0.12},
    };
    const Style& st = styles[v];
    paint(img, [&](int x, int y) {
        Rgb c = crystals(x, y, s, st.coarse, st.large);
        const Cell fleck = worley(x / st.fine, y / st.fine, s + 7, 0.9);
        // The first test picks the given share of the cells and the second cuts the fleck to a
        // round spot. The blend below reaches 0 at the same 0.45, so the cut leaves no visible
        // edge.
        if ((fleck.id >> 8 & 0xFFFF) / 65536.0 < st.fine_share && fleck.f1 < 0.45) {
            const Rgb f = crystals(x, y, s + 11, st.fine, st.small);
            c = mix(c, f, 1 - smoothstep(0.3, 0.45, fleck.f1));
        }
        // A soft mottling, as in a real slab, but no gradient across it.
        return c * (1 + 0.13 * fbm(x / 85.0, y / 85.0, s + 13, 4) +
                    0.05 * value_noise(x / 3.0, y / 3.0, s + 14));
    });
}

// ---------------------------------------------------------------- slate

// Distance from (x, y) to the nearest joint of a square grid of tiles.
double tile_edge(int x, int y, double size) {
    const double cx = fract(x / size) * size, cy = fract(y / size) * size;
    return std::min({cx, size - cx, cy, size - cy});
}

// The height field has three forms: overlapping roof slates (4), a smooth honed face (1) and a
// cleft face in terraces for the rest, which variant 3 cuts into floor tiles.
void slate(Image& img, int v, std::uint32_t s) {
    const Rgb tones[] = {hex(0x3d3f42), hex(0x4a5663), hex(0x4d5a4e), hex(0x564856), hex(0x34373b)};
    Field h = make_field([&](int x, int y) {
        if (v == 4) {  // roof slates in overlapping courses
            const int row = y / 58;
            // Every other course is shifted by half a slate, 45 of 90 pixels. The colour pass
            // repeats the row and the offset, and the two must agree or the tones would miss the
            // joints.
            const double offset = (row & 1) * 45;
            const double cx = fract((x + offset) / 90.0) * 90;
            const double cy = y - row * 58;
            // Height grows down each slate and drops back at the next course, which gives the
            // overlap its step. The two fades cut a narrow groove between neighbours.
            return 0.04 * cy + 2.0 * smoothstep(0, 2, cx) * smoothstep(0, 2, 90 - cx) +
                   0.6 * fbm(x / 25.0, y / 25.0, s + static_cast<std::uint32_t>(row), 3);
        }
        if (v == 1) return 0.6 * fbm(x / 80.0, y / 80.0, s + 1, 3);  // honed flat
        // Cleft face: thin layers broken into stepped terraces; on floor tiles
        // each slab has its own, and the green stone splits in wider layers.
        const double scale = v == 2 ? 2.3 : 1.0;
        // A number for each 160-pixel tile. The frame holds three tiles from top to bottom, fewer
        // than 7, so no two tiles share a number.
        const auto slab =
            static_cast<std::uint32_t>(std::floor(x / 160.0) * 7 + std::floor(y / 160.0));
        const std::uint32_t layer_seed = v == 3 ? s + 11 * slab : s;
        // The steady rise with y brings a new layer every 55 pixels on average, and the noise,
        // stretched along x, bends the edges of the layers.
        const double layer =
            fbm(x / (260.0 * scale), y / (40.0 * scale), layer_seed, 4) * 6 + y / (55.0 * scale);
        // Flat for 80 percent of a layer, then a ramp that meets the next level without a jump:
        // 2.5 gives 2, 2.9 gives 2.5 and 3 gives 3.
        const double terraces = std::floor(layer) + smoothstep(0.8, 1.0, fract(layer));
        double height = 1.6 * terraces + 1.2 * fbm(x / 60.0, y / 60.0, s + 1, 4);
        if (v == 3) height = 0.5 * height + 3.0 * smoothstep(0, 4, tile_edge(x, y, 160));
        return height;
    });
    paint(img, [&](int x, int y) {
        const double streaks = value_noise(x / 120.0, y / 6.0, s + 2);
        double tone = 1 + 0.10 * streaks + 0.08 * fbm(x / 30.0, y / 30.0, s + 3, 3) +
                      0.06 * grain(x, y, s + 4);
        Rgb c = tones[v] * tone;
        if (v == 2)
            c = mix(c, hex(0x7a6a45),
                    0.2 * smoothstep(0.2, 0.6, fbm(x / 90.0, y / 90.0, s + 5, 4)));
        if (v == 1)  // honed: fine pale veins of quartz
            c = mix(c, hex(0x8a96a2),
                    0.5 * smoothstep(0.93, 0.99, ridged(x / 150.0, y / 60.0, s + 8, 3)));
        if (v == 3) {  // square floor tiles, each a little other in tone, in pale grout
            c = mix(c, hex(0x4a5a4a),
                    0.3 * smoothstep(0.1, 0.5, fbm(x / 70.0, y / 40.0, s + 6, 4)));
            // The integer divisions give the same value all over a tile, so its tone is even.
            c = c * (0.88 + 0.24 * hash01(x / 160, y / 160, s + 9));
            // Grout up to 2 pixels from the joint and full stone from 3.5. It is blended last, so
            // the tile's tint and stains do not run into it.
            c = mix(hex(0x8a8580) * (1 + 0.1 * grain(x, y, s + 10)), c,
                    smoothstep(2, 3.5, tile_edge(x, y, 160)));
        }
        if (v == 4) {
            const int row = y / 58;
            const double offset = (row & 1) * 45;
            const int tile = static_cast<int>(std::floor((x + offset) / 90.0));
            c = c * (0.85 + 0.3 * hash01(tile, row, s + 7));
            const double cy = y - row * 58;
            c = c * (0.55 + 0.45 * smoothstep(0, 5, cy));  // shadow under the course above
        }
        return c * relief(h, x, y, v == 4 ? 0.8 : 0.7);
    });
}

// ---------------------------------------------------------------- copper, brass

struct Metal {
    Rgb base;
    Rgb patina;
    double patina_cover;  // larger is more patina
    int finish;  // 0 brushed, 1 polished, 2 hammered, 3 turned, 4 streaked, 5 engine-turned
    // How strongly the cloudy darkening takes hold, as a fraction: 0.4 removes up to 40 percent of
    // the light.
    double tarnish;
};

// The common painter of copper and brass. It builds up the finish, then the tarnish, then the
// patina with a dark rim, in that order, so that patina hides the metal's polish under it.
void metal(Image& img, const Metal& m, std::uint32_t s) {
    Field h = make_field([&](int x, int y) {
        if (m.finish != 2) return 0.0;
        const Cell c = worley(x / 22.0, y / 22.0, s);
        // One dent per cell, deepest at the cell's point with -4 and shallower towards its
        // neighbours.
        return -4.0 * (1 - c.f1 * c.f1);
    });
    paint(img, [&](int x, int y) {
        double streak;
        if (m.finish == 3) {
            const double dx = x - 320, dy = y - 700;
            const double r = std::hypot(dx, dy);
            streak = brushed(std::atan2(dy, dx) * r, r, s + 1);
        } else {
            streak = m.finish == 1 ? 0.3 * brushed(x, y, s + 1) : brushed(x, y, s + 1);
        }
        double rim = 0;
        if (m.finish == 5) {  // engine-turned: rows of overlapping swirled spots
            const double pitch = 30, radius = 27;
            const int ci = static_cast<int>(std::floor(x / pitch));
            const int cj = static_cast<int>(std::floor(y / pitch));
            double sx = 0, sy = 0;
            // Looking one cell around is enough: the centre of a spot two cells away is at least
            // 45 pixels off, and the radius is 27. The pixel's own spot reaches its corners, 21
            // pixels out, so some spot is always found.
            for (int j = cj - 1; j <= cj + 1; ++j) {  // the last spot cut wins, as on the bench
                for (int i = ci - 1; i <= ci + 1; ++i) {
                    const double dx = x - (i + 0.5) * pitch, dy = y - (j + 0.5) * pitch;
                    if (std::hypot(dx, dy) < radius) sx = dx, sy = dy;
                }
            }
            const double theta = std::atan2(sy, sx), r = std::hypot(sx, sy);
            // Twice the angle makes two opposite bright lobes in each spot, as light does on fine
            // circular scratches.
            streak = 2.2 * std::cos(2 * theta + 0.6) + value_noise(theta * 40, r / 3, s + 1);
            rim = smoothstep(radius - 3, radius, r);
        }
        const double broad = sheen(x, y, s + 2, m.finish == 1 ? 1 / 120.0 : 1 / 220.0);
        double light = (1 + 0.12 * streak + (m.finish == 1 ? 0.3 : 0.15) * broad) * (1 - 0.2 * rim);
        if (m.finish == 2) light *= relief(h, x, y, 1.2);
        Rgb c = m.base * light;
        const double tarnish = smoothstep(0.0, 0.6, fbm(x / 80.0, y / 80.0, s + 3, 5) + 0.2);
        c = c * (1 - m.tarnish * tarnish);
        double py = y;
        if (m.finish == 4) py = y * 0.1;  // patina running down in streaks
        // The cover shifts the noise up or down. The value of -9 in the brass table puts p far
        // below both steps, so those metals get neither patina nor rim and their black patina
        // colour does not show.
        const double p = fbm(x / 90.0, py / 90.0, s + 4, 6) + m.patina_cover;
        const double cover = smoothstep(0.0, 0.15, p);
        const Rgb green =
            m.patina * (0.85 + 0.3 * fbm(x / 12.0, y / 12.0, s + 5, 3) + 0.1 * grain(x, y, s + 6));
        c = mix(c, green, cover);
        // A rise and a fall that meet at p = 0, where the patina is about to begin. There the
        // metal is darkened by 30 percent, and by nothing beyond 0.08 on either side.
        c = c *
            (1 - 0.3 * smoothstep(-0.08, 0.0, p) * (1 - smoothstep(0.0, 0.08, p)));  // oxide rim
        return c;
    });
}

// Only the table is particular to copper: the second entry is mostly covered in patina, the third
// is hammered and the last has patina in vertical runs.
void copper(Image& img, int v, std::uint32_t s) {
    const Metal metals[] = {
        {hex(0xb8704a), hex(0x4f9c88), -0.45, 0, 0.1},
        {hex(0x9a5a3a), hex(0x5aa892), 0.55, 0, 0.2},
        {hex(0xc07850), hex(0x4f9c88), -0.7, 2, 0.05},
        {hex(0x7a4a30), hex(0x3f7a6a), -0.35, 1, 0.4},
        {hex(0xb06a44), hex(0x62ae96), 0.0, 4, 0.15},
    };
    metal(img, metals[v], s);
}

void brass(Image& img, int v, std::uint32_t s) {
    const Metal metals[] = {
        {hex(0xd9b866), hex(0x000000), -9, 0, 0.05}, {hex(0xd4b26a), hex(0x000000), -9, 5, 0.0},
        {hex(0xb8954e), hex(0x000000), -9, 2, 0.1},  {hex(0x8c7138), hex(0x3f4a34), -0.55, 1, 0.45},
        {hex(0x9a7a40), hex(0x000000), -9, 3, 0.15},
    };
    metal(img, metals[v], s);
}

// ---------------------------------------------------------------- denim

void denim(Image& img, int v, std::uint32_t s) {
    struct Style {
        Rgb warp, weft;
        // Width of one thread in pixels.
        double thread;
        double fade;
    };
    const Style styles[] = {
        {hex(0x1c2a4a), hex(0x9aa0ab), 3.0, 0.08}, {hex(0x34548a), hex(0xc7ccd4), 3.0, 0.35},
        {hex(0x6f8fbf), hex(0xe0e3e8), 3.5, 0.35}, {hex(0x1e1e22), hex(0x7a7a80), 3.0, 0.2},
        {hex(0x243b6b), hex(0xb5bac4), 5.0, 0.2},
    };
    const Style& st = styles[v];
    paint(img, [&](int x, int y) {
        const double u = x / st.thread, w = y / st.thread;
        const int i = static_cast<int>(std::floor(u)), j = static_cast<int>(std::floor(w));
        // 3/1 twill: each warp thread floats over three weft threads, stepping one per row.
        const bool warp_up = (((i + j) % 4) + 4) % 4 != 0;
        const double across = warp_up ? u - i : w - j;
        const double round = std::sin(kPi * across);
        // The whole thread number goes into the noise, so each thread has its own slow change in
        // tone along its length and the thread beside it has another.
        const double slub =
            value_noise(i * 1.0, y / 40.0, s) * 0.25 + value_noise(x / 40.0, j * 1.0, s + 1) * 0.1;
        Rgb c = warp_up ? st.warp * (1 + slub) : st.weft * (1 + 0.3 * slub);
        c = c * (0.55 + 0.55 * round);
        // Washing lightens the indigo in soft clouds and worn streaks.
        const double fade = st.fade * smoothstep(-0.3, 0.6, fbm(x / 150.0, y / 90.0, s + 2, 4));
        // Worn streaks across the leg, soft-edged and wandering.
        const double worn =
            v == 1 ? 0.35 * smoothstep(0.2, 0.6,
                                       fbm(x / 150.0 + 0.3 * fbm(x / 60.0, y / 60.0, s + 5, 2),
                                           y / 11.0, s + 3, 3))
                   : 0;
        // Wear moves the colour towards the weft's, but keeps the roundness of the thread. The
        // weft itself is pale from the start and takes only 0.3 of the effect.
        c = mix(c, st.weft * (0.55 + 0.5 * round), clamp01(fade + worn) * (warp_up ? 1 : 0.3));
        return c * (1 + 0.05 * grain(x, y, s + 4));
    });
}

// ---------------------------------------------------------------- paper

void paper(Image& img, int v, std::uint32_t s) {
    const Rgb tones[] = {hex(0xeee7d8), hex(0xd8c398), hex(0xb48a5e), hex(0xc9c6bd), hex(0xece8df)};
    Field h = make_field([&](int x, int y) {
        if (v == 4)
            return 6.0 * ridged(x / 140.0, y / 140.0, s, 5) +
                   1.5 * fbm(x / 20.0, y / 20.0, s + 1, 2);
        return 0.4 * fbm(x / 4.0, y / 4.0, s + 1, 2);
    });
    paint(img, [&](int x, int y) {
        // Formation: the cloudy spread of fibre density held against the light.
        const double cloud = 0.05 * fbm(x / 40.0, y / 40.0, s + 2, 4);
        Rgb c = tones[v] * (1 + cloud + 0.03 * grain(x, y, s + 3));
        if (v == 1) {  // old laid paper: laid and chain lines, and brown foxing spots
            // The sine has a period of 6 pixels and only its upper part is used, which leaves thin
            // lines across the sheet.
            c = c * (1 - 0.07 * smoothstep(0.6, 1.0, std::sin(y * kPi / 3.0)));
            // Crossing lines at x = 40, 120, 200 and so on: the expression inside fabs is 0 there,
            // and the darkening ends 1.5 pixels to either side.
            c = c * (1 - 0.12 * (1 - smoothstep(0.0, 1.5, std::fabs(fract(x / 80.0) * 80 - 40))));
            const Cell spot = worley(x / 45.0, y / 45.0, s + 5);
            // From 0.08 to 0.2 of a cell of 45 pixels, so a spot has a radius of about 4 to 9
            // pixels. One cell in four has one.
            const double size = 0.08 + 0.12 * ((spot.id >> 4 & 255) / 255.0);
            if ((spot.id & 3) == 0)
                c = mix(c, hex(0x9a6a3a), 0.45 * (1 - smoothstep(size * 0.3, size, spot.f1)));
            c = mix(c, hex(0xb89860),
                    0.25 * smoothstep(0.0, 0.5, fbm(x / 110.0, y / 110.0, s + 6, 4)));
        }
        if (v == 3) {  // recycled: coloured specks
            const Cell speck = worley(x / 9.0, y / 9.0, s + 4);
            if (speck.f1 < 0.12 && (speck.id & 15) < 3) {
                const Rgb specks[] = {hex(0x4a5a8a), hex(0x8a4a4a), hex(0x3a3a3a)};
                // Bit 28 alone decides for the first colour, and otherwise bit 27 chooses between
                // the other two. So half of the specks are of the first colour and a quarter of
                // each of the others.
                c = mix(c, specks[speck.id >> 28 & 1 ? 0 : (speck.id >> 27 & 1) + 1], 0.7);
            }
        }
        return c * relief(h, x, y, v == 4 ? 1.0 : 0.8);
    });
    // Fibres: short wandering strokes, a little darker or lighter than the sheet.
    Random rng(s + 9);
    const int count = v == 2 ? 9000 : 6000;
    for (int i = 0; i < count; ++i) {
        double x = rng.range(0, kWidth), y = rng.range(0, kHeight);
        double a = rng.range(0, 2 * kPi);
        const int steps = 6 + rng.below(20);
        // A little more than nothing either way: half of the fibres darken by the full amount and
        // the others lighten by 0.6 of it. For the third paper that is a factor of 0.90 or 1.06.
        const double strength = (v == 2 ? 0.10 : 0.05) * (rng.uniform() < 0.5 ? -1 : 0.6);
        for (int k = 0; k < steps; ++k) {
            a += rng.range(-0.3, 0.3);
            x += std::cos(a);
            y += std::sin(a);
            const int px = static_cast<int>(x), py = static_cast<int>(y);
            // Ends the stroke at the frame's border, before the pixel is touched, since the image
            // does not check its coordinates.
            if (px < 0 || py < 0 || px >= kWidth || py >= kHeight) break;
            img.at(px, py) = img.at(px, py) * (1 + strength);
        }
    }
}

// ---------------------------------------------------------------- glass

void glass(Image& img, int v, std::uint32_t s) {
    const Rgb tints[] = {hex(0x8fc9c4), hex(0xd7e3e6), hex(0x9fc4d6), hex(0xb8d8d0), hex(0x5f9c6c)};
    // The scene behind the pane, seen only as soft colour.
    auto behind = [&](double x, double y) {
        const double a = fbm(x / 160.0, y / 160.0, s, 3), b = fbm(x / 220.0, y / 220.0, s + 1, 3);
        return mix(mix(hex(0x3d5a6a), hex(0xc9d6d0), clamp01(0.5 + a)), hex(0x9a8a6a), clamp01(b));
    };
    Field h = make_field([&](int x, int y) {
        switch (v) {
            case 0: {  // hammered: round dimples
                const Cell c = worley(x / 28.0, y / 28.0, s + 2);
                // Grows with the square of the distance from the cell's point, so each dimple is a
                // shallow bowl with a sharp border to its neighbours.
                return 10 * c.f1 * c.f1;
            }
            case 1:
                return 1.5 * fbm(x / 3.0, y / 3.0, s + 3, 2);  // frosted
            case 2:
                // Upright ribs 22 pixels wide. The root makes them rise steeply at the sides and
                // flatten on top; the sine is not negative here, as fract stays below 1.
                return 6 * std::pow(std::sin(kPi * fract(x / 22.0)), 0.5);  // reeded
            case 3: {  // glass blocks with a wavy face
                const double cx = fract(x / 100.0) - 0.5, cy = fract(y / 100.0) - 0.5;
                return 4 * std::cos(cx * 9) * std::cos(cy * 9) +
                       3 * (std::fabs(cx) > 0.46 || std::fabs(cy) > 0.46);
            }
            default:
                return 3 * fbm(x / 70.0, y / 70.0, s + 4, 4);  // cathedral glass
        }
    });
    paint(img, [&](int x, int y) {
        // The difference across two pixels, not halved, so it is twice the slope. On the frame's
        // border it asks the field for a coordinate one step outside.
        const double gx = h.get(x + 1, y) - h.get(x - 1, y), gy = h.get(x, y + 1) - h.get(x, y - 1);
        const double bend = v == 1 ? 6 : 14;
        Rgb c = behind(x + gx * bend, y + gy * bend) * tints[v];
        c = c * 0.7 + tints[v] * 0.3;
        if (v == 1) c = mix(c, grey(0.85), 0.35);
        // Only faces that fall towards the right or the bottom get light. Clamping removes the
        // others before squaring, which would otherwise make them positive as well.
        const double highlight = std::pow(clamp01(-0.5 * gx - 0.6 * gy), 2.0);
        c = c + grey(0.35 * highlight);
        if (v == 3) {
            const double cx = fract(x / 100.0), cy = fract(y / 100.0);
            if (std::min({cx, 1 - cx, cy, 1 - cy}) < 0.03)
                c = hex(0x8d8a84);  // mortar between blocks
        }
        if (v == 4) {  // leaded cathedral glass: panes of several colours in dark cames
            static const Rgb kPanes[] = {hex(0x3f8f5a), hex(0xc8962e), hex(0x2f5f9a),
                                         hex(0x7fb46a), hex(0x9a3a2e), hex(0xd9c27a)};
            const double wx = x + 12 * fbm(x / 120.0, y / 120.0, s + 6, 2);
            const double wy = y + 12 * fbm(x / 120.0, y / 120.0, s + 7, 2);
            const Cell pane = worley(wx / 95.0, wy / 95.0, s + 8);
            const Rgb tint = mix(kPanes[pane.id % std::size(kPanes)], grey(0.55), 0.3);
            const double streaks = 0.8 + 0.35 * fbm(x / 35.0, y / 90.0, s + 9 + pane.id % 7, 3);
            // Starts again from the scene and drops the colour computed above, as the panes have
            // tints of their own. Only the slopes and the highlight are kept.
            c = (behind(x + gx * bend, y + gy * bend) * 0.45 + grey(0.55)) * tint * streaks +
                grey(0.3 * highlight);
            // Small trapped bubbles catch the light.
            const Cell b = worley(x / 18.0, y / 18.0, s + 5);
            const double radius = 0.08 + 0.1 * ((b.id & 255) / 255.0);
            // One cell in four has a bubble. Its glow is centred a little up and left of the
            // bubble's middle, which makes it look round.
            if ((b.id >> 9 & 3) == 0 && b.f1 < radius)
                c = c * 0.9 +
                    grey(0.3 * (1 - smoothstep(0, radius, std::hypot(b.dx + 0.04, b.dy + 0.04))));
            // Zero on the border between two panes and growing into them, so a threshold draws a
            // strip of lead along the borders. The lighter line near 0.03 gives the strip a
            // rounded look.
            const double came = pane.f2 - pane.f1;
            const Rgb lead =
                hex(0x2b2c2e) * (1 + 0.8 * (1 - smoothstep(0.0, 0.015, std::fabs(came - 0.03))));
            c = mix(c, lead, 1 - smoothstep(0.045, 0.06, came));
        }
        return c;
    });
}

// ---------------------------------------------------------------- water

double caustics(double x, double y, std::uint32_t s, double scale) {
    const double wx = x / scale + 0.6 * fbm(x / (scale * 2), y / (scale * 2), s, 3);
    const double wy = y / scale + 0.6 * fbm(x / (scale * 2), y / (scale * 2), s + 1, 3);
    const Cell a = worley(wx, wy, s + 2);
    const Cell b = worley(wx * 1.7 + 3.1, wy * 1.7 - 1.3, s + 3);
    return std::pow(1 - smoothstep(0.0, 0.25, a.f2 - a.f1), 2.0) * 0.75 +
           std::pow(1 - smoothstep(0.0, 0.2, b.f2 - b.f1), 2.0) * 0.35;
}

void water(Image& img, int v, std::uint32_t s) {
    struct Drop {
        double x, y;
    };
    // The drops are drawn from the generator for all variants, but only the rings of variant 2 use
    // them.
    Random rng(s);
    std::vector<Drop> drops;
    for (int i = 0; i < 7; ++i)
        drops.push_back({rng.range(0, kWidth), rng.range(0, kHeight)});
    paint(img, [&](int x, int y) {
        switch (v) {
            case 0: {  // swimming pool
                const double c = caustics(x, y, s, 55);
                return mix(hex(0x1f8fb0), hex(0x2fb3c6),
                           0.5 + 0.3 * fbm(x / 200.0, y / 200.0, s + 4, 3)) +
                       hex(0xc8f4f4) * (0.55 * c);
            }
            case 1: {  // open sea: ripples and glints
                // Dividing y by far less than x flattens the waves, as water looks when seen at a
                // low angle.
                const double n = fbm(x / 90.0, y / 25.0, s + 5, 6);
                const double glint = smoothstep(0.55, 0.75, ridged(x / 60.0, y / 14.0, s + 6, 3));
                return hex(0x0f3a5a) * (0.85 + 0.5 * n) + grey(0.5 * glint * glint);
            }
            case 2: {  // rings from falling drops
                double wave = 0;
                for (const Drop& d : drops) {
                    const double r = std::hypot(x - d.x, y - d.y);
                    // Rings about 25 pixels apart that die away with distance. The last factor is
                    // 0 at the centre and 1 from 20 pixels on, which hides the sharp point there,
                    // and the rings of several drops simply add up.
                    wave += std::sin(r / 4.0) * std::exp(-r / 120.0) * smoothstep(0, 20, r);
                }
                return hex(0x2a5f73) * (1 + 0.12 * fbm(x / 100.0, y / 100.0, s + 7, 3)) +
                       hex(0x9fd0dc) * (0.18 * wave);
            }
            case 3: {  // lake at dusk: warm light broken into horizontal strokes
                const double n = fbm(x / 140.0, y / 9.0, s + 8, 5);
                const double warm = smoothstep(0.1, 0.5, n);
                return mix(hex(0x1b2a45), hex(0xd9864a), warm * 0.8) *
                       (0.9 + 0.2 * fbm(x / 30.0, y / 6.0, s + 9, 2));
            }
            default: {  // shallows over sand
                const double c = caustics(x, y, s + 10, 35);
                const Rgb bed = hex(0xc8b58a) * (0.9 + 0.15 * fbm(x / 40.0, y / 40.0, s + 11, 3));
                return mix(bed, hex(0x5fb8b0), 0.45) + grey(0.4 * c);
            }
        }
    });
}

// ---------------------------------------------------------------- bark

void bark(Image& img, int v, std::uint32_t s) {
    if (v == 1) {  // birch: white with dark lenticels and scars
        paint(img, [&](int x, int y) {
            Rgb c = hex(0xe3ddd0) *
                    (1 + 0.06 * fbm(x / 50.0, y / 20.0, s, 4) + 0.04 * grain(x, y, s + 1));
            // Ten times as fine down the trunk as across it, so the dark marks become short
            // horizontal dashes.
            const double lenticel = value_noise(x / 25.0, y / 2.5, s + 2);
            c = mix(c, hex(0x3a332c), smoothstep(0.72, 0.85, lenticel));
            const double scar = fbm(x / 70.0, y / 40.0, s + 3, 5);
            c = mix(c, hex(0x1e1b18), smoothstep(0.35, 0.45, scar));
            c = mix(c, hex(0xb9a68a),
                    0.3 * smoothstep(0.0, 0.3, fbm(x / 120.0, y / 120.0, s + 4, 3)));
            return c;
        });
        return;
    }
    if (v == 3) {  // plane tree: smooth camouflage patches
        const Rgb patches[] = {hex(0xb7ae84), hex(0x8c8a66), hex(0xd8cfae), hex(0x6f7456),
                               hex(0xa59a78)};
        paint(img, [&](int x, int y) {
            const double wx = x + 25 * fbm(x / 90.0, y / 90.0, s, 3),
                         wy = y + 25 * fbm(x / 90.0, y / 90.0, s + 1, 3);
            // Patches from warped cells. The cell's hash picks the colour, and the line below
            // darkens the border, where the two nearest distances meet.
            const Cell c = worley(wx / 70.0, wy / 55.0, s + 2);
            Rgb p = patches[c.id % 5] * (0.95 + 0.1 * fbm(x / 15.0, y / 15.0, s + 3, 2));
            return p * (1 - 0.25 * (1 - smoothstep(0.0, 0.06, c.f2 - c.f1)));
        });
        return;
    }
    struct Style {
        Rgb ridge, fissure;
        // spacing is the width of a ridge in pixels and stretch how many times longer than wide it
        // is. depth is an exponent on the height: the closer to 1, the more of the slope stays
        // dark.
        double spacing, stretch, depth;
    };
    // The empty entries stand for birch and plane tree, which have returned by now, and keep the
    // others at the index v.
    const Style styles[] = {
        {hex(0x8a7d6c), hex(0x2a221b), 30, 3.2, 0.75},  // oak
        {},
        {hex(0xa0583a), hex(0x2a160e), 55, 3.2, 0.8},  // pine plates
        {},
        {hex(0x4c4640), hex(0x141210), 26, 2.6, 0.9},  // charred, deep ridges
    };
    const Style& st = styles[v];
    Field h = make_field([&](int x, int y) {
        const double wx = x + st.spacing * 0.5 * fbm(x / 80.0, y / 200.0, s, 3);
        if (v == 2) {
            const Cell c = worley(wx / st.spacing, y / (st.spacing * st.stretch), s + 1);
            // A sawtooth every 9 pixels that climbs and breaks off, like the edge of a flake. The
            // hash shifts it by sixteenths, so the flakes of neighbouring plates do not line up.
            const double flakes =
                fract(y / 9.0 + 2 * fbm(x / 30.0, y / 30.0, s + 2, 2) + (c.id & 15) / 16.0);
            return 9 * smoothstep(0.0, 0.12, c.f2 - c.f1) + 1.2 * flakes;
        }
        // Warped down the trunk too, so the noise's lattice leaves no straight seams.
        const double wy = y + st.spacing * st.stretch * 0.4 * fbm(x / 70.0, y / 70.0, s + 6, 2);
        return 10 * ridged(wx / st.spacing, wy / (st.spacing * st.stretch), s + 1, 4) +
               0.6 * fbm(x / 6.0, y / 12.0, s + 2, 2);
    });
    paint(img, [&](int x, int y) {
        // Undoes the factor of about 10 in the height field, so the thresholds for fissure and
        // ridge work on a scale of roughly 0 to 1.
        const double height = h.get(x, y) / 10.0;
        const double t = smoothstep(0.25, 0.7, height);
        Rgb c = mix(st.fissure, st.ridge, std::pow(t, st.depth));
        c = c * (1 + 0.1 * fbm(x / 40.0, y / 40.0, s + 3, 3) + 0.06 * grain(x, y, s + 4));
        if (v == 0)
            c = mix(c, hex(0x6f7a4a),
                    0.25 * smoothstep(0.3, 0.6, fbm(x / 60.0, y / 60.0, s + 5, 4)));  // lichen
        return c * relief(h, x, y, v == 2 ? 0.35 : 0.7);
    });
}

using Material = void (*)(Image&, int, std::uint32_t);

struct MaterialEntry {
    // Must be exactly what stands before the last dash of the skin's name.
    const char* name;
    Material draw;
};

const MaterialEntry kMaterials[] = {
    {"cement", cement},   {"rust", rust},           {"wood", wood},   {"plants", plants},
    {"vinyl", vinyl},     {"stainless", stainless}, {"sand", sand},   {"marble", marble},
    {"leather", leather}, {"carbon", carbon},       {"brick", brick}, {"granite", granite},
    {"slate", slate},     {"copper", copper},       {"brass", brass}, {"denim", denim},
    {"paper", paper},     {"glass", glass},         {"water", water}, {"bark", bark},
};

}  // namespace

// The seed comes from the whole name, so the variants of a material differ in their noise as well
// as in their settings, and the same name gives the same picture. A name that fits no entry raises
// an exception instead of giving a blank image.
Image make_photo(const std::string& skin) {
    const std::size_t dash = skin.rfind('-');
    if (dash == std::string::npos) throw std::invalid_argument("not a skin name: " + skin);
    const std::string material = skin.substr(0, dash);
    // Names count from 1 and the painters from 0: "granite-02" gives the material granite and
    // variant 1. std::stoi throws by itself if no number follows the dash.
    const int variant = std::stoi(skin.substr(dash + 1)) - 1;
    // The painters index tables of five entries with the variant and do not check it, so this test
    // is what keeps them in range.
    if (variant < 0 || variant > 4) throw std::invalid_argument("no such variant: " + skin);
    for (const MaterialEntry& entry : kMaterials) {
        if (material == entry.name) {
            Image img(kWidth, kHeight);
            entry.draw(img, variant, name_seed(skin.c_str()));
            return img;
        }
    }
    throw std::invalid_argument("no such material: " + skin);
}

}  // namespace media
