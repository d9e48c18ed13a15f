// Routes: the page for every path, except the skin photos and the tracks,
// which come from the search folders or are redirected to the mirror.
#include "routes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "assets.h"
#include "folder_check.h"
#include "host_check.h"
#include "names.h"

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool starts_with(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Opens a candidate only when it is a regular file: a directory or a special
// file of that name does not count and the search goes on. O_NONBLOCK keeps a
// FIFO from holding up the server while it is opened. path is relative to the
// open folder given (AT_FDCWD: the working directory).
std::FILE* open_regular_file(int folder, const char* path) {
    const int fd = openat(folder, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "rb");
    if (file == nullptr) close(fd);
    return file;
}

// name + suffix in one search folder, as the candidate path folder/name+suffix.
std::FILE* open_in_folder(const char* folder, const char* name, const char* suffix) {
    char path[1024] = {};
    if (std::snprintf(path, sizeof path, "%s/%s%s", folder, name, suffix) < 0) return nullptr;
    return open_regular_file(AT_FDCWD, path);
}

// The same in a relative folder that counts only when no other user could
// have planted it, looked up inside the folder as it was checked.
std::FILE* open_in_trusted_folder(const char* folder, const char* name, const char* suffix) {
    const int trusted = open_trusted_folder(folder);
    if (trusted < 0) return nullptr;
    char file_name[1024] = {};
    std::FILE* file = nullptr;
    if (std::snprintf(file_name, sizeof file_name, "%s%s", name, suffix) >= 0) {
        file = open_regular_file(trusted, file_name);
    }
    close(trusted);
    return file;
}

// Tries the folder named by the variable (when the environment holds it at
// all, even empty), then the fixed folders, and serves the first candidate that
// opens. Returns false when none does. The variable's folder is the user's own
// choice and the system-wide one is root's, so only the fixed relative folders
// are checked for another user's hand.
bool serve_from_folders(Response& out, const char* variable, const char* const* folders,
                        const char* name, const char* suffix, const char* content_type) {
    std::FILE* file = nullptr;
    if (const char* chosen = std::getenv(variable)) file = open_in_folder(chosen, name, suffix);
    for (; file == nullptr && *folders != nullptr; ++folders) {
        file = (*folders)[0] == '/' ? open_in_folder(*folders, name, suffix)
                                    : open_in_trusted_folder(*folders, name, suffix);
    }
    if (file == nullptr) return false;
    serve_file(out, file, content_type);
    return true;
}

// The last folder is the system-wide one of the prefix the program was built for.
const char* const SKIN_FOLDERS[] = {"skins", "../skins", SYSTEM_MEDIA_DIR "/skins", nullptr};
const char* const TRACK_FOLDERS[] = {"library", "../library", SYSTEM_MEDIA_DIR "/library", nullptr};

bool is_track_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// A long track's buffer is filled once and dropped after sending: backing it
// with huge pages where the system allows spares the kernel one page fault per
// 4 KiB (about 12,800 for a 50 MB track), a fifth of the time such a response
// took.
void prefer_huge_pages(char* buffer, std::size_t count) {
    constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
    if (count < 2 * HUGE_PAGE) return;
    const auto first = reinterpret_cast<std::uintptr_t>(buffer);
    const std::uintptr_t start = (first + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t end = (first + count) & ~(HUGE_PAGE - 1);
    madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace

void request_target(const char* request, char (&path)[512]) {
    std::memset(path, 0, sizeof path);
    const char* p = request;
    while (is_space(*p))
        ++p;
    if (*p == '\0') return;
    while (*p != '\0' && !is_space(*p))
        ++p;  // the method, whatever it is
    while (is_space(*p))
        ++p;
    std::size_t length = 0;
    while (p[length] != '\0' && !is_space(p[length]) && length < sizeof path - 1)
        ++length;
    std::memcpy(path, p, length);
}

void serve_file(Response& out, std::FILE* file, const char* content_type) {
    if (fseeko(file, 0, SEEK_END) == 0) {
        const off_t size = ftello(file);
        // 64-bit sizes; one that the address space cannot hold gets no response.
        if (std::in_range<std::size_t>(size) && fseeko(file, 0, SEEK_SET) == 0) {
            const auto count = static_cast<std::size_t>(size);
            std::unique_ptr<char[]> buffer(new (std::nothrow) char[count > 0 ? count : 1]);
            if (buffer) prefer_huge_pages(buffer.get(), count);
            if (buffer && std::fread(buffer.get(), 1, count, file) == count) {
                out.file_buffer = std::move(buffer);
                reply(out, content_type, out.file_buffer.get(), count);
            }
        }
    }
    std::fclose(file);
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
        reply(out, "image/jpeg", SKIN_JPG, SKIN_JPG_SIZE);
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
    // Before anything else, on every path: no answer for a page of another site.
    if (!request_host_allowed({request, size}, size >= REQUEST_LIMIT)) {
        reply_forbidden(out);
        return;
    }
    char path[512];
    request_target(request, path);
    if (starts_with(path, "/skins/")) {
        skin_route(path + 7, out);
    } else if (starts_with(path, "/library/")) {
        track_route(path + 9, out);
    } else {
        reply(out, "text/html; charset=utf-8", PLAYER_HTML, PLAYER_HTML_SIZE);
    }
}
