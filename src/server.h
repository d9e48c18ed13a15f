// The listener and the request loop.
#pragma once

// Binds 127.0.0.1:port (its low 16 bits; 0 lets the system choose) and
// listens. Returns the listening socket, or -1 with errno set. bound_port
// receives the port actually bound.
int open_listener(int port, int* bound_port);

// Serves connections forever, one thread over non-blocking sockets: one
// request and one response each, then close. A connection that sends nothing
// for 10 s, or whose peer reads nothing for 60 s, is closed; at most 512 are
// open at once (fewer under a low descriptor limit), the rest wait in the
// listen queue. When the peer sent more than the one receive took, the
// connection is half-closed and drained before it is closed, so that no reset
// cuts off the end of the response.
[[noreturn]] void run_request_loop(int listener);
