// The real velloran binary as a child process, and plain loopback clients for
// it, for the server, fault and soak tests. Every wait has a deadline.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace live {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How to start the program. Its environment is the test's own without BROWSER
// and the MP3_* variables, plus BROWSER=true (so no browser opens), a HOME
// that does not exist and empty XDG_CONFIG_HOME and XDG_CACHE_HOME (so no
// music of the tester's is indexed), and the variables given, which win.
struct Launch {
    std::string working_directory = ".";
    std::vector<std::string> arguments = {"--port", "0"};
    std::map<std::string, std::string> environment;
    rlim_t descriptor_limit = 0;  // 0: the test's own
    int user_id = -1;             // when the test runs as root: run the program as this user
    // Otherwise the program's standard error is the test's own, so that
    // sanitizer reports show in the test's output.
    bool capture_errors = false;
};

// A running program; it is killed when the value goes away.
class Server {
public:
    explicit Server(const Launch& launch);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    pid_t pid() const { return pid_; }

    // The first line on standard output, or what came of it before the deadline.
    std::string banner(Clock::time_point deadline = Clock::now() + 20s);
    // The port that the banner names, or 0 when there is no banner.
    int port();

    // Waits for the program to end; its exit status (128 + the signal when a
    // signal ended it), or nothing at the deadline.
    std::optional<int> wait_exit(Clock::time_point deadline = Clock::now() + 10s);
    // Success while the program has neither exited nor been killed; otherwise
    // a failure that says how it ended.
    ::testing::AssertionResult alive();

    // Read from /proc: the descriptors the program holds (-1 when they cannot
    // be counted), the sockets among them (the listener included), and its
    // resident and peak resident memory in KiB.
    int open_descriptors() const;
    int open_sockets() const;
    long resident_kib() const;
    long peak_resident_kib() const;

    // What the program wrote, as far as wait_exit or banner has read it.
    const std::string& out() const { return out_text_; }
    const std::string& err() const { return err_text_; }

private:
    long status_field_kib(const char* field) const;

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string out_text_;
    std::string err_text_;
    std::optional<int> status_;
};

// A non-blocking TCP socket whose connect to 127.0.0.1:port has been started, or -1.
int start_connect(int port);

// A connected, blocking TCP socket to 127.0.0.1:port, or -1.
int connect_to(int port, Clock::duration timeout = 10s);

// Sends every byte (waiting at most until the deadline); true when all went out.
bool send_all(int socket, std::string_view bytes, Clock::time_point deadline = Clock::now() + 10s);

// What a client received, and how the receiving ended.
struct Received {
    std::string bytes;
    bool closed = false;  // the server closed the connection (orderly or with a reset)
    bool reset = false;   // ... with a reset

    std::string head() const;  // up to and including the empty line
    std::string body() const;  // after it
};

// Reads until the peer closes, count bytes have come, or the deadline passes.
Received receive(int socket, std::size_t count = SIZE_MAX,
                 Clock::time_point deadline = Clock::now() + 10s);

// One connection, one request, everything up to the server's close.
Received fetch(int port, std::string_view request, Clock::duration timeout = 10s);

// "GET " + target + " HTTP/1.1" with a Host line, as a browser sends it.
std::string get_request(std::string_view target);

// One blocking client connection, closed when the value goes away.
class Client {
public:
    explicit Client(int port) : fd_(connect_to(port)) {}
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool send(std::string_view bytes) { return send_all(fd_, bytes); }
    Received receive(std::size_t count = SIZE_MAX,
                     Clock::time_point deadline = Clock::now() + 10s) {
        return live::receive(fd_, count, deadline);
    }
    // Closes with a reset instead of an orderly close.
    void reset();

private:
    int fd_ = -1;
};

// Compares long byte strings and, when they differ, says where instead of
// printing both.
::testing::AssertionResult same_bytes(std::string_view actual, std::string_view expected);

}  // namespace live
