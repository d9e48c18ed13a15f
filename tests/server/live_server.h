// Runs the real velloran binary as a child process and talks to it over
// loopback sockets. Every wait is bounded by a deadline.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace live {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline int remaining_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits until the descriptor is ready for events; false at the deadline.
inline bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = poll(&entry, 1, remaining_ms(deadline));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

// The program with its own environment (the variables given, nothing of the
// test's own BROWSER or MP3_* settings) and working directory, and when given
// a limit on open descriptors.
class Server {
public:
    Server(const std::string& working_directory, const std::vector<std::string>& arguments,
           const std::map<std::string, std::string>& variables, rlim_t descriptor_limit = 0) {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const std::string name = text.substr(0, text.find('='));
            if (name != "BROWSER" && name.rfind("MP3_", 0) != 0) environment.push_back(text);
        }
        for (const auto& [name, value] : variables)
            environment.push_back(name + "=" + value);
        std::vector<char*> envp, argv{const_cast<char*>(VELLORAN_BIN)};
        for (std::string& text : environment)
            envp.push_back(text.data());
        envp.push_back(nullptr);
        std::vector<std::string> copies = arguments;
        for (std::string& text : copies)
            argv.push_back(text.data());
        argv.push_back(nullptr);

        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            dup2(err[1], 2);
            if (chdir(working_directory.c_str()) != 0) _exit(127);
            const rlimit limit{descriptor_limit, descriptor_limit};
            if (descriptor_limit > 0 && setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(127);
            execve(VELLORAN_BIN, argv.data(), envp.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Server() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
        if (err_ >= 0) close(err_);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    pid_t pid() const { return pid_; }

    // How many sockets the program holds open, the listener included.
    int open_sockets() const {
        int count = 0;
        const std::string folder = "/proc/" + std::to_string(pid_) + "/fd";
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
            count += std::filesystem::read_symlink(entry.path(), ignored)
                         .string()
                         .starts_with("socket:");
        }
        return count;
    }

    // The first line on standard output, or what came before the deadline.
    std::string banner(Clock::time_point deadline = Clock::now() + 10s) {
        while (out_text_.find('\n') == std::string::npos && read_some(out_, out_text_, deadline)) {
        }
        return out_text_.substr(0, out_text_.find('\n') + 1);
    }

    // The port that the banner names, or 0 when there is no banner.
    int port() {
        const std::string line = banner();
        const std::size_t at = line.find("127.0.0.1:");
        return at == std::string::npos ? 0 : std::atoi(line.c_str() + at + 10);
    }

    // Waits for the program to end; its exit status, or nullopt at the deadline.
    std::optional<int> wait_exit(Clock::time_point deadline = Clock::now() + 10s) {
        while (!status_) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (Clock::now() >= deadline) return std::nullopt;
            usleep(10'000);
        }
        while (read_some(out_, out_text_, deadline)) {
        }
        while (read_some(err_, err_text_, deadline)) {
        }
        return status_;
    }

    bool running() {
        int status = 0;
        return !status_ && waitpid(pid_, &status, WNOHANG) == 0;
    }

    const std::string& out() const { return out_text_; }
    const std::string& err() const { return err_text_; }

private:
    static bool read_some(int fd, std::string& into, Clock::time_point deadline) {
        if (!wait_for(fd, POLLIN, deadline)) return false;
        char chunk[4096];
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got <= 0) return false;
        into.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string out_text_;
    std::string err_text_;
    std::optional<int> status_;
};

// One client connection to 127.0.0.1.
class Client {
public:
    explicit Client(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~Client() {
        if (fd_ >= 0) close(fd_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    void send_text(const std::string& text) {
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t sent = send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (sent <= 0) return;
            done += static_cast<std::size_t>(sent);
        }
    }

    // Reads until the peer closes, count bytes have come, or the deadline.
    std::string receive(std::size_t count = SIZE_MAX,
                        Clock::time_point deadline = Clock::now() + 10s) {
        std::string bytes;
        closed_ = false;
        reset_ = false;
        std::vector<char> chunk(1 << 16);
        while (bytes.size() < count && wait_for(fd_, POLLIN, deadline)) {
            const std::size_t want = std::min(chunk.size(), count - bytes.size());
            const ssize_t got = recv(fd_, chunk.data(), want, 0);
            if (got <= 0) {
                closed_ = true;
                reset_ = got < 0 && errno == ECONNRESET;
                break;
            }
            bytes.append(chunk.data(), static_cast<std::size_t>(got));
        }
        return bytes;
    }

    // Whether the last receive ended because the server closed the connection,
    // and whether it did so with a reset.
    bool closed_by_peer() const { return closed_; }
    bool reset_by_peer() const { return reset_; }

    // Closes with a reset instead of an orderly close.
    void reset() {
        const linger abort{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    bool closed_ = false;
    bool reset_ = false;
};

// The whole response to one request on a fresh connection.
inline std::string fetch(int port, const std::string& request,
                         Clock::time_point deadline = Clock::now() + 10s) {
    Client client(port);
    client.send_text(request);
    std::string bytes = client.receive(SIZE_MAX, deadline);
    return client.closed_by_peer() ? bytes : bytes + "\n[connection still open at the deadline]";
}

}  // namespace live
