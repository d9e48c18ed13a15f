// Response helpers: the 200 header and the queueing of bytes for the loop.
#include "response.h"

#include <cstdio>
#include <cstring>

void send_all(Response& out, const char* bytes, std::size_t count) {
    // Every head is formatted into a buffer no larger than this one, so it fits whole.
    const std::size_t room = Response::HEAD_CAPACITY - out.head_size;
    const std::size_t taken = count < room ? count : room;
    std::memcpy(out.head + out.head_size, bytes, taken);
    out.head_size += taken;
}

void reply(Response& out, const char* content_type, const char* body, std::size_t size) {
    char header[512] = {};
    const int length = std::snprintf(header, sizeof header,
                                     "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: "
                                     "%zu\r\nCache-Control: public, max-age=86400\r\nConnection: "
                                     "close\r\n\r\n",
                                     content_type, size);
    send_all(out, header, static_cast<std::size_t>(length));
    out.body = body;
    out.body_size = size;
}
