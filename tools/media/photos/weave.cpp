// Weaves: denim's twill of indigo and white threads, and carbon fibre cloth.
#include "photo.h"

namespace media {

namespace {

// ---------------------------------------------------------------- denim

struct Denim {
    const char* name;
    Rgb warp, weft;
    double thread;
    double fade;
    double worn;  // how far the streaks worn across the leg lighten it
};

const Denim kDenims[] = {
    {"denim-01", hex(0x1c2a4a), hex(0x9aa0ab), 3.0, 0.08, 0},
    {"denim-02", hex(0x34548a), hex(0xc7ccd4), 3.0, 0.35, 0.35},
    {"denim-03", hex(0x6f8fbf), hex(0xe0e3e8), 3.5, 0.35, 0},
    {"denim-04", hex(0x1e1e22), hex(0x7a7a80), 3.0, 0.2, 0},
    {"denim-05", hex(0x243b6b), hex(0xb5bac4), 5.0, 0.2, 0},
};

void denim(Canvas& canvas, const Denim& st, std::uint32_t s) {
    paint(canvas, [&](double x, double y) {
        const double u = x / st.thread, w = y / st.thread;
        const int i = static_cast<int>(std::floor(u)), j = static_cast<int>(std::floor(w));
        // 3/1 twill: each warp thread floats over three weft threads, stepping one per row.
        const bool warp_up = (((i + j) % 4) + 4) % 4 != 0;
        const double across = warp_up ? u - i : w - j;
        const double round = std::sin(kPi * across);
        const double slub =
            value_noise(i * 1.0, y / 40.0, s) * 0.25 + value_noise(x / 40.0, j * 1.0, s + 1) * 0.1;
        Rgb c = warp_up ? st.warp * (1 + slub) : st.weft * (1 + 0.3 * slub);
        c = c * (0.55 + 0.55 * round);
        // Washing lightens the indigo in soft clouds and worn streaks.
        const double fade = st.fade * smoothstep(-0.3, 0.6, fbm(x / 150.0, y / 90.0, s + 2, 4));
        // Worn streaks across the leg, soft-edged and wandering.
        const double worn =
            st.worn > 0
                ? st.worn * smoothstep(0.2, 0.6,
                                       fbm(x / 150.0 + 0.3 * fbm(x / 60.0, y / 60.0, s + 5, 2),
                                           y / 11.0, s + 3, 3))
                : 0;
        c = mix(c, st.weft * (0.55 + 0.5 * round), clamp01(fade + worn) * (warp_up ? 1 : 0.3));
        return c * (1 + 0.05 * grain(canvas, x, y, s + 4));
    });
}

// ---------------------------------------------------------------- carbon

struct Carbon {
    const char* name;
    Rgb fibre;
    double tow;    // width of one tow of fibres
    double angle;  // of the weave to the frame
    bool plain;    // plain weave, alternating every tow; else a 2x2 twill
};

const Carbon kCarbons[] = {
    {"carbon-01", hex(0x55585e), 14, 0.0, false},
    {"carbon-02", hex(0x55585e), 30, 0.0, true},
    {"carbon-03", hex(0x6c7078), 11, 0.785, false},
    {"carbon-04", hex(0x3a5890), 14, 0.0, false},
};

void carbon(Canvas& canvas, const Carbon& st, std::uint32_t s) {
    const double ca = std::cos(st.angle), sa = std::sin(st.angle);
    paint(canvas, [&](double x, double y) {
        const double u = (x * ca + y * sa) / st.tow, w = (-x * sa + y * ca) / st.tow;
        const int i = static_cast<int>(std::floor(u)), j = static_cast<int>(std::floor(w));
        const double fu = u - i, fw = w - j;
        // The twill steps one tow per row; the plain weave alternates every tow.
        const bool along = st.plain ? ((i + j) & 1) == 0 : (((i + j) % 4 + 4) % 4) < 2;
        const double across = along ? fw : fu;
        // Position along the float of two tows (one for the plain weave).
        const int phase = st.plain ? 0 : (((i + j) % 4) + 4) % 4 % 2;
        const double length = st.plain ? (along ? fu : fw) : (phase + (along ? fu : fw)) / 2;
        const double round = std::sin(kPi * across);
        const double lit = along ? 1.0 : 0.45;  // tows along the light shine, the others stay dark
        const double fibres = value_noise((along ? u : w) * 2, (along ? w : u) * 40, s + 3);
        double c = 0.2 + lit * (0.95 * round) + 0.1 * fibres;
        c *= 0.75 + 0.25 * smoothstep(0.0, 0.12, across) * smoothstep(0.0, 0.12, 1 - across);
        c *= 0.75 + 0.25 * std::sin(kPi * length);
        const double gloss = 0.08 * sheen(x, y, s + 4, 1 / 200.0);
        return st.fibre * (c + gloss);
    });
}

// Forged carbon: chopped flakes pressed together, each lit by its own direction.
void forged_carbon(Canvas& canvas, std::uint32_t s) {
    const Rgb fibre = hex(0x55585e);
    paint(canvas, [&](double x, double y) {
        const Cell c = worley(x / 26.0 + 0.6 * fbm(x / 50.0, y / 50.0, s, 2), y / 26.0, s + 1);
        const double dir = (c.id & 1023) / 1023.0 * kPi;
        const double facing = std::cos(dir - 0.6) * std::cos(dir - 0.6);
        const double lit = facing * facing * facing;
        const double streak = value_noise((x * std::cos(dir) + y * std::sin(dir)) * 0.05,
                                          (-x * std::sin(dir) + y * std::cos(dir)) * 0.8, s + 2);
        return fibre * (0.35 + 1.6 * lit + 0.25 * streak) * (c.f2 - c.f1 < 0.03 ? 0.6 : 1.0);
    });
}

}  // namespace

Looks weave_looks() {
    Looks looks;
    add_rows(looks, kDenims, denim);
    add_rows(looks, kCarbons, carbon);
    looks.push_back({"carbon-05", forged_carbon});
    return looks;
}

}  // namespace media
