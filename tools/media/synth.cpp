// The instruments, the room and the master of the playlist tracks. Every
// voice is rendered from its onset until it has died away below hearing, and
// decays are per-sample multipliers, so a note costs only the time it sounds.
#include "synth.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "noise.h"

namespace media {

namespace {

constexpr double kTwoPi = 6.28318530717958647692;
constexpr double kSilent = 1e-4;  // -80 dB: a voice below this is done

// sin(2 pi phase) from a table, phase in cycles; linear interpolation keeps
// the error far below the 16-bit step.
class SineTable {
public:
    SineTable() {
        for (std::size_t i = 0; i <= kSize; ++i)
            values_[i] = std::sin(kTwoPi * static_cast<double>(i) / kSize);
    }
    double operator()(double phase) const {
        const double scaled = (phase - std::floor(phase)) * kSize;
        const auto i = static_cast<std::size_t>(scaled);
        const double f = scaled - static_cast<double>(i);
        return values_[i] + (values_[i + 1] - values_[i]) * f;
    }

private:
    static constexpr std::size_t kSize = 4096;
    std::array<double, kSize + 1> values_{};
};

const SineTable sine;

double frequency(double pitch) {
    return 440.0 * std::pow(2.0, (pitch - 69.0) / 12.0);
}

// The per-sample factor of an exponential decay with time constant tau seconds.
double decay_factor(double tau) {
    return std::exp(-1.0 / (tau * kSampleRate));
}

double smooth(double x) {
    x = clamp01(x);
    return x * x * (3 - 2 * x);
}

std::size_t frame_at(double seconds) {
    return seconds <= 0 ? 0 : static_cast<std::size_t>(seconds * kSampleRate + 0.5);
}

// White noise in [-1, 1) for frame n.
double white(std::size_t n, std::uint32_t seed) {
    return 2 * hash01(static_cast<std::int32_t>(n & 0x7FFFFFFF), static_cast<std::int32_t>(n >> 31),
                      seed) -
           1;
}

// Writes a mono voice into the mix at a constant-power pan.
struct Output {
    Mix& mix;
    double gain_left, gain_right, send;
    Output(Mix& m, double pan, double share)
        : mix(m),
          gain_left(std::cos((clamp01((pan + 1) / 2)) * kTwoPi / 4)),
          gain_right(std::sin((clamp01((pan + 1) / 2)) * kTwoPi / 4)),
          send(share) {}
    // False once the voice runs past the end of the mix.
    bool add(std::size_t frame, double value) const { return add(frame, value, value); }
    bool add(std::size_t frame, double left, double right) const {
        if (frame >= mix.frames()) return false;
        const auto l = static_cast<float>(left * gain_left);
        const auto r = static_cast<float>(right * gain_right);
        mix.left[frame] += l;
        mix.right[frame] += r;
        mix.send[frame] += static_cast<float>(send) * (l + r);
        return true;
    }
};

// Held at 1 while the key is down, then a smooth fall over release seconds.
double held(double t, double length, double release) {
    return t < length ? 1.0 : 1.0 - smooth((t - length) / release);
}

// Each partial is a phasor turned by a fixed rotation every sample, cheaper
// than a table look-up per partial; over the longest note it drifts by far
// less than the 16-bit step.
void pad(Mix& mix, const Note& note, double brightness) {
    constexpr std::size_t kPartials = 6;
    // Both sides' partials side by side: [0, 6) left, [6, 12) right.
    constexpr std::size_t kVoices = 2 * kPartials;
    const double attack = 1.2, release = 2.2;
    const double f = frequency(note.pitch);
    std::array<double, kVoices> amplitude{}, re{}, im{}, turn_re{}, turn_im{};
    double norm = 0;
    for (std::size_t k = 0; k < kPartials; ++k) {
        const double harmonic = static_cast<double>(k + 1);
        const double a = std::pow(harmonic, -(2.6 - 1.6 * brightness));
        norm += a;
        // The two sides a few cents apart: a slow, wide chorus.
        const double cents = 3.0 + 0.7 * harmonic;
        const double steps[2] = {harmonic * f * std::pow(2.0, -cents / 1200) / kSampleRate,
                                 harmonic * f * std::pow(2.0, cents / 1200) / kSampleRate};
        const double starts[2] = {0, 0.25 * harmonic};
        for (std::size_t side = 0; side < 2; ++side) {
            const std::size_t v = side * kPartials + k;
            amplitude[v] = a;
            re[v] = std::cos(kTwoPi * starts[side]);
            im[v] = std::sin(kTwoPi * starts[side]);
            turn_re[v] = std::cos(kTwoPi * steps[side]);
            turn_im[v] = std::sin(kTwoPi * steps[side]);
        }
    }
    const Output out(mix, 0, note.send);
    const double level = 0.16 * note.velocity / norm;
    const std::size_t first = frame_at(note.start);
    const std::size_t frames = frame_at(note.length + release);
    const std::size_t attack_frames = frame_at(attack), held_frames = frame_at(note.length);
    // A slow swell of the level, a phasor too.
    double swell_re = std::cos(kTwoPi * note.pitch * 0.13);
    double swell_im = std::sin(kTwoPi * note.pitch * 0.13);
    const double swell_turn_re = std::cos(kTwoPi * 0.21 / kSampleRate);
    const double swell_turn_im = std::sin(kTwoPi * 0.21 / kSampleRate);
    for (std::size_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) * (1.0 / kSampleRate);
        double env = 1 + 0.07 * swell_im;
        if (n < attack_frames) env *= smooth(t * (1 / attack));
        if (n >= held_frames) env *= held(t, note.length, release);
        const double next_swell = swell_re * swell_turn_re - swell_im * swell_turn_im;
        swell_im = swell_re * swell_turn_im + swell_im * swell_turn_re;
        swell_re = next_swell;
        std::array<double, kVoices> sound;  // every voice written below
        for (std::size_t v = 0; v < kVoices; ++v) {
            sound[v] = amplitude[v] * im[v];
            const double next_re = re[v] * turn_re[v] - im[v] * turn_im[v];
            im[v] = re[v] * turn_im[v] + im[v] * turn_re[v];
            re[v] = next_re;
        }
        double left = 0, right = 0;
        for (std::size_t k = 0; k < kPartials; ++k) {
            left += sound[k];
            right += sound[kPartials + k];
        }
        if (!out.add(first + n, level * env * left, level * env * right)) return;
    }
}

void electric_piano(Mix& mix, const Note& note) {
    const double f = frequency(note.pitch);
    const double step = f / kSampleRate;
    const double d_body = decay_factor(2.4 * std::pow(440.0 / f, 0.3));
    const double d_index = decay_factor(0.45), d_tine = decay_factor(0.09);
    const double d_release = decay_factor(0.18);
    const Output out(mix, note.pan, note.send);
    const double level = 0.30 * note.velocity;
    const std::size_t first = frame_at(note.start), off = frame_at(note.length);
    double phase = 0, body = 1, index = 1.6 * note.velocity + 0.4, tine = 0.18 * note.velocity;
    double after = 1;
    for (std::size_t n = 0; body * after > kSilent; ++n) {
        const double attack = smooth(static_cast<double>(n) / (0.004 * kSampleRate));
        const double fm = sine(phase + (index + 0.25) / kTwoPi * sine(phase));
        const double v = attack * (body * after * fm + tine * sine(phase * 7.0));
        if (!out.add(first + n, level * v)) return;
        phase += step;
        body *= d_body;
        index *= d_index;
        tine *= d_tine;
        if (n >= off) after *= d_release;
        if (phase > 1e6) phase -= std::floor(phase);
    }
}

void pluck(Mix& mix, const Note& note, double brightness) {
    const double f = frequency(note.pitch);
    const auto period = static_cast<std::size_t>(std::max(2.0, std::round(kSampleRate / f)));
    // The string starts as a softened burst of noise; softer for a dull tone.
    std::vector<double> line(period);
    const auto seed = static_cast<std::uint32_t>(note.pitch * 977 + note.start * 131);
    for (std::size_t i = 0; i < period; ++i)
        line[i] = white(i, seed);
    const int passes = 1 + static_cast<int>((1 - brightness) * 4);
    for (int p = 0; p < passes; ++p)
        for (std::size_t i = 0; i < period; ++i)
            line[i] = 0.5 * (line[i] + line[(i + 1) % period]);
    double mean = 0;
    for (double v : line)
        mean += v;
    mean /= static_cast<double>(period);
    for (double& v : line)
        v -= mean;
    // Losses per round trip that ring out over about three seconds.
    const double loss = std::pow(0.001, 1.0 / (3.0 * f));
    const double d_release = decay_factor(0.12);
    const Output out(mix, note.pan, note.send);
    const double level = 0.55 * note.velocity;
    const std::size_t first = frame_at(note.start), off = frame_at(note.length);
    const std::size_t last = first + frame_at(note.length + 4.0);
    double after = 1, energy = 1;
    std::size_t i = 0;
    for (std::size_t n = first; n < last && after * energy > kSilent; ++n) {
        const std::size_t next = (i + 1) % period;
        const double v = line[i];
        line[i] = loss * 0.5 * (line[i] + line[next]);
        if (!out.add(n, level * after * v)) return;
        i = next;
        if (i == 0) {
            energy = 0;
            for (double s : line)
                energy = std::max(energy, std::fabs(s));
        }
        if (n - first >= off) after *= d_release;
    }
}

// Partials of a struck bell as ratios to the named pitch, with their levels
// and how long each rings against the lowest.
struct Partial {
    double ratio, detune_hz, level, length;
};

void struck(Mix& mix, const Note& note, const Partial* partials, std::size_t count, double ring,
            double level) {
    const double f = frequency(note.pitch);
    struct Voice {
        double phase, step, amplitude, factor;
    };
    std::vector<Voice> voices;
    for (std::size_t k = 0; k < count; ++k) {
        const Partial& p = partials[k];
        const double pf = f * p.ratio + p.detune_hz;
        if (pf > 18000) continue;
        voices.push_back({0.0, pf / kSampleRate, p.level, decay_factor(ring * p.length)});
    }
    const Output out(mix, note.pan, note.send);
    const double d_release = decay_factor(0.25);
    const std::size_t first = frame_at(note.start), off = frame_at(note.length);
    double after = 1;
    for (std::size_t n = 0;; ++n) {
        const double attack = smooth(static_cast<double>(n) / (0.002 * kSampleRate));
        double v = 0, loudest = 0;
        for (Voice& voice : voices) {
            v += voice.amplitude * sine(voice.phase);
            loudest = std::max(loudest, voice.amplitude);
            voice.phase += voice.step;
            voice.amplitude *= voice.factor;
        }
        if (loudest * after < kSilent) return;
        if (!out.add(first + n, level * note.velocity * attack * after * v)) return;
        if (n >= off) after *= d_release;
    }
}

// A church bell after Risset: the hum below the note, the prime, a minor
// third, the fifth and the nominal an octave up, each ringing its own time.
constexpr Partial kBell[] = {
    {0.56, 0, 1.0, 1.0},    {0.56, 1.0, 0.67, 0.9}, {0.92, 0, 1.0, 0.65},   {0.92, 1.7, 1.8, 0.55},
    {1.19, 0, 2.67, 0.325}, {1.70, 0, 1.67, 0.35},  {2.00, 0, 1.46, 0.25},  {2.74, 0, 1.33, 0.2},
    {3.00, 0, 1.33, 0.15},  {3.76, 0, 1.0, 0.1},    {4.07, 0, 1.33, 0.075},
};
// A tuned wooden bar: the fundamental with its fourth and tenth harmonics.
constexpr Partial kMallet[] = {
    {1.0, 0, 1.0, 1.0}, {3.93, 0, 0.22, 0.18}, {10.7, 0, 0.06, 0.05}, {2.0, 0, 0.04, 0.4}};
// A music-box tine: a clear fundamental and a few quickly dying overtones.
constexpr Partial kTine[] = {
    {1.0, 0, 1.0, 1.0}, {2.0, 0, 0.12, 0.45}, {5.4, 0, 0.10, 0.15}, {8.9, 0, 0.05, 0.08}};

void bass(Mix& mix, const Note& note) {
    const double f = frequency(note.pitch);
    const double step = f / kSampleRate;
    const double d_body = decay_factor(1.6);
    const Output out(mix, note.pan, note.send);
    const double level = 0.30 * note.velocity;
    const double release = 0.25;
    const std::size_t first = frame_at(note.start);
    const std::size_t frames = frame_at(note.length + release);
    double phase = 0, body = 1;
    for (std::size_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / kSampleRate;
        const double env = smooth(t / 0.015) * (0.55 + 0.45 * body) * held(t, note.length, release);
        const double v = sine(phase) + 0.22 * sine(2 * phase) + 0.06 * sine(3 * phase);
        if (!out.add(first + n, level * env * v)) return;
        phase += step;
        body *= d_body;
        if (phase > 1e6) phase -= std::floor(phase);
    }
}

// A two-pole band-pass (the usual cookbook form) for shaping noise.
struct BandPass {
    double b0, b2, a1, a2, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    BandPass(double centre_hz, double q) {
        const double w = kTwoPi * centre_hz / kSampleRate;
        const double alpha = std::sin(w) / (2 * q);
        const double a0 = 1 + alpha;
        b0 = alpha / a0;
        b2 = -alpha / a0;
        a1 = -2 * std::cos(w) / a0;
        a2 = (1 - alpha) / a0;
    }
    double operator()(double x) {
        const double y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Freeverb's combs and all-passes: eight of each per side, the right side's
// delays a little longer so the two sides never ring together.
class Reverb {
public:
    explicit Reverb(const Room& room) {
        static constexpr std::size_t kCombs[] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
        static constexpr std::size_t kAllPasses[] = {556, 441, 341, 225};
        const float feedback = static_cast<float>(0.7 + 0.28 * room.size);
        const auto damp = static_cast<float>(0.4 * room.damping);
        for (int side = 0; side < 2; ++side) {
            const std::size_t spread = side ? 23 : 0;
            for (std::size_t length : kCombs)
                combs_[side].push_back(
                    {std::vector<float>(length + spread), 0, 0.0f, feedback, damp});
            for (std::size_t length : kAllPasses)
                all_passes_[side].push_back({std::vector<float>(length + spread), 0});
        }
    }
    float process(int side, float in) {
        float out = 0;
        for (Comb& c : combs_[side])
            out += c.process(in);
        for (AllPass& a : all_passes_[side])
            out = a.process(out);
        return out;
    }

private:
    struct Comb {
        std::vector<float> line;
        std::size_t at;
        float store, feedback, damp;
        float process(float in) {
            const float out = line[at];
            store = out * (1 - damp) + store * damp;
            if (std::fabs(store) < 1e-20f) store = 0;  // no denormals in the silent tail
            line[at] = in + store * feedback;
            if (++at == line.size()) at = 0;
            return out;
        }
    };
    struct AllPass {
        std::vector<float> line;
        std::size_t at;
        float process(float in) {
            const float delayed = line[at];
            line[at] = in + delayed * 0.5f;
            if (++at == line.size()) at = 0;
            return delayed - in;
        }
    };
    std::vector<Comb> combs_[2];
    std::vector<AllPass> all_passes_[2];
};

}  // namespace

Mix::Mix(double seconds) : left(frame_at(seconds)), right(left.size()), send(left.size()) {}

void play(Mix& mix, Instrument instrument, const Note& note, double brightness) {
    switch (instrument) {
        case Instrument::pad:
            return pad(mix, note, brightness);
        case Instrument::electric_piano:
            return electric_piano(mix, note);
        case Instrument::pluck:
            return pluck(mix, note, brightness);
        case Instrument::bell:
            return struck(mix, note, kBell, std::size(kBell), 3.2, 0.05);
        case Instrument::mallet:
            return struck(mix, note, kMallet, std::size(kMallet), 1.1, 0.45);
        case Instrument::music_box:
            return struck(mix, note, kTine, std::size(kTine), 1.6, 0.26);
        case Instrument::bass:
            return bass(mix, note);
    }
}

void brush(Mix& mix, double start, double velocity, double pan, std::uint32_t seed) {
    BandPass tone(5200, 0.6);
    const Output out(mix, pan, 0.3);
    const double d = decay_factor(0.06);
    const std::size_t first = frame_at(start);
    double env = 0.25 * velocity;
    for (std::size_t n = 0; env > kSilent; ++n) {
        const double attack = smooth(static_cast<double>(n) / (0.006 * kSampleRate));
        if (!out.add(first + n, attack * env * tone(white(first + n, seed)))) return;
        env *= d;
    }
}

void page_turn(Mix& mix, double start, double velocity, std::uint32_t seed) {
    // A paper rustle: band-passed noise under a swell, broken into crackles
    // by sparse short grains, and a low whoosh of air as the leaf goes over.
    const double length = 0.75;
    BandPass paper(3400, 0.9), air(420, 0.7);
    const std::size_t first = frame_at(start), frames = frame_at(length);
    double grain = 0;
    const double d_grain = decay_factor(0.004);
    for (std::size_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / static_cast<double>(frames);
        const double swell = std::sin(kTwoPi / 2 * t) * std::sin(kTwoPi / 2 * t);
        if (hash01(static_cast<std::int32_t>(n), 7, seed) < 0.0025) grain = 1;
        grain *= d_grain;
        const double noise = white(first + n, seed);
        const double v =
            velocity * swell *
            (0.05 * paper(noise) * (0.35 + 0.65 * grain) + 0.10 * air(white(first + n, seed + 1)));
        // The leaf travels across the stereo field as it turns.
        const Output out(mix, -0.7 + 1.4 * t, 0.4);
        if (!out.add(first + n, v)) return;
    }
}

std::vector<short> master(Mix& mix, const Room& room, double fade_in, double fade_out,
                          std::uint32_t seed) {
    const std::size_t frames = mix.frames();
    constexpr float kInput = 0.015f;  // Freeverb's fixed input gain
    // The two sides of the room ring at other resonances, so a held chord can
    // make one side louder by a few decibels; the room's sound is measured
    // first, and then added with both sides brought to the same energy. The
    // left side's is kept in the send bus, which has been read by then.
    std::vector<float>& wet = mix.send;
    std::vector<float> wet_other(frames);
    double energy[2] = {1e-12, 1e-12};
    {
        Reverb reverb(room);
        for (std::size_t n = 0; n < frames; ++n) {
            const float in = mix.send[n] * kInput;
            wet[n] = reverb.process(0, in);
            wet_other[n] = reverb.process(1, in);
            energy[0] += static_cast<double>(wet[n]) * wet[n];
            energy[1] += static_cast<double>(wet_other[n]) * wet_other[n];
        }
    }
    const double mean = std::sqrt(energy[0] * energy[1]);
    const auto wet_left = static_cast<float>(room.wet * std::sqrt(mean / energy[0]));
    const auto wet_right = static_cast<float>(room.wet * std::sqrt(mean / energy[1]));
    std::vector<float>& left = mix.left;
    std::vector<float>& right = mix.right;
    for (std::size_t n = 0; n < frames; ++n) {
        left[n] += wet_left * wet[n];
        right[n] += wet_right * wet_other[n];
    }
    // Both ends reach exact silence, so a track repeated end to start joins
    // without a step.
    const std::size_t in_frames = frame_at(fade_in), out_frames = frame_at(fade_out);
    double peak = 1e-9;
    for (std::size_t n = 0; n < frames; ++n) {
        double gain = 1;
        if (n < in_frames) gain *= smooth(static_cast<double>(n) / static_cast<double>(in_frames));
        const std::size_t to_end = frames - 1 - n;
        if (to_end < out_frames)
            gain *= smooth(static_cast<double>(to_end) / static_cast<double>(out_frames));
        left[n] = static_cast<float>(left[n] * gain);
        right[n] = static_cast<float>(right[n] * gain);
        peak = std::max({peak, std::fabs(static_cast<double>(left[n])),
                         std::fabs(static_cast<double>(right[n]))});
    }
    // Peaks a little under full scale leave room for the encoder's ripple.
    const double scale = 0.72 * 32767 / peak;
    std::vector<short> samples(frames * 2);
    auto to_short = [&](double v, std::size_t n, std::uint32_t side) {
        const auto i = static_cast<std::int32_t>(n & 0x7FFFFFFF);
        const double dither = hash01(i, 0, seed + side) - hash01(i, 1, seed + side);  // TPDF
        const double rounded = std::round(v * scale + dither);
        return static_cast<short>(std::clamp(rounded, -32768.0, 32767.0));
    };
    for (std::size_t n = 0; n < frames; ++n) {
        const bool silent = left[n] == 0 && right[n] == 0;
        samples[2 * n] = silent ? short{0} : to_short(left[n], n, 0);
        samples[2 * n + 1] = silent ? short{0} : to_short(right[n], n, 1);
    }
    return samples;
}

}  // namespace media
