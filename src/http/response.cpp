// Responses: every head the server sends, byte for byte. Each line ends in
// "\r\n" and an empty line ends the head. The page, the skins and the library's
// tracks keep their one fixed 200 head; the API's heads carry their own
// caching, validators and the headers that keep other sites out.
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

// N counts the literal's closing NUL, which is not copied: head_size alone says where the head
// ends. A text too long for the head fails to compile.
template <std::size_t N>
void set_fixed_head(Response& out, const char (&text)[N]) {
    static_assert(N - 1 < Response::HEAD_CAPACITY);
    std::memcpy(out.head, text, N - 1);
    out.head_size = N - 1;
}

// The head is the formatted text, cut (never overrun) should it not fit.
void set_head(Response& out, int length) {
    // A formatting error leaves head_size at 0, which makes the response empty, so nothing is
    // sent.
    if (length < 0) length = 0;
    const auto size = static_cast<std::size_t>(length);
    // snprintf returns the length the whole text would have had, not what it wrote. Once that
    // reaches 1024, the buffer holds 1023 characters and a NUL, and only those 1023 may count.
    out.head_size = size < Response::HEAD_CAPACITY ? size : Response::HEAD_CAPACITY - 1;
}

// The size goes into Content-Length, so callers must set body_size to the same number.
void set_ok_head(Response& out, const char* content_type, std::size_t size) {
    set_head(out, std::snprintf(out.head, sizeof out.head,
                                "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: "
                                "%zu\r\nCache-Control: public, max-age=86400\r\nConnection: "
                                "close\r\n\r\n",
                                content_type, size));
}

// Every API answer: no other site may embed it or have it sniffed as another type.
#define API_HEADERS                                 \
    "Cross-Origin-Resource-Policy: same-origin\r\n" \
    "X-Content-Type-Options: nosniff\r\n"

// An optional header line: "Name: value\r\n", or nothing without a value.
struct OptionalLine {
    // A null value turns all four pieces into empty strings, so one format string serves with or
    // without the line and no null reaches a "%s".
    const char* name;
    const char* value;
    const char* separator() const { return value != nullptr ? ": " : ""; }
    const char* end() const { return value != nullptr ? "\r\n" : ""; }
    const char* shown_name() const { return value != nullptr ? name : ""; }
    const char* shown_value() const { return value != nullptr ? value : ""; }
};

// length is that of the body sent, not of the whole file. range_line is either empty or a complete
// line with its own "\r\n". The twelve "%s" after Accept-Ranges take four pieces for each of three
// optional lines, so a new line needs four more of both.
void set_file_head(Response& out, const char* status, const char* content_type, std::size_t length,
                   const char* range_line, const FileValidators& v) {
    const OptionalLine etag{"ETag", v.etag};
    const OptionalLine modified{"Last-Modified", v.last_modified};
    const OptionalLine cache{"Cache-Control", v.cache_control};
    set_head(out, std::snprintf(out.head, sizeof out.head,
                                "HTTP/1.1 %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\n%s"
                                "Accept-Ranges: bytes\r\n%s%s%s%s%s%s%s%s%s%s%s%s" API_HEADERS
                                "Connection: close\r\n\r\n",
                                status, content_type, length, range_line, etag.shown_name(),
                                etag.separator(), etag.shown_value(), etag.end(),
                                modified.shown_name(), modified.separator(), modified.shown_value(),
                                modified.end(), cache.shown_name(), cache.separator(),
                                cache.shown_value(), cache.end()));
}

// The event stream's first bytes: how soon to reconnect after losing it.
constexpr char EVENT_STREAM_START[] = "retry: 2000\n\n";

}  // namespace

// The source is left with -1, so just one of the two owners closes the descriptor.
OwnedFile::OwnedFile(OwnedFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OwnedFile& OwnedFile::operator=(OwnedFile&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is closed before it is replaced, or it would leak. The
        // self-assignment test keeps this from closing the very file being moved.
        if (fd_ >= 0) close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

OwnedFile::~OwnedFile() {
    if (fd_ >= 0) close(fd_);
}

// The body is kept by pointer, not copied. Only the fields for this kind of body are set, so out
// should be a fresh Response.
void reply(Response& out, const char* content_type, const char* body, std::size_t size) {
    set_ok_head(out, content_type, size);
    out.body = body;
    out.body_size = size;
}

int make_sealed_copy(const char* name, const char* data, std::size_t size) {
    // The owner closes the new file on every early return below. Without MFD_ALLOW_SEALING the
    // seals could not be added later.
    OwnedFile copy(memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (copy.fd() < 0) return -1;
    // write may take fewer bytes than asked, so the loop continues from where it stopped, and an
    // interrupted call is repeated. The file position ends up behind the data, so readers must
    // give their own offset.
    for (std::size_t written = 0; written < size;) {
        const ssize_t n = write(copy.fd(), data + written, size - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        written += static_cast<std::size_t>(n);
    }
    // F_SEAL_SEAL also fixes the set of seals itself. The seals come last because the write seal
    // would refuse the copying above.
    constexpr int seals = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
    if (fcntl(copy.fd(), F_ADD_SEALS, seals) != 0) return -1;
    // Ownership leaves the local object here; otherwise its destructor would close the descriptor
    // being returned.
    return copy.release();
}

void reply_embedded(Response& out, const char* content_type, const EmbeddedBody& body) {
    if (body.sealed_copy < 0) {
        reply(out, content_type, body.data, body.size);
        return;
    }
    set_ok_head(out, content_type, body.size);
    // The copy goes into the plain shared_file and not into file, whose destructor would close it
    // for every other connection.
    out.shared_file = body.sealed_copy;
    out.body_size = body.size;
}

FileVersion version_of(const struct stat& info) {
    return {info.st_size, info.st_mtim};
}

// A failed fstat counts as changed. The time is compared to the nanosecond, so a rewrite that
// keeps the size still shows when the modification time differs.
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

// The pieces go into the Location line unescaped, so the caller must pass only text that fits a
// URL and holds no line break.
void reply_redirect(Response& out, const char* folder, const char* name, const char* suffix) {
    set_head(out, std::snprintf(out.head, sizeof out.head,
                                "HTTP/1.1 302 Found\r\nLocation: https://%s/%s/%s%s\r\n"
                                "Content-Length: 0\r\nConnection: close\r\n\r\n",
                                FALLBACK_HOST, folder, name, suffix));
}

// no-cache lets the client store the answer but makes it ask again before each reuse, which is
// what the ETag is for. A null etag leaves that line out.
void reply_json(Response& out, OwnedFile body, std::size_t size, const char* etag) {
    const OptionalLine tag{"ETag", etag};
    set_head(out,
             std::snprintf(out.head, sizeof out.head,
                           "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                           "Content-Length: %zu\r\nCache-Control: no-cache\r\n%s%s%s%s" API_HEADERS
                           "Connection: close\r\n\r\n",
                           size, tag.shown_name(), tag.separator(), tag.shown_value(), tag.end()));
    out.file = std::move(body);
    out.body_size = size;
}

// Both strings go straight to "%s", so neither may be null, unlike the fields of FileValidators.
void reply_not_modified(Response& out, const char* etag, const char* cache_control) {
    set_head(out, std::snprintf(
                      out.head, sizeof out.head,
                      "HTTP/1.1 304 Not Modified\r\nETag: %s\r\nCache-Control: %s\r\n" API_HEADERS
                      "Connection: close\r\n\r\n",
                      etag, cache_control));
}

void reply_file_whole(Response& out, const char* content_type, OwnedFile file, std::size_t total,
                      const FileValidators& validators) {
    set_file_head(out, "200 OK", content_type, total, "", validators);
    out.file = std::move(file);
    out.body_size = total;
}

// The caller must ensure first <= last < total, as parse_range does for a part. Bytes 800 to 999
// of 1000 give a length of 200 and "Content-Range: bytes 800-999/1000".
void reply_file_range(Response& out, const char* content_type, OwnedFile file, std::size_t first,
                      std::size_t last, std::size_t total, const FileValidators& validators) {
    // Three 20-digit numbers make a line of 85 characters, so 96 is enough for 64-bit sizes.
    char range[96];
    std::snprintf(range, sizeof range, "Content-Range: bytes %zu-%zu/%zu\r\n", first, last, total);
    set_file_head(out, "206 Partial Content", content_type, last - first + 1, range, validators);
    out.file = std::move(file);
    out.body_offset = first;
    out.body_size = last - first + 1;
}

// The "*" stands where the range would be, and total tells the client which ranges it could ask
// for.
void reply_range_not_satisfiable(Response& out, std::size_t total) {
    set_head(out,
             std::snprintf(out.head, sizeof out.head,
                           "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */%zu\r\n"
                           "Content-Length: 0\r\n" API_HEADERS "Connection: close\r\n\r\n",
                           total));
}

void reply_method_not_allowed(Response& out) {
    set_fixed_head(out,
                   "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, HEAD\r\n"
                   "Content-Length: 0\r\n" API_HEADERS "Connection: close\r\n\r\n");
}

void reply_event_stream(Response& out) {
    set_fixed_head(out,
                   "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                   "Cache-Control: no-cache\r\n" API_HEADERS "Connection: close\r\n\r\n");
    out.body = EVENT_STREAM_START;
    // The literal's closing NUL is not part of the stream.
    out.body_size = sizeof EVENT_STREAM_START - 1;
    out.event_stream = true;
}

// Call this after the reply function has formatted the head, which stays untouched. Assigning an
// empty OwnedFile closes a served file, while the shared copy is only forgotten. Clearing
// event_stream matters too, or a HEAD request would keep its connection open for events.
void drop_body(Response& out) {
    out.body = nullptr;
    out.file = OwnedFile{};
    out.shared_file = -1;
    out.body_size = 0;
    out.body_offset = 0;
    out.event_stream = false;
}

// name and data must each be a single line, since a line break would end the field early. snprintf
// also needs room for its NUL: name "a" and data "b" make 18 bytes and need a capacity of 19. When
// 0 is returned, text may hold a cut event that must not be sent.
std::size_t format_event(char* text, std::size_t capacity, const char* name, const char* data) {
    const int length = std::snprintf(text, capacity, "event: %s\ndata: %s\n\n", name, data);
    return length > 0 && static_cast<std::size_t>(length) < capacity
               ? static_cast<std::size_t>(length)
               : 0;
}

std::size_t format_keep_alive(char* text, std::size_t capacity) {
    constexpr char COMMENT[] = ": still here\n\n";
    // sizeof counts the NUL, so 15 bytes are required although 14 are written, and text is not
    // left terminated. The leading colon makes the line a comment, which event stream clients
    // ignore.
    if (capacity < sizeof COMMENT) return 0;
    std::memcpy(text, COMMENT, sizeof COMMENT - 1);
    return sizeof COMMENT - 1;
}
