// Responses: the bytes of every response the server sends are formatted here
// and nowhere else. A route only says which response it gives.
#pragma once

#include <cstddef>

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

private:
    int fd_ = -1;
};

// The one response a connection carries: a head (the 200 header, or the whole
// of a 404, 403 or redirect) and an optional body of body_size bytes. The body
// is either constant data of the program, sent without copying, or the first
// body_size bytes of an open file, sent straight from its descriptor and closed
// with the response. No head means that nothing is sent at all.
struct Response {
    // Room for the longest redirect: a host name of 255 characters and a track
    // name of 255.
    static constexpr std::size_t HEAD_CAPACITY = 640;
    char head[HEAD_CAPACITY] = {};
    std::size_t head_size = 0;
    const char* body = nullptr;
    OwnedFile file;
    std::size_t body_size = 0;

    bool empty() const { return head_size == 0; }
    bool from_file() const { return file.fd() >= 0; }
};

// 200: the fixed header with the content type and the body's length, then the
// body itself, which must outlive the response.
void reply(Response& out, const char* content_type, const char* body, std::size_t size);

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
