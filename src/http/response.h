// Responses: the bytes of every response the server sends are formatted here
// and nowhere else. A route only says which response it gives.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <optional>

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
    // Room for the longest redirect: a host name of 255 characters and a track
    // name of 255.
    static constexpr std::size_t HEAD_CAPACITY = 640;
    char head[HEAD_CAPACITY] = {};
    std::size_t head_size = 0;
    const char* body = nullptr;
    OwnedFile file;
    // What file was when the response began: set by the route that opened
    // it, else by the loop as the response begins.
    std::optional<FileVersion> file_version;
    int shared_file = -1;
    std::size_t body_size = 0;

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
