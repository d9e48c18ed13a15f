// The listener and the request loop: one thread over non-blocking sockets and
// epoll. Each connection is a small state machine (receive the request, send
// the response, and a drain after an over-long request), so a slow or silent
// client holds one slot, never the loop. An event stream is a fourth state:
// its connection stays open after the head, and the loop writes the events
// of the collection into it as they come. A file is sent from its descriptor in
// bounded pieces as the socket takes them, copied through one buffer of the
// loop's, so no connection holds more memory than its head (and a request
// that comes in pieces, its 4 KiB), and no disk read keeps the loop from the
// others for long.
#include "http/server.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "collection/collection.h"
#include "http/api_routes.h"
#include "http/response.h"
#include "http/routes.h"
#include "platform/peer_owner.h"

namespace {

// The listen queue is first in, first out, and the loop takes its clients as
// fast as it can, so a newcomer waits behind at most this many. Kept short:
// a client that finds the queue full has its connection request dropped and
// tries again only a second later, but one behind a long queue of clients
// that each cost the loop a file and a response waits longer still.
constexpr int LISTEN_BACKLOG = 512;

int listen_on(const sockaddr* address, socklen_t size) {
    const int listener = socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener < 0) return -1;
    const int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (address->sa_family == AF_INET6) {
        setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    }
    if (bind(listener, address, size) != 0 || listen(listener, LISTEN_BACKLOG) != 0) {
        const int error = errno;
        close(listener);
        errno = error;
        return -1;
    }
    return listener;
}

int bound_port(int listener) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.ss_family == AF_INET6
                     ? reinterpret_cast<const sockaddr_in6&>(address).sin6_port
                     : reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

int listen_ipv4(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return listen_on(reinterpret_cast<sockaddr*>(&address), sizeof address);
}

int listen_ipv6(int port) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<std::uint16_t>(port));
    address.sin6_addr = in6addr_loopback;
    return listen_on(reinterpret_cast<sockaddr*>(&address), sizeof address);
}

// The system has no IPv6, or no ::1 on its loopback interface.
bool no_ipv6(int error) {
    return error == EAFNOSUPPORT || error == EADDRNOTAVAIL;
}

void close_keeping_errno(int& socket) {
    const int error = errno;
    close(socket);
    socket = -1;
    errno = error;
}

// Both sides at one port (0: of the first side's choosing, then the same
// port on the other side), or 127.0.0.1 alone where there is no IPv6; false
// with errno set, and nothing left open, when a side is taken.
bool listen_on_both(int port, bool ipv6_first, Listeners& out) {
    if (ipv6_first) {
        out.ipv6 = listen_ipv6(port);
        if (out.ipv6 < 0) return no_ipv6(errno) && listen_on_both(port, false, out);
        out.port = bound_port(out.ipv6);
        out.ipv4 = listen_ipv4(out.port);
        if (out.ipv4 >= 0) return true;
        close_keeping_errno(out.ipv6);
        return false;
    }
    out.ipv4 = listen_ipv4(port);
    if (out.ipv4 < 0) return false;
    out.port = bound_port(out.ipv4);
    out.ipv6 = listen_ipv6(out.port);
    if (out.ipv6 >= 0 || no_ipv6(errno)) return true;
    close_keeping_errno(out.ipv4);
    return false;
}

}  // namespace

bool open_listeners(int port, Listeners& out) {
    out = Listeners{};
    if ((port & 0xffff) != 0) return listen_on_both(port & 0xffff, false, out);
    // The system hands out ports from one part of its range first (on Linux
    // the odd ones of the lower half), and another user may hold [::1] or
    // 127.0.0.1 at many of them. So the sides take turns at choosing: a side
    // taken at many ports then chooses a port free on it every other try, and
    // the other side is tried at that port.
    constexpr int TRIES = 64;
    for (int attempt = 0; attempt < TRIES; ++attempt) {
        if (listen_on_both(0, attempt % 2 == 0, out)) return true;
        if (errno != EADDRINUSE) return false;
    }
    return false;
}

namespace {

constexpr std::int64_t SILENT_LIMIT_MS = 10'000;   // from accept to the request's end
constexpr std::int64_t STALLED_LIMIT_MS = 60'000;  // the peer taking none of the response
constexpr std::int64_t PROGRESS_CHECK_MS = 5'000;  // how often a sending peer's progress is seen
constexpr std::int64_t DRAIN_LIMIT_MS = 60'000;    // from the response's end to the peer's close
constexpr std::int64_t ACCEPT_RETRY_MS = 1'000;    // after accept ran out of resources
constexpr std::int64_t ROOM_RETRY_MS = 250;        // after finding no connection to make room
// A reader keeps up when it has taken at least this much over its last minute
// (twelve progress checks): 4 KiB a second, less than any track plays at.
// Progress comes in jumps, and a browser that has buffered a few minutes of a
// track pauses for 30 to 60 s between them, so the window is long; a reader
// younger than the window counts all it took. A client that reads nothing
// gets no further than what its socket's receive buffer took at the start
// (about 128 KiB).
constexpr int PROGRESS_WINDOW_CHECKS = 12;
constexpr std::size_t KEEPING_UP_BYTES = 4096 * 60;
// Connections of other local users that keep up hold at most this share of
// the cap when the server is full (cap / OTHER_USERS_SHARE_DIVISOR, at least
// one): beyond it, a newcomer takes the place of one of them.
constexpr int OTHER_USERS_SHARE_DIVISOR = 8;
constexpr std::size_t PIECE = 512 * 1024;  // most of a file sent per wake-up
// A served file is copied to the socket through this buffer rather than
// handed over by sendfile: the kernel's own copy would leave the socket
// holding the file's pages, and bytes queued for the peer would change when
// the file is cut or written to before the peer reads them.
constexpr std::size_t COPY_BUFFER = 64 * 1024;
constexpr int UNSENT_LIMIT = 128 * 1024;
constexpr int CONNECTION_CAP = 512;
// Event streams open at once; a page opens one, so more are old tabs or reloads.
constexpr int EVENT_STREAM_CAP = 16;
constexpr std::int64_t NEVER = INT64_MAX;
// epoll tags: the listeners count down from the top, connections carry their slot.
constexpr std::uint32_t LISTENER_TAG = UINT32_MAX;
constexpr std::uint32_t COLLECTION_TAG = UINT32_MAX - 16;
constexpr int EVENT_BATCH = 64;
constexpr int ACCEPTS_PER_WAKE = 16;

// receive: the request's head is still coming. drain: the response is out
// and the connection half-closed; what the peer still sends is thrown away
// until it closes. events: the head of an event stream is out; events follow
// until the peer closes.
enum class State { receive, send_response, drain, events };

// What an event stream still owes its peer: the rest of one event.
struct PendingEvent {
    char bytes[512] = {};
    std::size_t size = 0;
    std::size_t sent = 0;
    std::int64_t since = 0;  // when the event was begun
};

struct Connection {
    int socket = -1;  // -1: the slot is free
    State state = State::receive;
    // What has arrived of a request whose head has not ended; only such a
    // connection has one.
    std::unique_ptr<char[]> partial_request;
    std::size_t received = 0;
    Response response;
    std::size_t sent = 0;       // of the head and the body behind it
    std::size_t delivered = 0;  // of those, what the peer had acknowledged at progress_at
    std::int64_t accepted_at = 0;
    std::int64_t looked_at = 0;    // when delivered was last brought up to date
    std::int64_t progress_at = 0;  // when the peer was last seen taking bytes (or was accepted)
    // delivered at each progress check, the last PROGRESS_WINDOW_CHECKS of them
    std::array<std::size_t, PROGRESS_WINDOW_CHECKS> delivered_at_check{};
    unsigned checks = 0;
    std::int64_t deadline = NEVER;
    bool request_filled = false;     // the request took all the room there is: more may follow
    std::uint32_t watched = 0;       // the events epoll reports for it; 0: not in the epoll set
    std::optional<PeerOwner> owner;  // looked up only when it matters
    EventCursor events;              // for an event stream: what it has told its page
    PendingEvent pending;
};

struct Loop {
    int epoll = -1;
    std::vector<int> listeners;
    int cap = CONNECTION_CAP;
    int open = 0;
    bool accepting = false;
    std::int64_t accept_retry = NEVER;  // set while accepting is paused: an error, or no room
    std::int64_t next_sweep = NEVER;    // no connection's deadline falls before this
    std::vector<Connection> slots;
    std::vector<std::uint32_t> free_slots;
    std::unique_ptr<char[]> copy_buffer = std::make_unique<char[]>(COPY_BUFFER);
    Api* api = nullptr;
    int event_streams = 0;
};

std::int64_t now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// Each connection may hold two descriptors, its socket and the file it sends.
// Room is left under the descriptor limit for those and for the standard
// streams, the listeners, the epoll descriptor and the embedded bodies' sealed
// copies, so neither accept nor a route's open ever fails for want of
// descriptors. The soft limit is raised towards the hard one first, as far as
// the full cap needs.
int connection_cap() {
    constexpr rlim_t spare = 16;
    constexpr rlim_t wanted = 2 * CONNECTION_CAP + spare;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return CONNECTION_CAP;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        rlimit raised = limit;
        raised.rlim_cur =
            limit.rlim_max == RLIM_INFINITY ? wanted : std::min(limit.rlim_max, wanted);
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY) return CONNECTION_CAP;
    if (limit.rlim_cur < spare + 2) return 1;
    return static_cast<int>(std::min<rlim_t>((limit.rlim_cur - spare) / 2, CONNECTION_CAP));
}

void set_deadline(Loop& loop, Connection& c, std::int64_t when) {
    c.deadline = when;
    loop.next_sweep = std::min(loop.next_sweep, when);
}

std::uint32_t slot_of(const Loop& loop, const Connection& c) {
    return static_cast<std::uint32_t>(&c - loop.slots.data());
}

void watch(const Loop& loop, int operation, int socket, std::uint32_t events, std::uint32_t tag) {
    epoll_event event{};
    event.events = events;
    event.data.u32 = tag;
    epoll_ctl(loop.epoll, operation, socket, &event);
}

// A connection joins the epoll set only once it has to wait: most requests
// have arrived by the time they are accepted, and most responses fit into the
// socket's buffer at once.
void wait_for(Loop& loop, Connection& c, std::uint32_t events) {
    if (c.watched == events) return;
    watch(loop, c.watched == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, c.socket, events, slot_of(loop, c));
    c.watched = events;
}

void resume_accepting(Loop& loop) {
    if (loop.accepting) return;
    for (std::size_t i = 0; i < loop.listeners.size(); ++i) {
        watch(loop, EPOLL_CTL_ADD, loop.listeners[i], EPOLLIN,
              LISTENER_TAG - static_cast<std::uint32_t>(i));
    }
    loop.accepting = true;
}

// Connections beyond this point wait in the kernel's listen queue.
void pause_accepting(Loop& loop, std::int64_t until) {
    loop.accept_retry = until;
    loop.next_sweep = std::min(loop.next_sweep, until);
    if (!loop.accepting) return;
    for (const int listener : loop.listeners)
        epoll_ctl(loop.epoll, EPOLL_CTL_DEL, listener, nullptr);
    loop.accepting = false;
}

void close_connection(Loop& loop, Connection& c) {
    if (c.state == State::events) --loop.event_streams;
    close(c.socket);   // also takes it out of the epoll set
    c = Connection{};  // closes the file, if the response sent one
    loop.free_slots.push_back(slot_of(loop, c));
    --loop.open;
    if (loop.accept_retry == NEVER) resume_accepting(loop);
}

std::size_t response_size(const Response& r) {
    return r.head_size + r.body_size;
}

// The head, and a constant body behind it, in one call, so a short response
// leaves at once; a file's head is held back (MSG_MORE) to leave with the
// file's first piece.
ssize_t send_head_and_constant_body(const Connection& c) {
    const Response& r = c.response;
    iovec parts[2] = {};
    std::size_t count = 0;
    if (c.sent < r.head_size) {
        parts[count++] = {const_cast<char*>(r.head + c.sent), r.head_size - c.sent};
    }
    const std::size_t body_sent = c.sent - std::min(c.sent, r.head_size);
    if (!r.from_file() && body_sent < r.body_size) {
        parts[count++] = {const_cast<char*>(r.body + body_sent), r.body_size - body_sent};
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    // A peer that has gone away must never end the process with SIGPIPE.
    const bool file_follows = r.from_file() && r.body_size > 0;
    return sendmsg(c.socket, &message, MSG_NOSIGNAL | (file_follows ? MSG_MORE : 0));
}

// A piece of a served file, read into the loop's buffer and sent from there.
// The file is looked at after each read: once it is no longer the version its
// head was made for (cut, written to, grown), the piece just read may hold
// bytes of another version, so it is not sent and -1 (EIO) ends the response
// short. 0: the file ended before the length its head promised.
ssize_t send_file_piece(Loop& loop, const Connection& c, std::size_t budget) {
    const Response& r = c.response;
    const std::size_t body_sent = c.sent - r.head_size;
    const std::size_t want = std::min({r.body_size - body_sent, budget, COPY_BUFFER});
    const ssize_t got = pread(r.file.fd(), loop.copy_buffer.get(), want,
                              static_cast<off_t>(r.body_offset + body_sent));
    if (got <= 0) return got;
    if (!r.file_version || !file_unchanged(r.file.fd(), *r.file_version)) {
        errno = EIO;
        return -1;
    }
    return send(c.socket, loop.copy_buffer.get(), static_cast<std::size_t>(got), MSG_NOSIGNAL);
}

// One send call for what is still owed, of a file at most budget bytes.
ssize_t send_some(Loop& loop, const Connection& c, std::size_t budget) {
    const Response& r = c.response;
    if (c.sent < r.head_size || !r.from_file()) return send_head_and_constant_body(c);
    if (r.file.fd() >= 0) return send_file_piece(loop, c, budget);
    // A sealed copy of an embedded body never changes: the kernel sends it
    // from its own pages.
    const std::size_t body_sent = c.sent - r.head_size;
    auto offset = static_cast<off_t>(r.body_offset + body_sent);
    const std::size_t left = r.body_size - body_sent;
    return sendfile(c.socket, r.shared_file, &offset, std::min(left, budget));
}

// Throws away what the peer still sends, until it closes or the time is up.
// A few reads per wake-up at most, so a peer that never stops sending cannot
// keep the loop from the other connections.
void poll_drain(Loop& loop, Connection& c) {
    constexpr int READS_PER_WAKE = 16;
    char scrap[16384];
    for (int reads = 0; reads < READS_PER_WAKE; ++reads) {
        const ssize_t got = recv(c.socket, scrap, sizeof scrap, 0);
        if (got > 0 || (got < 0 && errno == EINTR)) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        close_connection(loop, c);
        return;
    }
    wait_for(loop, c, EPOLLIN);
}

bool input_waiting(int socket) {
    int count = 0;
    return ioctl(socket, FIONREAD, &count) == 0 && count > 0;
}

// Closing a socket that holds unread input resets the connection, and the
// reset destroys whatever part of the response is still on its way. So when
// the peer has sent more than the request's room took, the connection is
// first half-closed and drained.
void finish_response(Loop& loop, Connection& c, std::int64_t now) {
    if (!c.request_filled && !input_waiting(c.socket)) {
        close_connection(loop, c);
        return;
    }
    shutdown(c.socket, SHUT_WR);
    c.response.file = OwnedFile{};  // all of it is sent
    c.state = State::drain;
    set_deadline(loop, c, now + DRAIN_LIMIT_MS);
    poll_drain(loop, c);
}

// Whether the peer has taken any of the response since the last look: the
// bytes handed to the socket less those still in its send queue (SIOCOUTQ)
// are those the peer has acknowledged. Our own sends do not count, so a
// peer that reads nothing is seen as stalled however full its buffers are,
// and one that reads slowly, however slowly, is not.
void look_at_progress(Connection& c, std::int64_t now) {
    c.looked_at = now;
    int queued = 0;
    if (ioctl(c.socket, SIOCOUTQ, &queued) != 0 || queued < 0) return;
    const std::size_t acknowledged = c.sent - std::min(c.sent, static_cast<std::size_t>(queued));
    if (acknowledged > c.delivered) {
        c.delivered = acknowledged;
        c.progress_at = now;
    }
}

// What the peer took over the progress window: since the check a window ago,
// or since the response began when it is younger than that.
std::size_t taken_in_window(const Connection& c) {
    if (c.checks < PROGRESS_WINDOW_CHECKS) return c.delivered;
    return c.delivered - c.delivered_at_check[c.checks % PROGRESS_WINDOW_CHECKS];
}

// Who loses the slot first when every slot is taken and another client waits.
enum class Standing {
    junk,        // sent no whole request yet, or has been given its whole response
    silent,      // a reader that takes less than a reader keeping up
    keeping_up,  // kept, unless it is another user's beyond their share
};

// A flood of newcomers asks for a connection to close many times a second;
// a look at a peer's progress this recent is good enough for it.
constexpr std::int64_t LOOK_AGAIN_MS = 20;

Standing standing_of(Connection& c, std::int64_t now) {
    if (c.state == State::receive) return Standing::junk;
    if (now - c.looked_at >= LOOK_AGAIN_MS) look_at_progress(c, now);
    if (c.state == State::drain && c.delivered >= c.sent) return Standing::junk;
    return taken_in_window(c) >= KEEPING_UP_BYTES ? Standing::keeping_up : Standing::silent;
}

PeerOwner owner_of(Connection& c) {
    if (!c.owner) c.owner = peer_owner(c.socket);
    return *c.owner;
}

bool other_users(Connection& c) {
    return owner_of(c) == PeerOwner::other_user;
}

// The connection to close for a newcomer, or none. First the one that has
// waited longest for its request (no system call to find it), then whichever
// has its whole response already, then the reader that has gone longest
// without taking anything among those that do not keep up; never a reader
// that keeps up, unless other users' such readers hold more than their share
// of the cap. Their owners are looked up only then, once for each connection.
Connection* connection_to_close(Loop& loop, std::int64_t now) {
    Connection* oldest_waiting = nullptr;
    for (Connection& c : loop.slots) {
        if (c.socket >= 0 && c.state == State::receive &&
            (oldest_waiting == nullptr || c.accepted_at < oldest_waiting->accepted_at)) {
            oldest_waiting = &c;
        }
    }
    if (oldest_waiting != nullptr) return oldest_waiting;
    Connection* idlest = nullptr;
    for (Connection& c : loop.slots) {
        // An event stream sends only now and then, and is capped on its own.
        if (c.socket < 0 || c.state == State::events) continue;
        const Standing standing = standing_of(c, now);
        if (standing == Standing::junk) return &c;
        if (standing == Standing::silent &&
            (idlest == nullptr || c.progress_at < idlest->progress_at)) {
            idlest = &c;
        }
    }
    if (idlest != nullptr) return idlest;
    const int share = std::max(1, loop.cap / OTHER_USERS_SHARE_DIVISOR);
    int others = 0;
    for (Connection& c : loop.slots) {
        if (c.socket < 0 || c.state == State::events || !other_users(c)) continue;
        ++others;
        if (idlest == nullptr || c.progress_at < idlest->progress_at) idlest = &c;
    }
    return others > share ? idlest : nullptr;
}

void enter_event_stream(Loop& loop, Connection& c, std::int64_t now);

// Sends until the response is out (then finishes it), the socket is full
// (then waits for EPOLLOUT), a piece of a file has gone (then lets the others
// have their turn, coming back as soon as the socket takes more), or the send
// fails (then closes without a word). A file that ends before the length its
// head promised, or changes, ends the connection there, so the client sees it
// cut short.
void poll_send_response(Loop& loop, Connection& c, std::int64_t now) {
    std::size_t budget = PIECE;
    while (c.sent < response_size(c.response)) {
        if (budget == 0) {
            wait_for(loop, c, EPOLLOUT);
            return;
        }
        const bool file_piece = c.response.from_file() && c.sent >= c.response.head_size;
        const ssize_t sent = send_some(loop, c, budget);
        if (sent > 0) {
            c.sent += static_cast<std::size_t>(sent);
            if (file_piece) budget -= std::min(budget, static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            wait_for(loop, c, EPOLLOUT);
            return;
        }
        close_connection(loop, c);
        return;
    }
    if (c.response.event_stream) {
        enter_event_stream(loop, c, now);
        return;
    }
    finish_response(loop, c, now);
}

// A sending connection's deadline comes every few seconds, to look at the
// peer's progress and keep the window's record; it is closed once the peer
// has taken nothing for the limit.
void check_stall(Loop& loop, Connection& c, std::int64_t now) {
    look_at_progress(c, now);
    if (now - c.progress_at >= STALLED_LIMIT_MS) {
        close_connection(loop, c);
        return;
    }
    c.delivered_at_check[c.checks % PROGRESS_WINDOW_CHECKS] = c.delivered;
    ++c.checks;
    set_deadline(loop, c, std::min(c.progress_at + STALLED_LIMIT_MS, now + PROGRESS_CHECK_MS));
}

void start_response(Loop& loop, Connection& c, const char* request, std::size_t size,
                    std::int64_t now) {
    // The owner is looked up only for an API request, or when the cap is full
    // of readers that keep up; once for the connection either way.
    RequestContext context{loop.api, [&c] { return owner_of(c); }};
    handle_request(request, size, context, c.response);
    c.partial_request.reset();
    if (c.response.empty()) {
        // A file that could not be read at all: no response.
        close_connection(loop, c);
        return;
    }
    if (c.response.file.fd() >= 0) {
        struct stat info {};
        if (!c.response.file_version && fstat(c.response.file.fd(), &info) == 0) {
            c.response.file_version = version_of(info);
        }
        // A served file's socket takes no more than this beyond what the
        // peer's window lets go out at once: a client that reads nothing then
        // costs the loop a little copying, not the megabytes that the send
        // buffer would grow to. The embedded bodies, sent without a copy, do
        // without the extra call.
        setsockopt(c.socket, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &UNSENT_LIMIT, sizeof UNSENT_LIMIT);
    }
    c.state = State::send_response;
    c.progress_at = now;
    set_deadline(loop, c, now + PROGRESS_CHECK_MS);
    poll_send_response(loop, c, now);
}

// Reads the request until its head ends, at most REQUEST_LIMIT bytes,
// however the client's bytes were split. Most requests come whole in the
// first read, which needs no buffer of the connection's own; one that does
// not keeps what arrived in one. A peer that closes its side, or a failed
// read, ends the request with what arrived: an empty one gets the page.
void poll_recv_request(Loop& loop, Connection& c, std::int64_t now) {
    char first[REQUEST_LIMIT + 1];
    char* request = c.partial_request ? c.partial_request.get() : first;
    const ssize_t got = recv(c.socket, request + c.received, REQUEST_LIMIT - c.received, 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        wait_for(loop, c, EPOLLIN);
        return;
    }
    if (got > 0) c.received += static_cast<std::size_t>(got);
    const bool ended = got <= 0;
    if (!ended && !request_complete(request, c.received)) {
        if (!c.partial_request) {
            c.partial_request = std::make_unique<char[]>(REQUEST_LIMIT + 1);
            std::memcpy(c.partial_request.get(), first, c.received);
        }
        wait_for(loop, c, EPOLLIN);
        return;
    }
    // Terminated right behind what arrived: the text reads as a zeroed buffer would.
    request[c.received] = '\0';
    c.request_filled = c.received == REQUEST_LIMIT;
    start_response(loop, c, request, c.received, now);
}

void open_connection(Loop& loop, int socket, std::int64_t now) {
    const std::uint32_t slot = loop.free_slots.back();
    loop.free_slots.pop_back();
    ++loop.open;
    Connection& c = loop.slots[slot];
    c.socket = socket;
    c.state = State::receive;
    c.accepted_at = now;
    c.progress_at = now;
    set_deadline(loop, c, now + SILENT_LIMIT_MS);
    poll_recv_request(loop, c, now);
}

// Throws away what the peer of an event stream sends; false when it has gone.
bool peer_still_there(Connection& c) {
    constexpr int READS_PER_WAKE = 4;
    char scrap[4096];
    for (int reads = 0; reads < READS_PER_WAKE; ++reads) {
        const ssize_t got = recv(c.socket, scrap, sizeof scrap, MSG_DONTWAIT);
        if (got > 0 || (got < 0 && errno == EINTR)) continue;
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

// An event stream's turn: its peer checked, then the rest of the event under
// way and every event due now sent, as far as the socket takes them. A peer
// that takes none of an event for the stall limit is closed like any other.
void poll_events(Loop& loop, Connection& c, std::int64_t now) {
    if (!peer_still_there(c)) {
        close_connection(loop, c);
        return;
    }
    PendingEvent& p = c.pending;
    for (;;) {
        if (p.sent == p.size) {
            p.size = next_event(*loop.api, c.events, now, p.bytes, sizeof p.bytes);
            p.sent = 0;
            p.since = now;
            if (p.size == 0) break;
        }
        const ssize_t sent =
            send(c.socket, p.bytes + p.sent, p.size - p.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            p.sent += static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (now - p.since >= STALLED_LIMIT_MS) {
                close_connection(loop, c);
                return;
            }
            wait_for(loop, c, EPOLLIN | EPOLLOUT);
            set_deadline(loop, c, p.since + STALLED_LIMIT_MS);
            return;
        }
        close_connection(loop, c);
        return;
    }
    wait_for(loop, c, EPOLLIN);
    set_deadline(loop, c, next_event_due(*loop.api, c.events));
}

// The head of an event stream is out: the connection stays, and its events
// begin. The oldest stream makes room when all are taken.
void enter_event_stream(Loop& loop, Connection& c, std::int64_t now) {
    if (loop.api == nullptr) {
        finish_response(loop, c, now);
        return;
    }
    if (loop.event_streams >= EVENT_STREAM_CAP) {
        Connection* oldest = nullptr;
        for (Connection& other : loop.slots) {
            if (other.socket >= 0 && other.state == State::events &&
                (oldest == nullptr || other.progress_at < oldest->progress_at))
                oldest = &other;
        }
        if (oldest != nullptr) close_connection(loop, *oldest);
    }
    c.response = Response{};
    c.state = State::events;
    c.events = EventCursor{};
    c.events.written_at = now;
    c.pending = PendingEvent{};
    c.progress_at = now;  // when it became a stream, for the cap's choice
    ++loop.event_streams;
    poll_events(loop, c, now);
}

bool out_of_resources(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Closes a connection to give its slot to another. A response still under way
// is cut off with a reset: closed in order, its queued bytes would stay in the
// kernel's memory for as long as the peer takes none of them.
void make_room(Loop& loop, Connection& c) {
    if (c.state != State::receive) {
        const linger reset{1, 0};
        setsockopt(c.socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    close_connection(loop, c);
}

bool client_waiting(int listener) {
    pollfd entry{listener, POLLIN, 0};
    return poll(&entry, 1, 0) == 1;
}

// A bounded number of accepts per wake-up: clients that reconnect as fast as
// they are answered would otherwise keep the loop here, away from the
// connections that wait to send the rest of their response. The listener
// stays ready, so the next wake-up accepts on. With every slot taken, a
// client that waits takes the place of another (connection_to_close), so
// that slow or silent clients cannot lock the player out.
void accept_connections(Loop& loop, int listener, std::int64_t now) {
    for (int accepted = 0; accepted < ACCEPTS_PER_WAKE; ++accepted) {
        if (loop.open >= loop.cap) {
            if (!client_waiting(listener)) return;
            Connection* room = connection_to_close(loop, now);
            if (room == nullptr) {
                pause_accepting(loop, now + ROOM_RETRY_MS);
                return;
            }
            make_room(loop, *room);
        }
        const int socket = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (socket >= 0) {
            open_connection(loop, socket, now);
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        if (out_of_resources(errno)) {
            // The listener would stay ready and spin the loop; try again later.
            pause_accepting(loop, now + ACCEPT_RETRY_MS);
            return;
        }
        // Any other failure belongs to that one connection; accept the next.
    }
}

// Closes every connection past its deadline (a sending one only when its peer
// has stalled) and finds the next deadline.
void sweep(Loop& loop, std::int64_t now) {
    loop.next_sweep = NEVER;
    for (Connection& c : loop.slots) {
        if (c.socket < 0) continue;
        if (c.deadline > now) {
            loop.next_sweep = std::min(loop.next_sweep, c.deadline);
        } else if (c.state == State::send_response) {
            check_stall(loop, c, now);
        } else if (c.state == State::events) {
            poll_events(loop, c, now);
        } else {
            close_connection(loop, c);
        }
    }
    if (loop.accept_retry <= now) {
        loop.accept_retry = NEVER;
        resume_accepting(loop);
    } else {
        loop.next_sweep = std::min(loop.next_sweep, loop.accept_retry);
    }
}

// Sleeps until the nearest deadline, or for good when nothing is pending, so
// an idle server uses no CPU.
int wait_time(const Loop& loop, std::int64_t now) {
    if (loop.next_sweep == NEVER) return -1;
    return static_cast<int>(std::clamp<std::int64_t>(loop.next_sweep - now, 0, INT32_MAX));
}

// The collection's work, then what it changed told to every event stream.
void collection_ready(Loop& loop, std::int64_t now) {
    collection_work(*loop.api->collection);
    if (loop.event_streams == 0) return;
    for (Connection& c : loop.slots) {
        if (c.socket >= 0 && c.state == State::events) poll_events(loop, c, now);
    }
}

void dispatch(Loop& loop, const epoll_event& event, std::int64_t now) {
    if (event.data.u32 == COLLECTION_TAG) {
        collection_ready(loop, now);
        return;
    }
    const std::uint32_t listener = LISTENER_TAG - event.data.u32;
    if (listener < loop.listeners.size()) {
        accept_connections(loop, loop.listeners[listener], now);
        return;
    }
    Connection& c = loop.slots[event.data.u32];
    if (c.socket < 0) return;
    switch (c.state) {
        case State::receive:
            poll_recv_request(loop, c, now);
            break;
        case State::send_response:
            poll_send_response(loop, c, now);
            break;
        case State::drain:
            poll_drain(loop, c);
            break;
        case State::events:
            poll_events(loop, c, now);
            break;
    }
}

}  // namespace

void run_request_loop(const Listeners& listeners, Api* api) {
    Loop loop;
    loop.api = api;
    loop.listeners.push_back(listeners.ipv4);
    if (listeners.ipv6 >= 0) loop.listeners.push_back(listeners.ipv6);
    loop.epoll = epoll_create1(EPOLL_CLOEXEC);
    if (loop.epoll < 0) {
        std::perror("epoll");
        std::exit(1);
    }
    loop.cap = connection_cap();
    loop.slots.resize(static_cast<std::size_t>(loop.cap));
    for (int slot = loop.cap - 1; slot >= 0; --slot) {
        loop.free_slots.push_back(static_cast<std::uint32_t>(slot));
    }
    resume_accepting(loop);
    if (api != nullptr && api->collection != nullptr)
        watch(loop, EPOLL_CTL_ADD, collection_fd(*api->collection), EPOLLIN, COLLECTION_TAG);

    epoll_event events[EVENT_BATCH];
    for (;;) {
        std::int64_t now = now_ms();
        if (now >= loop.next_sweep) sweep(loop, now);
        const int ready = epoll_wait(loop.epoll, events, EVENT_BATCH, wait_time(loop, now));
        now = now_ms();
        for (int i = 0; i < ready; ++i)
            dispatch(loop, events[i], now);
    }
}
