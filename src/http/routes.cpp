// Routes: the page for every path, except the skin photos and the tracks,
// which come from the search folders or are redirected to the mirror.
#include "http/routes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "http/api_routes.h"
#include "http/assets.h"
#include "http/host_check.h"
#include "names/names.h"
#include "platform/folder_check.h"

namespace {

bool starts_with(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Opens a candidate only when it is a regular file: a directory or a special
// file of that name does not count and the search goes on. O_NONBLOCK keeps a
// FIFO from holding up the server while it is opened. path is relative to the
// open folder given (AT_FDCWD: the working directory).
OwnedFile open_regular_file(int folder, const char* path) {
    OwnedFile file(openat(folder, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (file.fd() < 0 || fstat(file.fd(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    return file;
}

// name + suffix in one search folder, as the candidate path folder/name+suffix.
OwnedFile open_in_folder(const char* folder, const char* name, const char* suffix) {
    char path[1024] = {};
    if (std::snprintf(path, sizeof path, "%s/%s%s", folder, name, suffix) < 0) return {};
    return open_regular_file(AT_FDCWD, path);
}

// The same in a relative folder that counts only when no other user could
// have planted it, looked up inside the folder as it was checked.
OwnedFile open_in_trusted_folder(const char* folder, const char* name, const char* suffix) {
    const OwnedFile trusted(open_trusted_folder(folder));
    if (trusted.fd() < 0) return {};
    char file_name[1024] = {};
    if (std::snprintf(file_name, sizeof file_name, "%s%s", name, suffix) < 0) return {};
    return open_regular_file(trusted.fd(), file_name);
}

// Tries the folder named by the variable (when the environment holds it at
// all, even empty), then the fixed folders, and serves the first candidate that
// opens. Returns false when none does. The variable's folder is the user's own
// choice and the system-wide one is root's, so only the fixed relative folders
// are checked for another user's hand.
bool serve_from_folders(Response& out, const char* variable, const char* const* folders,
                        const char* name, const char* suffix, const char* content_type) {
    OwnedFile file;
    if (const char* chosen = std::getenv(variable)) file = open_in_folder(chosen, name, suffix);
    for (; file.fd() < 0 && *folders != nullptr; ++folders) {
        file = (*folders)[0] == '/' ? open_in_folder(*folders, name, suffix)
                                    : open_in_trusted_folder(*folders, name, suffix);
    }
    if (file.fd() < 0) return false;
    serve_file(out, std::move(file), content_type);
    return true;
}

// The last folder is the system-wide one of the prefix the program was built for.
const char* const SKIN_FOLDERS[] = {"skins", "../skins", SYSTEM_MEDIA_DIR "/skins", nullptr};
const char* const TRACK_FOLDERS[] = {"library", "../library", SYSTEM_MEDIA_DIR "/library", nullptr};

// The sealed copies of the embedded photo and page, once made.
int photo_copy = -1;
int page_copy = -1;

bool is_track_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

void seal_embedded_bodies() {
    photo_copy = make_sealed_copy("photo", SKIN_JPG, SKIN_JPG_SIZE);
    page_copy = make_sealed_copy("page", PLAYER_HTML, PLAYER_HTML_SIZE);
}

void request_target(const char* request, char (&path)[512]) {
    std::memset(path, 0, sizeof path);
    const char* p = request;
    while (is_request_space(*p))
        ++p;
    if (*p == '\0') return;
    while (*p != '\0' && !is_request_space(*p))
        ++p;  // the method, whatever it is
    while (is_request_space(*p))
        ++p;
    std::size_t length = 0;
    while (p[length] != '\0' && !is_request_space(p[length]) && length < sizeof path - 1)
        ++length;
    std::memcpy(path, p, length);
}

bool request_complete(const char* received, std::size_t size) {
    if (size >= REQUEST_LIMIT) return true;
    const std::string_view text(received, size);
    std::size_t start = 0;
    while (start < text.size() && is_request_space(text[start]))
        ++start;  // blank lines before the request line are no part of it
    const std::size_t line_end = text.find('\n', start);
    if (line_end == std::string_view::npos) return false;
    int words = 0;
    for (std::size_t i = start; i < line_end; ++i) {
        if (!is_request_space(text[i]) && (i == start || is_request_space(text[i - 1]))) ++words;
    }
    if (words < 3) return true;
    return text.find("\n\r\n", line_end) != std::string_view::npos ||
           text.find("\n\n", line_end) != std::string_view::npos;
}

void serve_file(Response& out, OwnedFile file, const char* content_type) {
    struct stat info {};
    if (fstat(file.fd(), &info) != 0 || !std::in_range<std::size_t>(info.st_size)) return;
    // The loop sends the file as the socket takes it, long after this head is
    // formatted; only a file that cannot be read at all is answered with
    // nothing, so its first byte is read now.
    char first = 0;
    if (info.st_size > 0 && pread(file.fd(), &first, 1, 0) != 1) return;
    reply_file(out, content_type, std::move(file), static_cast<std::size_t>(info.st_size));
    out.file_version = version_of(info);  // the version the head's length belongs to
}

void skin_route(const char* rest, Response& out) {
    char name[128] = {};
    std::snprintf(name, sizeof name, "%s", rest);
    if (char* suffix = std::strstr(name, ".jpg")) *suffix = '\0';
    if (!in_list(SKIN_LIST, name)) {
        reply_not_found(out);
        return;
    }
    // The embedded photo wins over any file of the same name.
    if (std::strcmp(name, DEFAULT_SKIN) == 0) {
        reply_embedded(out, "image/jpeg", {SKIN_JPG, SKIN_JPG_SIZE, photo_copy});
        return;
    }
    if (serve_from_folders(out, "MP3_SKINS_DIR", SKIN_FOLDERS, name, ".jpg", "image/jpeg")) return;
    reply_redirect(out, "skins", name, ".jpg");
}

void track_route(const char* rest, Response& out) {
    char name[256] = {};
    std::snprintf(name, sizeof name, "%s", rest);
    if (char* query = std::strchr(name, '?')) *query = '\0';
    const std::size_t length = std::strlen(name);
    bool valid = length >= 5 && std::strcmp(name + length - 4, ".mp3") == 0;
    for (std::size_t i = 0; valid && i < length; ++i)
        valid = is_track_name_char(name[i]);
    if (!valid) {
        reply_not_found(out);
        return;
    }
    if (serve_from_folders(out, "MP3_LIBRARY_DIR", TRACK_FOLDERS, name, "", "audio/mpeg")) return;
    reply_redirect(out, "library", name, "");
}

void handle_request(const char* request, std::size_t size, Response& out) {
    RequestContext no_api;
    handle_request(request, size, no_api, out);
}

void handle_request(const char* request, std::size_t size, RequestContext& context, Response& out) {
    // Before anything else, on every path: no answer for a page of another site.
    if (!request_host_allowed({request, size}, size >= REQUEST_LIMIT)) {
        reply_forbidden(out);
        return;
    }
    char path[512];
    request_target(request, path);
    if (is_api_target(path)) {
        api_route({request, size}, path, context, out);
    } else if (starts_with(path, "/skins/")) {
        skin_route(path + 7, out);
    } else if (starts_with(path, "/library/")) {
        track_route(path + 9, out);
    } else {
        reply_embedded(out, "text/html; charset=utf-8", {PLAYER_HTML, PLAYER_HTML_SIZE, page_copy});
    }
}
