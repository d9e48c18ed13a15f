// Wood: sawn boards with their growth rings, and the bark of living trees.
#include <algorithm>
#include <vector>

#include "photo.h"

namespace media {

namespace {

// ---------------------------------------------------------------- wood

struct Wood {
    const char* name;
    Rgb light, dark;
    double board;  // board height; 0 for one wide board
    // Distance from one ring to the next, measured after the squash along the board and before the
    // noise shifts it.
    double ring;
    // Weight of the fibre noise in the mix from light to dark.
    double grain;
    int knots;
    bool weathered;  // grey cracks along the grain
};

const Wood kWoods[] = {
    {"wood-01", hex(0xc99b64), hex(0x8a5a2e), 80, 11, 0.10, 0, false},   // oak planks
    {"wood-02", hex(0x6b4428), hex(0x2e1a0e), 130, 7, 0.12, 0, false},   // walnut
    {"wood-03", hex(0xb8643a), hex(0x6e2c17), 0, 16, 0.08, 0, false},    // cherry, one wide board
    {"wood-04", hex(0xe0b77a), hex(0xa8733c), 100, 20, 0.07, 5, false},  // pine with knots
    {"wood-05", hex(0x9b968c), hex(0x524d45), 64, 9, 0.22, 0, true},     // weathered barn boards
};

// A knot in canvas coordinates, not board coordinates; its dark spot has faded out at distance r.
struct Knot {
    double x, y, r;
};

// Each pixel first finds its board and piece, then its distance from a log's centre, which sets
// the ring colour; knots, cracks and joints are laid over that in turn.
void wood(Canvas& canvas, const Wood& st, std::uint32_t s) {
    Random rng(s);
    std::vector<Knot> knots;
    // Drawn before painting starts, so every pixel sees the same knots. The braces fix the order
    // of the draws as x, y, r.
    for (int i = 0; i < st.knots; ++i)
        knots.push_back({rng.range(40, 600), rng.range(30, 370), rng.range(7, 15)});
    paint(canvas, [&](double x, double y) {
        int board = 0;
        double local = y;
        double joint = 1;
        if (st.board > 0) {
            board = static_cast<int>(std::floor(y / st.board));
            local = y - board * st.board;
            // Staggered butt joints along each board.
            const double length = 260 + 180 * hash01(board, 0, s);
            const double offset = length * hash01(board, 1, s);
            const double along = fract((x + offset) / length) * length;
            const int piece = static_cast<int>(std::floor((x + offset) / length));
            // From here board names the piece, not the row, so local has to be worked out first.
            // Row 2, piece 1 becomes 63, and the hashes below give each piece its own rings and
            // tint.
            board = board * 31 + piece;
            // Falls to 0 at all four edges of a piece. With boards 80 high, local 0 and local 79
            // both give 0.
            joint = smoothstep(0, 2.5, local) * smoothstep(0, 2.5, st.board - 1 - local) *
                    smoothstep(0, 2, along) * smoothstep(0, 2, length - along);
        }
        // Unsigned arithmetic wraps, so a negative board is harmless; the wide step keeps the
        // small seed offsets below from meeting those of the next piece.
        const auto bs = s + static_cast<std::uint32_t>(board) * 977u;
        const double centre = (hash01(board, 2, s) - 0.5) * 300;
        const double dx = x, dy = local - (st.board > 0 ? st.board * 0.5 : 200) + centre * 0.3;
        // Rings of a log cut along its length: long ellipses, pulled by knots.
        double pull = 0;
        for (const Knot& k : knots) {
            const double d = std::hypot(x - k.x, (y - k.y) * 1.5);
            // 60 at the knot's centre, 30 at distance r and 15 at 3r: it never quite reaches 0, so
            // rings bend far beyond the dark spot.
            pull += 60 * k.r / (d + k.r);
        }
        const double warp = 18 * fbm(dx / 300.0, dy / 60.0, bs + 3, 3) + pull;
        // A step of 100 along the board counts as only 6 across it, which draws the rings out into
        // long ellipses.
        const double r = std::hypot((dx - 320 - centre * 2) * 0.06, dy + warp);
        const double t = r / st.ring + 0.4 * fbm(x / 80.0, y / 20.0, bs + 4, 2);
        const double ring = fract(t) * fract(t);
        // The fourth power of the position within a ring: 0.06 halfway, 0.66 at 0.9, then back to
        // 0. Each ring darkens late and ends in a sharp line.
        const double latewood = ring * ring;
        const double fibre = value_noise(x * 0.03, y * 1.1, bs + 5) * 0.6 +
                             value_noise(x * 0.08, y * 2.7, bs + 6) * 0.4;
        const double tint = 0.08 * (hash01(board, 7, s) - 0.5);
        Rgb c = mix(st.light, st.dark, clamp01(0.15 + 0.55 * latewood + st.grain * fibre + tint));
        for (const Knot& k : knots) {
            const double d = std::hypot(x - k.x, (y - k.y) * 1.3);
            // Painted over the rings, with faint rings of its own: solid out to 0.7 r, gone at r.
            c = mix(c, st.dark * (0.6 + 0.3 * std::sin(d * 1.3)),
                    1 - smoothstep(k.r * 0.7, k.r, d));
        }
        if (st.weathered) {
            const double crack = ridged(x / 160.0, y / 9.0, bs + 8, 2);
            c = c * (1 - 0.55 * smoothstep(0.9, 0.97, crack));
        }
        // Joints keep 35% of the colour; a single wide board has joint 1 and is unchanged.
        return c * (0.35 + 0.65 * joint);
    });
}

// ---------------------------------------------------------------- bark

// Birch: white with dark lenticels and scars.
void birch(Canvas& canvas, std::uint32_t s) {
    paint(canvas, [&](double x, double y) {
        Rgb c = hex(0xe3ddd0) *
                (1 + 0.06 * fbm(x / 50.0, y / 20.0, s, 4) + 0.04 * grain(canvas, x, y, s + 1));
        // Ten times longer across the trunk than down it, so the marks come out as flat dashes.
        const double lenticel = value_noise(x / 25.0, y / 2.5, s + 2);
        c = mix(c, hex(0x3a332c), smoothstep(0.72, 0.85, lenticel));
        const double scar = fbm(x / 70.0, y / 40.0, s + 3, 5);
        c = mix(c, hex(0x1e1b18), smoothstep(0.35, 0.45, scar));
        c = mix(c, hex(0xb9a68a), 0.3 * smoothstep(0.0, 0.3, fbm(x / 120.0, y / 120.0, s + 4, 3)));
        return c;
    });
}

// Plane tree: smooth camouflage patches.
void plane_tree(Canvas& canvas, std::uint32_t s) {
    const Rgb patches[] = {hex(0xb7ae84), hex(0x8c8a66), hex(0xd8cfae), hex(0x6f7456),
                           hex(0xa59a78)};
    paint(canvas, [&](double x, double y) {
        // Bending the point before the cell look-up makes the patch borders wander.
        const double wx = x + 25 * fbm(x / 90.0, y / 90.0, s, 3),
                     wy = y + 25 * fbm(x / 90.0, y / 90.0, s + 1, 3);
        const Cell c = worley(wx / 70.0, wy / 55.0, s + 2);
        // The 5 must match the number of patches.
        const Rgb p = patches[c.id % 5] * (0.95 + 0.1 * fbm(x / 15.0, y / 15.0, s + 3, 2));
        // The two nearest distances are equal on a border, which darkens it by a quarter.
        return p * (1 - 0.25 * (1 - smoothstep(0.0, 0.06, c.f2 - c.f1)));
    });
}

struct Bark {
    const char* name;
    Rgb ridge, fissure;
    // Width of a ridge or plate, how many times longer it runs down the trunk, and the exponent on
    // the blend from fissure to ridge.
    double spacing, stretch, depth;
    // Height of the bark at a point, in tenths of the deepest fissure.
    double (*height)(const Bark&, double x, double y, std::uint32_t s);
    bool lichen;
    double relief;
};

// Long ridges between deep fissures, running down the trunk.
double furrows(const Bark& st, double x, double y, std::uint32_t s) {
    const double wx = x + st.spacing * 0.5 * fbm(x / 80.0, y / 200.0, s, 3);
    // Warped down the trunk too, so the noise's lattice leaves no straight seams.
    const double wy = y + st.spacing * st.stretch * 0.4 * fbm(x / 70.0, y / 70.0, s + 6, 2);
    return 10 * ridged(wx / st.spacing, wy / (st.spacing * st.stretch), s + 1, 4) +
           0.6 * fbm(x / 6.0, y / 12.0, s + 2, 2);
}

// Pine: broad plates of flaking layers.
double plates(const Bark& st, double x, double y, std::uint32_t s) {
    const double wx = x + st.spacing * 0.5 * fbm(x / 80.0, y / 200.0, s, 3);
    const Cell c = worley(wx / st.spacing, y / (st.spacing * st.stretch), s + 1);
    // The cell's id shifts the layers, by 5/16 of a layer for a low nibble of 5, so they don't
    // line up from plate to plate.
    const double flakes =
        fract(y / 9.0 + 2 * fbm(x / 30.0, y / 30.0, s + 2, 2) + (c.id & 15) / 16.0);
    return 9 * smoothstep(0.0, 0.12, c.f2 - c.f1) + 1.2 * flakes;
}

const Bark kBarks[] = {
    {"bark-01", hex(0x8a7d6c), hex(0x2a221b), 30, 3.2, 0.75, furrows, true, 0.7},  // oak
    {"bark-03", hex(0xa0583a), hex(0x2a160e), 55, 3.2, 0.8, plates, false, 0.35},  // pine
    {"bark-05", hex(0x4c4640), hex(0x141210), 26, 2.6, 0.9, furrows, false, 0.7},  // charred
};

void bark(Canvas& canvas, const Bark& st, std::uint32_t s) {
    // The height goes into a field first because both the colour and the relief shading read it.
    const Field h = make_field(canvas, [&](double x, double y) { return st.height(st, x, y, s); });
    paint(canvas, [&](double x, double y) {
        const double height = h.value(x, y) / 10.0;
        const double t = smoothstep(0.25, 0.7, height);
        // An exponent below 1 widens the ridges: at 0.75, a t of 0.5 becomes 0.59.
        Rgb c = mix(st.fissure, st.ridge, std::pow(t, st.depth));
        c = c * (1 + 0.1 * fbm(x / 40.0, y / 40.0, s + 3, 3) + 0.06 * grain(canvas, x, y, s + 4));
        if (st.lichen)
            c = mix(c, hex(0x6f7a4a),
                    0.25 * smoothstep(0.3, 0.6, fbm(x / 60.0, y / 60.0, s + 5, 4)));
        return c * relief(h, x, y, st.relief);
    });
}

}  // namespace

Looks wood_looks() {
    Looks looks;
    add_rows(looks, kWoods, wood);
    add_rows(looks, kBarks, bark);
    // These two painters take no table row, so they are added by hand and come after bark-05 in
    // the list.
    looks.push_back({"bark-02", birch});
    looks.push_back({"bark-04", plane_tree});
    return looks;
}

}  // namespace media
