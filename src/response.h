// Responses: the bytes of every response the server sends are formatted here
// and nowhere else. A route only says which response it gives.
#pragma once

#include <cstddef>
#include <memory>

// The one response a connection carries: a head (the 200 header, or the whole
// of a 404 or a redirect) and an optional body. The body points either into the
// program's constant data, never copied, or into the single heap buffer of a
// served file, which the response owns until it has been sent. An empty
// response means that nothing is sent at all.
struct Response {
    // Room for the longest redirect: a host name of 255 characters and a track
    // name of 255.
    static constexpr std::size_t HEAD_CAPACITY = 640;
    char head[HEAD_CAPACITY] = {};
    std::size_t head_size = 0;
    const char* body = nullptr;
    std::size_t body_size = 0;
    std::unique_ptr<char[]> file_buffer;

    bool empty() const { return head_size == 0 && body_size == 0; }
};

// 200: the fixed header with the content type and the body's length, then the
// body itself, which must outlive the response.
void reply(Response& out, const char* content_type, const char* body, std::size_t size);

// 404, with no body.
void reply_not_found(Response& out);

// 403, with no body: a request the server refuses to answer.
void reply_forbidden(Response& out);

// 302 to the mirror's copy: https://FALLBACK_HOST/folder/name + suffix, with no
// body. The name is one the route has checked.
void reply_redirect(Response& out, const char* folder, const char* name, const char* suffix);
