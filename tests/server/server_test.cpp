// The real program over real sockets: start-up, the bytes of every kind of
// response, the search folders, and clients that misbehave.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <thread>

#include "case_name.h"
#include "expected_responses.h"
#include "fixture_tree.h"
#include "live_server.h"

namespace {

using live::Client;
using live::Clock;
using live::Launch;
using live::same_bytes;
using live::Server;
using namespace std::chrono_literals;

std::string get(const std::string& target) {
    return live::get_request(target);
}

const std::string LONG_TRACK = pattern_bytes(20 * 1000 * 1000, 1);
using expected::PAGE;
using expected::photo;
using expected::track;
const std::string& EMBEDDED = expected::EMBEDDED_PHOTO;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A stand-in browser that writes each argument it gets on a line of its own.
std::string recorder(const FixtureTree& tree) {
    const std::string log = (tree.root() / "browser.log").string();
    const std::string script =
        tree.file("browser.sh", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log + "'\n");
    chmod(script.c_str(), 0755);
    return script;
}

std::string browser_log(const FixtureTree& tree) {
    return read_file((tree.root() / "browser.log").string());
}

// The working directory is work/ in the tree; the variables name env-skins
// and env-library, and ../skins and ../library are the tree's own.
class LiveServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tree_ = new FixtureTree;
        tree_->file("env-skins/wood-01.jpg", "env wood");
        tree_->file("work/skins/wood-01.jpg", "cwd wood");
        tree_->file("work/skins/rust-01.jpg", "cwd rust");
        tree_->file("work/skins/granite-02.jpg", "not the embedded photo");
        tree_->file("skins/slate-01.jpg", "parent slate");
        tree_->file("env-library/long.mp3", LONG_TRACK);
        tree_->file("env-library/empty.mp3", "");
        tree_->file("work/library/x.mp3", "cwd x");
        tree_->file("library/other.mp3", "parent other");
        tree_->folder("env-library/dir.mp3");
        tree_->file("library/dir.mp3", "parent dir");
        browser_ = recorder(*tree_);
        server_ =
            new Server(Launch{.working_directory = tree_->path("work"),
                              .environment = {{"BROWSER", browser_},
                                              {"MP3_SKINS_DIR", tree_->path("env-skins")},
                                              {"MP3_LIBRARY_DIR", tree_->path("env-library")}}});
        port_ = server_->port();
    }
    static void TearDownTestSuite() {
        delete server_;
        delete tree_;
    }
    void SetUp() override { ASSERT_NE(port_, 0) << "no banner: " << server_->banner(); }
    void TearDown() override { EXPECT_TRUE(server_->alive()); }

    static FixtureTree* tree_;
    static std::string browser_;
    static Server* server_;
    static int port_;
};
FixtureTree* LiveServer::tree_ = nullptr;
std::string LiveServer::browser_;
Server* LiveServer::server_ = nullptr;
int LiveServer::port_ = 0;

struct ResponseCase : NamedCase<ResponseCase> {
    std::string request;
    std::string response;
};

class ResponseKinds : public LiveServer, public ::testing::WithParamInterface<ResponseCase> {};

TEST_P(ResponseKinds, AreSentByteForByteThenClosed) {
    const live::Received got = live::fetch(port_, GetParam().request);
    EXPECT_TRUE(got.closed);
    EXPECT_TRUE(same_bytes(got.bytes, GetParam().response));
}

INSTANTIATE_TEST_SUITE_P(
    Server, ResponseKinds,
    ::testing::Values(
        ResponseCase{"Page", get("/"), PAGE},
        ResponseCase{"PageForHead", "HEAD /?demo HTTP/1.1\r\n\r\n", PAGE},
        ResponseCase{"EmbeddedPhoto", get("/skins/granite-02.jpg"), EMBEDDED},
        ResponseCase{"LongTrack", get("/library/long.mp3"), track(LONG_TRACK)},
        ResponseCase{"EmptyTrack", get("/library/empty.mp3"), track("")},
        ResponseCase{"SkinNotInTheList", get("/skins/foo.jpg"), expected::NOT_FOUND},
        ResponseCase{"TrackNameRefused", get("/library/Song.mp3"), expected::NOT_FOUND},
        ResponseCase{"SkinMissing", get("/skins/brick-01.jpg?v=2"),
                     expected::not_in_folders("/skins/brick-01.jpg")},
        ResponseCase{"TrackMissing", get("/library/missing.mp3?t=30"),
                     expected::not_in_folders("/library/missing.mp3")},
        // The variable's folder, then the relative ones from the working directory.
        ResponseCase{"SkinFromTheVariablesFolder", get("/skins/wood-01.jpg"), photo("env wood")},
        ResponseCase{"SkinFromSkins", get("/skins/rust-01.jpg"), photo("cwd rust")},
        ResponseCase{"SkinFromParentSkins", get("/skins/slate-01.jpg"), photo("parent slate")},
        ResponseCase{"TrackFromLibrary", get("/library/x.mp3"), track("cwd x")},
        ResponseCase{"TrackFromParentLibrary", get("/library/other.mp3"), track("parent other")},
        ResponseCase{"TrackBehindAFolderOfItsName", get("/library/dir.mp3"), track("parent dir")}),
    case_name);

// A client that connects and closes without a word gets the page.
TEST_F(LiveServer, EmptyRequestGetsThePage) {
    Client client(port_);
    shutdown(client.fd(), SHUT_WR);
    const live::Received got = client.receive();
    EXPECT_EQ(got.bytes, PAGE);
    EXPECT_TRUE(got.closed);
}

TEST_F(LiveServer, ClientsLeavingMidResponseDoNotStopTheServer) {
    for (const bool with_reset : {true, false}) {
        Client client(port_);
        client.send(get("/library/long.mp3"));
        EXPECT_EQ(client.receive(64 * 1024).bytes.size(), 64u * 1024);
        if (with_reset) {
            client.reset();
        } else {
            shutdown(client.fd(), SHUT_RDWR);
        }
        EXPECT_EQ(live::fetch(port_, get("/")).bytes, PAGE);
    }
}

// A request longer than the 4095 bytes read (big cookies, say) still gets
// its whole response, ended by an orderly close rather than a reset. Its Host
// line comes first, as a browser sends it.
TEST_F(LiveServer, OverlongRequestsGetTheirWholeResponse) {
    const std::string cookie = "Cookie: " + std::string(6000, 'c') + "\r\n\r\n";
    for (const auto& [target, response] :
         {std::pair{"/", PAGE}, std::pair{"/library/long.mp3", track(LONG_TRACK)}}) {
        Client client(port_);
        client.send("GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + cookie);
        const live::Received got = client.receive();
        EXPECT_TRUE(got.closed && !got.reset) << target;
        EXPECT_TRUE(same_bytes(got.bytes, response)) << target;
    }
}

// While one client sends nothing and another has stopped reading a long
// track, others are answered at once; the stalled one can still read its
// whole track afterwards, and the silent one has had no response.
TEST_F(LiveServer, SlowClientsHoldUpNoOne) {
    Client silent(port_);
    Client stalled(port_);
    stalled.send(get("/library/long.mp3"));
    std::string received = stalled.receive(1024).bytes;
    ASSERT_EQ(received.size(), 1024u);

    for (const auto& [target, response] :
         {std::pair{"/", PAGE}, std::pair{"/skins/granite-02.jpg", EMBEDDED},
          std::pair{"/skins/wood-01.jpg", photo("env wood")}}) {
        const live::Received got = live::fetch(port_, get(target), 5s);
        EXPECT_TRUE(got.closed) << target;
        EXPECT_EQ(got.bytes, response) << target;
    }

    const live::Received rest = stalled.receive();
    EXPECT_TRUE(rest.closed);
    EXPECT_TRUE(same_bytes(received + rest.bytes, track(LONG_TRACK))) << "the stalled client";
    char byte = 0;
    EXPECT_EQ(recv(silent.fd(), &byte, 1, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EAGAIN) << "the silent connection was answered or closed";
}

// The stall limit counts the peer's progress: a reader that takes 8 KiB a
// second, slower than an audio element plays a track, is kept however long the
// server's full buffers keep it from sending; one that reads nothing is closed
// once a minute has passed without progress. Takes about 80 s.
TEST_F(LiveServer, ASlowReaderIsKeptAndASilentOneClosedAfterAMinute) {
    const int listening = server_->open_sockets();
    Client silent(port_);
    Client slow(port_);
    silent.send(get("/library/long.mp3"));
    slow.send(get("/library/long.mp3"));
    std::size_t slow_received = 0;
    const auto start = Clock::now();
    const auto read_slowly_until = [&](Clock::time_point until) {
        while (Clock::now() < until) {
            slow_received += slow.receive(2048, Clock::now() + 1s).bytes.size();
            std::this_thread::sleep_for(250ms);
        }
    };
    read_slowly_until(start + 45s);
    EXPECT_EQ(server_->open_sockets(), listening + 2) << "a connection was closed before the limit";
    read_slowly_until(start + 80s);
    EXPECT_EQ(server_->open_sockets(), listening + 1)
        << "the silent reader should be closed, the slow one kept";

    const live::Received silent_got = silent.receive(SIZE_MAX, Clock::now() + 20s);
    EXPECT_TRUE(silent_got.closed);
    EXPECT_LT(silent_got.bytes.size(), track(LONG_TRACK).size());
    const live::Received slow_rest = slow.receive(SIZE_MAX, Clock::now() + 20s);
    EXPECT_TRUE(slow_rest.closed);
    EXPECT_EQ(slow_received + slow_rest.bytes.size(), track(LONG_TRACK).size());
}

class StartUp : public ::testing::Test {
protected:
    FixtureTree tree_;
    std::string browser_ = recorder(tree_);
};

// Every process whose parent is pid and that is a zombie.
int zombie_children(pid_t pid) {
    int zombies = 0;
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (command) state ppid ...; the command may hold spaces.
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        zombies += parent == pid && state == 'Z';
    }
    closedir(proc);
    return zombies;
}

TEST_F(StartUp, BannerAndBrowserGetTheBoundPort) {
    Server server(Launch{.working_directory = tree_.root().string(),
                         .arguments = {"--port", "0", "--theme", "nord", "--skin=wood-01"},
                         .environment = {{"BROWSER", browser_}}});
    const int port = server.port();
    ASSERT_GT(port, 0);
    const std::string address =
        "http://127.0.0.1:" + std::to_string(port) + "/?demo&theme=nord&skin=wood-01";
    EXPECT_EQ(server.banner(), "velloran playing at " + address + " (Ctrl-C to stop)\n");
    // The browser gets the address as one argument, and is not left a zombie.
    const auto deadline = Clock::now() + 10s;
    while (browser_log(tree_).empty() && Clock::now() < deadline)
        usleep(10'000);
    EXPECT_EQ(browser_log(tree_), address + "\n");
    while (zombie_children(server.pid()) > 0 && Clock::now() < deadline)
        usleep(10'000);
    EXPECT_EQ(zombie_children(server.pid()), 0);
    EXPECT_EQ(live::fetch(port, get("/")).bytes, PAGE);
}

// A listening socket of the test's on 127.0.0.1 or [::1], at a port of the
// system's choosing; -1 where the system has no IPv6.
struct Squatter {
    int fd = -1;
    int port = 0;
    explicit Squatter(int family, int at_port = 0) {
        sockaddr_storage address{};
        socklen_t length = 0;
        if (family == AF_INET) {
            auto& v4 = reinterpret_cast<sockaddr_in&>(address);
            v4.sin_family = AF_INET;
            v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            v4.sin_port = htons(static_cast<std::uint16_t>(at_port));
            length = sizeof v4;
        } else {
            auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
            v6.sin6_family = AF_INET6;
            v6.sin6_addr = in6addr_loopback;
            v6.sin6_port = htons(static_cast<std::uint16_t>(at_port));
            length = sizeof v6;
        }
        const int s = socket(family, SOCK_STREAM, 0);
        if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(s, 1) != 0) {
            if (s >= 0) close(s);
            return;
        }
        fd = s;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(address).sin_port
                                       : reinterpret_cast<sockaddr_in6&>(address).sin6_port);
    }
    ~Squatter() {
        if (fd >= 0) close(fd);
    }
    Squatter(const Squatter&) = delete;
    Squatter& operator=(const Squatter&) = delete;
};

bool has_ipv6_loopback() {
    return Squatter(AF_INET6).fd >= 0;
}

// A port that another program holds on either loopback address: on [::1] it
// would get the page's origin whenever the browser tries "localhost" there.
TEST_F(StartUp, PortTakenIsAListenerFailure) {
    for (const int family : {AF_INET, AF_INET6}) {
        const Squatter taken(family);
        if (taken.fd < 0) {
            std::printf("skipped [::1]: the system has no IPv6\n");
            continue;
        }
        Server server(Launch{.working_directory = tree_.root().string(),
                             .arguments = {"--port", std::to_string(taken.port)},
                             .environment = {{"BROWSER", browser_}},
                             .capture_errors = true});
        EXPECT_EQ(server.wait_exit(), 1) << family;
        EXPECT_EQ(server.out(), "");
        EXPECT_EQ(server.err(), "bind: Address already in use\n");
        EXPECT_EQ(browser_log(tree_), "");
    }
}

// Another user holding [::1] at every port that the system hands out first
// for a port of its choosing (the odd ones of the lower half of the local
// range) keeps no start on --port 0 from finding a port free on both
// sides. Needs root, to hold them as nobody.
TEST_F(StartUp, PortZeroFindsAPortWhileAnotherUserHoldsManyOnIpv6) {
    const passwd* nobody = geteuid() == 0 ? getpwnam("nobody") : nullptr;
    if (nobody == nullptr) GTEST_SKIP() << "only root can hold ports as another user";
    if (!has_ipv6_loopback()) GTEST_SKIP() << "the system has no IPv6";
    int low = 0;
    int high = 0;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    ASSERT_GT(high, low);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        const rlim_t most = static_cast<rlim_t>(high - low) / 4 + 256;
        const rlimit limit{most, most};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0 || setgid(nobody->pw_gid) != 0 ||
            setuid(nobody->pw_uid) != 0) {
            _exit(1);
        }
        std::vector<std::unique_ptr<Squatter>> held;
        for (int port = low | 1; port <= low + (high - low) / 2; port += 2)
            held.push_back(std::make_unique<Squatter>(AF_INET6, port));
        (void)!write(ready[1], "x", 1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the ports could not be held";
    close(ready[0]);
    for (int start = 0; start < 5; ++start) {
        Server server(Launch{.working_directory = tree_.root().string(),
                             .environment = {{"BROWSER", browser_}},
                             .capture_errors = true});
        const int port = server.port();
        EXPECT_GT(port, 0) << "start " << start << ": " << server.err();
        if (port == 0) continue;
        EXPECT_LT(Squatter(AF_INET6, port).fd, 0) << "[::1] not held at " << port;
        EXPECT_TRUE(same_bytes(live::fetch(port, get("/")).bytes, PAGE));
    }
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
}

// The player holds [::1] at its port as well, and answers there as on
// 127.0.0.1, with the banner's address unchanged.
TEST_F(StartUp, ListensOnBothLoopbackAddresses) {
    if (!has_ipv6_loopback()) GTEST_SKIP() << "the system has no IPv6";
    Server server(
        Launch{.working_directory = tree_.root().string(), .environment = {{"BROWSER", browser_}}});
    const int port = server.port();
    ASSERT_GT(port, 0);
    EXPECT_TRUE(server.banner().find("http://127.0.0.1:" + std::to_string(port) + "/") !=
                std::string::npos)
        << server.banner();
    EXPECT_LT(Squatter(AF_INET6, port).fd, 0) << "[::1] left for another program to take";

    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(static_cast<std::uint16_t>(port));
    for (const std::string host : {"[::1]", "localhost"}) {
        const int client = socket(AF_INET6, SOCK_STREAM, 0);
        ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const std::string request =
            "GET / HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) + "\r\n\r\n";
        ASSERT_TRUE(live::send_all(client, request));
        const live::Received got = live::receive(client);
        EXPECT_TRUE(got.closed) << host;
        EXPECT_TRUE(same_bytes(got.bytes, PAGE)) << host;
        close(client);
    }
}

// Whether the server has closed its end of the connection (in order or with
// a reset), without reading what the client has not read yet.
bool closed_by_server(const Client& client) {
    pollfd entry{client.fd(), POLLRDHUP, 0};
    return poll(&entry, 1, 0) == 1 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Each connection may hold its socket and the file it sends. Under a limit of
// 32 descriptors the server keeps 16 spare and two for each connection, so it
// holds 8 at once. When all are taken, each newcomer takes the place of a
// connection that has not sent its request yet (the one that has waited
// longest first), then of a reader that takes little (one that reads nothing
// first); a reader that took much of its track and then paused for 20 s, as
// a browser does with minutes of a track buffered, is never the one closed.
TEST_F(StartUp, ConnectionsBeyondTheCapTakeThePlaceOfTheLeastUseful) {
    const std::string track_bytes = pattern_bytes(8 << 20, 2);
    tree_.file("library/big.mp3", track_bytes);
    Server server(Launch{.working_directory = tree_.root().string(),
                         .environment = {{"BROWSER", browser_}},
                         .descriptor_limit = 32});
    const int port = server.port();
    ASSERT_GT(port, 0);
    const int listening = server.open_sockets();
    constexpr int CAP = 8;
    const auto start = Clock::now();
    Client paused(port);
    paused.send(get("/library/big.mp3"));
    std::string kept = paused.receive(2 << 20).bytes;
    ASSERT_EQ(kept.size(), 2u << 20);
    Client not_reading(port);
    not_reading.send(get("/library/big.mp3"));

    // Late enough that they are still within the 10 s a connection has for
    // its request when the last newcomer comes.
    std::this_thread::sleep_until(start + 16s);
    std::vector<std::unique_ptr<Client>> waiting;
    for (int i = 0; i < CAP - 2; ++i)
        waiting.push_back(std::make_unique<Client>(port));
    const auto full_by = Clock::now() + 5s;
    while (server.open_sockets() < listening + CAP && Clock::now() < full_by)
        usleep(10'000);
    ASSERT_EQ(server.open_sockets(), listening + CAP);

    // Newcomers that ask for the track and keep their connections.
    std::this_thread::sleep_until(start + 20s);
    std::vector<std::unique_ptr<Client>> newcomers;
    const auto add_newcomer = [&] {
        newcomers.push_back(std::make_unique<Client>(port));
        newcomers.back()->send(get("/library/big.mp3"));
        EXPECT_EQ(newcomers.back()->receive(1, Clock::now() + 5s).bytes.size(), 1u)
            << "newcomer " << newcomers.size() << " not answered";
    };
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        add_newcomer();
        for (std::size_t j = 0; j < waiting.size(); ++j)
            EXPECT_EQ(closed_by_server(*waiting[j]), j <= i) << "after newcomer " << i + 1;
        EXPECT_FALSE(closed_by_server(not_reading)) << "after newcomer " << i + 1;
    }
    add_newcomer();
    EXPECT_TRUE(closed_by_server(not_reading));
    for (int i = 0; i < 6; ++i)
        add_newcomer();
    EXPECT_FALSE(closed_by_server(paused)) << "the paused reader was closed";
    EXPECT_LE(server.open_sockets(), listening + CAP);
    newcomers.clear();

    const live::Received rest = paused.receive(SIZE_MAX, Clock::now() + 30s);
    EXPECT_TRUE(rest.closed);
    EXPECT_TRUE(same_bytes(kept + rest.bytes, track(track_bytes))) << "the paused reader";
}

// Another local user's readers share a small part of the cap: with every
// slot held by nobody's clients that keep reading, the user's page still
// takes the place of one of them. Needs root, to run those clients as nobody.
TEST_F(StartUp, OtherUsersReadersHoldOnlyAShareOfTheCap) {
    const passwd* nobody = geteuid() == 0 ? getpwnam("nobody") : nullptr;
    if (nobody == nullptr) GTEST_SKIP() << "only root can run clients as another user";
    const std::string track_bytes = pattern_bytes(8 << 20, 3);
    tree_.file("library/big.mp3", track_bytes);
    Server server(Launch{.working_directory = tree_.root().string(),
                         .environment = {{"BROWSER", browser_}},
                         .descriptor_limit = 32});
    const int port = server.port();
    ASSERT_GT(port, 0);
    const int listening = server.open_sockets();
    constexpr int CAP = 8;
    const pid_t readers = fork();
    if (readers == 0) {
        if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(1);
        std::vector<int> sockets;
        for (int i = 0; i < CAP; ++i) {
            sockets.push_back(live::connect_to(port));
            live::send_all(sockets.back(), get("/library/big.mp3"));
        }
        // 320 KiB/s each: the track lasts them about 25 s.
        const auto until = Clock::now() + 25s;
        while (Clock::now() < until) {
            for (const int fd : sockets)
                live::receive(fd, 32 << 10, Clock::now() + 100ms);
            std::this_thread::sleep_for(100ms);
        }
        _exit(0);
    }
    const auto full_by = Clock::now() + 5s;
    while (server.open_sockets() < listening + CAP && Clock::now() < full_by)
        usleep(10'000);
    EXPECT_EQ(server.open_sockets(), listening + CAP);
    std::this_thread::sleep_for(2s);  // each has taken more than a reader keeping up
    const live::Received got = live::fetch(port, get("/"), 5s);
    EXPECT_TRUE(got.closed);
    EXPECT_TRUE(same_bytes(got.bytes, PAGE));
    kill(readers, SIGKILL);
    waitpid(readers, nullptr, 0);
}

// The launcher's messages reach the right stream and end the program before
// any socket or browser.
struct UsageCase : NamedCase<UsageCase> {
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err;
};

class Usage : public StartUp, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(Usage, EndsWithTheMessageAndStatus) {
    Server server(Launch{.working_directory = tree_.root().string(),
                         .arguments = GetParam().arguments,
                         .environment = {{"BROWSER", browser_}},
                         .capture_errors = true});
    EXPECT_EQ(server.wait_exit(), GetParam().status);
    EXPECT_EQ(server.out(), GetParam().out);
    EXPECT_EQ(server.err(), GetParam().err);
    EXPECT_EQ(browser_log(tree_), "");
}

INSTANTIATE_TEST_SUITE_P(
    Server, Usage,
    ::testing::Values(
        UsageCase{"Version",
                  {"--version"},
                  0,
                  "velloran " PROGRAM_VERSION " (ORVALE native standalone, 100 real-photo skins, "
                  "real-MP3 playlist library)\n",
                  ""},
        UsageCase{"UnknownOption", {"--bogus"}, 2, "", "unknown option --bogus\n"},
        UsageCase{"PortOutOfRange", {"--port", "70000"}, 2, "", "invalid port 70000\n"},
        UsageCase{"Screenshot",
                  {"--skin=x", "--screenshot"},
                  0,
                  "screenshot: open http://127.0.0.1:8765/?demo&skin=x and capture, "
                  "or see screenshot.png in repo\n",
                  ""}),
    case_name);

}  // namespace
