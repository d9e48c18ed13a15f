// Vinyl records seen close up, their grooves catching the light.
#include <algorithm>

#include "photo.h"

namespace media {

namespace {

// The grooves' brightness at radius r and angle theta, before the shine.
// Too fine to resolve: each ring of the spiral catches the light a little
// differently, and the quiet bands between tracks stay smooth.
double fine_grooves(double r, double theta, double period, std::uint32_t s) {
    const double rings = 0.5 + 0.5 * value_noise(r / period, 0.5, s) *
                                   (0.7 + 0.3 * value_noise(theta * 30, r / 40.0, s + 3));
    const double band = smoothstep(0.0, 0.04, std::fabs(fract(r / 95.0) - 0.5) - 0.46);
    return (1 - band) * rings + band * 0.25;
}

// So close that single grooves show, their walls wiggling with the music.
double single_grooves(double r, double theta, double period, std::uint32_t s) {
    const double loud = 0.5 + 0.5 * value_noise(r / 18.0, theta * 60, s + 4);
    const double wiggle = 1.2 * loud * std::sin(theta * 900 + 4 * value_noise(r / 7.0, 0.5, s + 5));
    const double across = fract((r + wiggle) / period);
    const double wall =
        across < 0.6 ? smoothstep(0.0, 0.6, across) : 1 - smoothstep(0.6, 1.0, across);
    return 0.15 + 1.35 * wall * wall * wall;
}

// Smoky green marbled vinyl, its swirls wound round the centre.
Rgb marbled_green(double r, double theta, std::uint32_t s) {
    const double swirl = fbm(theta * 5 + r / 160.0, r / 120.0, s + 2, 3);
    return mix(hex(0x08120d), hex(0x1d3a2a), smoothstep(-0.4, 0.5, swirl));
}

struct Disc {
    const char* name;
    double cx, cy, period;  // the centre, and the grooves' pitch
    Rgb body, sheen_colour;
    double (*grooves)(double r, double theta, double period, std::uint32_t s);
    Rgb (*marbling)(double r, double theta, std::uint32_t s);  // or null for a plain body
};

const Disc kDiscs[] = {
    {"vinyl-01", -260, 200, 2.2, hex(0x0c0c0e), hex(0x9a9aa4), fine_grooves, nullptr},
    {"vinyl-02", -200, 120, 1.7, hex(0x000000), hex(0xa8c8b8), fine_grooves, marbled_green},
    {"vinyl-03", -1400, 230, 7.0, hex(0x0a0a0b), hex(0xa8a8b0), single_grooves, nullptr},
    {"vinyl-04", 900, 520, 2.6, hex(0x5a0c12), hex(0xe07a7a), fine_grooves, nullptr},
    {"vinyl-05", 700, -150, 2.4, hex(0x0a0b10), hex(0x7f8fb0), fine_grooves, nullptr},
};

void vinyl(Canvas& canvas, const Disc& d, std::uint32_t s) {
    // The record's shine: a bright wedge across the grooves, pointing at the
    // centre, and its twin on the far side.
    const double spread = std::min(0.6, std::atan2(260.0, std::hypot(320 - d.cx, 200 - d.cy)));
    const double aim = std::atan2(200 - d.cy, 320 - d.cx) + 0.25 * spread;
    auto wedge = [&](double theta, double centre) {
        const double diff = std::remainder(theta - centre, 2 * kPi);
        return std::exp(-diff * diff / (0.18 * spread * spread));
    };
    paint(canvas, [&](double x, double y) {
        const double dx = x - d.cx, dy = y - d.cy;
        const double r = std::hypot(dx, dy);
        const double theta = std::atan2(dy, dx);
        const double groove = d.grooves(r, theta, d.period, s);
        const double lobe = 0.7 * wedge(theta, aim) + 0.45 * wedge(theta, aim + kPi) + 0.25;
        const Rgb body = d.marbling ? d.marbling(r, theta, s) : d.body;
        return body * (1 + 0.15 * grain(canvas, x, y, s + 1)) +
               d.sheen_colour * (0.5 * lobe * groove);
    });
}

}  // namespace

Looks vinyl_looks() {
    Looks looks;
    add_rows(looks, kDiscs, vinyl);
    return looks;
}

}  // namespace media
