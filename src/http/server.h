// The listener and the request loop.
#pragma once

struct Api;

// The listening sockets: 127.0.0.1, and [::1] on the same port, so that
// "localhost", which a browser may try on either, reaches no one else.
struct Listeners {
    int ipv4 = -1;
    int ipv6 = -1;  // -1: the system has no IPv6
    int port = 0;   // the port bound
};

// Binds 127.0.0.1:port (its low 16 bits) and [::1] at the same port, and
// listens on both; with port 0 a port free on both is looked for, the two
// sides taking turns at choosing it. Where the system has no IPv6 only
// 127.0.0.1 is bound. Returns false with errno set when either cannot be
// bound: a port whose [::1] side another program holds is refused, since the
// browser would take that program for the player.
bool open_listeners(int port, Listeners& out);

// Serves connections forever, one thread over non-blocking sockets: one
// request and one response each, then close. A request is read until its
// head ends (at most 4095 bytes); a connection whose request has not ended
// 10 s after accept, or whose peer reads nothing for 60 s, is closed. At most
// 512 are open at once (fewer under a low descriptor limit). When all are
// taken and another client waits, one is closed to make room: one still
// waiting for its request (the oldest first), then one whose response is all
// out, then the reader that has gone longest without progress among those
// that took less than 4 KiB/s over the last minute; never a reader keeping up,
// except another local user's beyond an eighth of the cap. Otherwise the
// newcomer waits in the listen queue. When the peer sent more than the
// request took, the connection is half-closed and drained before it is
// closed, so that no reset cuts off the end of the response. A served file
// that changes while it is sent ends its response short.
//
// With an API (null: none), /api/ requests are answered from its collection,
// whose descriptor the loop watches and whose work it does when it is ready;
// an /api/events connection stays open as an event stream (at most 16, the
// oldest closed to make room), never taken for a silent one.
[[noreturn]] void run_request_loop(const Listeners& listeners, Api* api);
