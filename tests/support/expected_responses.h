// The exact bytes of each kind of response, written out apart from the
// program's own formatting so that a changed byte shows up. Header-only and
// free of GoogleTest; FALLBACK_HOST names the mirror the program was built for.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "http/assets.h"

#ifndef FALLBACK_HOST
#error "FALLBACK_HOST must name the mirror host the program was built for"
#endif

namespace expected {

inline std::string ok_head(const std::string& content_type, std::size_t size) {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + content_type +
           "\r\nContent-Length: " + std::to_string(size) +
           "\r\nCache-Control: public, max-age=86400\r\nConnection: close\r\n\r\n";
}

inline std::string ok(const std::string& content_type, const std::string& body) {
    return ok_head(content_type, body.size()) + body;
}

inline std::string photo(const std::string& bytes) {
    return ok("image/jpeg", bytes);
}
inline std::string track(const std::string& bytes) {
    return ok("audio/mpeg", bytes);
}

// The page and the default photo as compiled into the program.
inline const std::string PAGE =
    ok("text/html; charset=utf-8", std::string(PLAYER_HTML, PLAYER_HTML_SIZE));
inline const std::string EMBEDDED_PHOTO = photo(std::string(SKIN_JPG, SKIN_JPG_SIZE));

inline const std::string NOT_FOUND =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline const std::string FORBIDDEN =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// path is "/skins/NAME.jpg" or "/library/NAME".
inline std::string redirect(const std::string& path) {
    return "HTTP/1.1 302 Found\r\nLocation: https://" FALLBACK_HOST + path +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// A photo or track that none of a test's folders holds: the system-wide
// folder of an installed copy, the last candidate, may still have it;
// otherwise it is redirected. path is "/skins/NAME.jpg" or "/library/NAME".
inline std::string not_in_folders(const std::string& path) {
    const std::string installed = SYSTEM_MEDIA_DIR + path;
    std::ifstream in(installed, std::ios::binary);
    if (!in || !std::filesystem::is_regular_file(installed)) return redirect(path);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    return ok(path.starts_with("/skins/") ? "image/jpeg" : "audio/mpeg", bytes);
}

}  // namespace expected
