// Fuzz target over the whole handling of one received request: the bytes of a
// request in, the response bytes out, against a fixture tree of search folders
// that holds every kind of thing a folder can hold under a served name.
//
// Besides what the sanitizers catch, every response must be one of the five
// forms the server knows, consistent with the route of its target, and a
// served file must be one of the fixture's own files: a name that escapes the
// search folders would serve something else. A 403 needs a Host line, or a
// receive that may have left one unread.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "expected_responses.h"
#include "fixture_tree.h"
#include "http/assets.h"
#include "http/response.h"
#include "http/routes.h"
#include "names/names.h"
#include "response_bytes.h"

namespace {

std::vector<std::string> fixture_contents;
FixtureTree* fixture_tree = nullptr;
std::string fixture_root;

// The variables are read anew for each request, and absent and empty are not
// the same: the input's length picks one of the three states, so that every
// input replays the same way.
void set_variables(std::size_t input_size) {
    switch (input_size % 3) {
        case 0:
            setenv("MP3_SKINS_DIR", (fixture_root + "/env-skins").c_str(), 1);
            setenv("MP3_LIBRARY_DIR", (fixture_root + "/env-library").c_str(), 1);
            break;
        case 1:
            unsetenv("MP3_SKINS_DIR");
            unsetenv("MP3_LIBRARY_DIR");
            break;
        default:
            setenv("MP3_SKINS_DIR", "", 1);
            setenv("MP3_LIBRARY_DIR", "", 1);
    }
}

void remove_fixture_tree() {
    delete fixture_tree;
}

[[noreturn]] void fail(const char* what, const char* request, const Response& out) {
    std::fprintf(stderr, "bad response (%s) to request [%s]\nhead: [%.*s] body size %zu\n", what,
                 request, static_cast<int>(out.head_size), out.head, out.body_size);
    std::abort();
}

void write_file(const std::string& relative, const std::string& content) {
    fixture_tree->file(relative, content);
    fixture_contents.push_back(content);
}

// root/env-skins and root/env-library are named by the variables; the working
// directory is root/cwd, so "skins" and "../skins" are fixture folders too.
void make_fixture_tree() {
    fixture_tree = new FixtureTree;
    const std::string root = fixture_tree->root().string();
    fixture_root = root;
    std::atexit(remove_fixture_tree);
    for (const char* dir : {"env-skins", "env-library", "skins", "library", "cwd", "cwd/skins",
                            "cwd/library", "env-library/dir.mp3", "env-skins/rust-01.jpg"}) {
        fixture_tree->folder(dir);
    }
    write_file("env-skins/wood-01.jpg", "wood-01 from MP3_SKINS_DIR");
    write_file("env-skins/granite-02.jpg", "granite-02 file that the embedded photo beats");
    write_file("cwd/skins/wood-02.jpg", "wood-02 from skins");
    // ../skins is open to every user's writes, so it counts as absent: its
    // files are no fixture files, and serving one fails the check on the body.
    fixture_tree->file("skins/wood-03.jpg", "wood-03 planted in ../skins");
    fixture_tree->file("skins/rust-01.jpg", "rust-01 planted behind a directory of that name");
    chmod((root + "/skins").c_str(), 0777);
    write_file("env-library/song.mp3", "song.mp3 from MP3_LIBRARY_DIR");
    write_file("env-library/empty.mp3", "");
    write_file("cwd/library/x.mp3", "x.mp3 from library");
    write_file("library/dir.mp3", "dir.mp3 behind a directory of that name");
    write_file("library/a-b.c.mp3", "a-b.c.mp3 from ../library");
    mkfifo((root + "/env-library/fifo.mp3").c_str(), 0644);
    symlink("song.mp3", (root + "/env-library/link.mp3").c_str());
    symlink("missing.mp3", (root + "/env-library/dangling.mp3").c_str());
    symlink("loop.mp3", (root + "/env-library/loop.mp3").c_str());
    if (chdir((root + "/cwd").c_str()) != 0) std::abort();
    // The system-wide folders are the last candidates; an installed player's
    // files there are right answers too.
    for (const char* system : {SYSTEM_MEDIA_DIR "/skins", SYSTEM_MEDIA_DIR "/library"}) {
        std::error_code absent;
        for (const auto& entry : std::filesystem::directory_iterator(system, absent)) {
            std::ifstream in(entry.path(), std::ios::binary);
            fixture_contents.emplace_back(std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>());
        }
    }
}

bool is_track_name(std::string_view name) {
    if (name.size() < 5 || !name.ends_with(".mp3")) return false;
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) {
            return false;
        }
    }
    return true;
}

bool is_fixture_file(std::string_view body) {
    for (const std::string& content : fixture_contents) {
        if (body == content) return true;
    }
    return false;
}

// "host" in any case anywhere: without it no Host line can have arrived.
bool mentions_host(std::string_view received) {
    for (std::size_t i = 0; i + 4 <= received.size(); ++i) {
        bool same = true;
        for (std::size_t j = 0; same && j < 4; ++j)
            same = (received[i + j] | 0x20) == "host"[j];
        if (same) return true;
    }
    return false;
}

void check_response(const char* request, std::size_t size, const Response& out) {
    if (out.head_size > Response::HEAD_CAPACITY) fail("head overruns its buffer", request, out);
    const std::string_view head(out.head, out.head_size);
    if (head.starts_with("HTTP/1.1 403 ")) {
        if (head != expected::FORBIDDEN || out.body_size != 0)
            fail("403 is not the fixed text", request, out);
        // The collection's addresses refuse whoever they cannot tie to the
        // user who runs the program (here: no connection at all), Host or not.
        char path[512];
        request_target(request, path);
        const bool api = std::string_view(path).starts_with("/api/");
        if (!api && size < REQUEST_LIMIT && !mentions_host({request, size})) {
            fail("403 without a Host line", request, out);
        }
        return;
    }
    // A file's body is read back from its descriptor; constant data is looked
    // at where it lies, so that touching every byte lets the address sanitizer
    // check the whole range.
    const std::string file_body = out.from_file() ? response_bytes(out).substr(out.head_size) : "";
    const std::string_view body =
        out.from_file() ? std::string_view(file_body)
                        : std::string_view(out.body_size > 0 ? out.body : "", out.body_size);
    char path[512];
    request_target(request, path);
    const std::string_view target(path);
    const bool skin = target.starts_with("/skins/");
    const bool track = !skin && target.starts_with("/library/");

    if (head.starts_with("HTTP/1.1 200 OK\r\n")) {
        if (!skin && !track) {
            if (head != expected::ok_head("text/html; charset=utf-8", PLAYER_HTML_SIZE) ||
                body.data() != PLAYER_HTML) {
                fail("the page is not the embedded document", request, out);
            }
        } else if (head != expected::ok_head(skin ? "image/jpeg" : "audio/mpeg", body.size())) {
            fail("200 head does not fit the route or the body", request, out);
        } else if (!(skin && body.data() == SKIN_JPG && body.size() == SKIN_JPG_SIZE) &&
                   !is_fixture_file(body)) {
            fail("served bytes that are no fixture file", request, out);
        }
    } else if (head.starts_with("HTTP/1.1 404 ")) {
        if (head != expected::NOT_FOUND || !body.empty()) {
            fail("404 is not the fixed text", request, out);
        }
        if (!skin && !track) fail("404 outside the skin and track routes", request, out);
    } else if (head.starts_with("HTTP/1.1 302 ")) {
        // The redirect's fixed form with an empty name, split where the name goes.
        const std::string folder = skin ? "/skins/" : "/library/";
        const std::string form = expected::redirect(folder);
        const std::string location_start = form.substr(0, form.find(folder) + folder.size());
        const std::string tail = form.substr(location_start.size());
        if ((!skin && !track) || !body.empty() || !head.starts_with(location_start) ||
            !head.ends_with(tail) || head.size() < location_start.size() + tail.size()) {
            fail("302 is not the fixed form", request, out);
        }
        std::string_view name =
            head.substr(location_start.size(), head.size() - location_start.size() - tail.size());
        if (skin) {
            if (!name.ends_with(".jpg")) fail("skin redirect without .jpg", request, out);
            const std::string skin_name(name.substr(0, name.size() - 4));
            if (!in_list(SKIN_LIST, skin_name.c_str()) || skin_name == DEFAULT_SKIN) {
                fail("skin redirect to a name outside the list", request, out);
            }
        } else if (!is_track_name(name)) {
            fail("track redirect to an unchecked name", request, out);
        }
    } else {
        // Every fixture file reads whole, so the server never stays silent here.
        fail("no known response", request, out);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    make_fixture_tree();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The loop receives at most REQUEST_LIMIT bytes and puts a NUL behind
    // them, so the handler sees a NUL-terminated text that may hold earlier NULs.
    char request[REQUEST_LIMIT + 1] = {};
    const std::size_t received = size < REQUEST_LIMIT ? size : REQUEST_LIMIT;
    if (received > 0) std::memcpy(request, data, received);
    set_variables(size);
    Response out;
    handle_request(request, received, out);
    check_response(request, received, out);
    return 0;
}
