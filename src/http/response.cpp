// Responses: every head the server sends, byte for byte. Each line ends in
// "\r\n" and an empty line ends the head; only the 200 carries Cache-Control,
// and no response has any other header line.
#include "http/response.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#ifndef FALLBACK_HOST
#error "FALLBACK_HOST must name the mirror host at build time"
#endif

namespace {

// The two answers without a body that name no file: same form, own status.
constexpr char NOT_FOUND[] =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr char FORBIDDEN[] =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

template <std::size_t N>
void set_fixed_head(Response& out, const char (&text)[N]) {
    static_assert(N - 1 < Response::HEAD_CAPACITY);
    std::memcpy(out.head, text, N - 1);
    out.head_size = N - 1;
}

// The head is the formatted text, cut (never overrun) should it not fit.
void set_head(Response& out, int length) {
    if (length < 0) length = 0;
    const auto size = static_cast<std::size_t>(length);
    out.head_size = size < Response::HEAD_CAPACITY ? size : Response::HEAD_CAPACITY - 1;
}

void set_ok_head(Response& out, const char* content_type, std::size_t size) {
    set_head(out, std::snprintf(out.head, sizeof out.head,
                                "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: "
                                "%zu\r\nCache-Control: public, max-age=86400\r\nConnection: "
                                "close\r\n\r\n",
                                content_type, size));
}

}  // namespace

OwnedFile::OwnedFile(OwnedFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OwnedFile& OwnedFile::operator=(OwnedFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

OwnedFile::~OwnedFile() {
    if (fd_ >= 0) close(fd_);
}

void reply(Response& out, const char* content_type, const char* body, std::size_t size) {
    set_ok_head(out, content_type, size);
    out.body = body;
    out.body_size = size;
}

int make_sealed_copy(const char* name, const char* data, std::size_t size) {
    OwnedFile copy(memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (copy.fd() < 0) return -1;
    for (std::size_t written = 0; written < size;) {
        const ssize_t n = write(copy.fd(), data + written, size - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        written += static_cast<std::size_t>(n);
    }
    constexpr int seals = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
    if (fcntl(copy.fd(), F_ADD_SEALS, seals) != 0) return -1;
    return copy.release();
}

void reply_embedded(Response& out, const char* content_type, const EmbeddedBody& body) {
    if (body.sealed_copy < 0) {
        reply(out, content_type, body.data, body.size);
        return;
    }
    set_ok_head(out, content_type, body.size);
    out.shared_file = body.sealed_copy;
    out.body_size = body.size;
}

FileVersion version_of(const struct stat& info) {
    return {info.st_size, info.st_mtim};
}

bool file_unchanged(int fd, const FileVersion& version) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return false;
    const auto same_time = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return info.st_size == version.size && same_time(info.st_mtim, version.modified);
}

void reply_file(Response& out, const char* content_type, OwnedFile file, std::size_t size) {
    set_ok_head(out, content_type, size);
    out.file = std::move(file);
    out.body_size = size;
}

void reply_not_found(Response& out) {
    set_fixed_head(out, NOT_FOUND);
}

void reply_forbidden(Response& out) {
    set_fixed_head(out, FORBIDDEN);
}

void reply_redirect(Response& out, const char* folder, const char* name, const char* suffix) {
    set_head(out, std::snprintf(out.head, sizeof out.head,
                                "HTTP/1.1 302 Found\r\nLocation: https://%s/%s/%s%s\r\n"
                                "Content-Length: 0\r\nConnection: close\r\n\r\n",
                                FALLBACK_HOST, folder, name, suffix));
}
