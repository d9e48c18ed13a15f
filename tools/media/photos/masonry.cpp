// Masonry: cast and trowelled cement, and brick walls in their mortar.
#include <algorithm>
#include <vector>

#include "photo.h"

namespace media {

namespace {

// ---------------------------------------------------------------- cement

// Trowel arcs swept across the face.
double trowel_arcs(double x, double y, std::uint32_t s, double height) {
    const double wx = x + 30 * fbm(x / 200.0, y / 200.0, s + 3, 2);
    const double arc = std::sin(std::hypot(wx - 320, (y - 520) * 1.2) / 9.0 +
                                4 * fbm(x / 150.0, y / 150.0, s + 4, 2));
    return height + 0.25 * arc;
}

// Board-formed: the imprints of 70-unit planks, their grain pressed faintly
// into the face in long wavy lines.
double board_index(double y) {
    return std::floor((y + 15) / 70);
}

double board_imprints(double x, double y, std::uint32_t s, double height) {
    const double board = board_index(y);
    const double local = y + 15 - board * 70;
    const auto board_seed = s + 5 + static_cast<std::uint32_t>(board);
    const double wave = y + 7 * fbm(x / 170.0, y / 45.0, board_seed, 3);
    height += 0.05 * std::sin(wave * 0.55) + 0.08 * value_noise(x * 0.01, y * 0.1, board_seed);
    height -= 1.6 * (1 - smoothstep(0, 3, local));
    height += 0.2 * (static_cast<int>(board) % 2);
    return height;
}

// Each board a little other in tone, with cloudy water stains.
double board_tones(double x, double y, std::uint32_t s, double tone) {
    tone *= 0.94 + 0.12 * hash01(static_cast<std::int32_t>(board_index(y)), 0, s + 16);
    tone *= 1 + 0.12 * fbm(x / 60.0, y / 60.0, s + 17, 4);
    return tone;
}

// A polished floor with hairline cracks.
double hairline_cracks(double x, double y, std::uint32_t s, double tone) {
    const double crack = ridged(x / 170.0, y / 170.0, s + 15, 3);
    return tone * (1 - 0.5 * smoothstep(0.93, 0.985, crack));
}

struct Cement {
    const char* name;
    Rgb base;
    double pores;    // radius of the pores, in cells of 7 units
    bool aggregate;  // small stones peeking through
    double relief;
    double (*shape)(double x, double y, std::uint32_t s, double height);  // or null
    double (*mark)(double x, double y, std::uint32_t s, double tone);     // or null
};

const Cement kCements[] = {
    {"cement-01", hex(0x9a9a97), 0.12, false, 2.5, nullptr, nullptr},
    {"cement-02", hex(0x6d6e6e), 0.16, true, 2.5, nullptr, nullptr},
    {"cement-03", hex(0xa79d8c), 0.09, false, 2.5, trowel_arcs, nullptr},
    {"cement-04", hex(0x8b8c8a), 0.09, false, 1.5, board_imprints, board_tones},
    {"cement-05", hex(0x7f8589), 0.09, true, 2.5, nullptr, hairline_cracks},
};

void cement(Canvas& canvas, const Cement& st, std::uint32_t s) {
    const Field h = make_field(canvas, [&](double x, double y) {
        const double height = 0.3 * fbm(x / 90.0, y / 90.0, s, 4);
        return st.shape ? st.shape(x, y, s, height) : height;
    });
    paint(canvas, [&](double x, double y) {
        double tone = 1 + 0.10 * fbm(x / 160.0, y / 160.0, s + 10, 4) +
                      0.10 * grain(canvas, x, y, s + 11) +
                      0.06 * value_noise(x / 2.5, y / 2.5, s + 12);
        if (st.aggregate) {  // in slightly other tones
            const Cell c = worley(x / 9.0, y / 9.0, s + 13);
            if (c.f1 < 0.28 && (c.id & 7) < 3) tone *= 0.9 + 0.25 * ((c.id >> 8 & 255) / 255.0);
        }
        // Pores: tiny dark holes.
        const Cell pore = worley(x / 7.0, y / 7.0, s + 14);
        if (pore.f1 < st.pores && (pore.id & 3) == 0) tone *= 0.45 + 2.0 * pore.f1;
        if (st.mark) tone = st.mark(x, y, s, tone);
        return st.base * (tone * relief(h, x, y, st.relief));
    });
}

// ---------------------------------------------------------------- brick

Rgb no_weathering(double, double, std::uint32_t, std::uint32_t, Rgb b) {
    return b;
}
// Old bricks darkened in clouds of soot.
Rgb sooty(double x, double y, std::uint32_t s, std::uint32_t, Rgb b) {
    return b * (1 - 0.35 * smoothstep(0.1, 0.6, fbm(x / 50.0, y / 30.0, s + 2, 4)));
}
// Now and then a brick fired darker than the rest.
Rgb overfired(double, double, std::uint32_t, std::uint32_t id, Rgb b) {
    return ((id >> 20) & 7) == 0 ? b * 0.7 : b;
}
// Painted bricks whose paint has worn thin in patches.
Rgb worn_paint(double x, double y, std::uint32_t s, std::uint32_t, Rgb b) {
    return mix(b, hex(0xbdb8ad), 0.3 * smoothstep(0.3, 0.7, fbm(x / 25.0, y / 25.0, s + 3, 4)));
}

struct Brick {
    const char* name;
    std::vector<Rgb> bricks;
    Rgb mortar;
    double length, course, joint;
    bool stack;  // stack bond: every joint above the one below
    Rgb (*weathering)(double x, double y, std::uint32_t s, std::uint32_t id, Rgb brick);
};

const Brick kBricks[] = {
    {"brick-01",
     {hex(0x8e3b2a), hex(0xa54a32), hex(0xb35a3c), hex(0x7a3224)},
     hex(0xb3aca0),
     118,
     40,
     6,
     false,
     no_weathering},
    {"brick-02",
     {hex(0xc9a86a), hex(0xb8955a), hex(0xd6b87c), hex(0x9c7d4a)},
     hex(0xcfc7b5),
     118,
     40,
     6,
     false,
     sooty},
    {"brick-03",
     {hex(0x3d2a24), hex(0x5a3a2e), hex(0x4a332c), hex(0x6b4535)},
     hex(0xc8c2b6),
     110,
     44,
     10,
     false,
     overfired},
    {"brick-04",
     {hex(0xe8e6e0), hex(0xdedbd3), hex(0xf0eee8), hex(0xd6d3cb)},
     hex(0xc9c6bf),
     118,
     40,
     6,
     false,
     worn_paint},
    {"brick-05",
     {hex(0x7a6a5c), hex(0x8a786a), hex(0x6c5d52), hex(0x978677)},
     hex(0x4a4642),
     160,
     24,
     4,
     true,
     no_weathering},
};

// Where a point falls in the wall: which brick, and how far inside its face.
struct Bond {
    std::int32_t index, course;
    double edge;  // negative in the mortar joint
};

Bond bond_at(const Brick& st, double x, double y) {
    const double course = std::floor(y / st.course);
    const double cy = y - course * st.course;
    const double offset = st.stack ? 0 : (static_cast<int>(course) & 1) * st.length * 0.5;
    const int index = static_cast<int>(std::floor((x + offset) / st.length));
    const double cx = x + offset - index * st.length;
    const double edge = std::min({cx, st.length - cx, cy, st.course - cy}) - st.joint * 0.5;
    return {index, static_cast<std::int32_t>(course), edge};
}

void brick(Canvas& canvas, const Brick& st, std::uint32_t s) {
    const Field h = make_field(canvas, [&](double x, double y) {
        return 3.0 * smoothstep(-0.5, 3.0, bond_at(st, x, y).edge) +
               0.3 * fbm(x / 9.0, y / 9.0, s + 6, 2);
    });
    paint(canvas, [&](double x, double y) {
        const Bond at = bond_at(st, x, y);
        const double inside = smoothstep(-0.5, 1.5, at.edge);
        const auto id = hash2(at.index, at.course, s);
        const Rgb tone = st.bricks[id & 3] * (0.92 + 0.16 * ((id >> 8 & 255) / 255.0));
        const double face =
            1 + 0.12 * fbm(x / 14.0, y / 14.0, s + (id & 7), 3) + 0.10 * grain(canvas, x, y, s + 1);
        const Rgb b = st.weathering(x, y, s, id, tone * face);
        const Rgb m = st.mortar * (0.9 + 0.25 * grain(canvas, x, y, s + 4) +
                                   0.1 * fbm(x / 6.0, y / 6.0, s + 5, 2));
        return mix(m, b, inside) * relief(h, x, y, 0.8);
    });
}

}  // namespace

Looks masonry_looks() {
    Looks looks;
    add_rows(looks, kCements, cement);
    add_rows(looks, kBricks, brick);
    return looks;
}

}  // namespace media
