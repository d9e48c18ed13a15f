// Local safety over real sockets: the Host check on the page, a skin and a
// track, and the relative search folders that another user could have planted.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "expected_responses.h"
#include "fixture_tree.h"
#include "live_server.h"

namespace {

using expected::FORBIDDEN;
using expected::PAGE;
using expected::photo;
using expected::track;
using live::Launch;
using live::same_bytes;
using live::Server;

// The working directory is work/ in the tree, which holds a skin and a track.
class LiveHostCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tree_ = new FixtureTree;
        tree_->file("work/skins/wood-01.jpg", "cwd wood");
        tree_->file("work/library/x.mp3", "cwd x");
        server_ = new Server(Launch{.working_directory = tree_->path("work"), .environment = {}});
        port_ = server_->port();
    }
    static void TearDownTestSuite() {
        delete server_;
        delete tree_;
    }
    void SetUp() override { ASSERT_NE(port_, 0) << "no banner: " << server_->banner(); }
    void TearDown() override { EXPECT_TRUE(server_->alive()); }

    // Whether the request got the response, or the 403 and nothing else.
    static void expect_answer(const std::string& request, const std::string& response,
                              bool answered) {
        const live::Received got = live::fetch(port_, request);
        EXPECT_TRUE(got.closed) << request.substr(0, 80);
        EXPECT_TRUE(same_bytes(got.bytes, answered ? response : FORBIDDEN))
            << request.substr(0, 80);
    }

    static FixtureTree* tree_;
    static Server* server_;
    static int port_;
};
FixtureTree* LiveHostCheck::tree_ = nullptr;
Server* LiveHostCheck::server_ = nullptr;
int LiveHostCheck::port_ = 0;

TEST_F(LiveHostCheck, OnlyLoopbackNamesAreAnsweredOnEveryRoute) {
    const std::string port = std::to_string(port_);
    const struct {
        std::string host_line;
        bool answered;
    } hosts[] = {
        {"", true},  // no Host line at all
        {"Host: 127.0.0.1:" + port + "\r\n", true},
        {"Host: [::1]:" + port + "\r\n", true},
        {"Host: localhost:" + port + "\r\n", true},
        {"host: LOCALHOST\r\n", true},
        {"HOST: player.localhost:" + port + "\r\n", true},
        {"Host: evil.example\r\n", false},
        {"Host: evil.example:" + port + "\r\n", false},
        {"Host: 127.0.0.1.evil.example:" + port + "\r\n", false},
        {"host: localhost.evil.example\r\n", false},
        {"Host: intranet\r\n", false},
    };
    const struct {
        std::string target;
        std::string response;
    } routes[] = {
        {"/?demo", PAGE},
        {"/skins/wood-01.jpg", photo("cwd wood")},
        {"/library/x.mp3", track("cwd x")},
    };
    for (const auto& host : hosts) {
        for (const auto& route : routes) {
            expect_answer(
                "GET " + route.target + " HTTP/1.1\r\n" + host.host_line + "Accept: */*\r\n\r\n",
                route.response, host.answered);
        }
    }
}

// Requests no browser sends: HTTP/1.0 and a request line alone (no version, so
// no header lines follow) carry no Host line and are answered; a target so long that the browser's
// Host line falls behind the 4095 bytes read is not, since that line may name any site.
TEST_F(LiveHostCheck, RequestsWithoutAHostLine) {
    const std::string long_query = "?" + std::string(4100, 'a');
    const struct {
        std::string request;
        bool answered;
    } cases[] = {
        {"GET /library/x.mp3 HTTP/1.0\r\n\r\n", true},
        {"GET /library/x.mp3\r\n", true},
        {"GET /library/x.mp3" + long_query + " HTTP/1.1\r\nHost: evil.example\r\n\r\n", false},
        {"GET /library/x.mp3 HTTP/1.1\r\nHost: localhost\r\nCookie: " + long_query + "\r\n\r\n",
         true},
    };
    for (const auto& c : cases)
        expect_answer(c.request, track("cwd x"), c.answered);
}

// Only root can hand a folder to another user; false when it could not.
bool hand_to_another_user(const std::string& path) {
    const passwd* other = geteuid() == 0 ? getpwnam("nobody") : nullptr;
    return other != nullptr && chown(path.c_str(), other->pw_uid, other->pw_gid) == 0;
}

bool make_world_writable(const std::string& path) {
    return chmod(path.c_str(), 0777) == 0;
}

// Each case builds its own tree, with work/ as the working directory, and
// starts its own server on it, with MP3_LIBRARY_DIR naming chosen/ when asked.
TEST(PlantedFolders, AreSkippedAsIfAbsent) {
    const struct {
        const char* name;
        std::function<bool(const FixtureTree&)> plant;  // false: cannot be made here
        bool name_chosen_folder;
        std::string target;
        std::string response;
    } cases[] = {
        {"../library owned by another user",
         [](const FixtureTree& tree) {
             tree.file("library/t.mp3", "planted");
             return hand_to_another_user(tree.path("library"));
         },
         false, "/library/t.mp3", expected::not_in_folders("/library/t.mp3")},
        {"world-writable ./library: the search goes on to ../library",
         [](const FixtureTree& tree) {
             tree.file("work/library/t.mp3", "planted");
             tree.file("library/t.mp3", "parent");
             return make_world_writable(tree.path("work/library"));
         },
         false, "/library/t.mp3", track("parent")},
        {"./library writable by a shared group (root:staff 2775): the search goes on",
         [](const FixtureTree& tree) {
             tree.file("work/library/t.mp3", "planted");
             tree.file("library/t.mp3", "parent");
             const group* staff = getgrnam("staff");
             const std::string path = tree.path("work/library");
             return staff != nullptr && chown(path.c_str(), 0, staff->gr_gid) == 0 &&
                    chmod(path.c_str(), 02775) == 0;
         },
         false, "/library/t.mp3", track("parent")},
        {"world-writable ./skins",
         [](const FixtureTree& tree) {
             tree.file("work/skins/wood-01.jpg", "planted");
             return make_world_writable(tree.path("work/skins"));
         },
         false, "/skins/wood-01.jpg", expected::not_in_folders("/skins/wood-01.jpg")},
        {"the variable's folder, another user's and world-writable, is used",
         [](const FixtureTree& tree) {
             tree.file("chosen/t.mp3", "chosen");
             make_world_writable(tree.path("chosen"));
             hand_to_another_user(tree.path("chosen"));  // also when it cannot
             return true;
         },
         true, "/library/t.mp3", track("chosen")},
        {"./library, the user's link, leading through another user's link in a shared folder",
         [](const FixtureTree& tree) {
             tree.file("music/t.mp3", "private");
             const std::string shared = tree.folder("shared");
             chmod(shared.c_str(), 01777);
             const std::string hop = tree.path("shared/music");
             const passwd* other = geteuid() == 0 ? getpwnam("nobody") : nullptr;
             return symlink(tree.path("music").c_str(), hop.c_str()) == 0 &&
                    symlink(hop.c_str(), tree.path("work/library").c_str()) == 0 &&
                    other != nullptr && lchown(hop.c_str(), other->pw_uid, other->pw_gid) == 0;
         },
         false, "/library/t.mp3", expected::not_in_folders("/library/t.mp3")},
        {"a link in the user's own ./library is followed",
         [](const FixtureTree& tree) {
             tree.file("music/song.mp3", "linked");
             tree.folder("work/library");
             return symlink("../../music/song.mp3", tree.path("work/library/t.mp3").c_str()) == 0;
         },
         false, "/library/t.mp3", track("linked")},
    };
    for (const auto& c : cases) {
        FixtureTree tree;
        tree.folder("work");
        if (!c.plant(tree)) {
            std::printf("skipped '%s': only root can hand a folder to another user\n", c.name);
            continue;
        }
        Launch launch{.working_directory = tree.path("work"), .environment = {}};
        if (c.name_chosen_folder) launch.environment["MP3_LIBRARY_DIR"] = tree.path("chosen");
        Server server(launch);
        ASSERT_NE(server.port(), 0) << c.name << ": no banner: " << server.banner();
        const live::Received got = live::fetch(server.port(), live::get_request(c.target));
        EXPECT_TRUE(same_bytes(got.bytes, c.response)) << c.name;
    }
}

}  // namespace
