// The core the skin photos are drawn with. A material is drawn in units of a
// 640 by 400 frame whatever the photo's size in pixels, so a bigger photo shows
// the same close-up with finer detail. Every picture fills the frame and is
// lit evenly, since the page lays it behind text under a dark veil; relief is
// shaded by a light from the upper left that never changes the overall
// brightness.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image.h"
#include "noise.h"

namespace media {

constexpr double kPi = 3.14159265358979323846;
constexpr double kFrameWidth = 640, kFrameHeight = 400;

// The nearest whole number (halves up); faster than std::lround, which is a
// library call on the hottest path.
inline int nearest(double v) {
    return static_cast<int>(std::floor(v + 0.5));
}

// A photo being drawn: its pixels, and how many of them make one unit.
struct Canvas {
    Image image;
    double scale;
    int pixel(double units) const { return nearest(units * scale); }
};

// Sets every pixel to shade(x, y), x and y in units.
template <class Shader>
void paint(Canvas& canvas, Shader&& shade) {
    Image& img = canvas.image;
    for (int py = 0; py < img.height; ++py) {
        const double y = py / canvas.scale;
        for (int px = 0; px < img.width; ++px)
            img.at(px, py) = shade(px / canvas.scale, y);
    }
}

// A scalar field at the photo's pixels, used as a height map for relief.
struct Field {
    int width = 0;
    int height = 0;
    double scale = 1;
    std::vector<double> values;
    double get(int px, int py) const {
        px = px < 0 ? 0 : (px >= width ? width - 1 : px);
        py = py < 0 ? 0 : (py >= height ? height - 1 : py);
        return values[static_cast<std::size_t>(py) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(px)];
    }
    int pixel(double units) const { return nearest(units * scale); }
    double value(double x, double y) const { return get(pixel(x), pixel(y)); }
};

template <class Height>
Field make_field(const Canvas& canvas, Height&& height) {
    const Image& img = canvas.image;
    Field f{img.width, img.height, canvas.scale,
            std::vector<double>(static_cast<std::size_t>(img.width) *
                                static_cast<std::size_t>(img.height))};
    for (int py = 0; py < img.height; ++py) {
        const double y = py / canvas.scale;
        for (int px = 0; px < img.width; ++px)
            f.values[static_cast<std::size_t>(py) * static_cast<std::size_t>(img.width) +
                     static_cast<std::size_t>(px)] = height(px / canvas.scale, y);
    }
    return f;
}

// The field's slope at a point, per unit.
struct Slope {
    double dx, dy;
};

inline Slope slope(const Field& h, double x, double y, double strength = 1) {
    const int px = h.pixel(x), py = h.pixel(y);
    const double per_unit = strength * h.scale;
    return {(h.get(px + 1, py) - h.get(px - 1, py)) * per_unit,
            (h.get(px, py + 1) - h.get(px, py - 1)) * per_unit};
}

// Lambert factor of the height map's surface under a light from the upper
// left, 1 on flat ground, so relief never shifts the overall brightness.
inline double relief(const Field& h, double x, double y, double strength) {
    const auto [dx, dy] = slope(h, x, y, strength);
    const double lx = -0.45, ly = -0.55, lz = 0.70;
    const double n = std::sqrt(dx * dx + dy * dy + 1);
    return ((-dx * lx - dy * ly + lz) / n) / lz;
}

// Per-pixel grain in [-0.5, 0.5]: always one pixel fine, whatever the scale.
inline double grain(const Canvas& canvas, double x, double y, std::uint32_t seed) {
    return hash01(canvas.pixel(x), canvas.pixel(y), seed) - 0.5;
}

// Long streaks along x, as left by brushing or rolling metal.
inline double brushed(double x, double y, std::uint32_t seed) {
    return 0.55 * value_noise(x * 0.004, y * 0.9, seed) +
           0.30 * value_noise(x * 0.02, y * 2.3, seed + 1) +
           0.15 * value_noise(x * 0.1, y * 6.0, seed + 2);
}

// Anisotropic reflection of a metal: broad soft bands across the streaks.
inline double sheen(double x, double y, std::uint32_t seed, double scale) {
    return fbm(x * scale, y * scale * 0.6, seed, 3);
}

// One skin's photo: its name and how to draw it from the name's seed.
struct Look {
    std::string name;
    std::function<void(Canvas&, std::uint32_t seed)> draw;
};
using Looks = std::vector<Look>;

// One look per row of a style table, each row naming its skin.
template <class Style, std::size_t N>
void add_rows(Looks& looks, const Style (&rows)[N],
              void (*draw)(Canvas&, const Style&, std::uint32_t)) {
    for (const Style& row : rows)
        looks.push_back({row.name, [&row, draw](Canvas& c, std::uint32_t s) { draw(c, row, s); }});
}

// The families of materials, each in its own file.
Looks stone_looks();    // granite, marble, slate, sand
Looks masonry_looks();  // cement, brick
Looks metal_looks();    // stainless, copper, brass, rust
Looks wood_looks();     // wood, bark
Looks plant_looks();    // plants
Looks weave_looks();    // denim, carbon
Looks sheet_looks();    // leather, paper
Looks clear_looks();    // glass, water
Looks vinyl_looks();    // vinyl

}  // namespace media
