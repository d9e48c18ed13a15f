// The real binary as a child process, and loopback clients for it.
#include "live_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#ifndef VELLORAN_BIN
#error "VELLORAN_BIN must name the binary under test"
#endif

// Starts the binary under test as a child with a controlled environment and talks to it over
// loopback sockets. The Server constructor forks with pipes on the child's output, and banner,
// port and wait_exit read those pipes into texts the object keeps. wait_exit and alive both reap
// the child into status_, which tells the destructor whether there is still a process to kill. On
// the client side, fetch combines connect_to, send_all and receive, whose waits go through
// wait_for and a steady-clock deadline, so a silent server fails a test instead of hanging it.
extern char** environ;

namespace live {

namespace {

// A passed deadline gives 0 because a negative timeout would make poll wait without end. The upper
// bound keeps a far deadline from overflowing int.
int milliseconds_until(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), INT32_MAX));
}

// Waits for the events on one descriptor; false when the deadline passed first.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        // The time left is worked out anew in each round, so a signal that interrupts poll does
        // not lengthen the wait. A hang-up or an error also counts as ready; the read or send that
        // follows finds out which it was.
        const int ready = poll(&entry, 1, milliseconds_until(deadline));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

// Appends at most 4096 bytes per call. False covers the deadline, end of file, an error and a
// descriptor of -1, so callers can loop until false even on a stream that was not captured.
bool read_some(int fd, std::string& into, Clock::time_point deadline) {
    if (fd < 0 || !wait_for(fd, POLLIN, deadline)) return false;
    char chunk[4096];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0) return false;
    into.append(chunk, static_cast<std::size_t>(got));
    return true;
}

std::vector<std::string> environment_for(const Launch& launch) {
    // No test indexes the tester's own music or writes into their cache: the
    // home folder is one that is not there unless the test names its own.
    std::map<std::string, std::string> variables{{"BROWSER", "true"},
                                                 {"HOME", "/nonexistent/velloran-test-home"},
                                                 {"XDG_CONFIG_HOME", ""},
                                                 {"XDG_CACHE_HOME", ""}};
    // Runs after the defaults are in the map, so a test's own HOME replaces the nonexistent one.
    for (const auto& [name, value] : launch.environment)
        variables[name] = value;
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        // An inherited variable whose name is already in the map is dropped, so the child never
        // gets two entries for one name.
        if (name != "BROWSER" && !name.starts_with("MP3_") && !variables.contains(name)) {
            environment.push_back(text);
        }
    }
    for (const auto& [name, value] : variables)
        environment.push_back(name + "=" + value);
    return environment;
}

}  // namespace

Server::Server(const Launch& launch) {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    // With O_CLOEXEC the pipe descriptors themselves vanish at execve; only the copies that dup2
    // makes, which do not carry the flag, stay open in the program.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    if (launch.capture_errors && pipe2(err, O_CLOEXEC) != 0) return;
    std::vector<std::string> environment = environment_for(launch);
    std::vector<std::string> arguments = launch.arguments;
    // The child changes its folder before it starts the binary.
    std::string binary = std::filesystem::absolute(VELLORAN_BIN).string();
    // Both arrays point into the strings above, which must stay unchanged until execve. Everything
    // is built before the fork, so the child only makes system calls.
    std::vector<char*> envp, argv{binary.data()};
    for (std::string& text : environment)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    for (std::string& text : arguments)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], STDOUT_FILENO);
        if (err[1] >= 0) dup2(err[1], STDERR_FILENO);
        // The group is changed first, because after setuid the process no longer has the right to
        // change it.
        if (launch.user_id >= 0 && (setgid(static_cast<gid_t>(launch.user_id)) != 0 ||
                                    setuid(static_cast<uid_t>(launch.user_id)) != 0)) {
            _exit(126);
        }
        if (chdir(launch.working_directory.c_str()) != 0) _exit(127);
        // The soft and the hard limit get the same value, so an unprivileged program cannot raise
        // it again.
        const rlimit limit{launch.descriptor_limit, launch.descriptor_limit};
        if (launch.descriptor_limit > 0 && setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(127);
        execve(binary.c_str(), argv.data(), envp.data());
        // Reached only when execve failed. _exit leaves out the exit handlers and buffered output
        // that the child copied from the test.
        _exit(127);
    }
    // The parent must give up its write end, or reading would never meet end of file after the
    // program has ended.
    close(out[1]);
    out_ = out[0];
    if (err[1] >= 0) {
        close(err[1]);
        err_ = err[0];
    }
}

Server::~Server() {
    // Once status_ is set the child has been reaped and its number may belong to another process,
    // so it must not be signalled. The waitpid after the kill leaves no zombie behind.
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
}

std::string Server::banner(Clock::time_point deadline) {
    while (out_text_.find('\n') == std::string::npos && read_some(out_, out_text_, deadline)) {
    }
    return out_text_.substr(0, out_text_.find('\n') + 1);
}

int Server::port() {
    const std::string line = banner();
    const std::string marker = "http://127.0.0.1:";
    const std::size_t at = line.find(marker);
    return at == std::string::npos ? 0 : std::atoi(line.c_str() + at + marker.size());
}

// waitpid has no timeout, so it is polled every 10 ms. A program killed by signal 9 gives 128 + 9
// = 137. A later call finds status_ set and skips the wait, as a child can be reaped only once.
std::optional<int> Server::wait_exit(Clock::time_point deadline) {
    while (!status_ && pid_ > 0) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (Clock::now() >= deadline) return std::nullopt;
        usleep(10'000);
    }
    // What the program wrote just before its end may still be in the pipes; reading on to end of
    // file completes out() and err().
    while (read_some(out_, out_text_, deadline)) {
    }
    while (read_some(err_, err_text_, deadline)) {
    }
    return status_;
}

::testing::AssertionResult Server::alive() {
    if (pid_ <= 0) return ::testing::AssertionFailure() << "the server never started";
    int status = 0;
    // Looks without waiting, and stores the status, because wait_exit could not collect it a
    // second time.
    if (!status_ && waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (!status_) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the server ended: "
           << (*status_ >= 128 ? "signal " + std::to_string(*status_ - 128)
                               : "exit status " + std::to_string(*status_));
}

int Server::open_descriptors() const {
    const std::string path = "/proc/" + std::to_string(pid_) + "/fd";
    DIR* directory = opendir(path.c_str());
    if (directory == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = readdir(directory)) {
        // Leaves out "." and ".."; the other entries are descriptor numbers.
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(directory);
    return count;
}

int Server::open_sockets() const {
    int count = 0;
    const std::string folder = "/proc/" + std::to_string(pid_) + "/fd";
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        // The link of a socket reads like "socket:[12345]", that of a regular file is its path. A
        // descriptor closed since the listing gives an empty link and is not counted.
        count +=
            std::filesystem::read_symlink(entry.path(), ignored).string().starts_with("socket:");
    }
    return count;
}

// The field is given with its colon. From "VmRSS:   5120 kB" atol skips the blanks and stops
// before the unit, giving 5120; a missing process or line gives -1.
long Server::status_field_kib(const char* field) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field)) return std::atol(line.c_str() + std::strlen(field));
    }
    return -1;
}

long Server::resident_kib() const {
    return status_field_kib("VmRSS:");
}

long Server::peak_resident_kib() const {
    return status_field_kib("VmHWM:");
}

int start_connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // EINPROGRESS is the normal answer of a non-blocking connect, so the returned socket may not
    // be connected yet. The caller owns it.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

int connect_to(int port, Clock::duration timeout) {
    // Non-blocking only for the connect, so that it too has a deadline.
    const int fd = start_connect(port);
    if (fd < 0) return -1;
    // Starts as a failure, so that a timeout is treated like a refused connection. A refused one
    // also becomes writable, and only SO_ERROR tells the two apart.
    int error = -1;
    if (wait_for(fd, POLLOUT, Clock::now() + timeout)) {
        socklen_t length = sizeof error;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    }
    if (error != 0) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool send_all(int socket, std::string_view bytes, Clock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (!wait_for(socket, POLLOUT, deadline)) return false;
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
        // test. MSG_DONTWAIT keeps a large send on a blocking socket from outlasting the deadline.
        const ssize_t n =
            send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Without an empty line all bytes count as head and body() is empty. In "HTTP/1.1 200
// OK\r\n\r\nab" the mark is at 15, so the head has 19 bytes and the body is "ab".
std::string Received::head() const {
    const std::size_t end = bytes.find("\r\n\r\n");
    return end == std::string::npos ? bytes : bytes.substr(0, end + 4);
}

std::string Received::body() const {
    const std::size_t end = bytes.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : bytes.substr(end + 4);
}

Received receive(int socket, std::size_t count, Clock::time_point deadline) {
    Received received;
    std::vector<char> chunk(1 << 16);
    while (received.bytes.size() < count && wait_for(socket, POLLIN, deadline)) {
        // Never asks for more than is still wanted, so later bytes stay in the socket for the next
        // receive.
        const std::size_t want = std::min(chunk.size(), count - received.bytes.size());
        const ssize_t n = recv(socket, chunk.data(), want, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        // 0 is an orderly close. Other errors also set closed, but only ECONNRESET sets reset;
        // with both false, the count was reached or the wait ended.
        if (n <= 0) {
            received.closed = true;
            received.reset = n < 0 && errno == ECONNRESET;
            break;
        }
        received.bytes.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return received;
}

Received fetch(int port, std::string_view request, Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    const int fd = connect_to(port, timeout);
    if (fd < 0) return {};
    Received received;
    // A failed connect or an incomplete send gives an empty result with closed false.
    if (send_all(fd, request, deadline)) received = receive(fd, SIZE_MAX, deadline);
    close(fd);
    return received;
}

std::string get_request(std::string_view target) {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n";
}

Client::~Client() {
    if (fd_ >= 0) close(fd_);
}

void Client::reset() {
    // Lingering for zero seconds makes close drop unsent data and send a reset. fd_ then becomes
    // -1 so that the destructor does not close a descriptor number that may have been reused.
    const linger abort{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(fd_);
    fd_ = -1;
}

::testing::AssertionResult same_bytes(std::string_view actual, std::string_view expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    // Stops at the end of the shorter text, so if one is the beginning of the other, the position
    // is the shorter length.
    const auto at = static_cast<std::size_t>(
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end()).first -
        actual.begin());
    // Shows up to 40 bytes before the difference and 80 from it on: for a difference at byte 100,
    // bytes 60 to 179. Line ends and binary bytes become dots.
    std::string shown(actual.substr(at > 40 ? at - 40 : 0, 120));
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '.';
    }
    return ::testing::AssertionFailure()
           << actual.size() << " bytes where " << expected.size()
           << " were expected, first different at byte " << at << " (around it: [" << shown << "])";
}

}  // namespace live
