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

// Binds 127.0.0.1:port (its low 16 bits; 0 lets the system choose) and
// [::1] at the port bound, and listens on both. Where the system has no IPv6
// only 127.0.0.1 is bound. Returns false with errno set when either cannot be
// bound: a port whose [::1] side another program holds is refused, since the
// browser would take that program for the player.
bool open_listeners(int port, Listeners& out);

// Serves connections forever, one thread over non-blocking sockets: one
// request and one response each, then close. A connection that sends nothing
// for 10 s, or whose peer reads nothing for 60 s, is closed; at most 512 are
// open at once (fewer under a low descriptor limit). When all are taken and
// another client waits, the open connection that has gone longest without
// progress is closed to make room: one that has sent nothing for half a
// second, or one whose peer has taken nothing of its response for 15 s;
// otherwise the newcomer waits in the listen queue. When the peer sent more than the one receive
// took, the connection is half-closed and drained before it is closed, so that no reset cuts off
// the end of the response.
//
// With an API (null: none), /api/ requests are answered from its collection,
// whose descriptor the loop watches and whose work it does when it is ready;
// an /api/events connection stays open as an event stream (at most 16, the
// oldest closed to make room), never taken for a silent one.
[[noreturn]] void run_request_loop(const Listeners& listeners, Api* api);
