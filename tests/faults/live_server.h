// The real velloran binary on a port the system chooses, and plain loopback
// clients for it, for the fault and soak tests. Every wait has a deadline.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

using Clock = std::chrono::steady_clock;
using EnvironmentList = std::vector<std::pair<std::string, std::string>>;

// A running server. It is killed when the value goes away.
struct LiveServer {
    pid_t pid = -1;
    int port = 0;
    int banner_pipe = -1;

    LiveServer() = default;
    LiveServer(const LiveServer&) = delete;
    LiveServer& operator=(const LiveServer&) = delete;
    ~LiveServer();

    // True while the process has neither exited nor been killed by a signal.
    bool alive();
    // Descriptors the process holds open, -1 when they cannot be counted.
    int open_descriptors() const;
    // Resident memory in KiB, from /proc.
    long resident_kib() const;
};

// Starts the binary named by VELLORAN_BIN with --port 0 in working_directory,
// with the given variables added to the environment (BROWSER runs `true`, so
// no browser opens), and reads the bound port from the banner. The server's
// standard error is the test's own, so sanitizer reports show in its output.
// Fails the current test (and leaves pid at -1) when there is no banner.
// With user_id set (the caller being root), the server runs as that user.
void start_server(LiveServer& server, const std::string& working_directory,
                  const EnvironmentList& environment, int user_id = -1);

// What a client received: the whole byte stream up to the server's close.
struct Received {
    bool closed = false;  // the server closed the connection before the deadline
    std::string bytes;

    std::string head() const;  // up to and including the empty line
    std::string body() const;  // after it
};

// A non-blocking TCP socket whose connect to 127.0.0.1:port has been started.
int start_connect(int port);

// A connected, blocking TCP socket to 127.0.0.1:port, or -1.
int connect_to(int port, Clock::duration timeout);

// Sends the whole text (waiting at most until the deadline), true when it all went out.
bool send_text(int socket, const std::string& text, Clock::time_point deadline);

// Reads until the peer closes or the deadline passes, keeping at most limit bytes.
Received read_until_close(int socket, Clock::time_point deadline,
                          std::size_t limit = static_cast<std::size_t>(-1));

// Reads exactly count bytes (fewer when the peer closes or the deadline passes).
std::string read_some(int socket, std::size_t count, Clock::time_point deadline);

// One connection, one request, the whole response.
Received fetch(int port, const std::string& request, Clock::duration timeout);

// "GET " + path + " HTTP/1.1" with a Host line, as a browser would send it.
std::string get_request(const std::string& path);

// The exact bytes of a 200 header for a body of that type and size, and of the
// whole response around a body.
std::string ok_head(const char* content_type, std::size_t size);
std::string ok_response(const char* content_type, const std::string& body);

// What a name found in none of the test's folders gets: the redirect to the
// mirror, or the file of that name in the system-wide folder, the last
// candidate, when a player is installed on this machine.
std::string missing_skin_response(const std::string& name);
std::string missing_track_response(const std::string& name);

// The exact bytes of the 404 response.
inline constexpr char NOT_FOUND_RESPONSE[] =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Bytes of a fixed pseudo-random pattern, different for each seed.
std::string pattern_bytes(std::size_t size, unsigned seed);

void write_file(const std::string& path, const std::string& content);

// A fresh directory under TMPDIR (or /tmp); removed with everything in it by remove_tree.
std::string make_temporary_directory(const char* prefix);
void remove_tree(const std::string& path);
