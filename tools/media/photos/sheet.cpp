// Sheets: pebbled leather hides, and paper with its fibres and marks.
#include <algorithm>
#include <vector>

#include "photo.h"

namespace media {

namespace {

// ---------------------------------------------------------------- leather

struct Leather {
    const char* name;
    Rgb tone;
    double pebble;  // size of the pebbled grain
    bool creased;   // soft creases across the grain
};

const Leather kLeathers[] = {
    {"leather-01", hex(0x7a4a2a), 13, false}, {"leather-02", hex(0x3d3836), 7, false},
    {"leather-03", hex(0xb5814f), 24, true},  {"leather-04", hex(0x6a1f22), 15, false},
    {"leather-05", hex(0x2a3550), 19, false},
};

void leather(Canvas& canvas, const Leather& st, std::uint32_t s) {
    const Field h = make_field(canvas, [&](double x, double y) {
        // Shifting the sample point by noise bends the cell borders, so the pebbles do not have
        // straight sides.
        const double wx = x + 4 * fbm(x / 30.0, y / 30.0, s, 2);
        const double wy = y + 4 * fbm(x / 30.0, y / 30.0, s + 1, 2);
        const Cell c = worley(wx / st.pebble, wy / st.pebble, s + 2);
        // f2 - f1 is zero on the border between two cells, which makes the crease. The height then
        // climbs quickly and levels off: a difference of 0.2 already gives 0.63.
        double height = 1 - std::exp(-5 * (c.f2 - c.f1));  // rounded pebbles, soft creases
        if (st.creased) height = 0.6 * height + 0.5 * ridged(x / 90.0, y / 60.0, s + 3, 3);
        // Height grows with the pebble size, so large pebbles are not flatter in proportion: a
        // size of 13 gives about 1.56 units.
        return height * st.pebble * 0.12 + 0.08 * fbm(x / 3.0, y / 3.0, s + 4, 2);
    });
    paint(canvas, [&](double x, double y) {
        const double mottle = 1 + 0.12 * fbm(x / 120.0, y / 120.0, s + 5, 4);
        // A second, finer set of cells puts a pore 20% darker around each cell's point.
        const double pore = worley(x / 3.5, y / 3.5, s + 6).f1 < 0.12 ? 0.8 : 1.0;
        // Dividing by the same pebble * 0.12 brings the height back to roughly 0 to 1, so creases
        // get about 0.8 of the tone and pebble tops all of it. The two factors must change
        // together.
        return st.tone * (mottle * pore * relief(h, x, y, 2.5) *
                          (0.8 + 0.2 * h.value(x, y) / (st.pebble * 0.12)));
    });
}

// ---------------------------------------------------------------- paper

// The surface of the sheet.
double smooth_sheet(double x, double y, std::uint32_t s) {
    return 0.4 * fbm(x / 4.0, y / 4.0, s + 1, 2);
}
double crumpled(double x, double y, std::uint32_t s) {
    return 6.0 * ridged(x / 140.0, y / 140.0, s, 5) + 1.5 * fbm(x / 20.0, y / 20.0, s + 1, 2);
}

// Stands in for no marks, so that paper() can call the pointer without a test.
Rgb unmarked(double, double, std::uint32_t, Rgb c) {
    return c;
}
// Old laid paper: laid and chain lines, and brown foxing spots.
Rgb laid_and_foxed(double x, double y, std::uint32_t s, Rgb c) {
    // The sine repeats every 6 units, and only its crests above 0.6 darken the sheet, which leaves
    // thin lines.
    c = c * (1 - 0.07 * smoothstep(0.6, 1.0, std::sin(y * kPi / 3.0)));
    // Zero distance falls in the middle of each 80 units, so the upright lines stand at x = 40,
    // 120, 200 and so on, fading out 1.5 units to either side.
    c = c * (1 - 0.12 * (1 - smoothstep(0.0, 1.5, std::fabs(fract(x / 80.0) * 80 - 40))));
    const Cell spot = worley(x / 45.0, y / 45.0, s + 5);
    // Bits 4 to 11 set a size from 0.08 to 0.2. The test below uses the lowest two bits, so which
    // cells have a spot does not affect how large it is.
    const double size = 0.08 + 0.12 * ((spot.id >> 4 & 255) / 255.0);
    if ((spot.id & 3) == 0)
        c = mix(c, hex(0x9a6a3a), 0.45 * (1 - smoothstep(size * 0.3, size, spot.f1)));
    return mix(c, hex(0xb89860), 0.25 * smoothstep(0.0, 0.5, fbm(x / 110.0, y / 110.0, s + 6, 4)));
}
// Recycled: coloured specks.
Rgb specks(double x, double y, std::uint32_t s, Rgb c) {
    const Cell speck = worley(x / 9.0, y / 9.0, s + 4);
    // Three of the sixteen values of the low bits give a speck.
    if (speck.f1 < 0.12 && (speck.id & 15) < 3) {
        const Rgb colours[] = {hex(0x4a5a8a), hex(0x8a4a4a), hex(0x3a3a3a)};
        // Shifts bind tighter than &, and & tighter than ?:. Bit 28 set picks the first colour;
        // otherwise bit 27 picks the second or third, so the first is twice as common as either.
        c = mix(c, colours[speck.id >> 28 & 1 ? 0 : (speck.id >> 27 & 1) + 1], 0.7);
    }
    return c;
}

struct Paper {
    const char* name;
    Rgb tone;
    // Both pointers are called for every pixel without a test, so neither may be null.
    double (*surface)(double x, double y, std::uint32_t s);
    Rgb (*marks)(double x, double y, std::uint32_t s, Rgb c);
    double relief;
    int fibres;
    double fibre_strength;
};

const Paper kPapers[] = {
    {"paper-01", hex(0xeee7d8), smooth_sheet, unmarked, 0.8, 6000, 0.05},
    {"paper-02", hex(0xd8c398), smooth_sheet, laid_and_foxed, 0.8, 6000, 0.05},
    {"paper-03", hex(0xb48a5e), smooth_sheet, unmarked, 0.8, 9000, 0.10},  // kraft
    {"paper-04", hex(0xc9c6bd), smooth_sheet, specks, 0.8, 6000, 0.05},
    {"paper-05", hex(0xece8df), crumpled, unmarked, 1.0, 6000, 0.05},
};

// One fibre: a short wandering stroke from (x, y), a little darker or lighter
// than the sheet, until it has made its steps or left the sheet. Each step of
// one unit is walked in pixel-sized parts.
void draw_fibre(Canvas& canvas, Random& rng, double x, double y, double a, int steps,
                double strength) {
    Image& img = canvas.image;
    // At least one part, so a photo smaller than the frame neither divides by zero nor loses its
    // fibres. At scale 3 a step becomes three moves of about a pixel.
    const int parts = std::max(1, static_cast<int>(std::lround(canvas.scale)));
    int last_x = -1, last_y = -1;
    for (int k = 0; k < steps; ++k) {
        // The turns add up from step to step, so the stroke curves instead of jittering about one
        // direction.
        a += rng.range(-0.3, 0.3);
        for (int part = 0; part < parts; ++part) {
            x += std::cos(a) / parts;
            y += std::sin(a) / parts;
            const int px = static_cast<int>(x * canvas.scale);
            const int py = static_cast<int>(y * canvas.scale);
            if (px < 0 || py < 0 || px >= img.width || py >= img.height) return;
            if (part > 0 && px == last_x && py == last_y) continue;  // one touch per pixel
            // Scales the colour already there, so fibres that cross add to each other.
            img.at(px, py) = img.at(px, py) * (1 + strength);
            last_x = px, last_y = py;
        }
    }
}

void draw_fibres(Canvas& canvas, const Paper& st, std::uint32_t s) {
    Random rng(s + 9);
    for (int i = 0; i < st.fibres; ++i) {
        const double x = rng.range(0, kFrameWidth), y = rng.range(0, kFrameHeight);
        const double a = rng.range(0, 2 * kPi);
        const int steps = 6 + rng.below(20);
        // Half the fibres are darker at full strength and half lighter at 0.6 of it: 0.05 gives
        // factors of 0.95 and 1.03.
        const double strength = st.fibre_strength * (rng.uniform() < 0.5 ? -1 : 0.6);
        draw_fibre(canvas, rng, x, y, a, steps, strength);
    }
}

void paper(Canvas& canvas, const Paper& st, std::uint32_t s) {
    const Field h = make_field(canvas, [&](double x, double y) { return st.surface(x, y, s); });
    paint(canvas, [&](double x, double y) {
        // Formation: the cloudy spread of fibre density held against the light.
        const double cloud = 0.05 * fbm(x / 40.0, y / 40.0, s + 2, 4);
        const Rgb c = st.tone * (1 + cloud + 0.03 * grain(canvas, x, y, s + 3));
        // Marks change the colour before the relief shades it, so spots and lines follow the
        // surface of the sheet.
        return st.marks(x, y, s, c) * relief(h, x, y, st.relief);
    });
    // Must come after paint(), which sets every pixel and would wipe the fibres out.
    draw_fibres(canvas, st, s);
}

}  // namespace

// The rows are held by reference, which is sound because both tables are static.
Looks sheet_looks() {
    Looks looks;
    add_rows(looks, kLeathers, leather);
    add_rows(looks, kPapers, paper);
    return looks;
}

}  // namespace media
