// Responses: the bytes of every response the server sends are formatted here
// and nowhere else. A route only says which response it gives.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <cstdint>

// An open descriptor, closed when its owner goes away.
class OwnedFile {
public:
    OwnedFile() = default;
    explicit OwnedFile(int fd) : fd_(fd) {}
    OwnedFile(OwnedFile&& other) noexcept;
    OwnedFile& operator=(OwnedFile&& other) noexcept;
    OwnedFile(const OwnedFile&) = delete;
    OwnedFile& operator=(const OwnedFile&) = delete;
    ~OwnedFile();

    int fd() const { return fd_; }
    // Gives the descriptor up to the caller, who closes it.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// What a served file's data was when its response began: a file that no
// longer matches has been cut, rewritten or added to since, and the rest of
// its bytes may no longer be those that the head's length and the bytes
// already sent belong to. Its name's removal or a new mode changes neither:
// the open file's bytes stay as they were.
struct FileVersion {
    off_t size = 0;
    timespec modified{};  // the data's modification time, set by every write and truncation
};

FileVersion version_of(const struct stat& info);

// Whether the open file is still the version given.
bool file_unchanged(int fd, const FileVersion& version);

// The one response a connection carries: a head (the 200 header, or the whole
// of a 404, 403 or redirect) and an optional body of body_size bytes. The body
// is constant data of the program, or the first body_size bytes of an open
// file sent straight from its descriptor: a served file, closed with the
// response, or the sealed copy of an embedded asset, shared by every
// connection and never closed. No head means that nothing is sent at all.
struct Response {
    // Room for the longest redirect (a host name of 255 characters and a track
    // name of 255) and for the longest API head: a partial file's, with its
    // range, validators and the headers that keep other sites out.
    static constexpr std::size_t HEAD_CAPACITY = 1024;
    char head[HEAD_CAPACITY] = {};
    std::size_t head_size = 0;
    const char* body = nullptr;
    OwnedFile file;
    // What file was when the response began: set by the route that opened
    // it, else by the loop as the response begins.
    std::optional<FileVersion> file_version;
    int shared_file = -1;
    std::size_t body_size = 0;
    // Where in the file the body begins: a range of it.
    std::size_t body_offset = 0;
    // The head opens an event stream: once it is sent the connection stays
    // open for the events that follow.
    bool event_stream = false;

    bool empty() const { return head_size == 0; }
    int body_file() const { return file.fd() >= 0 ? file.fd() : shared_file; }
    bool from_file() const { return body_file() >= 0; }
};

// A piece of the program's constant data served as a body, with a sealed
// in-memory file holding the same bytes (-1 when there is none), which the
// loop can send with sendfile like any served file: the kernel then hands the
// socket its pages instead of copying the data for every request.
struct EmbeddedBody {
    const char* data = nullptr;
    std::size_t size = 0;
    int sealed_copy = -1;
};

// Makes the sealed copy of data: an in-memory file written once and sealed
// against writes and resizes, so no connection sees its bytes change. -1 when
// the system cannot make one.
int make_sealed_copy(const char* name, const char* data, std::size_t size);

// 200: the fixed header with the content type and the body's length, then the
// body itself, which must outlive the response.
void reply(Response& out, const char* content_type, const char* body, std::size_t size);

// 200 with an embedded body: from its sealed copy when it has one, else from
// the constant data. The same bytes either way.
void reply_embedded(Response& out, const char* content_type, const EmbeddedBody& body);

// 200 with the first size bytes of an open file as the body; the response
// takes the file over.
void reply_file(Response& out, const char* content_type, OwnedFile file, std::size_t size);

// 404, with no body.
void reply_not_found(Response& out);

// 403, with no body: a request the server refuses to answer.
void reply_forbidden(Response& out);

// 302 to the mirror's copy: https://FALLBACK_HOST/folder/name + suffix, with no
// body. The name is one the route has checked.
void reply_redirect(Response& out, const char* folder, const char* name, const char* suffix);

// The API's answers. Each carries Cross-Origin-Resource-Policy: same-origin and
// X-Content-Type-Options: nosniff, so that no other site can embed or sniff
// them, and no CORS header, so that no other site's script can read them.

// 200 with a JSON body from an open file (a sealed copy, taken over), its
// validator (an ETag's quoted text, or null for none) and Cache-Control: no-cache.
void reply_json(Response& out, OwnedFile body, std::size_t size, const char* etag);

// 304 for a listing or a file whose validator the client already holds.
void reply_not_modified(Response& out, const char* etag, const char* cache_control);

// The validators and caching of a served file.
struct FileValidators {
    const char* etag = nullptr;           // quoted
    const char* last_modified = nullptr;  // an HTTP date
    const char* cache_control = nullptr;
};

// 200 with the whole file, or 206 with the bytes first to last (inclusive)
// of a file of total bytes; both say Accept-Ranges: bytes.
void reply_file_whole(Response& out, const char* content_type, OwnedFile file, std::size_t total,
                      const FileValidators& validators);
void reply_file_range(Response& out, const char* content_type, OwnedFile file, std::size_t first,
                      std::size_t last, std::size_t total, const FileValidators& validators);

// 416: no byte of the range is in the file of total bytes.
void reply_range_not_satisfiable(Response& out, std::size_t total);

// 405 for a method the API does not answer, naming the two it does.
void reply_method_not_allowed(Response& out);

// The head of an event stream (text/event-stream, no length: it ends when
// the connection does), with the first bytes of the stream as its body.
void reply_event_stream(Response& out);

// The head alone, for HEAD: the length stays what the body's would be.
void drop_body(Response& out);

// The bytes of one event of the stream, formatted into text (at most
// capacity bytes); their count, 0 when they do not fit.
std::size_t format_event(char* text, std::size_t capacity, const char* name, const char* data);
// A comment line that keeps an idle stream open through proxies and timers.
std::size_t format_keep_alive(char* text, std::size_t capacity);
