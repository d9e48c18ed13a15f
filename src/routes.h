// Routes: from the bytes of one received request to the one response.
#pragma once

#include <cstddef>
#include <cstdio>

#include "response.h"

// Copies the request target (the second run of non-white-space characters)
// into path, at most 511 characters; path stays empty when there is none.
void request_target(const char* request, char (&path)[512]);

// The one receive of a connection takes at most this many bytes.
inline constexpr std::size_t REQUEST_LIMIT = 4095;

// The whole handling of one request, without sockets: reads only the
// environment and the search folders. request holds the size bytes received
// (at most REQUEST_LIMIT, which may include NULs) and a NUL behind them.
void handle_request(const char* request, std::size_t size, Response& out);

// The skin and track routes, given the path behind "/skins/" or "/library/".
void skin_route(const char* rest, Response& out);
void track_route(const char* rest, Response& out);

// Sends an opened file whole as a 200 response, or nothing when it cannot be
// read whole. Closes the file.
void serve_file(Response& out, std::FILE* file, const char* content_type);
