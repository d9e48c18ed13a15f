// The collection's JSON, straight from SQLite rows into the output buffer:
// no row is kept once written, so the whole-collection listing costs the
// buffer and the statement, not the collection's size.
#include "collection/listing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <unordered_map>

namespace {

// Tested after a piece has been appended, so the buffer can go past this size by the length of
// that piece; it is a threshold for writing, not a bound on memory.
constexpr std::size_t FLUSH_AT = 64 * 1024;
// Caps each of the two track searches in write_search and also the ids they give together.
constexpr int SEARCH_TRACKS = 50;
constexpr int SEARCH_ALBUMS = 20;
constexpr int SEARCH_ARTISTS = 20;
// Counts matching tracks, not albums or artists: 2,000 tracks of one album use it up and yield a
// single album.
constexpr int SEARCH_CANDIDATES = 2000;

// A prepared statement, finalized when it goes.
class Statement {
public:
    // A failed prepare leaves statement_ null, so callers must test ok() before they bind or step.
    // Finalizing a null statement does nothing, which lets the destructor run in either case.
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) {
            sqlite3_finalize(statement_);
            statement_ = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(statement_); }
    // The handle has one owner: a copy would finalize it a second time.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return statement_ != nullptr; }
    sqlite3_stmt* get() const { return statement_; }
    // SQLITE_ROW, SQLITE_DONE or an error.
    int step() const { return sqlite3_step(statement_); }
    // SQL NULL reads as 0 here, so a caller that must tell the two apart asks null() first.
    std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
    // The view points into SQLite's own memory and holds only until the statement is stepped,
    // reset or finalized; copy it to keep it. The text is asked for before its byte count, so that
    // the count is that of the UTF-8 form. NULL gives an empty view.
    std::string_view text(int column) const {
        const auto* bytes = sqlite3_column_text(statement_, column);
        return {reinterpret_cast<const char*>(bytes),
                static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
    }
    bool null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
    double real(int column) const { return sqlite3_column_double(statement_, column); }

private:
    sqlite3_stmt* statement_ = nullptr;
};

// The order albums are listed in: by album artist (untagged folders, with no
// artist, last), then year, then title; the id keeps equal ones apart.
#define ALBUM_ORDER                                                                  \
    "albums.artist = '', albums.artist COLLATE NOCASE, albums.artist, albums.year, " \
    "albums.title COLLATE NOCASE, albums.title, albums.id"

// Readers take these columns by position: write_album_fields reads 0 to 6 and write_cover 7 to 9,
// so a column added or moved here must be followed there. The text ends inside the FROM clause,
// and callers append WHERE or ORDER BY. The LEFT JOIN keeps albums that have no cover, with NULL
// in the last three columns.
#define ALBUM_COLUMNS                                                                    \
    "albums.id, albums.title, albums.artist, albums.year, albums.track_count, "          \
    "albums.length, albums.added, covers.id, covers.kind, covers.file FROM albums LEFT " \
    "JOIN covers ON covers.id = albums.cover_id"

// Also read by position, in write_track: 0 to 10 are the plain fields, 11 to 14 the gains, 15 to
// 17 the cover and 18 the path. Albums are joined strictly, so a track whose album row is absent
// is not listed, while one without a cover is.
#define TRACK_COLUMNS                                                                          \
    "tracks.id, tracks.title, tracks.artist, albums.title, albums.artist, tracks.album_id, "   \
    "tracks.disc, tracks.track, tracks.year, tracks.genre, tracks.length, "                    \
    "tracks.rg_track_gain, tracks.rg_track_peak, tracks.rg_album_gain, tracks.rg_album_peak, " \
    "covers.id, covers.kind, covers.file, tracks.path FROM tracks JOIN albums ON albums.id = " \
    "tracks.album_id LEFT JOIN covers ON covers.id = tracks.cover_id"

// The path settles the order of tracks with equal disc and track numbers, such as untagged ones.
#define TRACK_ORDER "tracks.disc, tracks.track, tracks.path"

// Cover addresses by cover id, made once per listing: a folder image costs a
// stat, and many tracks share one.
using CoverAddresses = std::unordered_map<std::int64_t, std::string>;

// Expects the cover's id, kind and file in three columns from first_column on. The kind and file
// are read only for an id not yet in the map.
void write_cover(JsonOut& out, const Statement& row, int first_column, CoverAddresses& made) {
    // This must come before the id is read, since a NULL id would read as 0 and be given an
    // address.
    if (row.null(first_column)) {
        out.raw("null");
        return;
    }
    const std::int64_t id = row.integer(first_column);
    auto found = made.find(id);
    if (found == made.end()) {
        found = made.emplace(id, cover_address(id, row.text(first_column + 1),
                                               row.text(first_column + 2)))
                    .first;
    }
    out.string(found->second);
}

// with_count: "tracks" holds the count; an album's own listing has its tracks there instead.
void write_album_fields(JsonOut& out, const Statement& row, CoverAddresses& covers,
                        bool with_count = true) {
    // Writes only the keys and values; the caller opens and closes the object, which lets
    // write_album add its own "tracks" array to it.
    out.key("id");
    out.integer(row.integer(0));
    out.key("title");
    out.string(row.text(1));
    out.key("artist");
    out.string(row.text(2));
    out.key("year");
    out.integer(row.integer(3));
    if (with_count) {
        out.key("tracks");
        out.integer(row.integer(4));
    }
    out.key("length");
    out.seconds(row.integer(5));
    out.key("added");
    out.integer(row.integer(6));
    out.key("cover");
    write_cover(out, row, 7, covers);
}

// Writes one complete object from a row of TRACK_COLUMNS. Nothing of the row is kept, so the
// caller can step the statement straight afterwards.
void write_track(JsonOut& out, const Statement& row, const MusicFolders& folders,
                 CoverAddresses& covers) {
    out.open('{');
    const std::int64_t id = row.integer(0);
    out.key("id");
    out.integer(id);
    out.key("title");
    out.string(row.text(1));
    out.key("artist");
    out.string(row.text(2));
    out.key("album");
    out.string(row.text(3));
    out.key("albumArtist");
    out.string(row.text(4));
    out.key("albumId");
    out.integer(row.integer(5));
    out.key("disc");
    out.integer(row.integer(6));
    out.key("track");
    out.integer(row.integer(7));
    out.key("year");
    out.integer(row.integer(8));
    out.key("genre");
    out.string(row.text(9));
    out.key("length");
    out.seconds(row.integer(10));
    out.key("url");
    out.string(track_audio_address(id));
    out.key("cover");
    write_cover(out, row, 15, covers);
    out.key("path");
    out.string(relative_path(row.text(18), folders));
    static constexpr const char* GAIN_KEYS[] = {"trackGain", "trackPeak", "albumGain", "albumPeak"};
    // The "replayGain" object is opened at the first usable value, so a track without one has no
    // such key at all. With only a track gain of -7.5 the output is
    // "replayGain":{"trackGain":-7.5}.
    bool any_gain = false;
    for (int i = 0; i < 4; ++i) {
        const int column = 11 + i;
        // NULL has to be skipped explicitly, because it would read as 0.0, which is a meaningful
        // gain.
        if (row.null(column) || !std::isfinite(row.real(column))) continue;
        if (!any_gain) {
            out.key("replayGain");
            out.open('{');
            any_gain = true;
        }
        out.key(GAIN_KEYS[i]);
        out.number(row.real(column));
    }
    if (any_gain) out.close('}');
    out.close('}');
}

// Every row of the statement as a track, in an array; false on an error.
bool write_track_rows(JsonOut& out, const Statement& rows, const MusicFolders& folders,
                      CoverAddresses& covers) {
    out.open('[');
    int step;
    while ((step = rows.step()) == SQLITE_ROW)
        write_track(out, rows, folders, covers);
    out.close(']');
    // The array is closed even after an error, so the text alone does not show that rows are
    // lacking; only the result does.
    return step == SQLITE_DONE;
}

// Needs a statement that selects ALBUM_COLUMNS. The result tells a finished listing from one cut
// short by an error.
bool write_album_rows(JsonOut& out, const Statement& rows, CoverAddresses& covers) {
    out.open('[');
    int step;
    while ((step = rows.step()) == SQLITE_ROW) {
        out.open('{');
        write_album_fields(out, rows, covers);
        out.close('}');
    }
    out.close(']');
    return step == SQLITE_DONE;
}

// The statement must select the name, the album count and the track count, in that order.
bool write_artist_rows(JsonOut& out, const Statement& rows) {
    out.open('[');
    int step;
    while ((step = rows.step()) == SQLITE_ROW) {
        out.open('{');
        out.key("name");
        out.string(rows.text(0));
        out.key("albums");
        out.integer(rows.integer(1));
        out.key("tracks");
        out.integer(rows.integer(2));
        out.close('}');
    }
    out.close(']');
    return step == SQLITE_DONE;
}

// The length of the UTF-8 sequence at the start of text, or 0 when it is not
// one: overlong forms, surrogates and code points past U+10FFFF are not.
std::size_t utf8_sequence(std::string_view text) {
    // The text must not be empty, as its first byte is read without a test.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length;
    // The range allowed for the second byte. Some lead bytes narrow it below; any later byte may
    // take the full 0x80 to 0xbf.
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    // The leads 0xc0 and 0xc1 are left out because they could only encode ASCII in two bytes, an
    // overlong form.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        // After 0xe0 a second byte under 0xa0 would be an overlong form of a code point below
        // U+0800; after 0xed one above 0x9f would be a surrogate, from U+D800 on.
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        // Likewise, 0xf0 with less than 0x90 would encode something below U+10000, and 0xf4 with
        // more than 0x8f something past U+10FFFF.
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused here, before the bytes it lacks are
    // read.
    if (text.size() < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
    }
    return length;
}

// Passing an earlier result as hash continues it: hashing "ab" and then "c" gives the same value
// as hashing "abc", with no mark between the parts. The multiplication wraps modulo 2^64, as
// unsigned arithmetic does.
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash = 14695981039346656037ull) {
    for (const char c : bytes) {
        // Without the cast a byte above 0x7f would be sign-extended where char is signed, and
        // would flip the high bits of the hash too.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// SQLITE_TRANSIENT makes SQLite copy the text during the call, so temporaries may be passed, as
// write_search does. Parameter numbers start at 1.
bool bind_text(const Statement& statement, int index, const std::string& text) {
    return sqlite3_bind_text(statement.get(), index, text.c_str(), static_cast<int>(text.size()),
                             SQLITE_TRANSIENT) == SQLITE_OK;
}

}  // namespace

// The text goes out unescaped and must be one complete JSON value, such as true, null or [].
void JsonOut::raw(std::string_view text) {
    comma();
    text_ += text;
    flush_if_full();
}

// Called ahead of each value and key. One flag is enough for any nesting: open() and key() set it,
// and writing a value or closing a bracket clears it. So after open('{'), key "id" takes no comma,
// its value takes none either, and the next key does.
void JsonOut::comma() {
    if (!first_) text_ += ',';
    first_ = false;
}

// The name is not escaped, so it must hold no quote, backslash or control character. Exactly one
// value has to follow.
void JsonOut::key(std::string_view name) {
    comma();
    text_ += '"';
    text_ += name;
    text_ += "\":";
    first_ = true;  // the value that follows takes no comma
}

void JsonOut::open(char bracket) {
    comma();
    text_ += bracket;
    first_ = true;
}

void JsonOut::close(char bracket) {
    text_ += bracket;
    // A container counts as a value of the one around it, so whatever follows needs a comma, even
    // when this one was empty and first_ was still set.
    first_ = false;
    flush_if_full();
}

// Whatever bytes come in, the result is a valid UTF-8 JSON string. The buffer is checked for
// flushing once the whole string is in it.
void JsonOut::string(std::string_view text) {
    comma();
    text_ += '"';
    static constexpr char HEX[] = "0123456789abcdef";
    for (std::size_t i = 0; i < text.size();) {
        // Most text needs no escape: its plain runs are copied whole.
        std::size_t plain = i;
        while (plain < text.size() && static_cast<unsigned char>(text[plain]) >= 0x20 &&
               static_cast<unsigned char>(text[plain]) < 0x80 && text[plain] != '"' &&
               text[plain] != '\\')
            ++plain;
        // Going back to the loop's head tests for the end of the text before another byte is
        // looked at.
        if (plain > i) {
            text_.append(text.data() + i, plain - i);
            i = plain;
            continue;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = utf8_sequence(text.substr(i));
            if (length == 0) {
                text_ += "\xef\xbf\xbd";  // U+FFFD for the one byte
                // Only one byte is skipped, so the valid text after it survives: 0xc3 followed by
                // "(" becomes U+FFFD and then "(".
                ++i;
                continue;
            }
            // U+2028 and U+2029 are valid JSON but end a line in older scripts.
            const std::string_view sequence = text.substr(i, length);
            // The two differ only in their third byte, which picks the escape.
            if (sequence == "\xe2\x80\xa8" || sequence == "\xe2\x80\xa9") {
                text_ += sequence[2] == '\xa8' ? "\\u2028" : "\\u2029";
            } else {
                text_ += sequence;
            }
            i += length;
            continue;
        }
        switch (c) {
            case '"':
                text_ += "\\\"";
                break;
            case '\\':
                text_ += "\\\\";
                break;
            case '\n':
                text_ += "\\n";
                break;
            case '\r':
                text_ += "\\r";
                break;
            case '\t':
                text_ += "\\t";
                break;
            case '\b':
                text_ += "\\b";
                break;
            case '\f':
                text_ += "\\f";
                break;
            default:
                if (c < 0x20) {
                    text_ += "\\u00";
                    text_ += HEX[c >> 4];
                    text_ += HEX[c & 15];
                } else {
                    text_ += static_cast<char>(c);
                }
        }
        ++i;
    }
    text_ += '"';
    flush_if_full();
}

// No flush is tried here: a number adds at most 21 bytes with its comma, and the next string or
// closing bracket makes the check.
void JsonOut::integer(std::int64_t value) {
    comma();
    text_ += std::to_string(value);
}

void JsonOut::number(double value) {
    comma();
    // JSON has no way to write infinity or NaN.
    if (!std::isfinite(value)) {
        text_ += "null";
        return;
    }
    char text[32];
    // Six significant digits are kept, so -7.123456 is written as -7.12346.
    std::snprintf(text, sizeof text, "%.6g", value);
    text_ += text;
}

// Works in integers, so no rounding creeps in: 215040 ms gives "215", then ".040", which is
// trimmed to 215.04. A negative length is written as 0.
void JsonOut::seconds(std::int64_t milliseconds) {
    comma();
    if (milliseconds < 0) milliseconds = 0;
    text_ += std::to_string(milliseconds / 1000);
    int fraction = static_cast<int>(milliseconds % 1000);
    // Whole seconds must leave here: ".000" would be trimmed down to a lone point, which is not
    // valid JSON. Past this line a non-zero digit is sure to stop the trimming.
    if (fraction == 0) return;
    char digits[8];
    std::snprintf(digits, sizeof digits, ".%03d", fraction);
    std::string_view shown = digits;
    while (shown.back() == '0')
        shown.remove_suffix(1);
    text_ += shown;
}

// With a negative file_ the text simply stays in the buffer. The result of finish() can be
// dropped, because failed_ keeps a failure for the caller's last finish().
void JsonOut::flush_if_full() {
    if (file_ >= 0 && text_.size() >= FLUSH_AT) finish();
}

// Empties the buffer into the file. Once a write has failed, each later call returns false without
// writing, so output never resumes after a gap. Without a file there is nothing to do and the text
// stays in text_.
bool JsonOut::finish() {
    if (file_ < 0 || failed_) return !failed_;
    std::size_t done = 0;
    while (done < text_.size()) {
        const ssize_t n = write(file_, text_.data() + done, text_.size() - done);
        // A signal that interrupts the call before any byte was written is no failure; the same
        // bytes are tried again.
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 counts as a failure too, since retrying it could loop forever.
        if (n <= 0) {
            failed_ = true;
            return false;
        }
        // write() may take only part of the buffer, and the next round carries on from there.
        done += static_cast<std::size_t>(n);
    }
    written_ += done;
    text_.clear();
    return true;
}

std::string track_audio_address(std::int64_t track_id) {
    return "/api/tracks/" + std::to_string(track_id) + "/audio";
}

// Builds an address from the id and a 16-digit hexadecimal hash of the kind, the file and, for a
// folder image, its size and modification time. A folder image replaced under the same path thus
// gets another address while its id stays.
std::string cover_address(std::int64_t cover_id, std::string_view kind, std::string_view file) {
    // The inner hash, over the kind, is the starting value for the one over the file.
    std::uint64_t hash = fnv1a(file, fnv1a(kind));
    if (kind == "folder") {
        // The same path may hold another picture later; its size and time say so.
        struct stat info {};
        // When the image cannot be examined, the address is still made, from the kind and the file
        // name alone.
        if (stat(std::string(file).c_str(), &info) == 0) {
            const std::string stamp = std::to_string(info.st_size) + ":" +
                                      std::to_string(info.st_mtim.tv_sec) + "." +
                                      std::to_string(info.st_mtim.tv_nsec);
            hash = fnv1a(stamp, hash);
        }
    }
    // Sixteen digits, padded with zeros, and the terminating null.
    char tag[17];
    std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(hash));
    return "/api/covers/" + std::to_string(cover_id) + "/" + tag;
}

// The first folder that contains the path wins, so with nested folders their order decides what is
// cut off. The result is a view into path and lives no longer than its characters; a path in none
// of the folders comes back whole.
std::string_view relative_path(std::string_view path, const MusicFolders& folders) {
    for (const std::string& folder : folders) {
        std::string_view base = folder;
        // Trailing slashes are dropped, so "/music/" and "/music" give the same result.
        while (base.size() > 1 && base.back() == '/')
            base.remove_suffix(1);
        // The slash test keeps "/music" from claiming "/music2/a.mp3". The size test demands at
        // least one character after the slash and keeps the index within the path.
        if (path.size() > base.size() + 1 && path.starts_with(base) && path[base.size()] == '/')
            return path.substr(base.size() + 1);
    }
    return path;
}

// False can come after part of the listing has already been written to the file, so it does not
// mean that nothing was sent.
bool write_albums(sqlite3* db, JsonOut& out) {
    const Statement rows(db, "SELECT " ALBUM_COLUMNS " ORDER BY " ALBUM_ORDER);
    if (!rows.ok()) return false;
    CoverAddresses covers;
    return write_album_rows(out, rows, covers) && out.finish();
}

bool write_album(sqlite3* db, const MusicFolders& folders, std::int64_t album_id, JsonOut& out,
                 bool& found) {
    // Lets the caller tell the failures apart: while found is false nothing has been written to
    // out, and the album is unknown or the database failed; once it is true, a false result means
    // the listing broke off midway.
    found = false;
    const Statement album(db, "SELECT " ALBUM_COLUMNS " WHERE albums.id = ?1");
    const Statement tracks(
        db, "SELECT " TRACK_COLUMNS
            " WHERE tracks.album_id = ?1 AND tracks.readable = 1 ORDER BY " TRACK_ORDER);
    if (!album.ok() || !tracks.ok()) return false;
    sqlite3_bind_int64(album.get(), 1, album_id);
    sqlite3_bind_int64(tracks.get(), 1, album_id);
    const int step = album.step();
    if (step != SQLITE_ROW) return false;
    found = true;
    CoverAddresses covers;
    out.open('{');
    // The album's count is left out because "tracks" is the key of the array that follows. An
    // album with no readable track gets an empty array.
    write_album_fields(out, album, covers, false);
    out.key("tracks");
    // The object is closed and flushed only if every track row was read; the value of the comma
    // expression is that of finish().
    return write_track_rows(out, tracks, folders, covers) && (out.close('}'), out.finish());
}

bool write_artists(sqlite3* db, JsonOut& out) {
    const Statement rows(db,
                         "SELECT name, album_count, track_count FROM artists ORDER BY name "
                         "COLLATE NOCASE, name");
    if (!rows.ok()) return false;
    return write_artist_rows(out, rows) && out.finish();
}

bool write_tracks(sqlite3* db, const MusicFolders& folders, JsonOut& out) {
    // Album by album, each album's tracks through the index on album_id:
    // sorting all tracks joined to their albums at once takes three times as long.
    const Statement albums(db, "SELECT albums.id FROM albums ORDER BY " ALBUM_ORDER);
    const Statement rows(
        db, "SELECT " TRACK_COLUMNS
            " WHERE tracks.album_id = ?1 AND tracks.readable = 1 ORDER BY " TRACK_ORDER);
    if (!albums.ok() || !rows.ok()) return false;
    // Shared by all albums, so a cover used by many tracks is looked up once in the whole listing.
    CoverAddresses covers;
    out.open('[');
    int album_step;
    while ((album_step = albums.step()) == SQLITE_ROW) {
        // A statement that has been stepped must be reset before SQLite accepts a new binding;
        // otherwise the previous album's id would stay bound.
        sqlite3_reset(rows.get());
        sqlite3_bind_int64(rows.get(), 1, albums.integer(0));
        int step;
        while ((step = rows.step()) == SQLITE_ROW)
            write_track(out, rows, folders, covers);
        if (step != SQLITE_DONE) return false;
    }
    // All albums share this one array; its elements are tracks, with no grouping by album.
    out.close(']');
    return album_step == SQLITE_DONE && out.finish();
}

// Turns typed words into an FTS5 query in which each word is a quoted phrase, so operators such as
// OR or * are plain text. Phrases side by side must all match. Typing "miles da" gives "miles"
// "da"*, which also finds "davis"; with a space at the end the star is left off. The result is
// empty when no word can be searched.
std::string search_query(std::string_view words) {
    std::vector<std::string> phrases;
    std::size_t at = 0;
    while (at < words.size()) {
        while (at < words.size() && static_cast<unsigned char>(words[at]) <= ' ')
            ++at;
        std::size_t end = at;
        while (end < words.size() && static_cast<unsigned char>(words[end]) > ' ')
            ++end;
        // Empty when only blanks were left; the token test below then drops it.
        const std::string_view word = words.substr(at, end - at);
        at = end;
        // A word of punctuation alone would be an empty phrase, which FTS5 refuses.
        bool has_token = false;
        for (const char c : word) {
            // Bytes from 0x80 on count as part of a word, so text in other scripts is searched.
            // Setting bit 0x20 folds A to Z onto a to z for the one comparison.
            const auto u = static_cast<unsigned char>(c);
            has_token = has_token || u >= 0x80 || (u >= '0' && u <= '9') ||
                        ((u | 0x20) >= 'a' && (u | 0x20) <= 'z');
        }
        if (!has_token) continue;
        std::string phrase = "\"";
        for (const char c : word) {
            phrase += c;
            // Within an FTS5 phrase a quote is written twice.
            if (c == '"') phrase += '"';
        }
        phrases.push_back(phrase + "\"");
    }
    if (phrases.empty()) return "";
    const bool still_typing = !words.empty() && static_cast<unsigned char>(words.back()) > ' ';
    // The star stands outside the closing quote, where FTS5 reads it as a prefix search on the
    // phrase's last token.
    if (still_typing) phrases.back() += '*';
    std::string query;
    for (const std::string& phrase : phrases)
        query += (query.empty() ? "" : " ") + phrase;
    return query;
}

bool write_search(sqlite3* db, const MusicFolders& folders, std::string_view words, JsonOut& out) {
    const std::string query = search_query(words);
    out.open('{');
    CoverAddresses covers;
    // The reply keeps its three arrays even when there is nothing to search for.
    if (query.empty()) {
        out.key("albums");
        out.raw("[]");
        out.key("artists");
        out.raw("[]");
        out.key("tracks");
        out.raw("[]");
        out.close('}');
        return out.finish();
    }
    // Ranking every match (ORDER BY rank) costs as much as there are matches:
    // 90 ms for one letter among 100,000 tracks. So each part looks at the
    // first matches only: tracks whose title matches come first, then the
    // others, up to the cap, each in album order; albums and album artists
    // among the first SEARCH_CANDIDATES matches of their columns.
    std::vector<std::int64_t> title_ids, other_ids;
    {
        const Statement ids(db,
                            "SELECT rowid FROM track_search WHERE track_search MATCH ?1 LIMIT ?2");
        if (!ids.ok()) return false;
        // One statement runs twice, first on the title column and then on all columns. The second
        // run finds title matches again, and those are skipped: with 30 ids from titles, at most
        // 20 others are added.
        for (const bool titles : {true, false}) {
            sqlite3_reset(ids.get());
            // The parentheses apply the column filter to the whole query; without them it would
            // cover the first phrase only.
            if (!bind_text(ids, 1, titles ? "{title} : (" + query + ")" : query)) return false;
            sqlite3_bind_int(ids.get(), 2, SEARCH_TRACKS);
            int step;
            while ((step = ids.step()) == SQLITE_ROW) {
                const std::int64_t id = ids.integer(0);
                const bool known =
                    std::find(title_ids.begin(), title_ids.end(), id) != title_ids.end();
                if (titles) {
                    title_ids.push_back(id);
                } else if (!known && title_ids.size() + other_ids.size() < SEARCH_TRACKS) {
                    other_ids.push_back(id);
                }
            }
            if (step != SQLITE_DONE) return false;
        }
    }
    const auto id_list = [](const std::vector<std::int64_t>& ids) {
        std::string list;
        for (const std::int64_t id : ids) {
            if (!list.empty()) list += ',';
            list += std::to_string(id);
        }
        return list;
    };
    // With title matches 7 and 3 and another match 9, this asks for ids IN (7,3,9) ordered by id
    // IN (7,3) DESC, which puts the title matches first. The comma between the lists appears only
    // when both hold something, and SQLite takes an empty list as matching nothing. Unreadable
    // tracks are dropped after the cap, so fewer than 50 may be shown.
    const std::string tracks_sql =
        "SELECT " TRACK_COLUMNS " WHERE tracks.readable = 1 AND tracks.id IN (" +
        id_list(title_ids) + (title_ids.empty() || other_ids.empty() ? "" : ",") +
        id_list(other_ids) + ") ORDER BY tracks.id IN (" + id_list(title_ids) +
        ") DESC, " ALBUM_ORDER ", " TRACK_ORDER;
    // The inner LIMIT cuts the matching tracks before their albums are sorted, the outer one cuts
    // the sorted albums.
    const Statement albums(db, "SELECT " ALBUM_COLUMNS
                               " WHERE albums.id IN (SELECT tracks.album_id FROM tracks WHERE "
                               "tracks.id IN (SELECT rowid FROM track_search WHERE track_search "
                               "MATCH ?1 LIMIT ?3)) ORDER BY " ALBUM_ORDER " LIMIT ?2");
    const Statement artists(
        db,
        "SELECT name, album_count, track_count FROM artists WHERE name IN "
        "(SELECT albums.artist FROM albums JOIN tracks ON tracks.album_id = "
        "albums.id WHERE tracks.id IN (SELECT rowid FROM track_search WHERE "
        "track_search MATCH ?1 LIMIT ?3)) ORDER BY name COLLATE NOCASE, name LIMIT ?2");
    const Statement tracks(db, tracks_sql.c_str());
    if (!albums.ok() || !artists.ok() || !tracks.ok()) return false;
    // With two columns in the filter, one word may match the album and another the artist.
    if (!bind_text(albums, 1, "{album artist} : (" + query + ")") ||
        !bind_text(artists, 1, "{artist} : (" + query + ")")) {
        return false;
    }
    sqlite3_bind_int(albums.get(), 2, SEARCH_ALBUMS);
    sqlite3_bind_int(artists.get(), 2, SEARCH_ARTISTS);
    sqlite3_bind_int(albums.get(), 3, SEARCH_CANDIDATES);
    sqlite3_bind_int(artists.get(), 3, SEARCH_CANDIDATES);
    out.key("albums");
    if (!write_album_rows(out, albums, covers)) return false;
    out.key("artists");
    if (!write_artist_rows(out, artists)) return false;
    out.key("tracks");
    if (!write_track_rows(out, tracks, folders, covers)) return false;
    out.close('}');
    return out.finish();
}

// Reports no failure of its own: the result of finish() is dropped here, though out still
// remembers it.
void write_status(const ListingProgress& progress, JsonOut& out) {
    out.open('{');
    out.key("scanning");
    out.raw(progress.scanning ? "true" : "false");
    out.key("filesSeen");
    out.integer(static_cast<std::int64_t>(progress.files_seen));
    out.key("filesRead");
    out.integer(static_cast<std::int64_t>(progress.files_read));
    out.key("filesToRead");
    out.integer(static_cast<std::int64_t>(progress.files_to_read));
    out.key("version");
    out.integer(static_cast<std::int64_t>(progress.version));
    out.close('}');
    out.finish();
}

// False for an unknown id, an unreadable track or a database error alike; path is then left as it
// was.
bool track_file(sqlite3* db, std::int64_t track_id, std::string& path) {
    const Statement row(db, "SELECT path FROM tracks WHERE id = ?1 AND readable = 1");
    if (!row.ok()) return false;
    sqlite3_bind_int64(row.get(), 1, track_id);
    if (row.step() != SQLITE_ROW) return false;
    // The assignment copies the text, which the statement frees on return.
    path = row.text(0);
    return true;
}

// As in track_file, the three strings are copied out of the row, and none of them is touched when
// the result is false.
bool cover_file(sqlite3* db, std::int64_t cover_id, std::string& kind, std::string& file,
                std::string& mime) {
    const Statement row(db, "SELECT kind, file, mime FROM covers WHERE id = ?1");
    if (!row.ok()) return false;
    sqlite3_bind_int64(row.get(), 1, cover_id);
    if (row.step() != SQLITE_ROW) return false;
    kind = row.text(0);
    file = row.text(1);
    mime = row.text(2);
    return true;
}
