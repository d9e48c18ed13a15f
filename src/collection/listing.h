// The read side of the collection: the JSON the page browses it by, read from
// the index's database. The one writer of that format; the addresses it
// names (a track's audio, a cover) are made by the functions below.
//
//   /api/albums        [album, ...]              by album artist, year, title
//   /api/albums/ID     album with "tracks": [track, ...] in disc and track order
//                      in place of the count
//   /api/artists       [{"name", "albums", "tracks"}, ...]   A to Z
//   /api/tracks        [track, ...]              in album order, then disc and track
//   /api/search?q=     {"albums": [...], "artists": [...], "tracks": [...]}
//   /api/status        {"scanning", "filesSeen", "filesRead", "filesToRead", "version"}
//
// album: {"id", "title", "artist" (the album artist), "year" (0: unknown),
//   "tracks" (a count), "length" (seconds), "added" (seconds since 1970),
//   "cover" (an address or null)}
// track: {"id", "title", "artist", "album", "albumArtist", "albumId", "disc",
//   "track", "year", "genre", "length" (seconds), "url" (its audio's address),
//   "cover", "path" (relative to its music folder), "replayGain": {"trackGain",
//   "trackPeak", "albumGain", "albumPeak"} (only those known; left out when
//   none is)}
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// JSON text, gathered in a buffer and, when a file is given, written out to it
// whenever the buffer fills, so a listing of any size costs a bounded amount
// of memory on its way into a sealed in-memory file.
class JsonOut {
public:
    explicit JsonOut(int file = -1) : file_(file) {}

    // A value written as it is: null, true, [] and the like.
    void raw(std::string_view text);
    // A JSON string: quotes, backslashes and control characters escaped,
    // bytes that are not UTF-8 replaced by U+FFFD.
    void string(std::string_view text);
    void integer(std::int64_t value);
    // A finite number, in the shortest form that keeps about six digits.
    void number(double value);
    // Milliseconds as seconds, exact to the millisecond: 215433 -> 215.433.
    void seconds(std::int64_t milliseconds);
    void key(std::string_view name);  // ,"name": (no comma first in an object or array)
    void open(char bracket);          // { or [
    void close(char bracket);         // } or ]

    // Writes what is left to the file. False when a write failed (then the
    // file holds no whole body).
    bool finish();
    std::size_t size() const { return written_ + text_.size(); }
    // The text, when there is no file.
    const std::string& text() const { return text_; }

private:
    void comma();
    void flush_if_full();

    int file_;
    std::string text_;
    std::size_t written_ = 0;
    bool failed_ = false;
    bool first_ = true;  // nothing yet in the innermost object or array
};

// The music folders, for the paths made relative to the one holding them.
using MusicFolders = std::vector<std::string>;

// The address of a track's audio: /api/tracks/ID/audio.
std::string track_audio_address(std::int64_t track_id);
// The address of a cover: /api/covers/ID/TAG, TAG a hash of what the image is
// (its file and, for a folder image, its size and time), so the address
// changes with the picture and the answer may be kept for good.
std::string cover_address(std::int64_t cover_id, std::string_view kind, std::string_view file);

// The path relative to the first folder that holds it; the whole path when none does.
std::string_view relative_path(std::string_view path, const MusicFolders& folders);

// Each writes one whole JSON body; false on a database error. write_album is
// also false when there is no such album, with found set to false.
bool write_albums(sqlite3* db, JsonOut& out);
bool write_album(sqlite3* db, const MusicFolders& folders, std::int64_t album_id, JsonOut& out,
                 bool& found);
bool write_artists(sqlite3* db, JsonOut& out);
bool write_tracks(sqlite3* db, const MusicFolders& folders, JsonOut& out);
bool write_search(sqlite3* db, const MusicFolders& folders, std::string_view words, JsonOut& out);

struct ListingProgress {
    bool scanning = false;
    std::uint64_t files_seen = 0;
    std::uint64_t files_read = 0;
    std::uint64_t files_to_read = 0;
    std::uint64_t version = 0;
};
void write_status(const ListingProgress& progress, JsonOut& out);

// The FTS5 query for what the listener typed: each word a quoted phrase, all
// of them required, and the last one a prefix unless a blank follows it, so
// results come as the words are typed. Empty when no word has a letter or digit.
std::string search_query(std::string_view words);

// Where a track's audio is: its full path, when the track is listed.
bool track_file(sqlite3* db, std::int64_t track_id, std::string& path);
// Where a cover's image is, and its type: kind "embedded" lies in the
// covers folder under its file name, "folder" at its full path.
bool cover_file(sqlite3* db, std::int64_t cover_id, std::string& kind, std::string& file,
                std::string& mime);
