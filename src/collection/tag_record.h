// What a tag worker tells the server about one file, and the bytes that carry
// it over the worker's pipe: the one writer and the one reader of that format.
//
// Every message either way is framed: a 4-byte little-endian length, then that
// many bytes. The server's first message to a worker is the covers folder,
// each later one a file's path (any bytes). The worker answers each path with
// a record: a sequence of fields, each a 1-byte key, a 4-byte little-endian
// length and that many bytes (text as is, numbers in decimal).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The longest text field that enters the index, in bytes.
constexpr std::size_t kMaxTagText = 1024;
// The longest message either side accepts; a longer one ends the worker.
constexpr std::size_t kMaxTagMessage = 64 * 1024;

struct TagRecord {
    // False when the reader could not read the file as its format.
    bool readable = false;
    std::string title, artist, album, album_artist, genre;
    int disc = 0, track = 0, year = 0;
    std::int64_t length_ms = 0;
    std::optional<double> track_gain, track_peak, album_gain, album_peak;
    // The embedded cover's file name in the covers folder and its type, or empty.
    std::string cover_file, cover_mime;
};

// The text cut to at most kMaxTagText bytes, at a UTF-8 character's start.
std::string cap_tag_text(std::string_view text);

// The text with each byte that is not part of a well-formed UTF-8 character
// replaced by U+FFFD: file and folder names are any bytes, the index's text
// is UTF-8.
std::string valid_utf8(std::string_view text);

std::string frame_message(std::string_view body);
// When `buffer` starts with a whole message, moves its body to `body`, drops it
// from the buffer and returns 1; 0 when more bytes are needed; -1 when the
// length is over kMaxTagMessage.
int take_message(std::string& buffer, std::string& body);

std::string encode_tag_record(const TagRecord& record);
// False for bytes that are not a record (a field cut short, a number that
// does not parse); text fields are capped again on the way in.
bool decode_tag_record(std::string_view bytes, TagRecord& record);
