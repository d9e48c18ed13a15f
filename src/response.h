// Response helpers: what a route hands back to the loop for sending.
#pragma once

#include <cstddef>
#include <memory>

// The exact bytes of the one response a connection carries: a head (the 200
// header, or the whole of a 404 or a redirect) followed by an optional body.
// The body points either into the program's constant data, never copied, or
// into the single heap buffer of a served file, which the response owns until
// it has been sent. An empty response means that nothing is sent at all.
struct Response {
    static constexpr std::size_t HEAD_CAPACITY = 640;
    char head[HEAD_CAPACITY] = {};
    std::size_t head_size = 0;
    const char* body = nullptr;
    std::size_t body_size = 0;
    std::unique_ptr<char[]> file_buffer;

    bool empty() const { return head_size == 0 && body_size == 0; }
};

// Queues a short byte range (a header, a 404, a redirect) to be sent
// completely, in order, after what is already queued.
void send_all(Response& out, const char* bytes, std::size_t count);

// A 200 response: the fixed header with the content type and the body's
// length, then the body itself, which must outlive the response.
void reply(Response& out, const char* content_type, const char* body, std::size_t size);

inline constexpr char NOT_FOUND[] =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
