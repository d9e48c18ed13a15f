// The bytes a handled request stands for, as the loop would send them: the
// head, then the body from the program's constant data or read from the
// response's open file. Header-only and free of GoogleTest, so the fuzz target
// uses it too.
#pragma once

#include <unistd.h>

#include <string>

#include "http/response.h"

inline std::string response_bytes(const Response& response) {
    std::string bytes(response.head, response.head_size);
    if (!response.from_file()) {
        if (response.body != nullptr) bytes.append(response.body, response.body_size);
        return bytes;
    }
    std::string body(response.body_size, '\0');
    std::size_t got = 0;
    while (got < body.size()) {
        const ssize_t n = pread(response.body_file(), body.data() + got, body.size() - got,
                                static_cast<off_t>(got));
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    body.resize(got);
    return bytes + body;
}
