// The listener and the request loop.
#include "server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "response.h"
#include "routes.h"

// The address is filled in twice: first with the requested port for bind, then by getsockname with
// the port the kernel really assigned, which matters when port is 0.
int open_listener(int port, int* bound_port) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return -1;
    const int yes = 1;
    // Lets a restarted server bind the port while old connections on it still linger in TIME_WAIT.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Only the low 16 bits count: 65616 becomes 80.
    address.sin_port = htons(static_cast<uint16_t>(port & 0xffff));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0) {
        return -1;
    }
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    *bound_port = ntohs(address.sin_port);
    return listener;
}

namespace {

// send may take only part of the bytes: if 400 of 1000 go out, the next round starts at byte 400
// with 600 left. An error ends it silently, and a count of 0 sends nothing.
void send_range(int connection, const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t sent = send(connection, bytes, count, MSG_NOSIGNAL);
        if (sent <= 0) return;
        bytes += sent;
        count -= static_cast<std::size_t>(sent);
    }
}

}  // namespace

void run_request_loop(int listener) {
    for (;;) {
        const int connection = accept(listener, nullptr, nullptr);
        if (connection < 0) continue;
        // Zeroed, and received into one byte short of its size, so the request always ends in a
        // NUL for the string parsing.
        char request[4096] = {};
        recv(connection, request, sizeof request - 1, 0);
        // Fresh for each connection and alive until both sends are done, as the body may point
        // into memory it owns.
        Response response;
        handle_request(request, response);
        send_range(connection, response.head, response.head_size);
        send_range(connection, response.body, response.body_size);
        close(connection);
    }
}
