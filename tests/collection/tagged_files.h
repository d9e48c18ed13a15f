// Tagged audio files of each format, made at test time by Debian's encoders
// and taggers, and the hostile files TagLib cannot be trusted with.
#pragma once

#include <string>

// A tone of `seconds` in `format` ("mp3", "flac", "ogg", "opus", "m4a",
// "wav", "aac", "webm") at `path`, with no tags.
void make_plain_audio(const std::string& path, const std::string& format, double seconds = 1.0);

struct Tags {
    std::string title{}, artist{}, album{}, album_artist{}, genre{};
    int disc = 0, track = 0, year = 0;
    // Written as "REPLAYGAIN_TRACK_GAIN" (or R128_TRACK_GAIN for Opus) when set.
    std::string track_gain{};
    // A front cover to embed, a path to a JPEG or PNG.
    std::string cover{};
};

// A tone in `format` with `tags`, written the way that format's own tool does.
void make_tagged_audio(const std::string& path, const std::string& format, const Tags& tags,
                       double seconds = 1.0);

// Appends an APEv2 tag of one text item, as MP3 gain tools write ReplayGain.
void append_ape_tag(const std::string& path, const std::string& key, const std::string& value);

// A small JPEG (8x8 of one colour: "red", "blue"...).
void make_image(const std::string& path, const std::string& colour);

// An MP4 of 100,000 atoms each nested in the one before (800 KB): parsing it
// recurses until the stack runs out.
void make_nested_atoms_mp4(const std::string& path);

// An MP3 whose ID3v2.3 tag holds one compressed frame that inflates to 1 GiB
// of zeros: reading it takes seconds of CPU and a gigabyte of memory.
void make_id3_inflation_bomb(const std::string& path);

// Runs a shell command line built from quoted parts; aborts the test on failure.
std::string quote(const std::string& text);
void run_tool(const std::string& command);
