// Stone: granite's crystals, marble's veins, slate's layers and sand's grains.
#include <algorithm>
#include <vector>

#include "photo.h"

namespace media {

namespace {

// ---------------------------------------------------------------- granite

// Crystals of a few minerals, each grain its own shade, on a warped cell grid.
struct Mineral {
    Rgb colour;
    // The part of all crystals that are this mineral. The shares in each list add up to 1.
    double share;
};

Rgb crystals(double x, double y, std::uint32_t s, double size,
             const std::vector<Mineral>& minerals) {
    // The shift grows with the crystal size, so borders are bent in the same proportion in coarse
    // and fine stone.
    const double wx = x + size * 0.6 * fbm(x / (size * 4), y / (size * 4), s, 2);
    const double wy = y + size * 0.6 * fbm(x / (size * 4), y / (size * 4), s + 1, 2);
    const Cell c = worley(wx / size, wy / size, s + 2);
    // The low 16 bits of the cell's number give a value from 0 up to but not including 1, the same
    // all over the crystal.
    double pick = (c.id & 0xFFFF) / 65536.0;
    // The last mineral is the fallback should rounding in the subtractions leave no match. The
    // list must not be empty.
    Rgb colour = minerals.back().colour;
    for (const Mineral& m : minerals) {
        if (pick < m.share) {
            colour = m.colour;
            break;
        }
        // Taking off each share passed lets the next be compared alone. With shares 0.45, 0.4 and
        // 0.15, a pick of 0.6 fails the first, becomes 0.15 and takes the second.
        pick -= m.share;
    }
    // Bits 16 to 23 are not used for the pick, so the shade, from 0.88 to 1.12, does not depend on
    // the mineral.
    const double shade = 0.88 + 0.24 * ((c.id >> 16 & 255) / 255.0);
    return colour * (shade * (0.96 + 0.08 * value_noise(x / 1.5, y / 1.5, s + 3)));
}

struct Granite {
    const char* name;
    double coarse, fine;  // crystal sizes of the body and of the flecks
    std::vector<Mineral> large, small;
    // The part of the fine cells that hold a fleck.
    double fine_share;
};

const Granite kGranites[] = {
    {"granite-01",  // salt and pepper: white feldspar, grey quartz, black mica
     6.5,
     2.2,
     {{hex(0xd8d6d0), 0.45}, {hex(0x9c9c9a), 0.4}, {hex(0x2a2a2c), 0.15}},
     {{hex(0x151517), 0.5}, {hex(0xeeeeea), 0.5}},
     0.18},
    {"granite-02",  // the default skin: mottled mid grey with beige and darker flecks
     5.5,
     2.0,
     {{hex(0x8f8f8c), 0.32},
      {hex(0xa9a7a1), 0.26},
      {hex(0x6f6f6d), 0.18},
      {hex(0xb8a78a), 0.14},
      {hex(0x3c3b3a), 0.10}},
     {{hex(0x2b2a29), 0.55}, {hex(0xc9b796), 0.45}},
     0.16},
    {"granite-03",  // pink: large salmon feldspar, smoky quartz, black mica
     8.0,
     2.4,
     {{hex(0xc98f7a), 0.45}, {hex(0xa56e5e), 0.15}, {hex(0x8a8682), 0.25}, {hex(0x262424), 0.15}},
     {{hex(0x1c1a1a), 0.6}, {hex(0xe6d2c8), 0.4}},
     0.14},
    {"granite-04",  // black galaxy: near black with small gold and white specks
     4.0,
     1.7,
     {{hex(0x1c1c1d), 0.6}, {hex(0x2a2a2c), 0.4}},
     {{hex(0xd8b060), 0.55}, {hex(0xe6e2d6), 0.45}},
     0.10},
    {"granite-05",  // blue pearl: dark grey with large blue-sheened crystals
     11.0,
     2.6,
     {{hex(0x3a4250), 0.4}, {hex(0x5b6a80), 0.25}, {hex(0x262a30), 0.25}, {hex(0x8895a8), 0.1}},
     {{hex(0x101214), 0.6}, {hex(0x9fb2c8), 0.4}},
     0.12},
};

void granite(Canvas& canvas, const Granite& st, std::uint32_t s) {
    paint(canvas, [&](double x, double y) {
        Rgb c = crystals(x, y, s, st.coarse, st.large);
        const Cell fleck = worley(x / st.fine, y / st.fine, s + 7, 0.9);
        // At a share of 0.18, fewer than one fine cell in five gets a fleck. The limit on f1
        // matches the end of the smoothstep below, where the blend reaches zero, so no hard edge
        // appears.
        if ((fleck.id >> 8 & 0xFFFF) / 65536.0 < st.fine_share && fleck.f1 < 0.45) {
            // Worked out only inside a fleck, from another seed, so the fleck's pattern is not
            // that of the body.
            const Rgb f = crystals(x, y, s + 11, st.fine, st.small);
            c = mix(c, f, 1 - smoothstep(0.3, 0.45, fleck.f1));
        }
        // A soft mottling, as in a real slab, but no gradient across it.
        return c * (1 + 0.13 * fbm(x / 85.0, y / 85.0, s + 13, 4) +
                    0.05 * value_noise(x / 3.0, y / 3.0, s + 14));
    });
}

// ---------------------------------------------------------------- marble

struct Marble {
    const char* name;
    Rgb base, cloud, vein;
    // The angle sets the direction in which veins follow one another, 1 / frequency is their
    // spacing in units, and a higher sharpness makes them thinner.
    double angle, frequency, sharpness, strength;
};

const Marble kMarbles[] = {
    {"marble-01", hex(0xe8e6e1), hex(0xcfcdc9), hex(0x6f7478), 0.5, 1 / 130.0, 24,
     0.75},  // Carrara
    {"marble-02", hex(0x17181a), hex(0x2a2b2e), hex(0xe6e4de), -0.6, 1 / 160.0, 40, 0.9},  // Nero
    {"marble-03", hex(0x1f4a3a), hex(0x2f6b52), hex(0xd8e6d8), 0.9, 1 / 90.0, 30, 0.8},    // Verde
    {"marble-04", hex(0xd9b0a2), hex(0xc38f80), hex(0xf3e6de), 0.2, 1 / 110.0, 18, 0.6},   // Rosa
    {"marble-05", hex(0xf1ede4), hex(0xe2dccd), hex(0x8d7650), -0.35, 1 / 220.0, 12,
     0.85},  // Calacatta
};

void marble(Canvas& canvas, const Marble& st, std::uint32_t s) {
    const double ca = std::cos(st.angle), sa = std::sin(st.angle);
    paint(canvas, [&](double x, double y) {
        // Distance along the angle's direction. It alone drives the main veins, so they run at
        // right angles to it until the warp bends them.
        const double u = x * ca + y * sa;
        const double warp = fbm(x / 180.0, y / 180.0, s, 6);
        // Zero in the middle of a vein. At 1 / 130 the sine crosses zero every 130 units, and the
        // warp moves the crossings about.
        const double main_vein = std::fabs(std::sin(u * st.frequency * kPi + 5.5 * warp));
        const double fine = ridged(x / 140.0 + 3 * warp, y / 140.0, s + 1, 5);
        // The power leaves only the neighbourhood of each crossing: at sharpness 24 a main_vein of
        // 0.03 still gives about 0.48, but 0.1 gives only 0.08. The fine network is added at half
        // weight.
        const double vein =
            std::pow(1 - main_vein, st.sharpness) + 0.5 * smoothstep(0.82, 0.96, fine);
        const double cloud = 0.5 + 0.5 * fbm(x / 90.0, y / 90.0, s + 2, 5);
        Rgb c = mix(st.base, st.cloud, cloud);
        // The two kinds of vein can add up to 1.5, so their sum is clamped before it is used as a
        // blend.
        c = mix(c, st.vein, clamp01(vein * st.strength));
        return c * (1 + 0.02 * grain(canvas, x, y, s + 3));
    });
}

// ---------------------------------------------------------------- slate

// Distance from (x, y) to the nearest joint of a square grid of tiles.
double tile_edge(double x, double y, double size) {
    // Position within the tile, in units. For size 160, the point (150, 80) is 150 and 10 from the
    // upright joints and 80 from the others, so the result is 10.
    const double cx = fract(x / size) * size, cy = fract(y / size) * size;
    return std::min({cx, size - cx, cy, size - cy});
}

// A cleft face: thin layers broken into stepped terraces, `layers` units apart
// relative to the common stone; `layer_seed` picks their course.
double cleft(double x, double y, std::uint32_t layer_seed, std::uint32_t s, double layers) {
    // The y term starts a new layer about every 55 units down, more where `layers` is larger. The
    // noise, stretched along x, bends the layers without making them upright.
    const double layer =
        fbm(x / (260.0 * layers), y / (40.0 * layers), layer_seed, 4) * 6 + y / (55.0 * layers);
    // Flat for four fifths of a layer, then a climb to the next: 2.5 gives 2, 2.9 gives 2.5. The
    // climb ends at 1 just as the floor steps up, so the surface has no jump.
    const double terraces = std::floor(layer) + smoothstep(0.8, 1.0, fract(layer));
    return 1.6 * terraces + 1.2 * fbm(x / 60.0, y / 60.0, s + 1, 4);
}

// The streaked, mottled stone common to every slate.
Rgb slate_stone(const Canvas& canvas, double x, double y, std::uint32_t s, Rgb tone) {
    // Twenty times longer along x than along y, like the edges of thin beds.
    const double streaks = value_noise(x / 120.0, y / 6.0, s + 2);
    return tone * (1 + 0.10 * streaks + 0.08 * fbm(x / 30.0, y / 30.0, s + 3, 3) +
                   0.06 * grain(canvas, x, y, s + 4));
}

void slate_cleft(Canvas& canvas, std::uint32_t s) {
    // One seed serves both the layers and the roughness here; slate_tiles() needs them apart.
    const Field h = make_field(canvas, [&](double x, double y) { return cleft(x, y, s, s, 1.0); });
    paint(canvas, [&](double x, double y) {
        return slate_stone(canvas, x, y, s, hex(0x3d3f42)) * relief(h, x, y, 0.7);
    });
}

// Honed flat, with fine pale veins of quartz.
void slate_honed(Canvas& canvas, std::uint32_t s) {
    const Field h = make_field(
        canvas, [&](double x, double y) { return 0.6 * fbm(x / 80.0, y / 80.0, s + 1, 3); });
    paint(canvas, [&](double x, double y) {
        Rgb c = slate_stone(canvas, x, y, s, hex(0x4a5663));
        // Only the highest ridges pass 0.93, which keeps the veins thin, and they reach half
        // strength at most.
        c = mix(c, hex(0x8a96a2),
                0.5 * smoothstep(0.93, 0.99, ridged(x / 150.0, y / 60.0, s + 8, 3)));
        return c * relief(h, x, y, 0.7);
    });
}

// Green stone that splits in wider layers, with rusty patches.
void slate_green(Canvas& canvas, std::uint32_t s) {
    // A factor of 2.3 puts the layers about 126 units apart instead of 55.
    const Field h = make_field(canvas, [&](double x, double y) { return cleft(x, y, s, s, 2.3); });
    paint(canvas, [&](double x, double y) {
        Rgb c = slate_stone(canvas, x, y, s, hex(0x4d5a4e));
        c = mix(c, hex(0x7a6a45), 0.2 * smoothstep(0.2, 0.6, fbm(x / 90.0, y / 90.0, s + 5, 4)));
        return c * relief(h, x, y, 0.7);
    });
}

// Square floor tiles, each with its own cleft and tone, in pale grout.
void slate_tiles(Canvas& canvas, std::uint32_t s) {
    const Field h = make_field(canvas, [&](double x, double y) {
        // A number for each tile. The frame has fewer than seven rows of tiles, so column times 7
        // plus row does not repeat within it.
        const auto slab =
            static_cast<std::uint32_t>(std::floor(x / 160.0) * 7 + std::floor(y / 160.0));
        // The tile number changes the seed of the layers, so the terraces break off at the joints,
        // while the roughness keeps the common seed. The second term raises the stone 3 units over
        // the 4 units nearest the joint.
        return 0.5 * cleft(x, y, s + 11 * slab, s, 1.0) +
               3.0 * smoothstep(0, 4, tile_edge(x, y, 160));
    });
    paint(canvas, [&](double x, double y) {
        Rgb c = slate_stone(canvas, x, y, s, hex(0x564856));
        c = mix(c, hex(0x4a5a4a), 0.3 * smoothstep(0.1, 0.5, fbm(x / 70.0, y / 40.0, s + 6, 4)));
        // Hashing the whole column and row gives one tone per tile, from 0.88 to 1.12.
        c = c * (0.88 + 0.24 * hash01(static_cast<std::int32_t>(std::floor(x / 160)),
                                      static_cast<std::int32_t>(std::floor(y / 160)), s + 9));
        // Grout is the first colour and stone the second: within 2 units of a joint it is all
        // grout, beyond 3.5 all stone. Blending after the tile's tone keeps the grout even across
        // the floor.
        c = mix(hex(0x8a8580) * (1 + 0.1 * grain(canvas, x, y, s + 10)), c,
                smoothstep(2, 3.5, tile_edge(x, y, 160)));
        return c * relief(h, x, y, 0.7);
    });
}

// Roof slates in overlapping courses, each shadowed by the course above.
void slate_roof(Canvas& canvas, std::uint32_t s) {
    const double course = 58, width = 90;
    const Field h = make_field(canvas, [&](double x, double y) {
        const double row = std::floor(y / course);
        // Odd rows move by half a slate, 45 units, so joints do not line up from one course to the
        // next.
        const double offset = (static_cast<int>(row) & 1) * width / 2;
        const double cx = fract((x + offset) / width) * width;
        const double cy = y - row * course;
        // Each slate rises by 0.04 * 58 = 2.3 units down its course and drops back where the next
        // begins, which makes the overlapping step. The product falls to zero at both sides and
        // cuts the gap between slates.
        return 0.04 * cy + 2.0 * smoothstep(0, 2, cx) * smoothstep(0, 2, width - cx) +
               0.6 * fbm(x / 25.0, y / 25.0, s + static_cast<std::uint32_t>(row), 3);
    });
    paint(canvas, [&](double x, double y) {
        Rgb c = slate_stone(canvas, x, y, s, hex(0x34373b));
        const double row = std::floor(y / course);
        // Row and offset must be worked out as in the height field above, or the change of tone
        // would miss the gaps.
        const double offset = (static_cast<int>(row) & 1) * width / 2;
        const int tile = static_cast<int>(std::floor((x + offset) / width));
        c = c * (0.85 + 0.3 * hash01(tile, static_cast<std::int32_t>(row), s + 7));
        const double cy = y - row * course;
        // The top of each course starts at 0.55 of its brightness and is fully lit 5 units lower.
        c = c * (0.55 + 0.45 * smoothstep(0, 5, cy));
        return c * relief(h, x, y, 0.8);
    });
}

// ---------------------------------------------------------------- sand

struct Sand {
    const char* name;
    std::vector<Rgb> palette;
    double ripple;  // wavelength of the wind ripples; 0 for none
    double relief;
    // Called for every pixel without a test, so a sand with nothing to add uses plain().
    Rgb (*extra)(const Canvas&, double x, double y, std::uint32_t s, Rgb c, const Cell& grain);
};

Rgb plain(const Canvas&, double, double, std::uint32_t, Rgb c, const Cell&) {
    return c;
}
Rgb shell_fragments(const Canvas&, double, double, std::uint32_t, Rgb c, const Cell& g) {
    // The top byte must be 253, 254 or 255, so about one grain in 85 is a shell.
    return (g.id >> 24) > 252 ? hex(0xe9c9b8) : c;
}
Rgb glinting_crystals(const Canvas&, double, double, std::uint32_t, Rgb c, const Cell& g) {
    // Adds light instead of scaling the colour, so a glint shows even on nearly black sand.
    return (g.id >> 24) > 250 ? c + grey(0.25) : c;
}
// A sheen of water in the ripple troughs.
Rgb wet(const Canvas&, double x, double y, std::uint32_t s, Rgb c, const Cell&) {
    const double wetness = smoothstep(0.2, 0.6, fbm(x / 60.0, y / 30.0, s + 6, 3));
    return mix(c, hex(0x8fa3ad) * 0.9, 0.35 * wetness);
}

const Sand kSands[] = {
    {"sand-01", {hex(0xb88a52), hex(0xd3a96c), hex(0xe6c48c)}, 26, 0.35, plain},  // golden dunes
    {"sand-02", {hex(0xcfc6b4), hex(0xe4ddcc), hex(0xf2ede0)}, 0, 0.35, shell_fragments},  // beach
    {"sand-03",
     {hex(0x262423), hex(0x3b3836), hex(0x56514c)},
     14,
     0.35,
     glinting_crystals},                                                          // volcanic
    {"sand-04", {hex(0x9c4a25), hex(0xbf6535), hex(0xd98a52)}, 48, 0.35, plain},  // red desert
    {"sand-05", {hex(0x6f6150), hex(0x8c7b66), hex(0xa39178)}, 18, 0.25, wet},    // wet shore
};

void sand(Canvas& canvas, const Sand& st, std::uint32_t s) {
    const Field h = make_field(canvas, [&](double x, double y) {
        double height = 0.4 * fbm(x / 120.0, y / 120.0, s, 3);
        if (st.ripple > 0) {
            const double wx = x + 40 * fbm(x / 250.0, y / 250.0, s + 1, 3);
            // Adding 0.18 of x tilts the ripples by about 10 degrees, and the noise makes their
            // crests wander.
            const double wy = y + 25 * fbm(x / 180.0, y / 180.0, s + 2, 3) + 0.18 * wx;
            const double t = fract(wy / st.ripple);
            // Both branches give 1 at t = 0.7, so the crest has no jump. A ripple of 26 climbs for
            // about 18 units and falls within 8.
            height += 1.5 * (t < 0.7 ? t / 0.7 : (1 - t) / 0.3);  // gentle windward, steep lee
        }
        // Longer ripples also stand higher. With a ripple of 0 the whole field is zero, so
        // relief() returns 1 and the beach is lit flat.
        return height * st.ripple / 20;
    });
    paint(canvas, [&](double x, double y) {
        const Cell g = worley(x / 1.8, y / 1.8, s + 3);
        // The low byte of the grain's number shifts it up or down the palette, so neighbouring
        // grains differ. The clamp keeps the sum between 0 and 1 for ramp().
        const double t =
            clamp01(0.5 + 0.3 * fbm(x / 90.0, y / 90.0, s + 4, 3) +
                    0.5 * ((g.id & 255) / 255.0 - 0.5) + 0.25 * grain(canvas, x, y, s + 5));
        Rgb c = ramp(st.palette, t) * (0.9 + 0.2 * (1 - g.f1));
        // Takes the lowest 4 of 256 values of the top byte, while shells and glints take the
        // highest, so no grain is both.
        if ((g.id >> 24) < 4) c = c * 0.55;  // dark mineral grains
        c = st.extra(canvas, x, y, s, c, g);
        return c * relief(h, x, y, st.relief);
    });
}

}  // namespace

// Slates have no style table: each has its own function, added directly between the rows of marble
// and sand.
Looks stone_looks() {
    Looks looks;
    add_rows(looks, kGranites, granite);
    add_rows(looks, kMarbles, marble);
    looks.push_back({"slate-01", slate_cleft});
    looks.push_back({"slate-02", slate_honed});
    looks.push_back({"slate-03", slate_green});
    looks.push_back({"slate-04", slate_tiles});
    looks.push_back({"slate-05", slate_roof});
    add_rows(looks, kSands, sand);
    return looks;
}

}  // namespace media
