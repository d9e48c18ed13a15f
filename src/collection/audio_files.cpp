// The audio file extensions and the folder cover names.
#include "collection/audio_files.h"

#include <array>
#include <cstddef>

namespace {

// Extensions stand without their dot, since names are cut just after the last one.
constexpr std::array<std::string_view, 9> kAudioExtensions = {"mp3",  "m4a",  "aac", "ogg", "oga",
                                                              "opus", "flac", "wav", "webm"};
// The order of this list and the next sets the rank, so moving an entry changes which cover wins.
constexpr std::array<std::string_view, 3> kCoverStems = {"cover", "folder", "front"};
constexpr std::array<std::string_view, 5> kCoverExtensions = {"jpg", "jpeg", "png", "webp", "gif"};

// Folds ASCII letters only, whatever the locale; other bytes, such as UTF-8 accents, must match
// exactly.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The index of the name's extension in the list, or -1.
template <std::size_t N>
int index_in(std::string_view part, const std::array<std::string_view, N>& list) {
    for (std::size_t i = 0; i < N; ++i)
        if (equal_ignoring_case(part, list[i])) return static_cast<int>(i);
    return -1;
}

}  // namespace

bool is_audio_file_name(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // A name like ".mp3" is all extension and is refused.
    if (dot == std::string_view::npos || dot == 0) return false;
    return index_in(name.substr(dot + 1), kAudioExtensions) >= 0;
}

int folder_cover_rank(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return -1;
    const int stem = index_in(name.substr(0, dot), kCoverStems);
    const int extension = index_in(name.substr(dot + 1), kCoverExtensions);
    if (stem < 0 || extension < 0) return -1;
    // The stem outweighs the extension: "cover.gif" is 0 * 5 + 4 = 4, ahead of "folder.jpg" at 1 *
    // 5 + 0 = 5.
    return stem * static_cast<int>(kCoverExtensions.size()) + extension;
}

std::string_view image_mime(std::string_view bytes) {
    // Taking substr from 0 clamps to the length, so short or empty input just compares unequal.
    if (bytes.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
    if (bytes.substr(0, 8) == "\x89PNG\r\n\x1A\n") return "image/png";
    // The size test comes first because substr(8, 4) throws on fewer than 8 bytes; bytes 4 to 7
    // hold the RIFF length and are skipped.
    if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP")
        return "image/webp";
    if (bytes.substr(0, 6) == "GIF87a" || bytes.substr(0, 6) == "GIF89a") return "image/gif";
    return {};
}

// Matches the exact strings image_mime returns, so its empty result gives an empty extension.
std::string_view image_extension(std::string_view mime) {
    if (mime == "image/jpeg") return "jpg";
    if (mime == "image/png") return "png";
    if (mime == "image/webp") return "webp";
    if (mime == "image/gif") return "gif";
    return {};
}
