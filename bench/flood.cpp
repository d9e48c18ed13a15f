// The page's fetch time while one local process floods the server: a child
// process holds many connections, each reconnecting as soon as the server
// drops it, and the parent fetches the page on fresh connections meanwhile.
//
//   flood PORT KIND SECONDS [USER]
//
// KIND is one of
//   silent       10,000 connections that never send a byte
//   non-readers  600 that ask for TRACK and never read
//   trickle      600 that ask for TRACK and read 8 KiB of it every 10 s, with a
//                16 KiB receive buffer so that each read opens their window
//   readers      600 that ask for TRACK, read its first 512 KiB at once and
//                then 8 KiB every 250 ms, 32 KiB/s: each keeps up with a
//                track, as a player would
// TRACK is the path in the TRACK variable (default /library/track-50.mp3).
// USER, when given (the program must run as root), is the user the flood runs
// as; the page is fetched as the caller. Prints one line:
//   KIND clients fetches median-ms p90-ms longest-ms over-1-s
// A benchmark, not a test: it judges nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum class Kind { silent, non_readers, trickle, readers };

struct Flood {
    Kind kind;
    int clients;
};

constexpr std::int64_t TRICKLE_EVERY_MS = 10'000;
constexpr std::int64_t READERS_EVERY_MS = 250;
constexpr std::size_t TRICKLE_BYTES = 8 * 1024;  // what trickle and readers read at a time
constexpr std::size_t READERS_FIRST_BYTES = 512 * 1024;
constexpr int TRICKLE_RECEIVE_BUFFER = 16 * 1024;
constexpr std::int64_t FETCH_EVERY_MS = 250;
constexpr std::int64_t FETCH_LIMIT_MS = 30'000;
constexpr std::int64_t WARM_UP_MS = 3'000;

std::int64_t now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

double now_precise_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::string get_request(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n";
}

// One flood client: a non-blocking socket whose connect has been started.
struct Client {
    int socket = -1;
    bool connected = false;
    std::int64_t next_read = 0;
    std::size_t received = 0;
};

class FloodLoop {
public:
    FloodLoop(int port, Flood flood, std::string request)
        : address_(loopback(port)),
          flood_(flood),
          request_(std::move(request)),
          clients_(static_cast<std::size_t>(flood.clients)),
          epoll_(epoll_create1(EPOLL_CLOEXEC)) {}

    [[noreturn]] void run() {
        for (std::size_t i = 0; i < clients_.size(); ++i)
            start(i);
        epoll_event events[256];
        std::int64_t next_trickle = now_ms() + 100;
        for (;;) {
            const int ready = epoll_wait(epoll_, events, 256, 100);
            for (int i = 0; i < ready; ++i)
                advance(events[i].data.u32, events[i].events);
            if (reads() && now_ms() >= next_trickle) {
                trickle();
                next_trickle = now_ms() + 100;
            }
        }
    }

private:
    bool reads() const { return flood_.kind == Kind::trickle || flood_.kind == Kind::readers; }
    std::int64_t read_every() const {
        return flood_.kind == Kind::readers ? READERS_EVERY_MS : TRICKLE_EVERY_MS;
    }

    void start(std::size_t i) {
        Client& c = clients_[i];
        c = Client{};
        c.socket = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (c.socket < 0) return;
        if (flood_.kind == Kind::trickle) {
            setsockopt(c.socket, SOL_SOCKET, SO_RCVBUF, &TRICKLE_RECEIVE_BUFFER,
                       sizeof TRICKLE_RECEIVE_BUFFER);
        }
        connect(c.socket, reinterpret_cast<const sockaddr*>(&address_), sizeof address_);
        epoll_event event{};
        event.events = EPOLLOUT | EPOLLRDHUP;
        event.data.u32 = static_cast<std::uint32_t>(i);
        epoll_ctl(epoll_, EPOLL_CTL_ADD, c.socket, &event);
    }

    void restart(std::size_t i) {
        close(clients_[i].socket);
        start(i);
    }

    void watch(std::uint32_t i, std::uint32_t events) {
        epoll_event event{};
        event.events = events;
        event.data.u32 = i;
        epoll_ctl(epoll_, EPOLL_CTL_MOD, clients_[i].socket, &event);
    }

    void advance(std::uint32_t i, std::uint32_t events) {
        Client& c = clients_[i];
        if ((events & (EPOLLERR | EPOLLHUP | EPOLLRDHUP)) != 0) {
            restart(i);
            return;
        }
        if (!c.connected && (events & EPOLLOUT) != 0) {
            c.connected = true;
            if (flood_.kind != Kind::silent) {
                send(c.socket, request_.data(), request_.size(), MSG_NOSIGNAL);
            }
            // From now on only the server's close or reset is watched for:
            // none of them reads, except on its timer, and a reader the
            // start of its track as it comes.
            watch(i, flood_.kind == Kind::readers ? EPOLLIN | EPOLLRDHUP : EPOLLRDHUP);
            c.next_read = now_ms() + read_every() * (i % 100) / 100;
            return;
        }
        if ((events & EPOLLIN) != 0) {
            static char start[65536];
            const ssize_t got = recv(c.socket, start, sizeof start, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN)) {
                restart(i);
                return;
            }
            if (got > 0) c.received += static_cast<std::size_t>(got);
            if (c.received >= READERS_FIRST_BYTES) watch(i, EPOLLRDHUP);
        }
    }

    void trickle() {
        static char scrap[TRICKLE_BYTES];
        const std::int64_t now = now_ms();
        for (std::size_t i = 0; i < clients_.size(); ++i) {
            Client& c = clients_[i];
            if (!c.connected || now < c.next_read) continue;
            c.next_read = now + read_every();
            if (flood_.kind == Kind::readers && c.received < READERS_FIRST_BYTES) continue;
            const ssize_t got = recv(c.socket, scrap, sizeof scrap, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN)) restart(i);
        }
    }

    sockaddr_in address_;
    Flood flood_;
    std::string request_;
    std::vector<Client> clients_;
    int epoll_;
};

// One page fetch on a fresh connection, from the connect to the server's
// close; its time in ms, or a negative value when it did not end in time.
double fetch_page(int port) {
    const double start = now_precise_ms();
    const std::int64_t deadline = now_ms() + FETCH_LIMIT_MS;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const std::string request = get_request("/");
    std::size_t sent = 0;
    std::size_t received = 0;
    char chunk[65536];
    bool done = false;
    while (!done && now_ms() < deadline) {
        pollfd entry{fd, static_cast<short>(sent < request.size() ? POLLOUT : POLLIN), 0};
        if (poll(&entry, 1, static_cast<int>(deadline - now_ms())) <= 0) break;
        if (sent < request.size()) {
            const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN) break;
            if (n > 0) sent += static_cast<std::size_t>(n);
            continue;
        }
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            received += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EAGAIN) {
            done = n == 0 && received > 0;
            break;
        }
    }
    close(fd);
    return done ? now_precise_ms() - start : -1;
}

bool parse_kind(const char* text, Flood& out) {
    const std::string kind = text;
    if (kind == "silent")
        out = {Kind::silent, 10'000};
    else if (kind == "non-readers")
        out = {Kind::non_readers, 600};
    else if (kind == "trickle")
        out = {Kind::trickle, 600};
    else if (kind == "readers")
        out = {Kind::readers, 600};
    else
        return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Flood flood{};
    if ((argc != 4 && argc != 5) || !parse_kind(argv[2], flood)) {
        std::fprintf(stderr,
                     "usage: flood PORT silent|non-readers|trickle|readers SECONDS [USER]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int seconds = std::atoi(argv[3]);
    const char* track = std::getenv("TRACK");
    const std::string request = get_request(track != nullptr ? track : "/library/track-50.mp3");
    signal(SIGPIPE, SIG_IGN);

    const pid_t child = fork();
    if (child == 0) {
        const rlim_t wanted = static_cast<rlim_t>(flood.clients) + 64;
        rlimit limit{wanted, wanted};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            std::perror("flood: descriptor limit");
            _exit(1);
        }
        if (argc == 5) {
            const passwd* user = getpwnam(argv[4]);
            if (user == nullptr || setgid(user->pw_gid) != 0 || setuid(user->pw_uid) != 0) {
                std::fprintf(stderr, "flood: cannot become %s\n", argv[4]);
                _exit(1);
            }
        }
        FloodLoop(port, flood, request).run();
    }

    usleep(static_cast<useconds_t>(WARM_UP_MS * 1000));
    std::vector<double> times;
    int failed = 0;
    const std::int64_t end = now_ms() + static_cast<std::int64_t>(seconds) * 1000;
    while (now_ms() < end) {
        const double took = fetch_page(port);
        if (took < 0) {
            ++failed;
            times.push_back(FETCH_LIMIT_MS);
        } else {
            times.push_back(took);
        }
        usleep(static_cast<useconds_t>(FETCH_EVERY_MS * 1000));
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);

    std::sort(times.begin(), times.end());
    const auto at = [&](double fraction) {
        return times[std::min(times.size() - 1, static_cast<std::size_t>(
                                                    fraction * static_cast<double>(times.size())))];
    };
    const auto slow = std::count_if(times.begin(), times.end(), [](double t) { return t > 1000; });
    std::printf("%s %d %zu %.1f %.1f %.1f %ld%s\n", argv[2], flood.clients, times.size(), at(0.5),
                at(0.9), times.back(), static_cast<long>(slow),
                failed > 0 ? (" (" + std::to_string(failed) + " not answered)").c_str() : "");
    return 0;
}
