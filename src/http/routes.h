// Routes: from the bytes of one request, read until its head ended, to the one response.
#pragma once

#include <cstddef>

#include "http/response.h"

struct RequestContext;

// Copies the request target (the second run of non-white-space characters)
// into path, at most 511 characters; path stays empty when there is none.
void request_target(const char* request, char (&path)[512]);

// A request is read until its header ends, in at most this many bytes.
inline constexpr std::size_t REQUEST_LIMIT = 4095;

// Whether the size bytes received so far make a whole request head: its header
// lines have ended (an empty line, "\r\n" or a bare "\n"), or its first line has
// ended with fewer than three words (a simple request with no version, which
// no header lines follow), or the limit is reached. Until then more is read,
// however the client's bytes were split.
bool request_complete(const char* received, std::size_t size);

// Makes the sealed in-memory copies the embedded bodies are then sent from
// with sendfile, shared by every connection; without them (before this call,
// or when the system cannot make them) they are sent from the constant data.
void seal_embedded_bodies();

// The whole handling of one request, without sockets: reads only the
// environment and the search folders. request holds the size bytes received
// (at most REQUEST_LIMIT, which may include NULs) and a NUL behind them: a
// whole head, or what arrived before the client closed its side.
void handle_request(const char* request, std::size_t size, Response& out);
// The same with what the API needs: the collection and who owns the client's
// socket. Every path outside /api/ is answered as above.
void handle_request(const char* request, std::size_t size, RequestContext& context, Response& out);

// The skin and track routes, given the path behind "/skins/" or "/library/".
void skin_route(const char* rest, Response& out);
void track_route(const char* rest, Response& out);

// A 200 response with an opened file as its body, its length the file's size
// now; nothing when the file cannot be read at all. The file is closed with the
// response (at once, when there is none).
void serve_file(Response& out, OwnedFile file, const char* content_type);
