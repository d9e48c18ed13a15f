// From the bytes of a request to the bytes of its response: target parsing,
// the page route and the decisions of the skin and track routes over a tree
// of search folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "case_name.h"
#include "expected_responses.h"
#include "fixture_tree.h"
#include "http/routes.h"
#include "response_bytes.h"

namespace {

struct TargetCase : NamedCase<TargetCase> {
    std::string request;
    std::string path;
};

class RequestTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(RequestTarget, IsTheSecondRunOfNonWhiteSpace) {
    char path[512];
    std::memset(path, 'x', sizeof path);
    request_target(GetParam().request.c_str(), path);
    EXPECT_EQ(std::string(path), GetParam().path);
}

const std::string LONG_TARGET = "/" + std::string(599, 'a');

INSTANTIATE_TEST_SUITE_P(
    Routes, RequestTarget,
    ::testing::Values(
        TargetCase{"Plain", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "/"},
        TargetCase{"AnyWhiteSpace", " \t\r\n\v\fGET\t\v\f/skins/a\rHTTP/1.1", "/skins/a"},
        TargetCase{"AnyMethod", "BREW /x", "/x"}, TargetCase{"OneRunOnly", "/only-one-run", ""},
        TargetCase{"MethodOnly", "GET", ""}, TargetCase{"MethodAndSpaces", "GET   ", ""},
        TargetCase{"Empty", "", ""}, TargetCase{"WhiteSpaceOnly", " \r\n ", ""},
        // Nothing is decoded or split.
        TargetCase{"NotDecoded", "GET /a%20b?c=d#e HTTP/1.1", "/a%20b?c=d#e"},
        TargetCase{"AbsoluteForm", "GET http://127.0.0.1:1/skins/x HTTP/1.1",
                   "http://127.0.0.1:1/skins/x"},
        TargetCase{"LongCutTo511", "GET " + LONG_TARGET + " HTTP/1.1", LONG_TARGET.substr(0, 511)},
        TargetCase{"Exactly511AtTheEnd", "GET " + LONG_TARGET.substr(0, 511),
                   LONG_TARGET.substr(0, 511)}),
    case_name);

// Where a request's head ends, however its bytes were split: the server reads
// on until this says it is whole.
TEST(RequestComplete, OnlyOnceTheHeadHasEnded) {
    const std::string full_head = "GET /library/x.mp3 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const struct {
        std::string received;
        bool complete;
    } cases[] = {
        {full_head, true},
        {"GET /libr", false},
        {"GET /library/x.mp3 HTTP/1.1\r\n", false},
        {"GET /library/x.mp3 HTTP/1.1\r\nHost: 127.0.0.1\r\n", false},
        {"GET /library/x.mp3 HTTP/1.1\r\nHo", false},
        {"GET /library/x.mp3 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r", false},
        {"GET / HTTP/1.1\nHost: localhost\n\n", true},  // bare line feeds
        {"GET / HTTP/1.0\r\n\r\nbody", true},
        // A request line without a version is a simple request: no header lines follow.
        {"GET /library/x.mp3\r\n", true},
        {"GET\r\n", true},
        {"\r\n\r\nGET / HTTP/1.1\r\n", false},  // blank lines before it are no part of it
        {"\r\n\r\nGET / HTTP/1.1\r\n\r\n", true},
        {std::string(REQUEST_LIMIT - 1, 'a'), false},
        {std::string(REQUEST_LIMIT, 'a'), true},  // all the room there is
        {std::string("GET / HTTP/1.1\r\nX: \0\r\n\r\n", 24), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(request_complete(c.received.data(), c.received.size()), c.complete)
            << c.received.substr(0, 60);
    }
}

std::string respond(const std::string& request) {
    Response response;
    handle_request(request.c_str(), request.size(), response);
    return response_bytes(response);
}

using expected::PAGE;
using expected::photo;
using expected::track;
const std::string& EMBEDDED = expected::EMBEDDED_PHOTO;
using expected::NOT_FOUND;

std::string missing(const std::string& path) {
    return expected::not_in_folders(path);
}

// The working directory is work/ inside the tree, so "skins" and "library"
// are work/skins and work/library, and "../skins" and "../library" are the
// tree's own skins/ and library/. The variables name env-skins and env-library.
class SearchFolders : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tree_ = new FixtureTree;
        tree_->file("env-skins/wood-01.jpg", "env wood");
        tree_->folder("env-skins/rust-02.jpg");
        tree_->file("work/skins/wood-01.jpg", "cwd wood");
        tree_->file("work/skins/rust-01.jpg", "cwd rust");
        tree_->file("work/skins/rust-02.jpg", "cwd rust-02");
        tree_->file("work/skins/granite-02.jpg", "not the embedded photo");
        tree_->file("work/skins/GRANITE-02.jpg", "upper case");
        tree_->file("work/skins/foo.jpg", "not a skin");
        tree_->folder("work/skins/cement-01.jpg");
        tree_->file("skins/cement-01.jpg", "parent cement");
        tree_->file("skins/slate-01.jpg", "parent slate");
        tree_->file("skins/wood-01.jpg", "parent wood");
        tree_->file("env-library/song.mp3", "env song");
        tree_->folder("env-library/dir.mp3");
        tree_->file("work/library/song.mp3", "cwd song");
        tree_->file("work/library/x.mp3", "x");
        tree_->file("work/library/empty.mp3", "");
        tree_->file("work/library/dir.mp3", "cwd dir");
        tree_->file("work/library/Song.mp3", "upper case");
        tree_->file("work/library/my_song.mp3", "underscore");
        tree_->file("work/library/a b.mp3", "space");
        tree_->file("work/library/a%20b.mp3", "percent");
        tree_->file("work/library/sub/x.mp3", "sub folder");
        tree_->file("library/other.mp3", "parent other");
        tree_->file("x.mp3", "outside every folder");
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(tree_->root() / "work");
    }
    static void TearDownTestSuite() {
        std::filesystem::current_path(previous_);
        delete tree_;
    }
    void SetUp() override {
        setenv("MP3_SKINS_DIR", (tree_->root() / "env-skins").c_str(), 1);
        setenv("MP3_LIBRARY_DIR", (tree_->root() / "env-library").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("MP3_SKINS_DIR");
        unsetenv("MP3_LIBRARY_DIR");
    }
    static FixtureTree* tree_;
    static std::filesystem::path previous_;
};
FixtureTree* SearchFolders::tree_ = nullptr;
std::filesystem::path SearchFolders::previous_;

struct RouteCase : NamedCase<RouteCase> {
    std::string request;
    std::string response;
};

class Decisions : public SearchFolders, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(Decisions, GiveTheExpectedBytes) {
    EXPECT_EQ(respond(GetParam().request), GetParam().response) << GetParam().request;
}

std::string get(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\n\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    PageRoute, Decisions,
    ::testing::Values(
        RouteCase{"Root", get("/"), PAGE}, RouteCase{"Favicon", get("/favicon.ico"), PAGE},
        RouteCase{"IndexHtml", get("/index.html"), PAGE},
        RouteCase{"StartAddress", get("/?demo&theme=nord"), PAGE},
        RouteCase{"SkinsWithoutSlash", get("/skins"), PAGE},
        RouteCase{"SkinsUpperCase", get("/Skins/granite-02.jpg"), PAGE},
        RouteCase{"LibraryMisspelt", get("/librar/x.mp3"), PAGE},
        RouteCase{"Head", "HEAD / HTTP/1.1\r\n\r\n", PAGE},
        RouteCase{"PostWithBody", "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nab", PAGE},
        RouteCase{"MethodOnly", "GET", PAGE}, RouteCase{"Empty", "", PAGE},
        RouteCase{"AbsoluteForm", get("http://127.0.0.1:8765/skins/wood-01.jpg"), PAGE}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    SkinRoute, Decisions,
    ::testing::Values(
        // The embedded photo wins over a file of its name.
        RouteCase{"EmbeddedBeatsItsFile", get("/skins/granite-02.jpg"), EMBEDDED},
        RouteCase{"EmbeddedWithoutSuffix", get("/skins/granite-02"), EMBEDDED},
        RouteCase{"EmbeddedQueryAfterSuffix", get("/skins/granite-02.jpg?v=3"), EMBEDDED},
        RouteCase{"QueryWithoutSuffix", get("/skins/granite-02?v=3"), NOT_FOUND},
        RouteCase{"EmptyName", get("/skins/"), NOT_FOUND},
        RouteCase{"SuffixOnly", get("/skins/.jpg"), NOT_FOUND},
        RouteCase{"UpperCase", get("/skins/GRANITE-02.jpg"), NOT_FOUND},
        RouteCase{"NotInTheList", get("/skins/foo.jpg"), NOT_FOUND},
        RouteCase{"TargetEndsAtSpace", get("/skins/granite-02 .jpg"), EMBEDDED},
        RouteCase{"ParentFolder", get("/skins/../skins/wood-01.jpg"), NOT_FOUND},
        RouteCase{"TwoNames", get("/skins/cement-01%20cement-02.jpg"), NOT_FOUND},
        // The variable's folder first, then skins, then ../skins.
        RouteCase{"VariablesFolderFirst", get("/skins/wood-01.jpg"), photo("env wood")},
        RouteCase{"ThenSkins", get("/skins/rust-01.jpg"), photo("cwd rust")},
        RouteCase{"ThenParentSkins", get("/skins/slate-01.jpg"), photo("parent slate")},
        // A folder of the file's name does not count; the search goes on.
        RouteCase{"FolderInTheVariablesFolder", get("/skins/rust-02.jpg"), photo("cwd rust-02")},
        RouteCase{"FolderInSkins", get("/skins/cement-01.jpg"), photo("parent cement")},
        RouteCase{"Missing", get("/skins/brick-01.jpg"), missing("/skins/brick-01.jpg")},
        RouteCase{"MissingWithQuery", get("/skins/brick-01.jpg?v=1"),
                  missing("/skins/brick-01.jpg")},
        RouteCase{"MissingWithoutSuffix", get("/skins/brick-01"), missing("/skins/brick-01.jpg")}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    TrackRoute, Decisions,
    ::testing::Values(
        RouteCase{"VariablesFolderFirst", get("/library/song.mp3"), track("env song")},
        RouteCase{"QueryDropped", get("/library/song.mp3?t=30"), track("env song")},
        RouteCase{"ShortestName", get("/library/x.mp3"), track("x")},
        RouteCase{"FolderOfItsName", get("/library/dir.mp3"), track("cwd dir")},
        RouteCase{"ParentLibrary", get("/library/other.mp3"), track("parent other")},
        RouteCase{"EmptyFile", get("/library/empty.mp3"), track("")},
        RouteCase{"Missing", get("/library/missing.mp3"), missing("/library/missing.mp3")},
        RouteCase{"MissingWithQuery", get("/library/missing.mp3?t=30"),
                  missing("/library/missing.mp3")},
        RouteCase{"DigitsDashesDots", get("/library/a-1.b.mp3"), missing("/library/a-1.b.mp3")},
        RouteCase{"SuffixOnly", get("/library/.mp3"), NOT_FOUND},
        RouteCase{"UpperCaseSuffix", get("/library/x.MP3"), NOT_FOUND},
        RouteCase{"SuffixNotAtTheEnd", get("/library/x.mp3x"), NOT_FOUND},
        RouteCase{"UpperCase", get("/library/Song.mp3"), NOT_FOUND},
        RouteCase{"Underscore", get("/library/my_song.mp3"), NOT_FOUND},
        RouteCase{"Percent", get("/library/a%20b.mp3"), NOT_FOUND},
        RouteCase{"Plus", get("/library/a+b.mp3"), NOT_FOUND},
        RouteCase{"SubFolder", get("/library/sub/x.mp3"), NOT_FOUND},
        RouteCase{"ParentFolder", get("/library/../x.mp3"), NOT_FOUND},
        RouteCase{"Backslash", get("/library/..\\x.mp3"), NOT_FOUND},
        RouteCase{"HighBytes", get("/library/caf\xc3\xa9.mp3"), NOT_FOUND},
        RouteCase{"EmptyName", get("/library/"), NOT_FOUND},
        // Cut to 255 characters, the name no longer ends in ".mp3".
        RouteCase{"CutBeforeItsSuffix", get("/library/" + std::string(252, 'a') + ".mp3"),
                  NOT_FOUND},
        RouteCase{"Longest", get("/library/" + std::string(251, 'a') + ".mp3"),
                  missing("/library/" + std::string(251, 'a') + ".mp3")}),
    case_name);

// Without the variables the relative folders come first; an empty variable
// still counts as present and names the root folder, so it finds nothing here
// and the search goes on.
TEST_F(SearchFolders, VariablesAbsentOrEmpty) {
    unsetenv("MP3_SKINS_DIR");
    unsetenv("MP3_LIBRARY_DIR");
    EXPECT_EQ(respond(get("/skins/wood-01.jpg")), photo("cwd wood"));
    EXPECT_EQ(respond(get("/library/song.mp3")), track("cwd song"));
    setenv("MP3_SKINS_DIR", "", 1);
    EXPECT_EQ(respond(get("/skins/wood-01.jpg")), photo("cwd wood"));
    // The variables are read anew for every request.
    setenv("MP3_SKINS_DIR", (tree_->root() / "skins").c_str(), 1);
    EXPECT_EQ(respond(get("/skins/wood-01.jpg")), photo("parent wood"));
}

// A file that cannot be read at all gets no response, and is closed at once.
TEST(ServeFile, AnswersNothingForAFileThatCannotBeRead) {
    const FixtureTree tree;
    const int fd = open(tree.file("track.mp3", "abc").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Response response;
    serve_file(response, OwnedFile(fd), "audio/mpeg");
    EXPECT_TRUE(response.empty());
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the file was left open";
}

// The copy the embedded bodies are sent from holds the same bytes, NULs and
// all, and nothing can change or resize it while connections send it.
TEST(SealedCopy, HoldsTheBytesAndRefusesChanges) {
    const std::string bytes = std::string("\xff\xd8 a photo") + '\0' + "with a NUL\xff\xd9";
    const OwnedFile copy(make_sealed_copy("test", bytes.data(), bytes.size()));
    ASSERT_GE(copy.fd(), 0);
    Response response;
    reply_embedded(response, "image/jpeg", {bytes.data(), bytes.size(), copy.fd()});
    EXPECT_TRUE(response.from_file());
    EXPECT_EQ(response_bytes(response), photo(bytes));
    EXPECT_EQ(pwrite(copy.fd(), "x", 1, 0), -1) << "written over";
    EXPECT_NE(ftruncate(copy.fd(), 1), 0) << "shrunk";
    EXPECT_NE(ftruncate(copy.fd(), 100), 0) << "grown";
    EXPECT_EQ(response_bytes(response), photo(bytes));
}

// Once sealed, the page and the photo come from their copies, byte for byte
// what they were; before, from the constant data.
TEST(SealedCopy, EmbeddedBodiesKeepTheirBytes) {
    const std::string page_request = "GET / HTTP/1.1\r\n\r\n";
    const std::string photo_request = "GET /skins/granite-02.jpg HTTP/1.1\r\n\r\n";
    for (const bool sealed : {false, true}) {
        if (sealed) seal_embedded_bodies();
        for (const auto& [request, bytes] :
             {std::pair{page_request, PAGE}, std::pair{photo_request, expected::EMBEDDED_PHOTO}}) {
            Response response;
            handle_request(request.c_str(), request.size(), response);
            EXPECT_EQ(response.from_file(), sealed) << request;
            EXPECT_EQ(response_bytes(response), bytes) << request;
        }
    }
}

}  // namespace
