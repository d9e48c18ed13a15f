// The real binary and loopback clients for the fault and soak tests.
#include "live_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// Runs the server binary as a child process and talks to it over loopback sockets, with helpers
// that build the exact response bytes tests compare against. start_server forks and execs the
// binary, then reads its standard output until the banner yields the port that the clients connect
// to. The LiveServer value owns the child and the read end of that pipe until it is destroyed.
// Socket waits go through wait_for, which turns an absolute deadline into a poll timeout; a
// deadline already past becomes 0, because a negative timeout would make poll wait forever.
int milliseconds_until(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Waits for the events on one descriptor; false when the deadline passed first.
bool wait_for(int descriptor, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{descriptor, events, 0};
        const int ready = poll(&entry, 1, milliseconds_until(deadline));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

// The port in "velloran playing at http://127.0.0.1:PORT/?demo...".
int port_from_banner(const std::string& banner) {
    const std::string marker = "http://127.0.0.1:";
    const std::size_t at = banner.find(marker);
    if (at == std::string::npos) return 0;
    return std::atoi(banner.c_str() + at + marker.size());
}

}  // namespace

LiveServer::~LiveServer() {
    // The guard matters because kill with pid -1 would signal every process the user may signal.
    // The waitpid after the kill reaps the child, so no zombie is left behind.
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (banner_pipe >= 0) close(banner_pipe);
}

bool LiveServer::alive() {
    if (pid <= 0) return false;
    int status = 0;
    const pid_t result = waitpid(pid, &status, WNOHANG);
    // With WNOHANG, 0 means the child exists and has not changed state.
    if (result == 0) return true;
    if (result == pid) {
        ADD_FAILURE() << "the server ended: "
                      << (WIFSIGNALED(status)
                              ? "signal " + std::to_string(WTERMSIG(status))
                              : "exit status " + std::to_string(WEXITSTATUS(status)));
        // The child has now been reaped and the system may reuse its number, so the destructor
        // must not signal it. Later calls return false at the top, and the failure is recorded
        // only once.
        pid = -1;
    }
    return false;
}

int LiveServer::open_descriptors() const {
    const std::string path = "/proc/" + std::to_string(pid) + "/fd";
    DIR* directory = opendir(path.c_str());
    if (directory == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = readdir(directory)) {
        // Skips the "." and ".." entries; each other entry is one open descriptor.
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(directory);
    return count;
}

long LiveServer::resident_kib() const {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The 6 is the length of "VmRSS:". atol skips the padding and stops at the unit, so
        // "VmRSS:   5120 kB" gives 5120.
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// The assertions return only from this function, so a caller that needs a running server must
// check for failure itself.
void start_server(LiveServer& server, const std::string& working_directory,
                  const EnvironmentList& environment, int user_id) {
    const char* named = std::getenv("VELLORAN_BIN");
    ASSERT_NE(named, nullptr) << "VELLORAN_BIN names the binary under test";
    // The child changes its directory before it starts the binary.
    const std::string absolute = std::filesystem::absolute(named).string();
    const char* binary = absolute.c_str();
    int out[2];
    // Both ends close on exec, so the server inherits neither. The copy that dup2 makes on
    // standard output does not carry the flag and survives.
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        // The group has to change first: once setuid has given up root, setgid would be refused.
        // The chdir below then runs with the new user's rights.
        if (user_id >= 0 && (setgid(static_cast<gid_t>(user_id)) != 0 ||
                             setuid(static_cast<uid_t>(user_id)) != 0)) {
            // _exit rather than exit, so the child neither runs the test program's exit handlers
            // nor flushes output buffers copied from it by fork.
            _exit(126);
        }
        if (chdir(working_directory.c_str()) != 0) _exit(127);
        setenv("BROWSER", "true", 1);
        // Applied after BROWSER, so an entry in the list with that name wins.
        for (const auto& [name, value] : environment)
            setenv(name.c_str(), value.c_str(), 1);
        execl(binary, binary, "--port", "0", static_cast<char*>(nullptr));
        _exit(127);
    }
    // While the parent held the write end, the death of the child would never show as end of file,
    // and the loop below would wait out its whole deadline.
    close(out[1]);
    // Stored before the banner is read, so the destructor still kills the child and closes the
    // pipe if the last assertion fails.
    server.pid = pid;
    server.banner_pipe = out[0];
    std::string banner;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    char chunk[256];
    // The banner may arrive in pieces; the 20 seconds cover all of them together. End of file
    // breaks out, and the port then comes out as 0.
    while (banner.find('\n') == std::string::npos && wait_for(out[0], POLLIN, deadline)) {
        const ssize_t got = read(out[0], chunk, sizeof chunk);
        if (got <= 0) break;
        banner.append(chunk, static_cast<std::size_t>(got));
    }
    server.port = port_from_banner(banner);
    ASSERT_GT(server.port, 0) << "no banner with a port: [" << banner << "]";
}

std::string Received::head() const {
    const std::size_t end = bytes.find("\r\n\r\n");
    return end == std::string::npos ? bytes : bytes.substr(0, end + 4);
}

std::string Received::body() const {
    const std::size_t end = bytes.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : bytes.substr(end + 4);
}

int start_connect(int port) {
    const int socket_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket_fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A non-blocking connect normally reports EINPROGRESS; the outcome is known only once the
    // socket turns writable.
    if (connect(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
        close(socket_fd);
        return -1;
    }
    return socket_fd;
}

int connect_to(int port, Clock::duration timeout) {
    // Non-blocking only for the connect, so that it too has a deadline.
    const int socket_fd = start_connect(port);
    if (socket_fd < 0) return -1;
    // Starts as a failure, so that a timeout, which skips getsockopt, is rejected below. A refused
    // connect also makes the socket writable, so only SO_ERROR tells it from success.
    int error = -1;
    if (wait_for(socket_fd, POLLOUT, Clock::now() + timeout)) {
        socklen_t length = sizeof error;
        getsockopt(socket_fd, SOL_SOCKET, SO_ERROR, &error, &length);
    }
    if (error != 0) {
        close(socket_fd);
        return -1;
    }
    fcntl(socket_fd, F_SETFL, fcntl(socket_fd, F_GETFL) & ~O_NONBLOCK);
    return socket_fd;
}

bool send_text(int socket_fd, const std::string& text, Clock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        if (!wait_for(socket_fd, POLLOUT, deadline)) return false;
        const ssize_t n =
            send(socket_fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

Received read_until_close(int socket_fd, Clock::time_point deadline, std::size_t limit) {
    Received received;
    // One buffer shared by all calls, so they must not run in parallel threads.
    static char chunk[1 << 16];
    while (wait_for(socket_fd, POLLIN, deadline)) {
        const ssize_t n = recv(socket_fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) {
            received.closed = true;  // an orderly close, or a reset: either way the end
            break;
        }
        // Bytes past the limit are still read but dropped, so the close is noticed. With a limit
        // of 100000 and two full chunks of 65536, the second adds 34464 and later ones add
        // nothing.
        const std::size_t room = limit - std::min(limit, received.bytes.size());
        received.bytes.append(chunk, std::min(room, static_cast<std::size_t>(n)));
    }
    return received;
}

std::string read_some(int socket_fd, std::size_t count, Clock::time_point deadline) {
    std::string bytes(count, '\0');
    std::size_t got = 0;
    while (got < count && wait_for(socket_fd, POLLIN, deadline)) {
        const ssize_t n = recv(socket_fd, bytes.data() + got, count - got, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    // Cuts off the zero filling that was never overwritten, so the length tells how much arrived.
    bytes.resize(got);
    return bytes;
}

Received fetch(int port, const std::string& request, Clock::duration timeout) {
    // Taken before the connect, so connecting, sending and reading share one timeout. A failed
    // connect returns an empty value with closed false.
    const auto deadline = Clock::now() + timeout;
    const int socket_fd = connect_to(port, timeout);
    if (socket_fd < 0) return {};
    Received received;
    if (send_text(socket_fd, request, deadline)) received = read_until_close(socket_fd, deadline);
    close(socket_fd);
    return received;
}

std::string get_request(const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n";
}

std::string ok_head(const char* content_type, std::size_t size) {
    return std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + content_type +
           "\r\nContent-Length: " + std::to_string(size) +
           "\r\nCache-Control: public, max-age=86400\r\nConnection: close\r\n\r\n";
}

std::string ok_response(const char* content_type, const std::string& body) {
    return ok_head(content_type, body.size()) + body;
}

namespace {

std::string missing_response(const std::string& system_file, const char* content_type,
                             const std::string& location) {
    std::ifstream in(system_file, std::ios::binary);
    // Opening a directory for reading can succeed on Linux, hence the second test.
    if (in && std::filesystem::is_regular_file(system_file)) {
        return ok_response(content_type, std::string(std::istreambuf_iterator<char>(in), {}));
    }
    return "HTTP/1.1 302 Found\r\nLocation: https://" FALLBACK_HOST + location +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

}  // namespace

// The name comes without its extension here, while missing_track_response takes the full file
// name: "oak" leads to "/skins/oak.jpg".
std::string missing_skin_response(const std::string& name) {
    return missing_response("/usr/share/pellorine/skins/" + name + ".jpg", "image/jpeg",
                            "/skins/" + name + ".jpg");
}

std::string missing_track_response(const std::string& name) {
    return missing_response("/usr/share/pellorine/library/" + name, "audio/mpeg",
                            "/library/" + name);
}

std::string pattern_bytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    // The multiplier is odd, so different seeds give different starting states in 32-bit
    // arithmetic. The same seed repeats the same bytes, and a shorter size is a prefix of a longer
    // one.
    std::uint32_t state = 2463534242u ^ (seed * 2654435761u);
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state & 0xff);
    }
    return bytes;
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string make_temporary_directory(const char* prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp writes the chosen name over the X characters in place, so pattern becomes the
    // result. An empty string means failure.
    if (mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

void remove_tree(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}
