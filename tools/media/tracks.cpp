// The six playlist tracks: short gentle pieces, each a chord progression, a
// bass, a phrase-shaped melody built from a repeated motif and a room, with
// instruments and tempo chosen for its title.
#include "tracks.h"

#include <algorithm>
#include <cmath>

#include "mp3.h"
#include "noise.h"
#include "synth.h"

namespace media {

namespace {

// Intervals may exceed an octave, but voicing() folds each note into the caller's window, so 14
// acts as a colour tone whose octave depends on that window. Every interval in a chord that the
// melody uses should also lie in the melody's scale, or notes on the beat cannot reach it.
struct Chord {
    int root;                    // semitones above the key
    std::vector<int> intervals;  // semitones above the root
};

// Semitones above the tonic within one octave. melody() reduces each pitch to 0 to 11 before
// looking it up here, so entries must stay in that range.
const std::vector<int> kMajor = {0, 2, 4, 5, 7, 9, 11};
const std::vector<int> kMinor = {0, 2, 3, 5, 7, 8, 10};  // natural minor

// One piece in progress: the helpers below add notes to the same mix and read time and key from
// here. melody() is the one that draws from rng, so adding, removing or reordering a draw there
// changes the notes after it for a given seed.
struct Song {
    Mix mix;
    Random rng;
    double bpm;
    int beats;  // per bar
    int key;    // MIDI note of the tonic
    Song(double seconds, std::uint32_t seed, double tempo, int beats_per_bar, int tonic)
        : mix(seconds), rng(seed), bpm(tempo), beats(beats_per_bar), key(tonic) {}
    double beat() const { return 60.0 / bpm; }
    double bar() const { return beats * beat(); }
    // Bars and beats count from 0, and both may be fractional. beat_index may run past the bar:
    // melody() passes beats of a two-bar phrase. At 60 bpm in four, at(12, 1) is 49 seconds.
    double at(double bar_index, double beat_index = 0) const {
        return (bar_index * beats + beat_index) * beat();
    }
};

// Length of the buffer in seconds, where tail is extra time for the last notes and the room to
// ring. 56 bars of four at 96 bpm take 140 seconds, and a tail of 3 makes 143. Tempo and beats
// must match those given to Song, or the notes and the buffer disagree.
double song_seconds(int bars, double bpm, int beats, double tail) {
    return bars * beats * 60.0 / bpm + tail;
}

// The chord's notes folded into [low, high), lowest first.
std::vector<int> voicing(const Song& song, const Chord& chord, int low, int high) {
    // The window must span at least 12 semitones. With key 53, intervals 0, 4, 7, 11, 14 and the
    // window 52 to 67, the raw notes are 53, 57, 60, 64, 67; the last is outside and drops to 55,
    // giving 53, 55, 57, 60, 64.
    std::vector<int> notes;
    for (int interval : chord.intervals) {
        int pitch = song.key + chord.root + interval;
        while (pitch < low)
            pitch += 12;
        // A note raised by the loop above ends below low + 12, so in a wide enough window this
        // loop leaves it alone. In a narrower one it could push the note back under low.
        while (pitch >= high)
            pitch -= 12;
        // Folding can bring two intervals to the same pitch, as 0 and 12 do in a window of one
        // octave. Without this test that note would sound twice and stand out.
        if (std::find(notes.begin(), notes.end(), pitch) == notes.end()) notes.push_back(pitch);
    }
    std::sort(notes.begin(), notes.end());
    return notes;
}

// Compares pitches regardless of octave. The remainder of a negative number is negative in C++, so
// 12 is added before the second modulo: key 62, root 9, interval 7 and pitch 64 give -14, then -2,
// then 10, which is no match.
bool is_chord_tone(const Song& song, const Chord& chord, int pitch) {
    for (int interval : chord.intervals)
        if (((pitch - song.key - chord.root - interval) % 12 + 12) % 12 == 0) return true;
    return false;
}

// A single interval in a window of exactly 12 semitones yields exactly one pitch, so front() has
// an element to return. Key 62, root 9 and low 38 start at 71 and fold down to 47.
int bass_pitch(const Song& song, const Chord& chord, int low) {
    return voicing(song, {chord.root, {0}}, low, low + 12).front();
}

// Repeats the progression for as long as the piece lasts: with four chords, bar 30 takes entry 2.
// The progression must not be empty, bar must not be negative, and the reference lives only as
// long as the vector passed in.
const Chord& chord_of(const std::vector<Chord>& progression, int bar) {
    return progression[static_cast<std::size_t>(bar) % progression.size()];
}

// Bars run from first up to but not including last, as in the other helpers. Each chord note gets
// the full velocity, so a chord with more notes adds more sound to the mix.
void pads(Song& song, const std::vector<Chord>& progression, int first, int last, int low, int high,
          double velocity, double brightness, double send) {
    for (int bar = first; bar < last; ++bar) {
        for (int pitch : voicing(song, chord_of(progression, bar), low, high)) {
            play(song.mix, Instrument::pad,
                 {song.at(bar), song.bar(), static_cast<double>(pitch), velocity, 0, send},
                 brightness);
        }
    }
}

// beats_held sets the gap before the next root: 3.6 in a bar of four leaves 0.4 of a beat, while
// 4.0 joins the bars.
void bass_line(Song& song, const std::vector<Chord>& progression, int first, int last, int low,
               double velocity, double beats_held) {
    for (int bar = first; bar < last; ++bar) {
        const int pitch = bass_pitch(song, chord_of(progression, bar), low);
        play(song.mix, Instrument::bass,
             {song.at(bar), beats_held * song.beat(), static_cast<double>(pitch), velocity, 0,
              0.15});
    }
}

// Broken chords: the voicing's notes in a rising and falling order, one per
// step of the grid.
void arpeggio(Song& song, const std::vector<Chord>& progression, int first, int last, int low,
              int high, double step_beats, Instrument instrument, double velocity,
              double brightness) {
    // Positions in two_octaves, not pitches. Eight steps in a bar play the whole rise and fall;
    // four steps play just 0, 1, 2, 3. The order restarts with each bar.
    static constexpr int kOrder[] = {0, 1, 2, 3, 4, 3, 2, 1};
    for (int bar = first; bar < last; ++bar) {
        const std::vector<int> notes = voicing(song, chord_of(progression, bar), low, high);
        // The voicing followed by the same notes an octave up, which may go beyond high. The list
        // is not sorted again, so a wide voicing such as 55, 59, 62, 69 continues with 67.
        std::vector<int> two_octaves = notes;
        for (int pitch : notes)
            two_octaves.push_back(pitch + 12);
        // Adding 0.5 rounds to the nearest step, as the cast alone would cut a quotient just under
        // 8 to 7.
        const int steps = static_cast<int>(song.beats / step_beats + 0.5);
        for (int s = 0; s < steps; ++s) {
            // The modulo keeps small chords in range: two notes give four entries, so position 4
            // wraps to 0. The chord needs at least one note, or this divides by zero.
            const auto index = static_cast<std::size_t>(kOrder[s % 8]) % two_octaves.size();
            const double accent = s == 0 ? 1.0 : (s % 2 == 0 ? 0.8 : 0.65);
            play(song.mix, instrument,
                 {song.at(bar, s * step_beats), step_beats * song.beat() * 1.5,
                  static_cast<double>(two_octaves[index]), velocity * accent, s % 2 ? 0.35 : -0.35,
                  0.35},
                 brightness);
        }
    }
}

// Settings for one melody() call. low is included and high is not, and density is a base value
// that make_motif scales by the strength of each step.
struct Line {
    Instrument instrument;
    int low, high;   // register
    double density;  // chance of a note at each step of the grid
    double grid;     // beats per step
    double velocity, pan, send;
};

// A melody in two-bar phrases: motif A, A varied, a second motif B, then A
// closing on a long chord tone. Notes on the beat land on chord tones.
void melody(Song& song, const std::vector<Chord>& progression, int first, int last,
            const std::vector<int>& scale, const Line& line) {
    // The scale notes of the register in rising order; moves count places in this list, not
    // semitones. Key 62 in major from 66 to 84 gives 11 pitches. The register must contain at
    // least one, since a note is later picked from the list by index.
    std::vector<int> pitches;
    for (int p = line.low; p < line.high; ++p)
        if (std::find(scale.begin(), scale.end(), ((p - song.key) % 12 + 12) % 12) != scale.end())
            pitches.push_back(p);
    // A motif stores moves rather than pitches, so the same shape can start from another note and
    // bend to other chords.
    struct Step {
        double beat;  // within the phrase
        int move;     // steps along the scale
    };
    auto make_motif = [&] {
        // Repeated entries weight the choice: one step up appears three times and one step down
        // twice, so lines mostly move by small steps with an occasional leap of three.
        static constexpr int kMoves[] = {-2, -1, -1, 0, 1, 1, 2, 3, -3, 1};
        std::vector<Step> motif;
        // Covers two bars, stopping just short of the end so that rounding cannot add a step on
        // the next phrase's downbeat. A grid of 0.5 in four gives 16 steps, from 0 to 7.5.
        for (double b = 0; b < 2 * song.beats - 0.01; b += line.grid) {
            const bool downbeat = std::fmod(b, song.beats) < 0.01;
            // Scales the chance of a note: a density of 0.42 becomes 0.672 on a downbeat, 0.42 on
            // another beat and 0.252 between beats.
            const double strength = downbeat ? 1.6 : (std::fmod(b, 1.0) < 0.01 ? 1.0 : 0.6);
            // The second condition forces a note at beat 0, so a motif is never empty. The random
            // draw stands first and is therefore made at every step, whether or not the note is
            // forced.
            if (song.rng.uniform() < line.density * strength || (motif.empty() && downbeat))
                motif.push_back({b, kMoves[song.rng.below(10)]});
        }
        return motif;
    };
    // The two motifs are made in this order from the same generator, so swapping them changes
    // both.
    const std::vector<Step> a = make_motif(), b = make_motif();
    // Starts in the middle of the register and carries over from phrase to phrase, so a repeated
    // motif usually continues from where the last phrase ended.
    auto index = static_cast<int>(pitches.size() / 2);
    // A phrase needs two whole bars before last; an odd bar left over gets no melody. The four
    // phrase shapes repeat every eight bars.
    for (int bar = first, phrase = 0; bar + 1 < last; bar += 2, ++phrase) {
        // A copy, because the variations below change steps and must leave the motifs intact for
        // later phrases.
        std::vector<Step> steps = phrase % 4 == 2 ? b : a;
        // Turns the second half upside down: of five steps, the first two keep their moves and the
        // last three are negated.
        if (phrase % 4 == 1)
            for (std::size_t i = steps.size() / 2; i < steps.size(); ++i)
                steps[i].move = -steps[i].move;
        const bool closing = phrase % 4 == 3;
        // Dropping the last step lets the one before it ring to the end of the phrase. Motifs of
        // one or two notes are left whole.
        if (closing && steps.size() > 2) steps.resize(steps.size() - 1);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const Step& s = steps[i];
            index += s.move;
            const int top = static_cast<int>(pitches.size()) - 1;
            // With top at 10, an index of -2 becomes 2 and 12 becomes 8. In a very short register
            // the reflection can overshoot the other side, which the clamp after it catches.
            if (index < 0) index = -index;  // turn back at the edges of the register
            if (index > top) index = 2 * top - index;
            index = std::clamp(index, 0, top);
            // A phrase spans two bars, so each note is matched with the chord of its own bar: in
            // four, beat 5 belongs to the second one.
            const int bar_of_note = bar + static_cast<int>(s.beat / song.beats);
            const Chord& chord = chord_of(progression, bar_of_note);
            if (std::fmod(s.beat, 1.0) < 0.01) {
                // Tries the nearest scale notes first, upwards before downwards. The index moves
                // along with the note, so the next step starts from the corrected pitch; if none
                // of the five fits, the note stays as it is.
                for (int d : {0, 1, -1, 2, -2}) {
                    const int candidate = std::clamp(index + d, 0, top);
                    if (is_chord_tone(song, chord, pitches[static_cast<std::size_t>(candidate)])) {
                        index = candidate;
                        break;
                    }
                }
            }
            const double next = i + 1 < steps.size() ? steps[i + 1].beat : 2.0 * song.beats;
            const bool last_note = closing && i + 1 == steps.size();
            // Other notes last 0.9 of the gap to the next, counting at most two beats: a gap of
            // 0.5 gives 0.45 and a gap of 3 gives 1.8. The closing note fills its gap entirely.
            const double length = last_note ? next - s.beat : std::min(next - s.beat, 2.0) * 0.9;
            // A player's touch: accents on the bar, and each note a few ms late at random.
            const double accent = std::fmod(s.beat, song.beats) < 0.01 ? 1.0 : 0.85;
            // A braced list is evaluated left to right, so the draws for delay, velocity and pan
            // keep a fixed order and the result stays repeatable. The random factor reaches 1.08,
            // so line.velocity needs some room below 1: 0.9 peaks at about 0.97.
            play(song.mix, line.instrument,
                 {song.at(bar, s.beat) + song.rng.range(0.0, 0.012), length * song.beat(),
                  static_cast<double>(pitches[static_cast<std::size_t>(index)]),
                  line.velocity * accent * song.rng.range(0.88, 1.08),
                  line.pan + song.rng.range(-0.1, 0.1), line.send});
        }
    }
}

// ---------------------------------------------------------------- the pieces

// Quiet stacks: slow major-seventh pads, a sparse electric piano, now and then
// a page turned somewhere in the room. The demo loop repeats it: both ends fade
// to silence.
std::vector<short> reading_room(std::uint32_t seed) {
    const int bars = 32;
    // With no tail the piece lasts exactly 128 seconds. The last pad starts at 120 and is held for
    // two, so the five-second fade at the end covers only its ringing.
    Song song(song_seconds(bars, 60, 4, 0), seed, 60, 4, 62);
    const std::vector<Chord> progression = {
        {0, {0, 4, 7, 11}}, {9, {0, 3, 7, 10}}, {5, {0, 4, 7, 11}}, {7, {0, 5, 7, 10}}};
    pads(song, progression, 0, bars - 2, 57, 74, 0.65, 0.35, 0.5);
    play(song.mix, Instrument::pad, {song.at(bars - 2), 0.5 * song.bar(), 62, 0.6, 0, 0.5}, 0.35);
    bass_line(song, progression, 2, bars - 2, 38, 0.55, 3.6);
    melody(song, progression, 4, bars - 4, kMajor,
           {Instrument::electric_piano, 66, 84, 0.30, 1.0, 0.8, 0.15, 0.45});
    page_turn(song.mix, song.at(12, 1), 0.6, seed + 1);
    page_turn(song.mix, song.at(24, 2), 0.5, seed + 2);
    return master(song.mix, {0.78, 0.5, 0.9}, 0.5, 5.0, seed);
}

// A walk down the avenue: plucked eighth-note arpeggios, brushes, a bass on
// one and three, and a page turning at the start of every section.
std::vector<short> page_turner(std::uint32_t seed) {
    const int bars = 56;
    Song song(song_seconds(bars, 96, 4, 3), seed, 96, 4, 55);
    // Sixteen bars in four rows. Bars are counted from the start of the piece, so the pad and bass
    // entering at bar 8 meet the third row and the melody at bar 16 meets the first again.
    std::vector<Chord> progression = {
        {0, {0, 4, 7, 14}}, {7, {0, 4, 7, 12}}, {9, {0, 3, 7, 10}}, {5, {0, 4, 7, 11}},
        {0, {0, 4, 7, 14}}, {7, {0, 4, 7, 12}}, {9, {0, 3, 7, 10}}, {5, {0, 4, 7, 11}},
        {2, {0, 3, 7, 10}}, {7, {0, 4, 7, 12}}, {4, {0, 3, 7, 10}}, {5, {0, 4, 7, 14}},
        {2, {0, 3, 7, 10}}, {7, {0, 4, 7, 12}}, {0, {0, 4, 7, 14}}, {7, {0, 5, 7, 10}}};
    const int end = bars - 2;
    arpeggio(song, progression, 0, end, 55, 79, 0.5, Instrument::pluck, 0.42, 0.55);
    // The closing chord is rolled: root, fifth and high third start 0.05 of a beat apart, about 31
    // ms at this tempo.
    play(song.mix, Instrument::pluck, {song.at(end), song.bar(), 55, 0.5, -0.2, 0.4}, 0.55);
    play(song.mix, Instrument::pluck, {song.at(end, 0.05), song.bar(), 62, 0.45, 0.2, 0.4}, 0.55);
    play(song.mix, Instrument::pluck, {song.at(end, 0.1), song.bar(), 71, 0.4, 0.0, 0.4}, 0.55);
    pads(song, progression, 8, end, 55, 72, 0.4, 0.3, 0.4);
    for (int bar = 8; bar < end; ++bar) {
        const Chord& chord = chord_of(progression, bar);
        play(song.mix, Instrument::bass,
             {song.at(bar), 1.5 * song.beat(), static_cast<double>(bass_pitch(song, chord, 40)),
              0.6, 0, 0.1});
        // The fifth is folded into the same octave as the root, so it may lie below it: for root 7
        // in key 55 the bass goes from 50 down to 45.
        play(song.mix, Instrument::bass,
             {song.at(bar, 2), 1.5 * song.beat(),
              static_cast<double>(bass_pitch(song, {chord.root + 7, {0}}, 40)), 0.5, 0, 0.1});
        for (int b = 0; b < 4; ++b) {
            // Gives each stroke its own noise: the beats of a bar use offsets 0 to 3 and the
            // off-beats 4 to 7. The first bar here starts at seed + 64, above the page turns,
            // which use seed + 8 to seed + 48.
            const auto stroke = seed + static_cast<std::uint32_t>(bar * 8 + b);
            if (b % 2 == 1) brush(song.mix, song.at(bar, b), 0.6, 0.1, stroke);
            if (bar >= 16) brush(song.mix, song.at(bar, b + 0.5), 0.22, -0.25, stroke + 4);
        }
    }
    melody(song, progression, 16, 48, kMajor,
           {Instrument::electric_piano, 67, 84, 0.42, 0.5, 0.65, 0.2, 0.35});
    for (int bar = 8; bar <= 48; bar += 8)
        page_turn(song.mix, song.at(bar) - 0.3, 1.0, seed + static_cast<std::uint32_t>(bar));
    return master(song.mix, {0.5, 0.5, 0.6}, 0.05, 3.0, seed);
}

// Evening by a reading lamp: warm low electric-piano chords, a dark pad and a
// slow melody above them.
std::vector<short> lamp_light(std::uint32_t seed) {
    const int bars = 40;
    Song song(song_seconds(bars, 68, 4, 3), seed, 68, 4, 53);
    const std::vector<Chord> progression = {
        {0, {0, 4, 7, 11, 14}}, {9, {0, 3, 7, 10, 14}}, {5, {0, 4, 7, 11}}, {7, {0, 5, 7, 10, 14}}};
    const int end = bars - 2;
    for (int bar = 0; bar < end; ++bar) {
        const std::vector<int> notes = voicing(song, chord_of(progression, bar), 52, 67);
        for (double beat : {0.0, 2.5}) {
            // Delays each note by 14 ms more than the one below it, since voicing() returns the
            // lowest first; the fifth note comes 56 ms after the first.
            double strum = 0;
            for (int pitch : notes) {
                play(song.mix, Instrument::electric_piano,
                     {song.at(bar, beat) + strum, (beat == 0 ? 1.6 : 1.2) * song.beat(),
                      static_cast<double>(pitch), beat == 0 ? 0.42 : 0.32, -0.2, 0.35});
                strum += 0.014;
            }
        }
    }
    for (int pitch : voicing(song, progression[0], 52, 67))
        play(song.mix, Instrument::electric_piano,
             {song.at(end), song.bar(), static_cast<double>(pitch), 0.4, -0.2, 0.4});
    pads(song, progression, 4, end, 53, 72, 0.5, 0.15, 0.4);
    bass_line(song, progression, 2, end + 1, 36, 0.6, 2.5);
    melody(song, progression, 8, end - 2, kMajor,
           {Instrument::electric_piano, 69, 86, 0.28, 0.5, 0.7, 0.25, 0.4});
    return master(song.mix, {0.7, 0.7, 0.7}, 0.05, 4.0, seed);
}

// A music box between the lines of a waltz: plucked bass on one, soft
// chords on two and three.
std::vector<short> bookmark(std::uint32_t seed) {
    const int bars = 64;
    Song song(song_seconds(bars, 84, 3, 3), seed, 84, 3, 60);
    const std::vector<Chord> progression = {{0, {0, 4, 7}},     {9, {0, 3, 7}},    {5, {0, 4, 7}},
                                            {7, {0, 4, 7, 10}}, {0, {0, 4, 7}},    {4, {0, 3, 7}},
                                            {5, {0, 4, 7}},     {7, {0, 4, 7, 10}}};
    const int end = bars - 2;
    // The bass note lasts one beat and the chords follow on the other two. Their window of 60 to
    // 72 is one octave, so each chord note appears once, close together.
    for (int bar = 0; bar < end; ++bar) {
        const Chord& chord = chord_of(progression, bar);
        play(song.mix, Instrument::pluck,
             {song.at(bar), song.beat(), static_cast<double>(bass_pitch(song, chord, 43)), 0.6,
              -0.1, 0.2},
             0.35);
        for (int beat : {1, 2})
            for (int pitch : voicing(song, chord, 60, 72))
                play(song.mix, Instrument::pluck,
                     {song.at(bar, beat), 0.8 * song.beat(), static_cast<double>(pitch), 0.22, 0.25,
                      0.3},
                     0.2);
    }
    play(song.mix, Instrument::pluck, {song.at(end), song.bar(), 48, 0.6, -0.1, 0.3}, 0.35);
    play(song.mix, Instrument::music_box, {song.at(end), song.bar(), 84, 0.6, 0.2, 0.5});
    pads(song, progression, 8, end, 55, 72, 0.45, 0.3, 0.4);
    melody(song, progression, 4, end - 2, kMajor,
           {Instrument::music_box, 72, 91, 0.5, 0.5, 0.6, 0.2, 0.45});
    return master(song.mix, {0.6, 0.5, 0.7}, 0.05, 3.0, seed);
}

// A hushed hall: long choir-like pads ringing in a big stone room, slow
// wooden mallet notes, a low drone of bass.
std::vector<short> hushed_hall(std::uint32_t seed) {
    const int bars = 32;
    Song song(song_seconds(bars, 52, 4, 6), seed, 52, 4, 50);
    const std::vector<Chord> progression = {
        {0, {0, 3, 7, 10, 14}}, {8, {0, 4, 7, 11}}, {3, {0, 4, 7, 11}}, {10, {0, 4, 7, 14}}};
    // The two pad layers share the boundary 69: the lower excludes it and the upper includes it,
    // so they never double a pitch.
    pads(song, progression, 0, bars - 1, 50, 69, 0.5, 0.45, 0.7);
    pads(song, progression, 8, bars - 4, 69, 81, 0.25, 0.55, 0.8);
    bass_line(song, progression, 2, bars - 1, 38, 0.45, 4.0);
    melody(song, progression, 4, bars - 4, kMinor,
           {Instrument::mallet, 57, 74, 0.35, 1.0, 0.9, -0.2, 0.7});
    return master(song.mix, {0.95, 0.35, 1.3}, 0.05, 7.0, seed);
}

// The last chapter: a settled melody over arpeggios, a bell at the start of
// each section, and at the close two bells tolling as the library shuts.
std::vector<short> last_chapter(std::uint32_t seed) {
    const int bars = 40;
    Song song(song_seconds(bars, 72, 4, 8), seed, 72, 4, 57);
    std::vector<Chord> progression = {
        {0, {0, 4, 7, 11}}, {9, {0, 3, 7, 10}}, {5, {0, 4, 7, 11}}, {7, {0, 5, 7, 10}}};
    const std::vector<Chord> cadence = {
        {5, {0, 4, 7, 14}}, {7, {0, 4, 7}}, {9, {0, 3, 7, 10}}, {7, {0, 5, 7, 10}}};
    // One chord for each bar, so the helpers can follow a form that does not simply repeat: bars 0
    // to 31 loop the progression, 32 to 35 take the cadence and 36 to 39 stay on the home chord.
    // With an entry per bar, the wrap in chord_of() has no effect.
    std::vector<Chord> bars_chords;
    for (int bar = 0; bar < bars; ++bar)
        bars_chords.push_back(bar >= 36   ? progression[0]
                              : bar >= 32 ? cadence[static_cast<std::size_t>(bar - 32)]
                                          : chord_of(progression, bar));
    pads(song, bars_chords, 0, 36, 57, 74, 0.55, 0.35, 0.45);
    for (int pitch : voicing(song, progression[0], 57, 74))
        play(song.mix, Instrument::pad,
             {song.at(36), 3 * song.bar(), static_cast<double>(pitch), 0.5, 0, 0.5}, 0.35);
    arpeggio(song, bars_chords, 0, 36, 57, 76, 1.0, Instrument::pluck, 0.35, 0.45);
    // Ends at 37 rather than 36 so that a last home note, pitch 33, sounds under the first toll.
    bass_line(song, bars_chords, 2, 37, 33, 0.55, 3.5);
    melody(song, bars_chords, 4, 32, kMajor,
           {Instrument::electric_piano, 64, 81, 0.35, 0.5, 0.7, 0.15, 0.4});
    for (int bar = 0; bar < 32; bar += 8)
        play(song.mix, Instrument::bell, {song.at(bar), song.bar(), 81, 0.6, 0.3, 0.5});
    // The tolls fall two beats apart from bar 36, their velocity sinking from 0.9 to 0.5, and the
    // last lands on the tonic, 57. The loop's count must match this list.
    const double tolls[] = {69, 64, 69, 64, 69, 57};
    for (int i = 0; i < 6; ++i)
        play(song.mix, Instrument::bell,
             {song.at(36, 2.0 * i), 2 * song.beat(), tolls[i], 0.9 - 0.08 * i, i % 2 ? 0.3 : -0.3,
              0.6});
    return master(song.mix, {0.75, 0.5, 0.8}, 0.05, 6.0, seed);
}

struct Piece {
    TrackInfo info;
    std::vector<short> (*compose)(std::uint32_t seed);
};

// The order here sets both the index for make_track() and the track number. The file name also
// seeds the piece, so renaming a file can change its music, while changing a title cannot.
const Piece kPieces[] = {
    {{"reading-room-the-quiet-stacks.mp3", "Reading Room — The Quiet Stacks"}, reading_room},
    {{"page-turner-library-avenue.mp3", "Page Turner — Library Avenue"}, page_turner},
    {{"lamp-light-evening-chapters.mp3", "Lamp Light — Evening Chapters"}, lamp_light},
    {{"bookmark-between-the-lines.mp3", "Bookmark — Between the Lines"}, bookmark},
    {{"hushed-hall-marble-and-oak.mp3", "Hushed Hall — Marble and Oak"}, hushed_hall},
    {{"last-chapter-closing-bell.mp3", "Last Chapter — Closing Bell"}, last_chapter},
};

}  // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. Entries keep the order of kPieces, so a position here is also the index for make_track().
const std::vector<TrackInfo>& playlist() {
    static const std::vector<TrackInfo> entries = [] {
        std::vector<TrackInfo> list;
        for (const Piece& piece : kPieces)
            list.push_back(piece.info);
        return list;
    }();
    return entries;
}

const char* track_artist() {
    return "ORVALE Library Ensemble";
}

// index counts from 0 and must be less than playlist().size(), as it goes straight into kPieces.
// Each call composes the whole piece again from the seed of its file name; index 0 is numbered
// 1/6.
std::vector<unsigned char> make_track(std::size_t index) {
    const Piece& piece = kPieces[index];
    const std::vector<short> samples = piece.compose(name_seed(piece.info.file));
    const std::string number = std::to_string(index + 1) + "/" + std::to_string(std::size(kPieces));
    return encode_mp3(samples, {piece.info.title, track_artist(), "ORVALE Library", number});
}

}  // namespace media
