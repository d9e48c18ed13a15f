// Clear things: panes of textured glass bending the scene behind them, and water.
#include <algorithm>
#include <iterator>
#include <vector>

#include "photo.h"

namespace media {

namespace {

// ---------------------------------------------------------------- glass

// The scene behind the pane, seen only as soft colour.
Rgb behind(double x, double y, std::uint32_t s) {
    // The two noises use different seeds and scales so their patches don't line up. clamp01 keeps
    // each weight within 0 to 1; b has no 0.5 offset, so where it is negative no brown is mixed in
    // at all.
    const double a = fbm(x / 160.0, y / 160.0, s, 3), b = fbm(x / 220.0, y / 220.0, s + 1, 3);
    return mix(mix(hex(0x3d5a6a), hex(0xc9d6d0), clamp01(0.5 + a)), hex(0x9a8a6a), clamp01(b));
}

// The pane's surface as a height map.
double hammered(double x, double y, std::uint32_t s) {  // round dimples
    const Cell c = worley(x / 28.0, y / 28.0, s + 2);
    // Squaring the distance to the cell's point makes a bowl that is flat in the middle and
    // steepens outwards: 0 at the point, 2.5 at half a cell.
    return 10 * c.f1 * c.f1;
}
double frosted(double x, double y, std::uint32_t s) {
    return 1.5 * fbm(x / 3.0, y / 3.0, s + 3, 2);
}
double reeded(double x, double, std::uint32_t) {
    // fract keeps the sine from going negative, which pow with 0.5 could not take. Each 22-unit
    // reed rises from 0 at its edge to 6 at x = 11, steepest beside the groove.
    return 6 * std::pow(std::sin(kPi * fract(x / 22.0)), 0.5);
}
double block_faces(double x, double y, std::uint32_t) {  // glass blocks with a wavy face
    const double cx = fract(x / 100.0) - 0.5, cy = fract(y / 100.0) - 0.5;
    // The comparison counts as 0 or 1, so the outer 4 units of each 100-unit block step up by 3.
    // mortar_joints repeats the same 100-unit grid, so change both together.
    return 4 * std::cos(cx * 9) * std::cos(cy * 9) +
           3 * (std::fabs(cx) > 0.46 || std::fabs(cy) > 0.46);
}
double cathedral(double x, double y, std::uint32_t s) {
    return 3 * fbm(x / 70.0, y / 70.0, s + 4, 4);
}

// What the light through the pane shows at a point.
struct Seen {
    // The point on the canvas itself, not the shifted place where the scene was sampled.
    double x, y;
    Rgb scene;         // what is behind, bent by the surface
    double highlight;  // where the surface catches the light
};

// Stands in the table for glasses with nothing on top, so glass can call over without testing for
// null.
Rgb clear_pane(const Seen&, std::uint32_t, Rgb c) {
    return c;
}
Rgb mortar_joints(const Seen& at, std::uint32_t, Rgb c) {
    const double cx = fract(at.x / 100.0), cy = fract(at.y / 100.0);
    // 0.03 of a block is 3 units on each side, so neighbouring blocks share a 6-unit joint. It
    // replaces the colour outright, highlight included.
    return std::min({cx, 1 - cx, cy, 1 - cy}) < 0.03 ? hex(0x8d8a84) : c;
}
// Leaded cathedral glass: panes of several colours in dark cames.
Rgb leaded_panes(const Seen& at, std::uint32_t s, Rgb) {
    static const Rgb kPanes[] = {hex(0x3f8f5a), hex(0xc8962e), hex(0x2f5f9a),
                                 hex(0x7fb46a), hex(0x9a3a2e), hex(0xd9c27a)};
    const double x = at.x, y = at.y;
    // Bending the coordinates before the cell lookup makes the cames wander instead of running
    // straight.
    const double wx = x + 12 * fbm(x / 120.0, y / 120.0, s + 6, 2);
    const double wy = y + 12 * fbm(x / 120.0, y / 120.0, s + 7, 2);
    const Cell pane = worley(wx / 95.0, wy / 95.0, s + 8);
    const Rgb tint = mix(kPanes[pane.id % std::size(kPanes)], grey(0.55), 0.3);
    // Noise stretched along y gives upright streaks. The pane's id shifts the seed, so streaks
    // usually break off at a came.
    const double streaks = 0.8 + 0.35 * fbm(x / 35.0, y / 90.0, s + 9 + pane.id % 7, 3);
    // Built from the bent scene rather than the incoming colour, so the row's own tint and haze
    // don't show in this glass.
    Rgb c = (at.scene * 0.45 + grey(0.55)) * tint * streaks + grey(0.3 * at.highlight);
    // Small trapped bubbles catch the light.
    const Cell b = worley(x / 18.0, y / 18.0, s + 5);
    // Bits 0 to 7 of the id set the size, 0.08 to 0.18 of an 18-unit cell; bits 9 and 10 pick
    // which cells hold a bubble, so size and presence don't share bits.
    const double radius = 0.08 + 0.1 * ((b.id & 255) / 255.0);
    if ((b.id >> 9 & 3) == 0 && b.f1 < radius)
        c = c * 0.9 + grey(0.3 * (1 - smoothstep(0, radius, std::hypot(b.dx + 0.04, b.dy + 0.04))));
    // Zero on the border between two panes and growing inwards. Below 0.045 is solid lead, above
    // 0.06 is glass, and the lead shines brightest at 0.03, a line along each side of the border.
    const double came = pane.f2 - pane.f1;
    const Rgb lead =
        hex(0x2b2c2e) * (1 + 0.8 * (1 - smoothstep(0.0, 0.015, std::fabs(came - 0.03))));
    return mix(c, lead, 1 - smoothstep(0.045, 0.06, came));
}

struct Glass {
    const char* name;
    Rgb tint;
    // Must not be null, and neither must over: glass calls both for every row.
    double (*surface)(double x, double y, std::uint32_t s);
    double bend;  // how far the surface shifts the scene behind
    double haze;  // frosting that greys the scene
    // Gets the tinted, hazed and highlighted colour; what it returns is the final one.
    Rgb (*over)(const Seen&, std::uint32_t s, Rgb c);
};

const Glass kGlasses[] = {
    {"glass-01", hex(0x8fc9c4), hammered, 14, 0, clear_pane},
    {"glass-02", hex(0xd7e3e6), frosted, 6, 0.35, clear_pane},
    {"glass-03", hex(0x9fc4d6), reeded, 14, 0, clear_pane},
    {"glass-04", hex(0xb8d8d0), block_faces, 14, 0, mortar_joints},
    {"glass-05", hex(0x5f9c6c), cathedral, 14, 0, leaded_panes},
};

void glass(Canvas& canvas, const Glass& st, std::uint32_t s) {
    // The whole height field must exist before painting, since slope reads it at each point.
    const Field h = make_field(canvas, [&](double x, double y) { return st.surface(x, y, s); });
    paint(canvas, [&](double x, double y) {
        const auto [gx, gy] = slope(h, x, y);
        // A slope of 0.5 with a bend of 14 looks 7 units to the side.
        const Rgb scene = behind(x + gx * st.bend, y + gy * st.bend, s);
        Rgb c = scene * st.tint;
        // The added tint keeps the glass coloured even where the scene behind is dark.
        c = c * 0.7 + st.tint * 0.3;
        c = mix(c, grey(0.85), st.haze);
        // Clamping comes before squaring, or slopes facing away would light up too. With gx and gy
        // both -0.5 this gives 0.55 squared, about 0.3.
        const double highlight = std::pow(clamp01(-0.5 * gx - 0.6 * gy), 2.0);
        c = c + grey(0.35 * highlight);
        return st.over({x, y, scene, highlight}, s, c);
    });
}

// ---------------------------------------------------------------- water

// The bright network that light through a rippled surface draws on the bottom.
double caustics(double x, double y, std::uint32_t s, double scale) {
    // Uses seeds s to s + 3, so a caller wanting unrelated noise should start at s + 4.
    const double wx = x / scale + 0.6 * fbm(x / (scale * 2), y / (scale * 2), s, 3);
    const double wy = y / scale + 0.6 * fbm(x / (scale * 2), y / (scale * 2), s + 1, 3);
    const Cell a = worley(wx, wy, s + 2);
    const Cell b = worley(wx * 1.7 + 3.1, wy * 1.7 - 1.3, s + 3);
    // Lines appear where the two nearest cell points are about equally far, and squaring thins
    // them. The second, finer net adds detail; where both peak the sum is 1.1, not 1.
    return std::pow(1 - smoothstep(0.0, 0.25, a.f2 - a.f1), 2.0) * 0.75 +
           std::pow(1 - smoothstep(0.0, 0.2, b.f2 - b.f1), 2.0) * 0.35;
}

void swimming_pool(Canvas& canvas, std::uint32_t s) {
    paint(canvas, [&](double x, double y) {
        const double c = caustics(x, y, s, 55);
        return mix(hex(0x1f8fb0), hex(0x2fb3c6), 0.5 + 0.3 * fbm(x / 200.0, y / 200.0, s + 4, 3)) +
               hex(0xc8f4f4) * (0.55 * c);
    });
}

// Open sea: ripples and glints.
void open_sea(Canvas& canvas, std::uint32_t s) {
    paint(canvas, [&](double x, double y) {
        // Scales far longer in x than in y stretch the ripples sideways.
        const double n = fbm(x / 90.0, y / 25.0, s + 5, 6);
        const double glint = smoothstep(0.55, 0.75, ridged(x / 60.0, y / 14.0, s + 6, 3));
        return hex(0x0f3a5a) * (0.85 + 0.5 * n) + grey(0.5 * glint * glint);
    });
}

// Rings spreading from falling drops.
void rain_rings(Canvas& canvas, std::uint32_t s) {
    struct Drop {
        double x, y;
    };
    // Drops are drawn once, before painting, so every point sees the same seven and a seed repeats
    // its picture.
    Random rng(s);
    std::vector<Drop> drops;
    for (int i = 0; i < 7; ++i)
        drops.push_back({rng.range(0, kFrameWidth), rng.range(0, kFrameHeight)});
    paint(canvas, [&](double x, double y) {
        double wave = 0;
        for (const Drop& d : drops) {
            const double r = std::hypot(x - d.x, y - d.y);
            // Crests lie about 25 units apart and fade to roughly a third by 120 units. The
            // smoothstep quiets the centre. Waves from different drops add up, so rings cross and
            // may cancel.
            wave += std::sin(r / 4.0) * std::exp(-r / 120.0) * smoothstep(0, 20, r);
        }
        return hex(0x2a5f73) * (1 + 0.12 * fbm(x / 100.0, y / 100.0, s + 7, 3)) +
               hex(0x9fd0dc) * (0.18 * wave);
    });
}

// A lake at dusk: warm light broken into horizontal strokes.
void dusk_lake(Canvas& canvas, std::uint32_t s) {
    paint(canvas, [&](double x, double y) {
        const double n = fbm(x / 140.0, y / 9.0, s + 8, 5);
        // Noise below 0.1 stays dusk blue, and the warm colour never covers more than 80 percent.
        const double warm = smoothstep(0.1, 0.5, n);
        return mix(hex(0x1b2a45), hex(0xd9864a), warm * 0.8) *
               (0.9 + 0.2 * fbm(x / 30.0, y / 6.0, s + 9, 2));
    });
}

// Shallows over sand.
void shallows(Canvas& canvas, std::uint32_t s) {
    paint(canvas, [&](double x, double y) {
        // The smaller scale than the pool's 55 draws a tighter net.
        const double c = caustics(x, y, s + 10, 35);
        const Rgb bed = hex(0xc8b58a) * (0.9 + 0.15 * fbm(x / 40.0, y / 40.0, s + 11, 3));
        return mix(bed, hex(0x5fb8b0), 0.45) + grey(0.4 * c);
    });
}

}  // namespace

Looks clear_looks() {
    Looks looks;
    add_rows(looks, kGlasses, glass);
    // The waters take only a canvas and a seed, so they need no table row.
    looks.push_back({"water-01", swimming_pool});
    looks.push_back({"water-02", open_sea});
    looks.push_back({"water-03", rain_rings});
    looks.push_back({"water-04", dusk_lake});
    looks.push_back({"water-05", shallows});
    return looks;
}

}  // namespace media
