// A floating-point RGB picture and the few colour helpers the materials share.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace media {

struct Rgb {
    double r, g, b;
};

inline Rgb operator+(Rgb a, Rgb b) {
    return {a.r + b.r, a.g + b.g, a.b + b.b};
}
inline Rgb operator-(Rgb a, Rgb b) {
    return {a.r - b.r, a.g - b.g, a.b - b.b};
}
inline Rgb operator*(Rgb a, double k) {
    return {a.r * k, a.g * k, a.b * k};
}
inline Rgb operator*(Rgb a, Rgb b) {
    return {a.r * b.r, a.g * b.g, a.b * b.b};
}
inline Rgb mix(Rgb a, Rgb b, double t) {
    return a + (b - a) * t;
}
inline Rgb grey(double v) {
    return {v, v, v};
}

// 0xRRGGBB to a colour in [0, 1].
inline Rgb hex(std::uint32_t v) {
    return {((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0};
}

// Piecewise-linear colour ramp over evenly spaced stops, t in [0, 1].
inline Rgb ramp(const std::vector<Rgb>& stops, double t) {
    if (t <= 0) return stops.front();
    if (t >= 1) return stops.back();
    const double scaled = t * static_cast<double>(stops.size() - 1);
    const auto index = static_cast<std::size_t>(scaled);
    return mix(stops[index], stops[index + 1], scaled - std::floor(scaled));
}

struct Image {
    int width;
    int height;
    std::vector<Rgb> pixels;
    Image(int w, int h)
        : width(w), height(h), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h)) {}
    Rgb& at(int x, int y) {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
    const Rgb& at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

// The size of every skin photo in pixels.
constexpr int kPhotoWidth = 1600, kPhotoHeight = 1000;

// The photo of one skin, by its name.
Image make_photo(const std::string& skin);

// A baseline JFIF 1.01 JPEG with 4:2:0 sampling and no density unit.
std::vector<unsigned char> encode_jpeg(const Image& image, int quality);

}  // namespace media
