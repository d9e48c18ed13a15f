// Metal: brushed, turned and perforated stainless steel, copper and brass in
// their finishes and patinas, and rusting steel plate.
#include <algorithm>
#include <vector>

#include "photo.h"

namespace media {

namespace {

// ---------------------------------------------------------------- stainless

double brushed_along(double x, double y, std::uint32_t s) {
    // The streaks lie along x because brushed() changes slowly with its first argument and fast
    // with its second.
    return brushed(x, y, s);
}
double brushed_across(double x, double y, std::uint32_t s) {
    // Swapping the coordinates turns the streaks upright, since y now takes the slow argument.
    return brushed(y, x, s);
}
// Turned in circles around a centre off the frame.
double turned_off_frame(double x, double y, std::uint32_t s) {
    // The nearest corner of the frame, (640, 400), is still about 360 units from this centre, so r
    // stays well above zero. With dy negative all over the frame, the jump of atan2 at half a turn
    // is not crossed and no seam shows.
    const double dx = x - 900, dy = y - 650;
    const double r = std::hypot(dx, dy);
    // Angle times radius is the arc length, so the slow argument runs round the circle and the
    // fast one outwards.
    return brushed(std::atan2(dy, dx) * r, r, s);
}

// Tread plate: raised bars in alternating directions.
double tread_bars(double x, double y) {
    const double cell = 36;
    const double gx = fract(x / cell) - 0.5, gy = fract(y / cell) - 0.5;
    // Neighbouring cells differ in parity, so their bars lean opposite ways: cell (0, 0) gives
    // -0.785 and cell (1, 0) gives 0.785, an eighth of a turn each.
    const int parity =
        (static_cast<int>(std::floor(x / cell)) + static_cast<int>(std::floor(y / cell))) & 1;
    const double a = parity ? 0.785 : -0.785;
    const double u = gx * std::cos(a) + gy * std::sin(a);
    const double w = -gx * std::sin(a) + gy * std::cos(a);
    // A rounded bar, 1.6 high in the middle and zero outside an ellipse reaching 0.42 by 0.12 of a
    // cell, about 15 by 4 units. The max keeps the root from a negative number between the bars.
    return 1.6 * std::sqrt(std::max(0.0, 1 - (u / 0.42) * (u / 0.42) - (w / 0.12) * (w / 0.12)));
}

// A perforated sheet: round holes on a staggered grid, their rims catching the light.
Rgb perforated(double x, double y, Rgb c) {
    const double pitch = 24;
    // Rows are 24 * 0.866 = 20.8 units apart. With every other row shifted by 12, each hole is 24
    // units from its neighbours in its own row and in the next.
    const double row = std::floor(y / (pitch * 0.866));
    const double gx = fract((x + (static_cast<int>(row) & 1) * pitch * 0.5) / pitch) - 0.5;
    const double gy = fract(y / (pitch * 0.866)) - 0.5;
    // Back to units before measuring: gx and gy are fractions of cells that are wider than they
    // are high, and holes measured in them would be oval.
    const double d = std::hypot(gx * pitch, gy * pitch * 0.866);
    const double hole = 1 - smoothstep(6.5, 7.5, d);
    const double rim = smoothstep(6.0, 7.5, d) * (1 - smoothstep(7.5, 9.5, d));
    // The ring is strongest at 7.5 units, the edge of the hole. Its upper left half is lightened
    // by up to 20% and the other half darkened as much.
    c = c * (1 + 0.2 * rim * (gx + gy < 0 ? 1 : -1));
    // The hole goes on last so that it hides the inner part of the ring.
    return mix(c, hex(0x15181b), hole);
}

// stainless() calls streaks for every pixel without a test, so each row needs one. The other two
// pointers are tested and may be null.
struct Stainless {
    const char* name;
    Rgb base;
    double (*streaks)(double x, double y, std::uint32_t s);
    double sheen_scale;
    double (*tread)(double x, double y);      // raised pattern, or null
    Rgb (*holes)(double x, double y, Rgb c);  // or null
};

const Stainless kStainless[] = {
    {"stainless-01", hex(0xa9aeb3), brushed_along, 1 / 250.0, nullptr, nullptr},
    {"stainless-02", hex(0x8d9297), brushed_across, 1 / 160.0, nullptr, nullptr},
    {"stainless-03", hex(0xa9aeb3), turned_off_frame, 1 / 250.0, nullptr, nullptr},
    {"stainless-04", hex(0xa9aeb3), brushed_along, 1 / 250.0, tread_bars, nullptr},
    {"stainless-05", hex(0xa9aeb3), brushed_along, 1 / 250.0, nullptr, perforated},
};

void stainless(Canvas& canvas, const Stainless& st, std::uint32_t s) {
    Field tread;
    // Heights are stored before painting because relief() compares neighbouring pixels. Without a
    // tread the field stays empty, so it may be read only under the same test as here.
    if (st.tread) tread = make_field(canvas, [&](double x, double y) { return st.tread(x, y); });
    paint(canvas, [&](double x, double y) {
        const double streak = st.streaks(x, y, s);
        const double shine = 0.16 * sheen(x, y, s + 1, st.sheen_scale);
        Rgb c = st.base * (1 + 0.11 * streak + shine + 0.03 * grain(canvas, x, y, s + 2));
        if (st.tread) c = c * relief(tread, x, y, 1.0);
        if (st.holes) c = st.holes(x, y, c);
        return c;
    });
}

// ---------------------------------------------------------------- copper, brass

// How a metal was worked: the streaks it leaves and how it shines.
struct Finish {
    // The streaks at a point, and how far into the rim of a cut spot it lies.
    double (*streaks)(double x, double y, std::uint32_t s, double& rim);
    // A smaller scale makes broader bands of sheen, and the strength says how much they lighten or
    // darken the metal.
    double sheen_scale, sheen_strength;
    bool hammered;          // dimpled all over by a round hammer
    double patina_stretch;  // below 1 the patina runs down in streaks
};

// Leaves the rim as the caller set it. The seed starts at s + 1 because metal() uses s itself for
// the hammer dimples.
double straight_streaks(double x, double y, std::uint32_t s, double&) {
    return brushed(x, y, s + 1);
}
double faint_streaks(double x, double y, std::uint32_t s, double&) {
    return 0.3 * brushed(x, y, s + 1);
}
double turned_streaks(double x, double y, std::uint32_t s, double&) {
    // The centre lies 300 units below the frame, so the whole frame is on one side of it and the
    // jump of atan2 stays out of sight.
    const double dx = x - 320, dy = y - 700;
    const double r = std::hypot(dx, dy);
    return brushed(std::atan2(dy, dx) * r, r, s + 1);
}
// Engine-turned: rows of overlapping swirled spots.
double engine_turned(double x, double y, std::uint32_t s, double& rim) {
    // A cell's corner is 21.2 units from its centre, less than the radius, so every point lies in
    // at least its own spot. Centres two cells away are at least 45 units off, so the nine nearest
    // spots are enough.
    const double pitch = 30, radius = 27;
    const int ci = static_cast<int>(std::floor(x / pitch));
    const int cj = static_cast<int>(std::floor(y / pitch));
    double sx = 0, sy = 0;
    // At (20, 15) the spot centred on (15, 15) is found first, at distance 5. The one on (45, 15),
    // at distance 25, comes later and replaces it, leaving sx = -25 and sy = 0. Changing the loop
    // order changes which spots lie on top.
    for (int j = cj - 1; j <= cj + 1; ++j) {  // the last spot cut wins, as on the bench
        for (int i = ci - 1; i <= ci + 1; ++i) {
            const double dx = x - (i + 0.5) * pitch, dy = y - (j + 0.5) * pitch;
            if (std::hypot(dx, dy) < radius) sx = dx, sy = dy;
        }
    }
    const double theta = std::atan2(sy, sx), r = std::hypot(sx, sy);
    rim = smoothstep(radius - 3, radius, r);
    // The cosine repeats every half turn, giving each spot two bright wedges facing each other and
    // two dark ones between them.
    return 2.2 * std::cos(2 * theta + 0.6) + value_noise(theta * 40, r / 3, s + 1);
}

const Finish kBrushed = {straight_streaks, 1 / 220.0, 0.15, false, 1.0};
const Finish kPolished = {faint_streaks, 1 / 120.0, 0.3, false, 1.0};
const Finish kHammered = {straight_streaks, 1 / 220.0, 0.15, true, 1.0};
const Finish kTurned = {turned_streaks, 1 / 220.0, 0.15, false, 1.0};
// With a stretch of 0.1 the patina noise changes ten times more slowly downwards, so patches 90
// units across run about 900 down.
const Finish kStreaked = {straight_streaks, 1 / 220.0, 0.15, false, 0.1};
const Finish kEngineTurned = {engine_turned, 1 / 220.0, 0.15, false, 1.0};

// Compared with ==, which works because the rows store this very constant and no sum is done on
// it.
constexpr double kNoPatina = -9;

struct Metal {
    const char* name;
    Rgb base;
    Rgb patina;
    // Added to noise that must then exceed zero: at 0.55 the green starts where the noise passes
    // -0.55, at -0.7 where it passes 0.7.
    double patina_cover;  // larger is more patina; kNoPatina for none
    // A reference, so the finish must outlive the row; the constants above do.
    const Finish& finish;
    double tarnish;
};

const Metal kMetals[] = {
    {"copper-01", hex(0xb8704a), hex(0x4f9c88), -0.45, kBrushed, 0.1},
    {"copper-02", hex(0x9a5a3a), hex(0x5aa892), 0.55, kBrushed, 0.2},
    {"copper-03", hex(0xc07850), hex(0x4f9c88), -0.7, kHammered, 0.05},
    {"copper-04", hex(0x7a4a30), hex(0x3f7a6a), -0.35, kPolished, 0.4},
    {"copper-05", hex(0xb06a44), hex(0x62ae96), 0.0, kStreaked, 0.15},
    {"brass-01", hex(0xd9b866), hex(0x000000), kNoPatina, kBrushed, 0.05},
    {"brass-02", hex(0xd4b26a), hex(0x000000), kNoPatina, kEngineTurned, 0.0},
    {"brass-03", hex(0xb8954e), hex(0x000000), kNoPatina, kHammered, 0.1},
    {"brass-04", hex(0x8c7138), hex(0x3f4a34), -0.55, kPolished, 0.45},
    {"brass-05", hex(0x9a7a40), hex(0x000000), kNoPatina, kTurned, 0.15},
};

void metal(Canvas& canvas, const Metal& m, std::uint32_t s) {
    const Finish& finish = m.finish;
    Field dimples;
    if (finish.hammered)
        dimples = make_field(canvas, [&](double x, double y) {
            const Cell c = worley(x / 22.0, y / 22.0, s);
            // A bowl for each cell: 4 deep where f1 is 0, level with the surface where f1 reaches
            // 1.
            return -4.0 * (1 - c.f1 * c.f1);
        });
    paint(canvas, [&](double x, double y) {
        // Must start at zero: engine_turned() is the one streak function that sets it.
        double rim = 0;
        const double streak = finish.streaks(x, y, s, rim);
        const double broad = sheen(x, y, s + 2, finish.sheen_scale);
        double light = (1 + 0.12 * streak + finish.sheen_strength * broad) * (1 - 0.2 * rim);
        if (finish.hammered) light *= relief(dimples, x, y, 1.2);
        Rgb c = m.base * light;
        if (m.tarnish > 0) {
            // Tarnish sets in where the noise passes -0.2 and is full from 0.4.
            const double tarnish = smoothstep(0.0, 0.6, fbm(x / 80.0, y / 80.0, s + 3, 5) + 0.2);
            c = c * (1 - m.tarnish * tarnish);
        }
        // Bare brass stops here, which also saves the patina's noise.
        if (m.patina_cover == kNoPatina) return c;
        const double p = fbm(x / 90.0, y * finish.patina_stretch / 90.0, s + 4, 6) + m.patina_cover;
        const double cover = smoothstep(0.0, 0.15, p);
        const Rgb green = m.patina * (0.85 + 0.3 * fbm(x / 12.0, y / 12.0, s + 5, 3) +
                                      0.1 * grain(canvas, x, y, s + 6));
        c = mix(c, green, cover);
        // The product peaks at p = 0, where the patina begins, and darkens by up to 30%. It fades
        // out 0.08 to either side, so half of the rim lies on metal that is still bare.
        c = c *
            (1 - 0.3 * smoothstep(-0.08, 0.0, p) * (1 - smoothstep(0.0, 0.08, p)));  // oxide rim
        return c;
    });
}

// ---------------------------------------------------------------- rust

struct Rust {
    const char* name;
    Rgb steel;
    double coverage;  // larger is more rust
    double scale;     // size of the rusty patches
    double run;       // below 1 the rust runs down the plate in streaks
    bool painted;     // peeling teal paint over the steel
};

const Rust kRusts[] = {
    {"rust-01", hex(0x3e4449), 0.0, 140, 1.0, false},
    {"rust-02", hex(0x3e4449), 0.75, 60, 1.0, false},
    {"rust-03", hex(0x3e4449), -0.1, 90, 0.12, false},
    {"rust-04", hex(0x3e4449), 0.15, 110, 1.0, true},
    {"rust-05", hex(0x8a8f94), -0.12, 28, 1.0, false},
};

void rust(Canvas& canvas, const Rust& st, std::uint32_t s) {
    const std::vector<Rgb> rust_ramp = {hex(0x3b1a0c), hex(0x6e2f12), hex(0xa34d1c), hex(0xc9772f),
                                        hex(0xd49a55)};
    const Rgb paint_colour = hex(0x2f7d7a);
    const Field h = make_field(canvas, [&](double x, double y) {
        return 0.5 * ridged(x / 40.0, y / 40.0, s, 4) + 0.3 * fbm(x / 8.0, y / 8.0, s + 1, 2);
    });
    paint(canvas, [&](double x, double y) {
        // Squeezing y makes the noise change more slowly down the plate: at 0.12, patches 90 units
        // across stretch to about 750 down.
        const double wx = x, wy = y * st.run;
        const double warp = fbm(wx / st.scale, wy / st.scale, s + 2, 3);
        // Shifting the sample point by another noise makes the edges of the patches ragged instead
        // of smoothly rounded.
        const double m =
            fbm(wx / st.scale + 2 * warp, wy / st.scale + 2 * warp, s + 3, 5) + st.coverage;
        const double mask = smoothstep(-0.05, 0.12, m);
        // Bare metal where there is no rust, and only rust where it covers all.
        auto bare = [&] {
            Rgb metal =
                st.steel * (1 + 0.15 * brushed(x, y, s + 4) + 0.08 * grain(canvas, x, y, s + 5));
            if (st.painted) {
                const double p = fbm(x / 70.0, y / 70.0, s + 6, 5);
                // Paint is whole where its noise is above -0.1 and gone below -0.2, with a narrow
                // worn edge between.
                metal = mix(metal, paint_colour * (1 + 0.1 * fbm(x / 10.0, y / 10.0, s + 7, 2)),
                            smoothstep(-0.2, -0.1, p));
            }
            return metal;
        };
        auto oxide = [&] {
            const double t = clamp01(0.5 + 0.6 * fbm(x / 45.0, y / 45.0, s + 8, 5) +
                                     0.15 * grain(canvas, x, y, s + 9));
            Rgb colour = ramp(rust_ramp, t);
            const Cell pit = worley(x / 6.0, y / 6.0, s + 10);
            // The low two bits let a quarter of the cells have a pit, and only near the cell's
            // point.
            if (pit.f1 < 0.2 && (pit.id & 3) == 0) colour = colour * 0.55;
            return colour * relief(h, x, y, 3.0);
        };
        // Both surfaces are costly, so the two are worked out together only in the band where m
        // lies between -0.05 and 0.12.
        Rgb c = mask <= 0 ? bare() : (mask >= 1 ? oxide() : mix(bare(), oxide(), mask));
        // A dark rim where the rust meets bare metal.
        c = c * (1 - 0.35 * smoothstep(0.0, 0.05, m) * (1 - smoothstep(0.05, 0.12, m)));
        return c;
    });
}

}  // namespace

// add_rows() keeps a reference to each row, so the tables must last as long as the looks do.
Looks metal_looks() {
    Looks looks;
    add_rows(looks, kStainless, stainless);
    add_rows(looks, kMetals, metal);
    add_rows(looks, kRusts, rust);
    return looks;
}

}  // namespace media
