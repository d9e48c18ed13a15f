// The tag worker's record format (see tag_record.h).
#include "collection/tag_record.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Turns a TagRecord into a flat run of keyed fields and back, and frames such byte strings for a
// pipe. On the way out, encode_tag_record caps the texts and appends fields, then frame_message
// puts a length in front. On the way in, take_message cuts whole bodies off a growing buffer, and
// decode_tag_record walks the fields and checks them again. No state is kept between calls; the
// caller owns the buffer. The numbers below are the keys on the wire, so inserting or reordering
// one changes the format for both ends.
enum Field : std::uint8_t {
    kReadable = 1,
    kTitle,
    kArtist,
    kAlbum,
    kAlbumArtist,
    kGenre,
    kDisc,
    kTrack,
    kYear,
    kLength,
    kTrackGain,
    kTrackPeak,
    kAlbumGain,
    kAlbumPeak,
    kCoverFile,
    kCoverMime,
};

// Lowest byte first, whatever the machine's own order: 300 goes out as 2C 01 00 00. Only the low
// 32 bits are kept.
void put_length(std::string& out, std::size_t length) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
}

// The caller must have made sure of at least four bytes; nothing is checked here.
std::size_t get_length(std::string_view bytes) {
    std::size_t length = 0;
    // The cast to unsigned char matters where char is signed: without it a byte of 0x80 or more
    // would be sign-extended and fill the higher bits.
    for (int i = 0; i < 4; ++i)
        length |=
            static_cast<std::size_t>(static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]))
            << (8 * i);
    return length;
}

void put_field(std::string& out, Field key, std::string_view value) {
    out.push_back(static_cast<char>(key));
    put_length(out, value.size());
    out.append(value);
}

// Zero is left out, as it is what the reader's fresh record already holds.
void put_number(std::string& out, Field key, std::int64_t value) {
    if (value != 0) put_field(out, key, std::to_string(value));
}

// An absent value writes no field, while a real 0.0 is written, so the reader can tell the two
// apart.
void put_real(std::string& out, Field key, const std::optional<double>& value) {
    if (!value) return;
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", *value);
    put_field(out, key, text);
}

// The whole text must be the number, and it must fit Integer. "12/3" fails, though value has by
// then become 12, so a caller must not use it after false.
template <typename Integer>
bool parse_integer(std::string_view text, Integer& value) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

bool parse_real(std::string_view text, std::optional<double>& value) {
    // strtod needs a terminating NUL, which a view into the message does not have.
    const std::string copy(text);
    char* end = nullptr;
    // strtod sets errno on a range error but never clears it, so an old error would otherwise
    // refuse a good number.
    errno = 0;
    const double parsed = std::strtod(copy.c_str(), &end);
    if (copy.empty() || *end != '\0' || errno != 0 || !std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}

}  // namespace

std::string cap_tag_text(std::string_view text) {
    if (text.size() <= kMaxTagText) return std::string(text);
    // text[end] is the first byte dropped. With a three-byte character at 1022 to 1024, it is a
    // continuation byte, so end backs up to 1022 and the whole character goes.
    std::size_t end = kMaxTagText;
    // Back up over continuation bytes (10xxxxxx) so no character is cut in two.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return std::string(text.substr(0, end));
}

std::string valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Stays 0 for bytes that can't start a character: 80 to C1 and F5 to FF.
        std::size_t length = 0;
        unsigned lowest_second = 0x80, highest_second = 0xBF;
        if (byte < 0x80)
            length = 1;
        else if (byte >= 0xC2 && byte <= 0xDF)
            length = 2;
        else if (byte >= 0xE0 && byte <= 0xEF) {
            length = 3;
            if (byte == 0xE0) lowest_second = 0xA0;   // no overlong forms
            if (byte == 0xED) highest_second = 0x9F;  // no surrogates
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            length = 4;
            // A smaller second byte would be an overlong form of something below U+10000.
            if (byte == 0xF0) lowest_second = 0x90;
            if (byte == 0xF4) highest_second = 0x8F;  // nothing past U+10FFFF
        }
        bool well_formed = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; well_formed && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            const unsigned low = k == 1 ? lowest_second : 0x80,
                           high = k == 1 ? highest_second : 0xBF;
            well_formed = next >= low && next <= high;
        }
        if (well_formed) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            // Only one byte is passed over, so the next is tried as a start of its own: C3 41
            // gives U+FFFD and then "A".
            ++i;
        }
    }
    return out;
}

std::string frame_message(std::string_view body) {
    std::string out;
    out.reserve(body.size() + 4);
    put_length(out, body.size());
    out.append(body);
    return out;
}

int take_message(std::string& buffer, std::string& body) {
    if (buffer.size() < 4) return 0;
    const std::size_t length = get_length(buffer);
    // Tested before waiting for the body, so an oversized length is refused at once and the buffer
    // does not grow towards it.
    if (length > kMaxTagMessage) return -1;
    if (buffer.size() < 4 + length) return 0;
    body.assign(buffer, 4, length);
    // Bytes of later messages stay at the front, so the caller can call again until it gets 0.
    buffer.erase(0, 4 + length);
    return 1;
}

std::string encode_tag_record(const TagRecord& record) {
    std::string out;
    // Written for every record, since the decoder refuses one without it.
    put_field(out, kReadable, record.readable ? "1" : "0");
    put_field(out, kTitle, cap_tag_text(record.title));
    put_field(out, kArtist, cap_tag_text(record.artist));
    put_field(out, kAlbum, cap_tag_text(record.album));
    put_field(out, kAlbumArtist, cap_tag_text(record.album_artist));
    put_field(out, kGenre, cap_tag_text(record.genre));
    put_number(out, kDisc, record.disc);
    put_number(out, kTrack, record.track);
    put_number(out, kYear, record.year);
    put_number(out, kLength, record.length_ms);
    put_real(out, kTrackGain, record.track_gain);
    put_real(out, kTrackPeak, record.track_peak);
    put_real(out, kAlbumGain, record.album_gain);
    put_real(out, kAlbumPeak, record.album_peak);
    if (!record.cover_file.empty()) {
        put_field(out, kCoverFile, record.cover_file);
        put_field(out, kCoverMime, record.cover_mime);
    }
    return out;
}

bool decode_tag_record(std::string_view bytes, TagRecord& record) {
    // Fields the writer left out must read as zero or absent, not as what an earlier record held.
    // After false, the record may be partly filled.
    record = TagRecord{};
    bool has_readable = false;
    while (!bytes.empty()) {
        if (bytes.size() < 5) return false;
        const auto key = static_cast<std::uint8_t>(bytes[0]);
        const std::size_t length = get_length(bytes.substr(1));
        // Subtracting from the size, known to be at least 5, can't wrap as adding to an untrusted
        // length might.
        if (bytes.size() - 5 < length) return false;
        const std::string_view value = bytes.substr(5, length);
        bytes.remove_prefix(5 + length);
        bool ok = true;
        switch (key) {
            case kReadable:
                record.readable = value == "1";
                has_readable = true;
                break;
            case kTitle:
                // Capped after the repair, because each bad byte grows to three.
                record.title = cap_tag_text(valid_utf8(value));
                break;
            case kArtist:
                record.artist = cap_tag_text(valid_utf8(value));
                break;
            case kAlbum:
                record.album = cap_tag_text(valid_utf8(value));
                break;
            case kAlbumArtist:
                record.album_artist = cap_tag_text(valid_utf8(value));
                break;
            case kGenre:
                record.genre = cap_tag_text(valid_utf8(value));
                break;
            case kDisc:
                ok = parse_integer(value, record.disc);
                break;
            case kTrack:
                ok = parse_integer(value, record.track);
                break;
            case kYear:
                ok = parse_integer(value, record.year);
                break;
            case kLength:
                ok = parse_integer(value, record.length_ms);
                break;
            case kTrackGain:
                ok = parse_real(value, record.track_gain);
                break;
            case kTrackPeak:
                ok = parse_real(value, record.track_peak);
                break;
            case kAlbumGain:
                ok = parse_real(value, record.album_gain);
                break;
            case kAlbumPeak:
                ok = parse_real(value, record.album_peak);
                break;
            case kCoverFile:
                record.cover_file = cap_tag_text(value);
                break;
            case kCoverMime:
                record.cover_mime = cap_tag_text(value);
                break;
            default:
                break;  // a field of a newer worker: skipped
        }
        if (!ok) return false;
    }
    // A cover name is a hash and an extension, never a path.
    if (record.cover_file.find('/') != std::string::npos || record.cover_file.starts_with("."))
        record.cover_file.clear();
    return has_readable;
}
