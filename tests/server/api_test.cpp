// The API of the real program over real sockets, on a music folder of real
// tagged files made by lame and flac: the listings, the audio and covers by
// id with their ranges, the validators, the event stream, and who may ask.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "case_name.h"
#include "fixture_tree.h"
#include "live_server.h"

namespace {

using live::Client;
using live::Clock;
using live::Launch;
using live::same_bytes;
using live::Server;
using namespace std::chrono_literals;

// Copies the whole stream buffer in binary mode, so the bytes compare exactly with what the server
// sends. A file that cannot be opened gives an empty string, not an error.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One second of a stereo tone as a 16-bit WAV file.
std::string tone_wav() {
    constexpr std::uint32_t rate = 44100;
    std::string samples;
    for (std::uint32_t i = 0; i < rate; ++i) {
        // A sawtooth that repeats every 100 frames, 441 times a second. The sum is unsigned: for i
        // = 0 it wraps below zero, and the cast to 16 bits brings it back to -15000; for i = 99 it
        // gives 99 * 300 - 15000 = 14700.
        const auto value = static_cast<std::int16_t>((i % 100) * 300 - 15000);
        // Both channels get the same sample, low byte first, so a frame takes 4 bytes and the
        // whole second 44100 * 4 = 176400.
        for (int channel = 0; channel < 2; ++channel) {
            samples += static_cast<char>(value & 0xff);
            samples += static_cast<char>((value >> 8) & 0xff);
        }
    }
    // Shifts write the low byte first whatever the byte order of the machine, as WAV requires.
    auto u32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8),
                           static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
    };
    auto u16 = [](std::uint16_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8)};
    };
    // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the fmt chunk and 8 for
    // the data chunk's header make 36, so here it is 36 + 176400 = 176436. The fmt fields are PCM,
    // 2 channels, the rate, bytes per second, bytes per frame and bits per sample, in that fixed
    // order.
    return "RIFF" + u32(36 + static_cast<std::uint32_t>(samples.size())) + "WAVEfmt " + u32(16) +
           u16(1) + u16(2) + u32(rate) + u32(rate * 4) + u16(4) + u16(16) + "data" +
           u32(static_cast<std::uint32_t>(samples.size())) + samples;
}

// The shell splits the command, so callers put paths and tags with spaces in single quotes. A
// failed assertion returns from this function only; the caller goes on to its next step.
void run(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// The header's value in a response head, or "" when it has none.
std::string header(const std::string& head, const std::string& name) {
    // The CRLF in front ties the name to the start of a line, so "Range" cannot match inside
    // "Accept-Ranges". The name goes into the pattern unescaped, which suits letters and hyphens.
    // A header with an empty value also gives "".
    const std::regex line("\r\n" + name + ": ([^\r]*)\r\n", std::regex::icase);
    std::smatch found;
    return std::regex_search(head, found, line) ? found[1].str() : "";
}

// Each line in headers must bring its own CRLF, because only the blank line that ends the head is
// added here.
std::string request(const std::string& target, const std::string& headers = "",
                    const std::string& method = "GET") {
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

// The first match of a pattern's group in text.
std::string first(const std::string& text, const std::string& pattern) {
    // The pattern needs a capturing group, since group 1 is what comes back. No match and an empty
    // group both give "", so callers compare with "" to notice a miss.
    std::smatch found;
    return std::regex_search(text, found, std::regex(pattern)) ? found[1].str() : "";
}

// The music folder: an album of two MP3s and a FLAC with a cover image
// beside them. The server indexes it into the tree's own cache folder.
class Api : public ::testing::Test {
protected:
    // Runs once for the Api suite and once more for Ranges, which inherits it, so each suite has
    // its own folder and server. The files come first and the server last, so that its first scan
    // can already find everything.
    static void SetUpTestSuite() {
        tree_ = new FixtureTree;
        const std::string wav = tree_->file("tone.wav", tone_wav());
        const std::string album = tree_->folder("music/Album");
        // Only this track is given a year, and the album listing is still expected to say 2003. It
        // gets no picture of its own, unlike the second track.
        run("lame --quiet --tt 'First' --ta 'The Band' --tl 'Fixture Album' --tn 1 --ty 2003 '" +
            wav + "' '" + album + "/01 first.mp3'");
        // Kept outside the music folder, so these bytes can reach the server only through the
        // second track's tags. The file must exist before lame reads it.
        const std::string art = tree_->file("art.jpg", EMBEDDED_COVER);
        run("lame --quiet --tt 'Second' --ta 'The Band' --tl 'Fixture Album' --tn 2 --ti '" + art +
            "' '" + wav + "' '" + album + "/02 second.mp3'");
        run("flac --silent --force -o '" + album + "/03 third.flac' '" + wav + "'");
        // The FLAC is encoded without tags and gets them here, so this has to follow the flac
        // command that creates the file.
        run("metaflac --set-tag=TITLE=Third --set-tag='ARTIST=The Band' "
            "--set-tag='ALBUM=Fixture Album' --set-tag=TRACKNUMBER=3 '" +
            album + "/03 third.flac'");
        tree_->file("music/Album/cover.jpg", COVER);
        // Port 0 lets the system pick a free port, so test runs side by side do not collide; the
        // port in use is then read back from the server.
        server_ = new Server(Launch{.arguments = {"--port", "0", "--music", tree_->path("music")},
                                    .environment = {{"XDG_CACHE_HOME", tree_->path("cache")}},
                                    .capture_errors = true});
        port_ = server_->port();
        // Leaves quietly without a port; SetUp then fails each test and shows the banner.
        if (port_ == 0) return;
        // Indexed once the status says so and all three are listed.
        const auto deadline = Clock::now() + 30s;
        // Both conditions are needed: an idle scanner alone does not prove that the files are
        // listed, and three listed tracks do not prove that the scan is over. At the deadline the
        // loop just ends, and tracks_ keeps the last listing for SetUp to check and print.
        while (Clock::now() < deadline) {
            tracks_ = live::fetch(port_, request("/api/tracks")).body();
            const std::string status = live::fetch(port_, request("/api/status")).body();
            if (status.find("\"scanning\":false") != std::string::npos &&
                std::regex_search(tracks_, std::regex("(\"url\".*){3}")))
                break;
            std::this_thread::sleep_for(100ms);
        }
    }
    static void TearDownTestSuite() {
        // The server goes before the tree, because its music and cache folders lie inside it.
        delete server_;
        delete tree_;
    }
    void SetUp() override {
        // A fatal failure in SetUp skips the test's body, so the tests can rely on a port and an
        // indexed first track.
        ASSERT_NE(port_, 0) << "no banner: " << server_->banner();
        ASSERT_NE(track_url("First"), "") << "not indexed: " << tracks_;
    }
    // Checked after each test, so a request that brings the program down fails the test that sent
    // it, even if the answers looked right.
    void TearDown() override { EXPECT_TRUE(server_->alive()); }

    static live::Received get(const std::string& target, const std::string& headers = "") {
        return live::fetch(port_, request(target, headers));
    }
    // The audio address the listing gives the track of that title.
    static std::string track_url(const std::string& title) {
        // [^}]* cannot leave the JSON object, so the address belongs to the same track as the
        // title. It relies on the title coming before the url, and gives "" for a title that is
        // not listed.
        return first(tracks_, "\"title\":\"" + title + "\"[^}]*\"url\":\"([^\"]+)\"");
    }
    static std::string music(const std::string& name) {
        return read_file(tree_->path("music/Album/" + name));
    }

    // A JPEG's signature and a little more: enough for a cover image.
    static inline const std::string COVER = "\xff\xd8\xff\xe0" + pattern_bytes(3000, 7);
    // Made with other arguments than COVER, so a test can tell the picture from the tags apart
    // from the one in the folder.
    static inline const std::string EMBEDDED_COVER = "\xff\xd8\xff\xe0" + pattern_bytes(2000, 8);
    // Static because GoogleTest makes a new fixture object for each test, while the tree, the
    // server and the listing have to last for the whole suite.
    static FixtureTree* tree_;
    static Server* server_;
    static int port_;
    static std::string tracks_;
};
FixtureTree* Api::tree_ = nullptr;
Server* Api::server_ = nullptr;
int Api::port_ = 0;
std::string Api::tracks_;

TEST_F(Api, ListingsComeFromTheTagsWithTheirHeaders) {
    const live::Received albums = get("/api/albums");
    EXPECT_TRUE(albums.head().starts_with("HTTP/1.1 200 OK\r\n")) << albums.head();
    for (const auto& [name, value] :
         {std::pair{"Content-Type", "application/json"}, std::pair{"Cache-Control", "no-cache"},
          std::pair{"Cross-Origin-Resource-Policy", "same-origin"},
          std::pair{"X-Content-Type-Options", "nosniff"}}) {
        EXPECT_EQ(header(albums.head(), name), value) << name;
    }
    EXPECT_EQ(header(albums.head(), "Content-Length"), std::to_string(albums.body().size()));
    // Without such headers a browser does not let scripts of other origins read the answer.
    EXPECT_EQ(albums.head().find("Access-Control"), std::string::npos);
    EXPECT_NE(header(albums.head(), "ETag"), "");
    // Anchored at both ends, so the listing must hold exactly one album: the three files have to
    // be grouped by their tags, not listed one by one.
    EXPECT_TRUE(std::regex_search(
        albums.body(), std::regex(R"(^\[\{"id":\d+,"title":"Fixture Album","artist":"The Band",)"
                                  R"("year":2003,"tracks":3,"length":[0-9.]+,"added":\d+,)"
                                  R"("cover":"/api/covers/\d+/[0-9a-f]{16}"\}\]$)")))
        << albums.body();
    // The tracks in album order, each with its file's place in the music folder.
    EXPECT_TRUE(std::regex_search(
        tracks_, std::regex("\"title\":\"First\".*\"path\":\"Album/01 first.mp3\".*"
                            "\"title\":\"Second\".*\"title\":\"Third\".*\"path\":\"Album/03 "
                            "third.flac\"")))
        << tracks_;
    // Ids are not fixed in advance, so the one to ask for is taken from the listing.
    const std::string album_id = first(albums.body(), R"(^\[\{"id":(\d+))");
    const live::Received album = get("/api/albums/" + album_id);
    EXPECT_TRUE(album.head().starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(std::regex_search(album.body(), std::regex("\"tracks\":\\[\\{\"id\":\\d+,\"title\":"
                                                           "\"First\".*\"Second\".*\"Third\"")))
        << album.body();
    EXPECT_EQ(get("/api/artists").body(), "[{\"name\":\"The Band\",\"albums\":1,\"tracks\":3}]");
    // "seco" is only the start of the title and in lower case, so the search has to match parts of
    // words and ignore case.
    const std::string found = get("/api/search?q=seco").body();
    // [^\]]* stays inside the tracks array, so a match in another part of the result does not
    // count.
    EXPECT_TRUE(
        std::regex_search(found, std::regex("\"tracks\":\\[\\{[^\\]]*\"title\":\"Second\"")))
        << found;
    EXPECT_EQ(found.find("\"First\""), std::string::npos);
}

TEST_F(Api, WhatIsNotThereIsNotFound) {
    const std::string not_found =
        "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // Besides unknown ids these try zero, letters, digits followed by a letter, and a path that
    // goes on too long. An id must be read in full: "1x" may not pass for 1.
    for (const char* target :
         {"/api/albums/999999", "/api/albums/0", "/api/albums/1x", "/api/tracks/999999/audio",
          "/api/tracks/abc/audio", "/api/tracks/1/audio/x", "/api/covers/999999/00", "/api/nothing",
          "/api/"}) {
        // Compares the whole response, so an extra header or a body would fail as well.
        EXPECT_EQ(get(target).bytes, not_found) << target;
    }
}

TEST_F(Api, AListingTheClientHoldsIsNotSentAgain) {
    const live::Received albums = get("/api/albums");
    const std::string etag = header(albums.head(), "ETag");
    ASSERT_NE(etag, "");
    // The header may list several tags; the matching one comes second, so the server has to look
    // past the first.
    const live::Received again = get("/api/albums", "If-None-Match: W/\"x\", " + etag + "\r\n");
    EXPECT_TRUE(again.head().starts_with("HTTP/1.1 304 Not Modified\r\n")) << again.head();
    EXPECT_EQ(header(again.head(), "ETag"), etag);
    EXPECT_EQ(again.body(), "");
    // A tag that does not match must bring the full listing again.
    EXPECT_EQ(get("/api/albums", "If-None-Match: \"old\"\r\n").body(), albums.body());
}

TEST_F(Api, AudioComesWholeWithItsTypeAndValidators) {
    for (const auto& [title, file, type] : {std::tuple{"First", "01 first.mp3", "audio/mpeg"},
                                            std::tuple{"Third", "03 third.flac", "audio/flac"}}) {
        const live::Received audio = get(track_url(title));
        EXPECT_TRUE(audio.head().starts_with("HTTP/1.1 200 OK\r\n")) << audio.head();
        EXPECT_EQ(header(audio.head(), "Content-Type"), type);
        EXPECT_EQ(header(audio.head(), "Accept-Ranges"), "bytes");
        EXPECT_EQ(header(audio.head(), "Cross-Origin-Resource-Policy"), "same-origin");
        EXPECT_NE(header(audio.head(), "Last-Modified"), "");
        EXPECT_TRUE(same_bytes(audio.body(), music(file)));
        // HEAD: the same head, no body.
        const live::Received head = live::fetch(port_, request(track_url(title), "", "HEAD"));
        // Byte for byte the same, so no header may differ between the two requests; one carrying
        // the current time would break this.
        EXPECT_EQ(head.bytes, audio.head());
        // The file the client holds is not sent again.
        const std::string etag = header(audio.head(), "ETag");
        const live::Received held = get(track_url(title), "If-None-Match: " + etag + "\r\n");
        EXPECT_TRUE(held.head().starts_with("HTTP/1.1 304 Not Modified\r\n")) << held.head();
        EXPECT_EQ(held.body(), "");
    }
}

// Filled by position: the inner braces give the base its name, then the fields follow in order.
// Moving a field changes the meaning of the cases below.
struct RangeCase : NamedCase<RangeCase> {
    // PAST stands for a range that starts at the file's size, which is known only once the file
    // has been encoded.
    std::string range;     // the Range header's value, "" for none
    std::string if_range;  // ETAG and DATE stand for the file's own
    int status;
    std::size_t first = 0;  // what is sent, for 200 and 206
    std::size_t last = 0;
    bool to_end = false;   // last is the file's last byte
    std::size_t tail = 0;  // not 0: the last tail bytes are sent
};

// Api already brings the test base class, so only the parameter interface is added. The fixture's
// server, checks and helpers are shared through inheritance.
class Ranges : public Api, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(Ranges, AnswerOneRangeElseTheWholeFile) {
    const RangeCase& c = GetParam();
    const std::string file = music("01 first.mp3");
    const std::size_t size = file.size();
    // Asked without a range first, to learn the validators that ETAG and DATE are replaced with.
    const live::Received plain = get(track_url("First"));
    std::string if_range = c.if_range;
    if (if_range == "ETAG") if_range = header(plain.head(), "ETag");
    if (if_range == "DATE") if_range = header(plain.head(), "Last-Modified");
    std::string range = c.range;
    // Offsets count from 0, so the last byte is size - 1 and a range from size on holds nothing.
    if (range == "PAST") range = "bytes=" + std::to_string(size) + "-";
    std::string headers;
    if (!range.empty()) headers += "Range: " + range + "\r\n";
    if (!if_range.empty()) headers += "If-Range: " + if_range + "\r\n";
    const live::Received got = get(track_url("First"), headers);
    // The condition covers both to_end and tail, since a suffix range also runs to the last byte.
    // With a file of 20000 bytes and a tail of 500, first_sent is 19500 and last is 19999.
    const std::size_t last = c.to_end || c.tail > 0 ? size - 1 : c.last;
    const std::size_t first_sent = c.tail > 0 ? size - c.tail : c.first;
    // A case with another status needs a branch of its own here, or nothing about its answer is
    // checked.
    switch (c.status) {
        case 200:
            EXPECT_TRUE(got.head().starts_with("HTTP/1.1 200 OK\r\n")) << got.head();
            EXPECT_EQ(header(got.head(), "Content-Range"), "");
            EXPECT_TRUE(same_bytes(got.body(), file));
            break;
        case 206:
            EXPECT_TRUE(got.head().starts_with("HTTP/1.1 206 Partial Content\r\n")) << got.head();
            EXPECT_EQ(header(got.head(), "Content-Range"), "bytes " + std::to_string(first_sent) +
                                                               "-" + std::to_string(last) + "/" +
                                                               std::to_string(size));
            // Both ends are included, hence the + 1: bytes 0-9 are 10 bytes.
            EXPECT_EQ(header(got.head(), "Content-Length"), std::to_string(last - first_sent + 1));
            EXPECT_TRUE(same_bytes(got.body(), file.substr(first_sent, last - first_sent + 1)));
            break;
        case 416:
            // The star takes the place of a range, and the size tells the client what it could
            // have asked for.
            EXPECT_EQ(got.head(), "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                                      std::to_string(size) +
                                      "\r\nContent-Length: 0\r\nCross-Origin-Resource-Policy: "
                                      "same-origin\r\nX-Content-Type-Options: "
                                      "nosniff\r\nConnection: close\r\n\r\n");
            EXPECT_EQ(got.body(), "");
            break;
    }
}

// Ranges that are malformed, in several parts or in another unit are ignored and give 200; a
// well-formed range with no byte in the file gives 416. An If-Range that does not match also gives
// the whole file, since a part of it would not fit what the client holds. The cases need a file
// longer than 500 bytes and shorter than 99999999.
INSTANTIATE_TEST_SUITE_P(
    Api, Ranges,
    ::testing::Values(RangeCase{{"FirstBytes"}, "bytes=0-9", "", 206, 0, 9},
                      RangeCase{{"ToTheEnd"}, "bytes=100-", "", 206, 100, 0, true},
                      RangeCase{{"LastByte"}, "bytes=-1", "", 206, 0, 0, false, 1},
                      RangeCase{{"LastBytes"}, "bytes=-500", "", 206, 0, 0, false, 500},
                      RangeCase{{"SuffixPastTheStart"}, "bytes=-99999999", "", 206, 0, 0, true},
                      RangeCase{{"PastTheEndIsCut"}, "bytes=5-999999999", "", 206, 5, 0, true},
                      RangeCase{{"OneByte"}, "bytes=7-7", "", 206, 7, 7},
                      RangeCase{{"StartsPastTheEnd"}, "PAST", "", 416},
                      RangeCase{{"EmptySuffix"}, "bytes=-0", "", 416},
                      RangeCase{{"Reversed"}, "bytes=9-2", "", 200},
                      RangeCase{{"SeveralParts"}, "bytes=0-1,5-9", "", 200},
                      RangeCase{{"OtherUnit"}, "items=0-9", "", 200},
                      RangeCase{{"Garbage"}, "bytes=a-b", "", 200},
                      RangeCase{{"IfRangeSameTag"}, "bytes=0-9", "ETAG", 206, 0, 9},
                      RangeCase{{"IfRangeSameDate"}, "bytes=0-9", "DATE", 206, 0, 9},
                      RangeCase{{"IfRangeOtherTag"}, "bytes=0-9", "\"other\"", 200},
                      RangeCase{
                          {"IfRangeOtherDate"}, "bytes=0-9", "Sat, 01 Jan 2000 00:00:00 GMT", 200}),
    case_name);

TEST_F(Api, CoverIsKeptForGood) {
    const std::string albums = get("/api/albums").body();
    const std::string cover = first(albums, "\"cover\":\"([^\"]+)\"");
    ASSERT_NE(cover, "") << albums;
    const live::Received image = get(cover);
    EXPECT_TRUE(image.head().starts_with("HTTP/1.1 200 OK\r\n")) << image.head();
    EXPECT_EQ(header(image.head(), "Content-Type"), "image/jpeg");
    // 31536000 seconds are 365 days, and immutable tells the browser not to ask again even on a
    // reload.
    EXPECT_EQ(header(image.head(), "Cache-Control"), "max-age=31536000, immutable");
    EXPECT_EQ(header(image.head(), "X-Content-Type-Options"), "nosniff");
    // The album shows the image from its folder, although one of its tracks carries a picture too.
    EXPECT_TRUE(same_bytes(image.body(), COVER));
    // The second track carries a picture of its own, taken out of its tags.
    const std::string embedded = first(tracks_, "\"title\":\"Second\"[^}]*\"cover\":\"([^\"]+)\"");
    ASSERT_NE(embedded, "") << tracks_;
    EXPECT_NE(embedded, cover);
    const live::Received own = get(embedded);
    EXPECT_EQ(header(own.head(), "Cache-Control"), "max-age=31536000, immutable");
    EXPECT_TRUE(same_bytes(own.body(), EMBEDDED_COVER));
}

// Sec-Fetch-Site as browsers send it: the page's own requests and typed
// addresses are answered, anything another site's page could make is not.
TEST_F(Api, OnlyThePagesOwnOriginIsAnswered) {
    const std::string forbidden =
        "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // The address that does not exist must give 403 here, not 404, so the refusal comes before the
    // lookup and does not reveal which addresses exist. The event stream must be refused and
    // closed, not opened.
    for (const std::string& target : {std::string("/api/albums"), track_url("First"),
                                      std::string("/api/events"), std::string("/api/nothing")}) {
        // An empty value is refused too, unlike a request without the header, which the other
        // tests send and get answered.
        for (const char* site : {"cross-site", "same-site", "bogus", ""}) {
            EXPECT_EQ(get(target, std::string("Sec-Fetch-Site: ") + site + "\r\n").bytes, forbidden)
                << target << " " << site;
        }
        // A second header line cannot undo a refusal.
        EXPECT_EQ(
            get(target, "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Site: cross-site\r\n").bytes,
            forbidden);
    }
    for (const char* site : {"same-origin", "none"}) {
        EXPECT_TRUE(get("/api/albums", std::string("Sec-Fetch-Site: ") + site + "\r\n")
                        .head()
                        .starts_with("HTTP/1.1 200 OK\r\n"))
            << site;
    }
    // The page and the library stay as they are, whoever asks.
    EXPECT_TRUE(
        get("/", "Sec-Fetch-Site: cross-site\r\n").head().starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(live::fetch(port_, request("/api/albums", "", "POST")).head().substr(0, 31),
              "HTTP/1.1 405 Method Not Allowed");
}

// What a client of another user gets: run as nobody in a child process.
std::string fetch_as_nobody(int port, const std::string& target) {
    int pipe_ends[2];
    // Returned in place of a status line, so the caller's comparison fails and shows the reason.
    if (pipe(pipe_ends) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        // The group has to change first: once the user is no longer root, the process may not
        // change its group.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        const std::string got = live::fetch(port, request(target)).bytes;
        const std::string head = got.substr(0, got.find("\r\n"));
        if (write(pipe_ends[1], head.data(), head.size()) < 0) _exit(3);
        // _exit keeps the child from going on with the tests, and from flushing output buffers
        // copied from the parent, which would print their text twice.
        _exit(0);
    }
    // The parent must close its copy of the write end, or the read loop below would never see the
    // end of the pipe, even after the child has gone.
    close(pipe_ends[1]);
    std::string head;
    char chunk[256];
    for (ssize_t n; (n = read(pipe_ends[0], chunk, sizeof chunk)) > 0;)
        head.append(chunk, static_cast<std::size_t>(n));
    close(pipe_ends[0]);
    // Reaps the child. Its exit status is not needed: a child that failed early wrote nothing, and
    // the empty head fails the comparison.
    waitpid(child, nullptr, 0);
    return head;
}

TEST_F(Api, AnotherUsersClientIsRefused) {
    // Only root may switch to another user, so elsewhere the test is skipped, not failed.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as nobody";
    for (const std::string& target :
         {std::string("/api/albums"), std::string("/api/status"), track_url("First"),
          std::string("/api/events"), std::string("/api/nothing")}) {
        EXPECT_EQ(fetch_as_nobody(port_, target), "HTTP/1.1 403 Forbidden") << target;
    }
    // The page and its images are open to other users; only addresses under /api are refused.
    EXPECT_EQ(fetch_as_nobody(port_, "/"), "HTTP/1.1 200 OK");
    EXPECT_EQ(fetch_as_nobody(port_, "/skins/granite-02.jpg"), "HTTP/1.1 200 OK");
    // The user's own client is still answered.
    EXPECT_TRUE(get("/api/status").head().starts_with("HTTP/1.1 200 OK\r\n"));
}

// Reads from the stream until the text holds the pattern or the time is up.
bool read_until(Client& stream, std::string& text, const std::regex& pattern,
                Clock::duration within) {
    const auto deadline = Clock::now() + within;
    // The whole text is searched each time, so a pattern may span several reads, and one that is
    // already there succeeds without waiting.
    while (!std::regex_search(text, pattern)) {
        if (Clock::now() >= deadline) return false;
        const live::Received got = stream.receive(1, std::min(deadline, Clock::now() + 500ms));
        if (got.closed) return false;
        text += got.bytes;
    }
    return true;
}

TEST_F(Api, EventsTellOfProgressAndChangesAndStayOpen) {
    Client stream(port_);
    ASSERT_TRUE(stream.send(request("/api/events")));
    std::string text;
    // The pattern starts at the blank line that ends the head, so the retry line and a progress
    // event must be the first things sent, before any change has happened.
    ASSERT_TRUE(read_until(stream, text,
                           std::regex("\r\n\r\nretry: 2000\n\nevent: progress\ndata: "
                                      "\\{\"scanning\":false,[^\n]*\n\n"),
                           5s))
        << text;
    EXPECT_TRUE(text.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n")) << text;
    EXPECT_EQ(header(text, "Cache-Control"), "no-cache");
    // Noted before the copy, to compare with the version in the change event.
    const std::string version = first(text, "\"version\":(\\d+)");
    // A file copied in reaches the page within two seconds and then some for a busy machine.
    std::filesystem::copy_file(tree_->path("music/Album/01 first.mp3"),
                               tree_->path("music/Album/04 fourth.mp3"));
    const auto copied = Clock::now();
    EXPECT_TRUE(read_until(stream, text,
                           std::regex("event: change\ndata: \\{\"version\":\\d+\\}\n\n"), 10s))
        << text;
    // The wait above is longer than this limit, so a late event fails here and a missing one fails
    // there.
    EXPECT_LT(Clock::now() - copied, 5s);
    // Cut at the change event, because the progress event earlier in the text also has a version
    // and would be found first.
    EXPECT_NE(first(text.substr(text.find("event: change")), "\"version\":(\\d+)"), version);
    // Puts the folder back to three tracks, which the listing tests count on.
    std::filesystem::remove(tree_->path("music/Album/04 fourth.mp3"));
    // Quiet past the silent-connection limit, then a comment keeps it open.
    EXPECT_TRUE(read_until(stream, text, std::regex("\n: [^\n]*\n\n"), 30s)) << text;
}

TEST_F(Api, EventStreamsAreCappedOldestFirstAndClosedWhenThePeerGoes) {
    // Counted before any stream opens, so the checks below compare differences and need not know
    // how many sockets the server holds when idle.
    const int idle_sockets = server_->open_sockets();
    std::vector<std::unique_ptr<Client>> streams;
    // One more than the 16 streams the server keeps, so the last one pushes out the first.
    for (int i = 0; i < 17; ++i) {
        streams.push_back(std::make_unique<Client>(port_));
        ASSERT_TRUE(streams.back()->send(request("/api/events")));
        std::string text;
        // Each stream must have its first event before the next one connects; this settles which
        // is the oldest.
        ASSERT_TRUE(read_until(*streams.back(), text, std::regex("event: progress"), 5s)) << i;
    }
    EXPECT_TRUE(streams.front()->receive(SIZE_MAX, Clock::now() + 5s).closed);
    // The wait has to run out without a close, which shows that only the oldest stream was
    // dropped.
    EXPECT_FALSE(streams[1]->receive(SIZE_MAX, Clock::now() + 300ms).closed);
    EXPECT_EQ(server_->open_sockets(), idle_sockets + 16);
    // Destroys the clients and so closes their sockets. The server notices in its own time, hence
    // the polling below.
    streams.clear();
    const auto deadline = Clock::now() + 5s;
    while (server_->open_sockets() > idle_sockets && Clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(server_->open_sockets(), idle_sockets) << "streams whose peers went are still open";
}

TEST(ApiWithoutMusic, ListsNothing) {
    // Starts a server of its own rather than using the fixture's, which always has a music folder.
    Server server(Launch{.arguments = {"--port", "0", "--no-music"}, .environment = {}});
    const int port = server.port();
    ASSERT_NE(port, 0);
    // With no library the listings are still valid JSON, an empty array and not an error.
    EXPECT_EQ(live::fetch(port, request("/api/albums")).body(), "[]");
    EXPECT_EQ(live::fetch(port, request("/api/tracks")).body(), "[]");
    EXPECT_EQ(live::fetch(port, request("/api/status")).body(),
              "{\"scanning\":false,\"filesSeen\":0,\"filesRead\":0,\"filesToRead\":0,"
              "\"version\":0}");
    EXPECT_EQ(live::fetch(port, request("/api/tracks/1/audio")).head().substr(0, 22),
              "HTTP/1.1 404 Not Found");
    // No stream is held open when nothing can change: a page waiting for its
    // network to go quiet would wait for ever.
    EXPECT_EQ(live::fetch(port, request("/api/events")).head().substr(0, 22),
              "HTTP/1.1 404 Not Found");
}

}  // namespace
