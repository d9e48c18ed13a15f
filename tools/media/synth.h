// A small deterministic synthesiser for the playlist tracks: a few gentle
// instruments that add notes into a stereo mix, a room reverb and the final
// master to 16-bit samples. No library generator and no clock: the same score
// gives the same samples on every run.
#pragma once

#include <cstdint>
#include <vector>

namespace media {

constexpr int kSampleRate = 44100;

// The dry signal and what is sent into the room (one bus for both sides),
// one sample per frame each.
struct Mix {
    std::vector<float> left, right, send;
    explicit Mix(double seconds);
    std::size_t frames() const { return left.size(); }
};

struct Note {
    double start;     // seconds
    double length;    // seconds the key is held
    double pitch;     // MIDI note number, 69 = 440 Hz
    double velocity;  // 0 to 1
    double pan;       // -1 left to 1 right
    double send;      // share of the note that goes into the room
};

enum class Instrument {
    pad,             // slow additive strings with a soft chorus
    electric_piano,  // two-operator FM with a short bright tine
    pluck,           // plucked string (Karplus-Strong)
    bell,            // inharmonic struck bell
    mallet,          // wooden bar, as a marimba
    music_box,       // small steel tine
    bass,            // round sine bass
};

// brightness (0 to 1) only colours the pad and the pluck.
void play(Mix& mix, Instrument instrument, const Note& note, double brightness = 0.5);

// A soft brush stroke on a snare, and the rustle of a page turned from left
// to right; seed picks the noise.
void brush(Mix& mix, double start, double velocity, double pan, std::uint32_t seed);
void page_turn(Mix& mix, double start, double velocity, std::uint32_t seed);

struct Room {
    double size;     // 0 to 1: how long the tail rings
    double damping;  // 0 to 1: how soon the highs die
    double wet;      // level of the room against the dry signal
};

// Adds the room to the dry signal, fades in and out to silence, brings the
// peak to a fixed level and returns interleaved 16-bit stereo samples.
std::vector<short> master(Mix& mix, const Room& room, double fade_in, double fade_out,
                          std::uint32_t seed);

}  // namespace media
