// Faults that must neither hang nor crash the server: silent, half-finished,
// stalled and reset clients, more clients than the connection cap, and every
// kind of thing that can sit in a search folder under a served name. After
// each, other clients are answered correctly and promptly, the process lives
// on and it holds no more descriptors than before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "expected_responses.h"
#include "fixture_tree.h"
#include "live_server.h"

namespace {

using namespace std::chrono_literals;
using live::Clock;
using live::connect_to;
using live::fetch;
using live::get_request;
using live::receive;
using live::Received;
using live::same_bytes;
using live::send_all;
using live::start_connect;

// Generous, so that a loaded machine under the sanitizers never fails a test
// that a working server passes, and far below the 10 s a silent client holds a
// slot: a server that made others wait for it would miss it.
constexpr auto PROMPT = 5s;
// The cap that server.h documents.
constexpr int CONNECTION_CAP = 512;
constexpr std::size_t BIG_TRACK_SIZE = 50u << 20;

void close_with_reset(int socket_fd) {
    const linger abort_on_close{1, 0};
    setsockopt(socket_fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
    close(socket_fd);  // sends a reset, not a close
}

// Many clients at once over non-blocking sockets, each sending one request as
// soon as it is connected (when there is one to send) and reading to the close.
// Connections are opened a few at a time, as fast as they complete: a burst
// of hundreds of SYNs would overflow the listen queue of 16 and leave the
// test to the kernel's retry timers.
struct Crowd {
    static constexpr int MAX_CONNECTING = 8;

    struct Client {
        int socket = -1;  // -1: not started yet (or could not be)
        bool connected = false;
        bool sent = false;
        Received received;
    };
    std::vector<Client> clients;
    int port;

    Crowd(int server_port, int count)
        : clients(static_cast<std::size_t>(count)), port(server_port) {}
    ~Crowd() {
        for (Client& client : clients) {
            if (client.socket >= 0) close(client.socket);
        }
    }

    void start_more() {
        int connecting = 0;
        for (Client& client : clients) {
            if (client.socket >= 0 && !client.connected && !client.received.closed) ++connecting;
        }
        for (Client& client : clients) {
            if (connecting >= MAX_CONNECTING) return;
            if (client.socket >= 0 || client.received.closed) continue;
            client.socket = start_connect(port);
            if (client.socket < 0) client.received.closed = true;  // shows as no reply
            ++connecting;
        }
    }

    // One round of waiting (at most wait_ms); returns false once every client is done.
    bool step(const std::string& request, int wait_ms) {
        start_more();
        std::vector<pollfd> entries;
        std::vector<Client*> owners;
        for (Client& client : clients) {
            if (client.socket < 0 || client.received.closed) continue;
            const bool sending = !request.empty() && !client.sent;
            entries.push_back({client.socket,
                               static_cast<short>(!client.connected || sending ? POLLOUT : POLLIN),
                               0});
            owners.push_back(&client);
        }
        if (entries.empty()) return false;
        if (poll(entries.data(), entries.size(), wait_ms) <= 0) return true;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].revents != 0) advance(*owners[i], request);
        }
        return true;
    }

    // Runs until every client is done or the deadline passes.
    void run(const std::string& request, Clock::time_point deadline) {
        while (Clock::now() < deadline && step(request, 100)) {
        }
    }

    static void advance(Client& client, const std::string& request) {
        if (!client.connected) {
            int error = 0;
            socklen_t length = sizeof error;
            getsockopt(client.socket, SOL_SOCKET, SO_ERROR, &error, &length);
            client.connected = error == 0;
            if (!client.connected) client.received.closed = true;  // refused: shows as no reply
        } else if (!request.empty() && !client.sent) {
            // A request this small leaves in one send on a fresh connection.
            client.sent = send(client.socket, request.data(), request.size(), MSG_NOSIGNAL) ==
                          static_cast<ssize_t>(request.size());
        } else {
            char chunk[1 << 16];
            const ssize_t n = recv(client.socket, chunk, sizeof chunk, 0);
            if (n > 0) {
                client.received.bytes.append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EAGAIN) {
                client.received.closed = true;
            }
        }
    }

    int connected_count() const {
        int count = 0;
        for (const Client& client : clients)
            count += client.connected ? 1 : 0;
        return count;
    }
};

class Faults : public ::testing::Test {
protected:
    static inline FixtureTree* tree = nullptr;
    static inline std::string root;
    static inline std::string big_track;
    static inline std::string small_track;
    static inline std::string wood_01;

    static void SetUpTestSuite() {
        // The crowds below and the server (which inherits the limit) need more
        // descriptors than the cap; a low soft limit is raised as far as allowed.
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 4096) {
            limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        tree = new FixtureTree;
        root = tree->root().string();
        chmod(root.c_str(), 0755);  // readable by the unprivileged server below
        for (const char* dir :
             {"/env-skins", "/env-library", "/files", "/cwd", "/cwd/library",
              "/env-skins/rust-01.jpg", "/env-library/dir.mp3", "/env-library/hidden.mp3"}) {
            ASSERT_EQ(mkdir((root + dir).c_str(), 0755), 0) << dir;
        }
        big_track = pattern_bytes(BIG_TRACK_SIZE, 1);
        small_track = pattern_bytes(100'000, 2);
        wood_01 = pattern_bytes(20'000, 3);
        tree->file("env-library/big.mp3", big_track);
        tree->file("env-library/small.mp3", small_track);
        tree->file("env-skins/wood-01.jpg", wood_01);
        tree->file("files/wood-02.jpg", "wood-02 behind a link");
        tree->file("files/linked.mp3", "a track behind a link");
        tree->file("cwd/library/hidden.mp3", "behind a directory of the same name");
        tree->file("cwd/library/locked.mp3", "behind an unreadable file");
        tree->file("env-library/locked.mp3", "unreadable");
        chmod((root + "/env-library/locked.mp3").c_str(), 0);
        mkfifo((root + "/env-library/fifo.mp3").c_str(), 0644);
        symlink("../files/wood-02.jpg", (root + "/env-skins/wood-02.jpg").c_str());
        symlink("../files/linked.mp3", (root + "/env-library/link.mp3").c_str());
        symlink("../files/missing.mp3", (root + "/env-library/dangling.mp3").c_str());
        symlink("loop.mp3", (root + "/env-library/loop.mp3").c_str());
        symlink("../files", (root + "/env-library/folder.mp3").c_str());
    }

    static void TearDownTestSuite() { delete tree; }

    static live::Launch launch(int user_id = -1) {
        return {.working_directory = root + "/cwd",
                .environment = {{"MP3_SKINS_DIR", root + "/env-skins"},
                                {"MP3_LIBRARY_DIR", root + "/env-library"}},
                .user_id = user_id};
    }

    void SetUp() override {
        server = std::make_unique<live::Server>(launch());
        port = server->port();
        ASSERT_GT(port, 0) << "no banner with a port: [" << server->banner() << "]";
        // Counted once the loop runs: it opens its epoll descriptor after the banner.
        fetch(port, get_request("/"), PROMPT);
        baseline_descriptors = server->open_descriptors();
    }

    // The page, the embedded photo and a photo from disk, each whole and in time.
    void expect_others_served() {
        const struct {
            const char* path;
            std::string response;
        } probes[] = {
            {"/", expected::PAGE},
            {"/skins/granite-02.jpg", expected::EMBEDDED_PHOTO},
            {"/skins/wood-01.jpg", expected::photo(wood_01)},
        };
        for (const auto& probe : probes) {
            const Received got = fetch(port, get_request(probe.path), PROMPT);
            EXPECT_TRUE(got.closed) << probe.path << " not answered in time";
            EXPECT_TRUE(same_bytes(got.bytes, probe.response)) << probe.path;
        }
        EXPECT_TRUE(server->alive());
    }

    // Every connection the server had is closed again: nothing leaks.
    void expect_descriptors_released() {
        const auto deadline = Clock::now() + 10s;
        int now = server->open_descriptors();
        while (now != baseline_descriptors && Clock::now() < deadline) {
            usleep(20'000);
            now = server->open_descriptors();
        }
        EXPECT_EQ(now, baseline_descriptors);
    }

    // A connection that has asked for the big track and read its first MiB into first.
    int start_big_track(std::string& first) {
        const int socket_fd = connect_to(port, PROMPT);
        EXPECT_GE(socket_fd, 0);
        EXPECT_TRUE(send_all(socket_fd, get_request("/library/big.mp3"), Clock::now() + PROMPT));
        first = receive(socket_fd, 1 << 20, Clock::now() + PROMPT).bytes;
        EXPECT_EQ(first.size(), 1u << 20);
        return socket_fd;
    }

    std::unique_ptr<live::Server> server;
    int port = 0;
    int baseline_descriptors = 0;
};

// The one test that waits out the 10 s limit: a silent client holds no one up,
// a full house of them keeps no one out (the next client takes the place of
// the one silent longest), and each is closed without a byte.
TEST_F(Faults, SilentClientsHoldNoOneUpAndAreClosedWithoutAResponse) {
    Crowd silent(port, 1);
    const auto connect_deadline = Clock::now() + PROMPT;
    while (silent.connected_count() < 1 && Clock::now() < connect_deadline)
        silent.step("", 100);
    // A request whose head never ends is not answered either.
    const int unfinished = connect_to(port, PROMPT);
    ASSERT_GE(unfinished, 0);
    ASSERT_TRUE(send_all(unfinished, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    expect_others_served();

    Crowd more(port, CONNECTION_CAP - 2);
    const auto fill_deadline = Clock::now() + 8s;
    while (server->open_descriptors() < baseline_descriptors + CONNECTION_CAP &&
           Clock::now() < fill_deadline) {
        more.step("", 20);
    }
    EXPECT_EQ(server->open_descriptors(), baseline_descriptors + CONNECTION_CAP)
        << "the server should hold exactly its cap of connections";

    const Received newcomer = fetch(port, get_request("/"), PROMPT);
    EXPECT_TRUE(newcomer.closed) << "not answered in time";
    EXPECT_TRUE(same_bytes(newcomer.bytes, expected::PAGE));
    EXPECT_EQ(server->open_descriptors(), baseline_descriptors + CONNECTION_CAP - 1);
    const auto deadline = Clock::now() + 30s;
    silent.run("", deadline);
    more.run("", deadline);
    for (const Crowd* crowd : {&silent, &more}) {
        for (const Crowd::Client& client : crowd->clients) {
            EXPECT_TRUE(client.received.closed);
            EXPECT_EQ(client.received.bytes, "");
        }
    }
    const Received unanswered = receive(unfinished, SIZE_MAX, Clock::now() + 30s);
    EXPECT_TRUE(unanswered.closed);
    EXPECT_EQ(unanswered.bytes, "") << "an unfinished request";
    close(unfinished);
    expect_descriptors_released();
}

// Beyond a full house of silent clients, 200 more that send their requests at
// once are all answered: each that finds no free slot takes the place of a
// silent one, which is closed without a byte. Those left send theirs late and
// are answered too; the server never holds more than its cap.
TEST_F(Faults, MoreClientsThanTheCapAreAllAnswered) {
    Crowd silent(port, CONNECTION_CAP);
    const auto fill_deadline = Clock::now() + 8s;
    int most = 0;
    while (most < baseline_descriptors + CONNECTION_CAP && Clock::now() < fill_deadline) {
        silent.step("", 20);
        most = std::max(most, server->open_descriptors());
    }
    EXPECT_EQ(most, baseline_descriptors + CONNECTION_CAP);

    const std::string request = get_request("/");
    Crowd eager(port, 200);
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline && eager.step(request, 100)) {
        most = std::max(most, server->open_descriptors());
    }
    const std::string page = expected::PAGE;
    int answered = 0;
    for (const Crowd::Client& client : eager.clients) {
        answered += client.received.closed && client.received.bytes == page ? 1 : 0;
    }
    EXPECT_EQ(answered, 200);

    silent.run(request, Clock::now() + 30s);
    int made_room = 0;
    answered = 0;
    for (const Crowd::Client& client : silent.clients) {
        EXPECT_TRUE(client.received.closed);
        answered += client.received.bytes == page ? 1 : 0;
        made_room += client.received.bytes.empty() ? 1 : 0;
    }
    EXPECT_EQ(answered + made_room, CONNECTION_CAP);
    EXPECT_GT(made_room, 0);
    EXPECT_LE(most, baseline_descriptors + CONNECTION_CAP);
    expect_descriptors_released();
    expect_others_served();
}

// A request longer than the 4095 bytes read, whose sender then goes on sending as
// fast as it can: it gets the whole of its long response (closing a socket with
// unread input would reset the connection and cut the response's end off), and
// the server, throwing the rest away, still answers everyone else.
TEST_F(Faults, AClientThatNeverStopsSendingHoldsNoOneUp) {
    const int socket_fd = connect_to(port, PROMPT);
    ASSERT_GE(socket_fd, 0);
    const std::string request = get_request("/library/big.mp3") + std::string(6000, 'x');
    ASSERT_TRUE(send_all(socket_fd, request, Clock::now() + PROMPT));
    std::atomic<bool> stop = false;
    std::thread flood([&] {
        const std::string junk(1 << 16, 'y');
        while (!stop && send(socket_fd, junk.data(), junk.size(), MSG_NOSIGNAL) > 0) {
        }
    });
    expect_others_served();
    const Received got = receive(socket_fd, SIZE_MAX, Clock::now() + 60s);
    EXPECT_TRUE(got.closed);
    EXPECT_TRUE(same_bytes(got.bytes, expected::track(big_track))) << "the flooding client";
    stop = true;
    shutdown(socket_fd, SHUT_RDWR);
    flood.join();
    close(socket_fd);
    expect_descriptors_released();
}

// A request is read until its head ends, however its bytes are split: nothing
// is answered from the first part alone, and the Host check sees the whole
// head. A client that closes its side ends the request with what arrived.
TEST_F(Faults, ARequestIsReadUntilItsHeadEnds) {
    const struct {
        std::vector<std::string> parts;  // sent with a pause between them
        bool close_after;                // the client then closes its sending side
        std::string response;
    } cases[] = {
        {{"GET /libr", "ary/small.mp3 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
         false,
         expected::track(small_track)},
        {{"GET /library/small.mp3 HTTP/1.1\r\nHo", "st: evil.example\r\n\r\n"},
         false,
         expected::FORBIDDEN},
        {{"GET /skins/wood-01.jpg HTTP/1.1\r\n", "Host: localhost\r\n", "\r\n"},
         false,
         expected::photo(wood_01)},
        {{"GE"}, true, expected::PAGE},
        {{"GET /library/small.mp3?t="}, true, expected::track(small_track)},
        {{"GET /library/small.m"}, true, expected::NOT_FOUND},
    };
    for (const auto& c : cases) {
        const int socket_fd = connect_to(port, PROMPT);
        ASSERT_GE(socket_fd, 0);
        for (std::size_t i = 0; i < c.parts.size(); ++i) {
            if (i > 0) {
                usleep(300'000);
                char byte = 0;
                EXPECT_EQ(recv(socket_fd, &byte, 1, MSG_DONTWAIT), -1)
                    << c.parts[0] << ": answered before the head ended";
            }
            ASSERT_TRUE(send_all(socket_fd, c.parts[i], Clock::now() + PROMPT));
        }
        if (c.close_after) shutdown(socket_fd, SHUT_WR);
        const Received got = receive(socket_fd, SIZE_MAX, Clock::now() + PROMPT);
        EXPECT_TRUE(got.closed) << c.parts[0];
        EXPECT_TRUE(same_bytes(got.bytes, c.response)) << c.parts[0];
        close(socket_fd);
    }
    expect_others_served();
    expect_descriptors_released();
}

// A client that stops reading in the middle of a 50 MB track holds only its
// own connection: others, a second copy of the same track included, get theirs.
TEST_F(Faults, AStalledReaderOfALongTrackHoldsNoOneUp) {
    std::string stalled_bytes;
    const int stalled = start_big_track(stalled_bytes);
    expect_others_served();
    const std::string whole_track = expected::track(big_track);
    const Received second = fetch(port, get_request("/library/big.mp3"), 60s);
    EXPECT_TRUE(second.closed);
    EXPECT_EQ(second.head(), expected::ok_head("audio/mpeg", BIG_TRACK_SIZE));
    EXPECT_TRUE(same_bytes(second.bytes, whole_track)) << "the second copy";
    // The stalled client still gets the rest of its copy, whole, once it reads again.
    const Received rest = receive(stalled, SIZE_MAX, Clock::now() + 60s);
    EXPECT_TRUE(rest.closed);
    EXPECT_TRUE(same_bytes(stalled_bytes + rest.bytes, whole_track)) << "the stalled copy";
    close(stalled);
    expect_descriptors_released();
}

// Resets in the middle of a response end that response only.
TEST_F(Faults, AResetInTheMiddleOfAResponseEndsOnlyThatResponse) {
    for (int i = 0; i < 3; ++i) {
        std::string first;
        close_with_reset(start_big_track(first));
    }
    expect_others_served();
    expect_descriptors_released();
}

// Clients that leave before they send anything: the empty request gets the
// page, whose sending then fails on a connection that is gone, closed or reset.
TEST_F(Faults, ClientsThatLeaveAtOnceEndOnlyTheirOwnConnection) {
    for (int i = 0; i < 40; ++i) {
        const int socket_fd = connect_to(port, PROMPT);
        ASSERT_GE(socket_fd, 0);
        if (i % 2 == 0) {
            close(socket_fd);
        } else {
            close_with_reset(socket_fd);
        }
    }
    expect_others_served();
    expect_descriptors_released();
}

// Anything under a served name that is not a readable regular file does not
// count: the search goes on to the next folder, or ends in the redirect. A link
// to a file counts as that file.
TEST_F(Faults, OnlyReadableFilesUnderAServedNameCount) {
    const struct {
        const char* path;
        std::string response;
    } cases[] = {
        {"/library/dir.mp3", expected::not_in_folders("/library/dir.mp3")},
        {"/library/hidden.mp3", expected::track("behind a directory of the same name")},
        {"/library/fifo.mp3", expected::not_in_folders("/library/fifo.mp3")},
        {"/library/link.mp3", expected::track("a track behind a link")},
        {"/library/dangling.mp3", expected::not_in_folders("/library/dangling.mp3")},
        {"/library/loop.mp3", expected::not_in_folders("/library/loop.mp3")},
        {"/library/folder.mp3", expected::not_in_folders("/library/folder.mp3")},
        {"/skins/rust-01.jpg", expected::not_in_folders("/skins/rust-01.jpg")},
        {"/skins/wood-02.jpg", expected::photo("wood-02 behind a link")},
    };
    for (const auto& c : cases) {
        const Received got = fetch(port, get_request(c.path), PROMPT);
        EXPECT_TRUE(got.closed) << c.path;
        EXPECT_EQ(got.bytes, c.response) << c.path;
    }
    expect_others_served();
    expect_descriptors_released();
}

// Root reads a file without read permission, so as root the check runs
// against a second server started as the unprivileged user "nobody".
TEST_F(Faults, AnUnreadableFileDoesNotCount) {
    std::unique_ptr<live::Server> unprivileged;
    live::Server* checked = server.get();
    int checked_port = port;
    if (geteuid() == 0) {
        const passwd* nobody = getpwnam("nobody");
        if (nobody == nullptr) GTEST_SKIP() << "root, and no user nobody to run the server as";
        unprivileged = std::make_unique<live::Server>(launch(static_cast<int>(nobody->pw_uid)));
        checked_port = unprivileged->port();
        ASSERT_GT(checked_port, 0) << "the server did not start as nobody";
        checked = unprivileged.get();
    }
    const Received got = fetch(checked_port, get_request("/library/locked.mp3"), PROMPT);
    EXPECT_EQ(got.bytes, expected::track("behind an unreadable file"));
    EXPECT_EQ(fetch(checked_port, get_request("/skins/wood-01.jpg"), PROMPT).bytes,
              expected::photo(wood_01));
    EXPECT_TRUE(checked->alive());
}

// A file is sent from its open descriptor, and only while it stays as it was
// when its head was made: one cut (even at a point the response has already
// passed), rewritten in place or added to ends the response short there, so
// the client gets a part of the file as it was and never zeros or bytes of
// another version; one that vanishes (its name removed) is sent whole. The
// next request sees the file as it is now.
TEST_F(Faults, AFileChangedWhileSentEndsItsResponseShort) {
    const std::string changing = root + "/env-library/changing.mp3";
    const std::string rewritten = pattern_bytes(BIG_TRACK_SIZE, 5);
    const std::string grown = big_track + pattern_bytes(1 << 20, 4);
    // Just past what the client reads before the change: the server has
    // already queued more than that.
    const std::size_t cut_at = (1 << 16) + 1000;
    const struct {
        const char* change;
        bool sent_whole;
        std::string next_response;
    } cases[] = {
        {"truncated", false, expected::track(big_track.substr(0, cut_at))},
        {"rewritten in place", false, expected::track(rewritten)},
        {"grows", false, expected::track(grown)},
        {"replaced by a file of its name", false, expected::track("shrunk")},
        {"vanishes", true, expected::not_in_folders("/library/changing.mp3")},
    };
    const std::string whole = expected::track(big_track);
    for (const auto& c : cases) {
        tree->file("env-library/changing.mp3", big_track);
        const int socket_fd = connect_to(port, PROMPT);
        ASSERT_GE(socket_fd, 0);
        ASSERT_TRUE(
            send_all(socket_fd, get_request("/library/changing.mp3"), Clock::now() + PROMPT));
        // The client reads a little and stops, so most of the file is still to be sent.
        std::string bytes = receive(socket_fd, 1 << 16, Clock::now() + PROMPT).bytes;
        const std::string change = c.change;
        if (change == "truncated") {
            truncate(changing.c_str(), static_cast<off_t>(cut_at));
        } else if (change == "rewritten in place") {
            std::fstream(changing, std::ios::binary | std::ios::in | std::ios::out) << rewritten;
        } else if (change == "grows") {
            std::ofstream(changing, std::ios::binary | std::ios::app)
                << grown.substr(big_track.size());
        } else if (change == "replaced by a file of its name") {
            tree->file("env-library/changing.mp3", "shrunk");  // the same file, cut and written
        } else {
            unlink(changing.c_str());
        }
        const Received rest = receive(socket_fd, SIZE_MAX, Clock::now() + 60s);
        bytes += rest.bytes;
        close(socket_fd);
        EXPECT_TRUE(rest.closed) << c.change;
        if (c.sent_whole) {
            EXPECT_TRUE(same_bytes(bytes, whole)) << c.change;
        } else {
            EXPECT_LT(bytes.size(), whole.size()) << c.change;
            EXPECT_TRUE(same_bytes(bytes, whole.substr(0, bytes.size()))) << c.change;
        }
        EXPECT_TRUE(same_bytes(fetch(port, get_request("/library/changing.mp3"), 30s).bytes,
                               c.next_response))
            << c.change;
    }
    expect_others_served();
    expect_descriptors_released();
}

// Memory does not grow with the files in flight: twenty clients each a MiB
// into the 50 MiB track, reading on slowly, cost the server far less than one
// copy of it (a whole-file read would hold all twenty, 1000 MiB).
TEST_F(Faults, ManySlowReadersOfALongTrackCostLittleMemory) {
    const long before_kib = server->resident_kib();
    ASSERT_GT(before_kib, 0);
    constexpr int READERS = 20;
    std::vector<int> readers;
    std::vector<std::string> firsts(READERS);
    for (std::string& first : firsts)
        readers.push_back(start_big_track(first));
    for (int round = 0; round < 10; ++round) {
        for (const int socket_fd : readers)
            receive(socket_fd, 64 << 10, Clock::now() + PROMPT);
        usleep(50'000);
    }
    const long peak_kib = server->peak_resident_kib();
    EXPECT_LT(peak_kib - before_kib, 64 << 10)
        << "peak " << peak_kib << " KiB, " << before_kib << " KiB before the readers";
    const std::string whole = expected::track(big_track);
    for (const std::string& first : firsts)
        EXPECT_TRUE(same_bytes(first, whole.substr(0, first.size())));
    for (const int socket_fd : readers)
        close_with_reset(socket_fd);
    expect_others_served();
    expect_descriptors_released();
}

}  // namespace
