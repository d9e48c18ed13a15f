// The yardstick for the benchmark: the least a readiness loop can do per
// connection. One thread over epoll accepts, receives once, sends one fixed
// response held in memory (a 200 header and the bytes of a file) and closes.
// No parsing, no routing, no files: what velloran costs beyond this is its own.
//
//   bare_loop PORT FILE CONTENT-TYPE
// prints "bare_loop listening on 127.0.0.1:PORT" and serves until killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The same listen queue as velloran's.
constexpr int BACKLOG = SOMAXCONN;
constexpr std::uint32_t LISTENER = UINT32_MAX;

struct Connection {
    int socket = -1;
    bool received = false;
    std::size_t sent = 0;
};

int open_listener(int port) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, BACKLOG) != 0) {
        std::perror("bind");
        std::exit(1);
    }
    return listener;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bare_loop PORT FILE CONTENT-TYPE\n");
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    const std::string body{std::istreambuf_iterator<char>(in), {}};
    const std::string response = std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + argv[3] +
                                 "\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\nCache-Control: public, max-age=86400\r\n"
                                 "Connection: close\r\n\r\n" +
                                 body;
    signal(SIGPIPE, SIG_IGN);
    const int listener = open_listener(std::atoi(argv[1]));
    std::printf("bare_loop listening on 127.0.0.1:%s\n", argv[1]);
    std::fflush(stdout);

    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u32 = LISTENER;
    epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &event);
    std::vector<Connection> connections(4096);
    epoll_event ready[64];
    for (;;) {
        const int count = epoll_wait(epoll, ready, 64, -1);
        for (int i = 0; i < count; ++i) {
            if (ready[i].data.u32 == LISTENER) {
                for (;;) {
                    const int socket_fd =
                        accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (socket_fd < 0) break;
                    if (static_cast<std::size_t>(socket_fd) >= connections.size()) {
                        close(socket_fd);
                        continue;
                    }
                    connections[static_cast<std::size_t>(socket_fd)] = {socket_fd, false, 0};
                    event.events = EPOLLIN;
                    event.data.u32 = static_cast<std::uint32_t>(socket_fd);
                    epoll_ctl(epoll, EPOLL_CTL_ADD, socket_fd, &event);
                }
                continue;
            }
            Connection& c = connections[ready[i].data.u32];
            if (!c.received) {
                char request[4096];
                if (recv(c.socket, request, sizeof request - 1, 0) < 0 && errno == EAGAIN) continue;
                c.received = true;  // after an error the send fails too, and the close follows
            }
            while (c.sent < response.size()) {
                const ssize_t n = send(c.socket, response.data() + c.sent, response.size() - c.sent,
                                       MSG_NOSIGNAL);
                if (n <= 0) break;
                c.sent += static_cast<std::size_t>(n);
            }
            if (c.sent < response.size() && errno == EAGAIN) {
                event.events = EPOLLOUT;
                event.data.u32 = static_cast<std::uint32_t>(c.socket);
                epoll_ctl(epoll, EPOLL_CTL_MOD, c.socket, &event);
                continue;
            }
            close(c.socket);
            c = Connection{};
        }
    }
}
