// Soak: about a minute of a few hundred thousand requests from many
// concurrent clients, mixed across every kind of response. Every response is
// checked whole (its length and every byte), none may be lost, and
// the server's memory at the end stays within a few MB of its memory after
// the warm-up. Bounded by time as well as by count.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "expected_responses.h"
#include "fixture_tree.h"
#include "live_server.h"

namespace {

using namespace std::chrono_literals;
using live::Clock;

// Drives the server from a single thread with a fixed set of non-blocking clients on one epoll
// set, and compares each response with its expected bytes as it arrives. make_mix writes the files
// to be served and pairs each path with a weight and its full response. Soak then takes each
// client slot through start, step and finish, and starts it again until the time or the request
// count runs out. The Tally it returns, together with two readings of the server's memory, decides
// the test.
constexpr int CLIENTS = 64;
// Caps requests started, including the first one of each client.
constexpr long REQUESTS = 400'000;
// Only stops new requests; those in flight may finish later, within their own deadline.
constexpr auto RUN_TIME = 60s;
// The run must get past this many answers, or there is no memory reading to compare the final one
// with.
constexpr long WARM_UP_REQUESTS = 20'000;
constexpr long RSS_GROWTH_LIMIT_KIB = 4 * 1024;
// No single request may take longer than this: one that does is counted lost.
constexpr auto REQUEST_DEADLINE = 20s;

// The weight is a share of the sum over the mix, not a percentage. The weights in make_mix add up
// to 99, so "/" is picked about 30 times in 99.
struct Kind {
    std::string path;
    int weight;
    std::string response;  // the exact bytes expected
};

// The mix of requests, over a fixture tree.
std::vector<Kind> make_mix(const FixtureTree& tree) {
    tree.folder("cwd");
    std::vector<Kind> mix = {
        {"/", 30, expected::PAGE},
        {"/?demo&theme=nord&skin=wood-01", 5, expected::PAGE},
        {"/skins/granite-02.jpg", 20, expected::EMBEDDED_PHOTO},
        {"/skins/foo.jpg", 5, expected::NOT_FOUND},
        {"/library/Bad_Name.mp3", 5, expected::NOT_FOUND},
        {"/skins/marble-01.jpg", 5, expected::not_in_folders("/skins/marble-01.jpg")},
        {"/library/missing.mp3?t=3", 5, expected::not_in_folders("/library/missing.mp3")},
        {"/library/empty.mp3", 2, expected::track("")},
    };
    const struct {
        const char* name;
        std::size_t size;
        int weight;
    } files[] = {
        {"skins/wood-01.jpg", 30'000, 6},  {"skins/wood-02.jpg", 90'000, 5},
        {"skins/rust-01.jpg", 250'000, 3}, {"library/short.mp3", 60'000, 4},
        {"library/song.mp3", 700'000, 3},  {"library/long.mp3", 3'000'000, 1},
    };
    unsigned seed = 10;
    for (const auto& file : files) {
        // Each file has its own seed, so content served from the wrong file shows up as a
        // difference.
        const std::string content = pattern_bytes(file.size, seed++);
        tree.file(file.name, content);
        const bool skin = std::string(file.name).starts_with("skins/");
        // The folder decides which expected header goes around the content.
        mix.push_back({std::string("/") + file.name, file.weight,
                       skin ? expected::photo(content) : expected::track(content)});
    }
    tree.file("library/empty.mp3", "");
    return mix;
}

// One slot, reused for many requests. kind is an index into the mix, and received doubles as the
// offset in the expected response where the next bytes belong.
struct Client {
    int socket = -1;
    std::size_t kind = 0;
    bool connected = false;
    std::size_t received = 0;
    bool differs = false;  // a received byte was not the expected one
    Clock::time_point started;
};

// A request that ends is counted in exactly one of answered, wrong and lost. Only the first
// fault's text is kept, as the message for the failing test.
struct Tally {
    long started = 0;
    long answered = 0;
    long wrong = 0;
    long lost = 0;
    std::string first_fault;

    void fault(long& counter, const std::string& what) {
        ++counter;
        if (first_fault.empty()) first_fault = what;
    }
};

class Soak {
public:
    // The mix is held by reference and must outlive this object.
    Soak(int port, const std::vector<Kind>& mix) : port_(port), mix_(mix) {
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        for (const Kind& kind : mix_)
            total_weight_ += kind.weight;
    }
    ~Soak() { close(epoll_); }

    // Keeps CLIENTS requests in flight until either limit is reached, then
    // lets the last ones finish. on_progress is called after each answer.
    template <typename Progress>
    Tally run(Progress on_progress) {
        // Sized once, before any start: epoll events carry a slot's index and run holds references
        // into the vector, so it must not be resized during a run.
        clients_.resize(CLIENTS);
        const auto stop = Clock::now() + RUN_TIME;
        for (Client& client : clients_)
            start(client);
        int in_flight = CLIENTS;
        epoll_event events[64];
        while (in_flight > 0) {
            // The 100 ms limit lets the check for overdue clients run even when no socket has
            // anything to report.
            const int ready = epoll_wait(epoll_, events, 64, 100);
            const auto now = Clock::now();
            for (int i = 0; i < ready; ++i) {
                Client& client = clients_[events[i].data.u32];
                if (!step(client)) continue;  // still under way
                // Also runs after a wrong or lost request, so the callback can see the same count
                // more than once.
                on_progress(tally_.answered);
                if (now < stop && tally_.started < REQUESTS) {
                    start(client);
                } else {
                    --in_flight;
                }
            }
            for (Client& client : clients_) {
                // Idle slots have socket -1 and are skipped. A slot restarted in this pass began
                // after now was taken, so its age is negative and cannot exceed the limit.
                if (client.socket >= 0 && now - client.started > REQUEST_DEADLINE) {
                    tally_.fault(tally_.lost, mix_[client.kind].path + ": no answer in time");
                    finish(client);
                    // A timed-out slot is not started again, so the run goes on with one client
                    // fewer.
                    --in_flight;
                }
            }
        }
        return tally_;
    }

private:
    std::size_t pick() {
        random_ = random_ * 6364136223846793005ull + 1442695040888963407ull;
        // Uses the high bits, because the low bits of such a generator repeat with short periods.
        // The fixed starting value makes the sequence of picks the same in each run.
        int ticket = static_cast<int>((random_ >> 33) % static_cast<std::uint64_t>(total_weight_));
        for (std::size_t i = 0; i < mix_.size(); ++i) {
            // Walks the weights until the ticket is used up. Ticket 32 becomes 2 after the first
            // weight of 30, then -3 after the next weight of 5, so index 1 is returned.
            ticket -= mix_[i].weight;
            if (ticket < 0) return i;
        }
        return 0;
    }

    void start(Client& client) {
        // Clears the offset and flags of the previous request, which would otherwise spoil the
        // comparison.
        client = Client{};
        client.kind = pick();
        client.started = Clock::now();
        client.socket = live::start_connect(port_);
        epoll_event event{};
        // The socket turns writable when the connect has succeeded or failed; step finds out
        // which.
        event.events = EPOLLOUT;
        event.data.u32 = static_cast<std::uint32_t>(&client - clients_.data());
        epoll_ctl(epoll_, EPOLL_CTL_ADD, client.socket, &event);
        ++tally_.started;
    }

    void finish(Client& client) {
        close(client.socket);  // also leaves the epoll set
        client.socket = -1;
    }

    // Moves one client on; true when its request is over, answered or not.
    bool step(Client& client) {
        const Kind& kind = mix_[client.kind];
        if (!client.connected) {
            int error = 0;
            socklen_t length = sizeof error;
            getsockopt(client.socket, SOL_SOCKET, SO_ERROR, &error, &length);
            const std::string request = live::get_request(kind.path);
            // The request is short and the send buffer of a new connection is empty, so one send
            // should take it all; a partial send counts as lost.
            if (error != 0 || send(client.socket, request.data(), request.size(), MSG_NOSIGNAL) !=
                                  static_cast<ssize_t>(request.size())) {
                tally_.fault(tally_.lost, kind.path + ": connect or send failed");
                finish(client);
                return true;
            }
            client.connected = true;
            epoll_event event{};
            // Waiting for input only: an idle socket stays writable, and epoll would keep
            // reporting it without pause.
            event.events = EPOLLIN;
            event.data.u32 = static_cast<std::uint32_t>(&client - clients_.data());
            epoll_ctl(epoll_, EPOLL_CTL_MOD, client.socket, &event);
            return false;
        }
        // Shared by all clients, which works because each piece is compared before the next recv,
        // on one thread.
        static char chunk[1 << 16];
        for (;;) {
            const ssize_t n = recv(client.socket, chunk, sizeof chunk, 0);
            if (n > 0) {
                // Each piece is compared where it lands, so nothing is kept.
                const auto count = static_cast<std::size_t>(n);
                client.differs =
                    client.differs || client.received + count > kind.response.size() ||
                    std::memcmp(chunk, kind.response.data() + client.received, count) != 0;
                client.received += count;
                continue;
            }
            // Nothing more for now; epoll reports the socket again when more arrives. A close or
            // any other error ends the response.
            if (n < 0 && errno == EAGAIN) return false;
            break;
        }
        // Judged only once the connection has ended, so a response cut short is wrong, and so is
        // one with extra bytes after it.
        if (client.received == kind.response.size() && !client.differs) {
            ++tally_.answered;
        } else {
            tally_.fault(tally_.wrong, kind.path + ": " + std::to_string(client.received) +
                                           " bytes, not the expected " +
                                           std::to_string(kind.response.size()));
        }
        finish(client);
        return true;
    }

    int port_;
    int epoll_ = -1;
    const std::vector<Kind>& mix_;
    int total_weight_ = 0;
    std::uint64_t random_ = 42;
    std::vector<Client> clients_;
    Tally tally_;
};

TEST(Soak, EveryResponseIsRightNoneIsLostAndMemoryStaysFlat) {
    const FixtureTree tree;
    // Writes the files before the server starts; the tree is declared first, so it also outlives
    // the server.
    const std::vector<Kind> mix = make_mix(tree);
    live::Server server({.working_directory = tree.path("cwd"),
                         .environment = {{"MP3_SKINS_DIR", tree.path("skins")},
                                         {"MP3_LIBRARY_DIR", tree.path("library")}}});
    const int port = server.port();
    ASSERT_GT(port, 0) << "the server did not start";

    Soak soak(port, mix);
    long warm_rss = -1;
    const auto begin = Clock::now();
    const Tally tally = soak.run([&](long answered) {
        // Read inside the event loop, with the other clients still in flight, so the baseline is
        // taken under load.
        if (answered == WARM_UP_REQUESTS) warm_rss = server.resident_kib();
    });
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    const long end_rss = server.resident_kib();

    std::printf(
        "soak: %ld requests in %.1f s (%.0f per second) from %d clients; %ld wrong, "
        "%ld lost; server memory %ld KiB after %ld requests, %ld KiB at the end\n",
        tally.started, seconds, static_cast<double>(tally.started) / seconds, CLIENTS, tally.wrong,
        tally.lost, warm_rss, WARM_UP_REQUESTS, end_rss);
    EXPECT_EQ(tally.wrong, 0) << tally.first_fault;
    EXPECT_EQ(tally.lost, 0) << tally.first_fault;
    EXPECT_EQ(tally.answered, tally.started);
    EXPECT_TRUE(server.alive());
    // Still -1 if the count was never reached, which would make the subtraction below meaningless.
    ASSERT_GT(warm_rss, 0) << "the run ended before its warm-up";
    // A server at 10000 KiB after the warm-up may end at 14096 KiB at most.
    EXPECT_LE(end_rss - warm_rss, RSS_GROWTH_LIMIT_KIB);
}

}  // namespace
