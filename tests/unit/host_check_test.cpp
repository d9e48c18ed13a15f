// The Host check: which Host values name a loopback address, and which Host
// line of the received bytes counts.
#include <gtest/gtest.h>

#include <string>

#include "http/host_check.h"

namespace {

TEST(HostCheck, LoopbackValues) {
    const struct {
        std::string host;
        bool loopback;
    } cases[] = {
        {"127.0.0.1", true},
        {"127.0.0.1:8765", true},
        {"10.0.0.7:80", true},  // a literal is never resolved, so it cannot be rebound
        {"[::1]", true},
        {"[::1]:8765", true},
        {"[::ffff:127.0.0.1]:1", true},
        {"localhost", true},
        {"LocalHost:8765", true},
        {"player.localhost", true},
        {"a-1.b.LOCALHOST:80", true},
        {"", false},
        {"evil.example", false},
        {"evil.example:8765", false},
        {"127.0.0.1.evil.example", false},
        {"localhost.evil.example", false},
        {"intranet", false},
        {"localhost.", false},
        {".localhost", false},
        {"a..localhost", false},
        {"evil_x.localhost", false},
        {"evillocalhost", false},
        {"127.1", false},
        {"127.0.0.1:", false},
        {"localhost:123456", false},
        {"localhost:80x", false},
        {"localhost:80:80", false},
        {"::1", false},
        {"[::1", false},
        {"[::1]x", false},
        {"[::1]:", false},
        {"[evil.example]", false},
        {std::string("127.0.0.1\0.evil.example", 23), false},
        {std::string("localhost\0.evil.example", 23), false},
        {"local host", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host_is_loopback(c.host), c.loopback) << "'" << c.host << "'";
    }
}

TEST(HostCheck, WhichLinesCount) {
    const std::string padding(4095, 'a');
    const struct {
        std::string received;
        bool filled;
        bool allowed;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: localhost:8765\r\nAccept: */*\r\n\r\n", false, true},
        {"GET / HTTP/1.1\r\nAccept: */*\r\nHost: evil.example\r\n\r\n", false, false},
        // The name in any case, blanks around the value.
        {"GET / HTTP/1.1\r\nhOsT:\t 127.0.0.1 \r\n\r\n", false, true},
        {"GET / HTTP/1.1\r\nHOST:evil.example\r\n\r\n", false, false},
        {"GET / HTTP/1.1\r\nHost : evil.example\r\n\r\n", false, false},
        {"GET / HTTP/1.1\r\nHost:\r\n\r\n", false, false},
        // Lines ended by a bare line feed, and leading empty lines.
        {"GET /\nHost: evil.example\n\n", false, false},
        {"\r\n\r\nGET / HTTP/1.1\r\nHost: evil.example\r\n\r\n", false, false},
        // Every Host line must pass, and a folded one would extend the value.
        {"GET / HTTP/1.1\r\nHost: localhost\r\nHost: evil.example\r\n\r\n", false, false},
        {"GET / HTTP/1.1\r\nHost: localhost\r\n .evil.example\r\n\r\n", false, false},
        // No Host line: raw clients, HTTP/1.0, a request line alone.
        {"", false, true},
        {"GET", false, true},
        {"GET / HTTP/1.0\r\n\r\n", false, true},
        {"GET / HTTP/1.1\r\nX-Host: evil.example\r\nHostname: evil.example\r\n\r\n", false, true},
        {"Host: evil.example\r\n\r\n", false, true},  // a request line, not a header
        {"GET / HTTP/1.1\r\n\r\nHost: evil.example\r\n", false, true},  // the body
        // A Host line that did not arrive counts as none; one that arrived
        // only in part may go on with any name.
        {"GET / HTTP/1.1\r\nAccept: */*\r\nHo", false, true},
        {"GET / HTTP/1.1\r\nHost: localhost", false, false},
        // The receive took all it could: a Host line may have been left unread.
        {"GET /" + padding.substr(5), true, false},
        {"GET / HTTP/1.1\r\nCookie: " + padding.substr(25), true, false},
        {"GET / HTTP/1.1\r\nHost: localhost\r\nCookie: " + padding.substr(42), true, true},
        {"GET / HTTP/1.1\r\n\r\n" + padding.substr(18), true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(request_host_allowed(c.received, c.filled), c.allowed)
            << "'" << c.received.substr(0, 80) << "'" << (c.filled ? " (filled)" : "");
    }
}

}  // namespace
