// Deterministic noise for the procedural photos: an integer hash instead of a
// seeded library generator, so every run and every thread gives the same bytes.
#pragma once

#include <cmath>
#include <cstdint>

namespace media {

inline std::uint32_t hash2(std::int32_t x, std::int32_t y, std::uint32_t seed) {
    std::uint32_t h = seed * 0x9E3779B1u;
    h ^= static_cast<std::uint32_t>(x) * 0x85EBCA77u;
    h = (h << 13) | (h >> 19);
    h ^= static_cast<std::uint32_t>(y) * 0xC2B2AE3Du;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

// Uniform in [0, 1).
inline double hash01(std::int32_t x, std::int32_t y, std::uint32_t seed) {
    return (hash2(x, y, seed) >> 8) * (1.0 / 16777216.0);
}

// A small sequential generator for scattering things (leaves, flecks, notes).
struct Random {
    std::uint64_t state;
    explicit Random(std::uint64_t seed)
        : state(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    std::uint64_t next() {
        // splitmix64
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    double range(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    int below(int n) { return static_cast<int>(uniform() * n); }
};

inline std::uint32_t name_seed(const char* name) {
    std::uint32_t h = 2166136261u;  // FNV-1a
    for (const char* p = name; *p; ++p)
        h = (h ^ static_cast<unsigned char>(*p)) * 16777619u;
    return h;
}

inline double fade(double t) {
    return t * t * t * (t * (t * 6 - 15) + 10);
}
inline double lerp(double a, double b, double t) {
    return a + (b - a) * t;
}
inline double clamp01(double v) {
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}
inline double smoothstep(double e0, double e1, double v) {
    const double t = clamp01((v - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}
inline double fract(double v) {
    return v - std::floor(v);
}

// Value noise in [-1, 1].
inline double value_noise(double x, double y, std::uint32_t seed) {
    const double fx = std::floor(x), fy = std::floor(y);
    const auto ix = static_cast<std::int32_t>(fx), iy = static_cast<std::int32_t>(fy);
    const double u = fade(x - fx), v = fade(y - fy);
    const double a = hash01(ix, iy, seed), b = hash01(ix + 1, iy, seed);
    const double c = hash01(ix, iy + 1, seed), d = hash01(ix + 1, iy + 1, seed);
    return 2 * lerp(lerp(a, b, u), lerp(c, d, u), v) - 1;
}

// Gradient noise in roughly [-1, 1].
inline double gradient_noise(double x, double y, std::uint32_t seed) {
    const double fx = std::floor(x), fy = std::floor(y);
    const auto ix = static_cast<std::int32_t>(fx), iy = static_cast<std::int32_t>(fy);
    const double rx = x - fx, ry = y - fy;
    // Sixteen evenly spread unit gradients: no trigonometry per sample.
    static constexpr double kGx[16] = {1,  0.9239,  0.7071,  0.3827,  0, -0.3827, -0.7071, -0.9239,
                                       -1, -0.9239, -0.7071, -0.3827, 0, 0.3827,  0.7071,  0.9239};
    static constexpr double kGy[16] = {0, 0.3827,  0.7071,  0.9239,  1,  0.9239,  0.7071,  0.3827,
                                       0, -0.3827, -0.7071, -0.9239, -1, -0.9239, -0.7071, -0.3827};
    auto corner = [&](std::int32_t cx, std::int32_t cy, double dx, double dy) {
        const std::uint32_t g = hash2(ix + cx, iy + cy, seed) >> 28;
        return kGx[g] * dx + kGy[g] * dy;
    };
    const double u = fade(rx), v = fade(ry);
    const double n00 = corner(0, 0, rx, ry), n10 = corner(1, 0, rx - 1, ry);
    const double n01 = corner(0, 1, rx, ry - 1), n11 = corner(1, 1, rx - 1, ry - 1);
    return 1.41 * lerp(lerp(n00, n10, u), lerp(n01, n11, u), v);
}

// Fractal sum of gradient noise, normalised to roughly [-1, 1].
inline double fbm(double x, double y, std::uint32_t seed, int octaves, double gain = 0.5,
                  double lacunarity = 2.0) {
    double sum = 0, amplitude = 1, norm = 0;
    for (int i = 0; i < octaves; ++i) {
        sum += amplitude * gradient_noise(x, y, seed + static_cast<std::uint32_t>(i) * 1013u);
        norm += amplitude;
        amplitude *= gain;
        x = x * lacunarity + 17.3;
        y = y * lacunarity - 9.1;
    }
    return sum / norm;
}

// Ridged fractal noise in [0, 1]: sharp crests where the noise crosses zero.
inline double ridged(double x, double y, std::uint32_t seed, int octaves, double gain = 0.5) {
    double sum = 0, amplitude = 1, norm = 0;
    for (int i = 0; i < octaves; ++i) {
        const double n =
            1 - std::fabs(gradient_noise(x, y, seed + static_cast<std::uint32_t>(i) * 7919u));
        sum += amplitude * n * n;
        norm += amplitude;
        amplitude *= gain;
        // Shifted as well as scaled: octaves whose lattices coincide all pass
        // through zero at the same points and draw a grid into the crests.
        x = x * 2.0 + 17.3;
        y = y * 2.0 - 9.1;
    }
    return sum / norm;
}

struct Cell {
    double f1;  // distance to the nearest feature point
    double f2;  // distance to the second nearest
    std::uint32_t id;
    double dx, dy;  // offset from the nearest feature point
};

// Worley (cellular) noise with one jittered point per unit cell.
inline Cell worley(double x, double y, std::uint32_t seed, double jitter = 1.0) {
    const double fx = std::floor(x), fy = std::floor(y);
    const auto ix = static_cast<std::int32_t>(fx), iy = static_cast<std::int32_t>(fy);
    Cell cell{1e9, 1e9, 0, 0, 0};
    for (std::int32_t j = -1; j <= 1; ++j) {
        for (std::int32_t i = -1; i <= 1; ++i) {
            const std::uint32_t h = hash2(ix + i, iy + j, seed);
            const double px = ix + i + 0.5 + jitter * (((h & 0xFFFF) / 65535.0) - 0.5);
            const double py = iy + j + 0.5 + jitter * (((h >> 16) / 65535.0) - 0.5);
            const double dx = x - px, dy = y - py;
            const double d = dx * dx + dy * dy;  // squared until the end
            if (d < cell.f1) {
                cell.f2 = cell.f1;
                cell.f1 = d;
                cell.id = h;
                cell.dx = dx;
                cell.dy = dy;
            } else if (d < cell.f2) {
                cell.f2 = d;
            }
        }
    }
    cell.f1 = std::sqrt(cell.f1);
    cell.f2 = std::sqrt(cell.f2);
    return cell;
}

}  // namespace media
