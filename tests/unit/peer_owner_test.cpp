// The owner of a loopback peer's socket, by both ways, over connections this
// test makes to itself; and the request parts the API reads.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "http/request_headers.h"
#include "platform/peer_owner.h"

namespace {

// A connected pair over loopback: the accepted end is the server's socket.
struct LoopbackPair {
    // -1 means not opened. The constructor can return early, so the destructor relies on this to
    // close just what exists.
    int listener = -1, client = -1, accepted = -1;
    explicit LoopbackPair(int family) {
        // Large enough for either family. Zeroing it leaves the port at 0, so bind lets the kernel
        // pick a free one.
        sockaddr_storage address{};
        socklen_t size = 0;
        if (family == AF_INET) {
            auto& in = reinterpret_cast<sockaddr_in&>(address);
            in.sin_family = AF_INET;
            in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            size = sizeof in;
        } else {
            auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
            in6.sin6_family = AF_INET6;
            in6.sin6_addr = in6addr_loopback;
            size = sizeof in6;
        }
        listener = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The backlog lets connect finish before accept4 is called, which is why one thread can
        // play both ends.
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            listen(listener, 1) != 0)
            return;
        // Reads back the port the kernel chose; without this the client would connect to port 0.
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
        client = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(client, reinterpret_cast<sockaddr*>(&address), size) != 0) return;
        accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    ~LoopbackPair() {
        for (const int fd : {listener, client, accepted})
            if (fd >= 0) close(fd);
    }
};

TEST(PeerOwner, OwnLoopbackClientIsTheSameUserByBothWays) {
    for (const int family : {AF_INET, AF_INET6}) {
        const LoopbackPair pair(family);
        // A machine without IPv6 loopback skips that round, but a failed IPv4 connection fails the
        // test.
        if (pair.accepted < 0) {
            EXPECT_EQ(family, AF_INET6) << "no IPv4 loopback connection";
            continue;
        }
        EXPECT_EQ(peer_owner(pair.accepted), PeerOwner::same_user) << family;
        // Each lookup is also called directly, so a failure in one cannot hide behind the other's
        // answer in peer_owner.
        EXPECT_EQ(peer_uid_by_sock_diag(pair.accepted), geteuid()) << family;
        EXPECT_EQ(peer_uid_from_proc(pair.accepted), geteuid()) << family;
        // The client's end, seen from its side, is the listener's socket: ours too.
        EXPECT_EQ(peer_owner(pair.client), PeerOwner::same_user) << family;
    }
}

// Three kinds of non-peer: a connected socket that is not IP, a TCP socket with no peer, and an
// invalid descriptor. All must give unknown rather than same_user.
TEST(PeerOwner, WhatIsNoConnectionIsUnknown) {
    int unix_pair[2];
    // Asserted, because after a failure unix_pair would hold no descriptors to test or close.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, unix_pair), 0);
    EXPECT_EQ(peer_owner(unix_pair[0]), PeerOwner::unknown);
    close(unix_pair[0]);
    close(unix_pair[1]);
    const int unconnected = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(peer_owner(unconnected), PeerOwner::unknown);
    close(unconnected);
    EXPECT_EQ(peer_owner(-1), PeerOwner::unknown);
}

TEST(RequestHeaders, ValuesByNameInAnyCaseAndOnlyInTheHead) {
    const std::string request =
        "GET /x HTTP/1.1\r\nHost: a\r\nsec-fetch-site:  none \r\nX: y\r\n"
        "SEC-FETCH-SITE: cross-site\r\n\r\nSec-Fetch-Site: body";
    // Both spellings match, in request order and with the spaces around "none" trimmed. The third
    // value follows the blank line, so it belongs to the body and is left out.
    EXPECT_EQ(header_values(request, "Sec-Fetch-Site"),
              (std::vector<std::string_view>{"none", "cross-site"}));
    EXPECT_EQ(header_values(request, "Range"), std::vector<std::string_view>{});
    // The request line has the shape of a header named "GET /Range", yet it must not be read as
    // one.
    EXPECT_EQ(header_values("GET /Range: x HTTP/1.1\r\n\r\n", "GET /Range"),
              std::vector<std::string_view>{});
    EXPECT_EQ(request_method(request), "GET");
    EXPECT_TRUE(request_head_complete(request));
    // The last header line has ended, but the blank line that closes the head is still to come.
    EXPECT_FALSE(request_head_complete("GET / HTTP/1.1\r\nHost: a\r\n"));
}

TEST(RequestHeaders, QueryParameterIsDecoded) {
    EXPECT_EQ(query_parameter("/api/search?q=abba+gold", "q"), "abba gold");
    // %C3%A9 becomes the two bytes of é and %2B a literal plus, while %zz is not hexadecimal and
    // stays as it is.
    EXPECT_EQ(query_parameter("/api/search?x=1&q=caf%C3%A9%2B%zz", "q"), "café+%zz");
    EXPECT_EQ(query_parameter("/api/search?q=", "q"), "");
    // A parameter present without "=" gives an empty string; nullopt is kept for an absent name,
    // and "qq" does not count as "q".
    EXPECT_EQ(query_parameter("/api/search?q", "q"), "");
    EXPECT_EQ(query_parameter("/api/search?qq=1", "q"), std::nullopt);
    EXPECT_EQ(query_parameter("/api/search", "q"), std::nullopt);
}

TEST(RequestHeaders, EntityTagsListedWeaklyOrAll) {
    EXPECT_TRUE(etag_listed("\"a\"", "\"a\""));
    EXPECT_TRUE(etag_listed("W/\"b\", \"a\"", "\"a\""));
    // The W/ mark is ignored in the comparison, but the quoted tag must match whole, so "ab" does
    // not match "a".
    EXPECT_TRUE(etag_listed("W/\"a\"", "\"a\""));
    EXPECT_TRUE(etag_listed("*", "\"a\""));
    EXPECT_FALSE(etag_listed("\"ab\"", "\"a\""));
    EXPECT_FALSE(etag_listed("", "\"a\""));
}

TEST(RequestHeaders, HttpDateIsTheFixedForm) {
    EXPECT_EQ(http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    // 1798761600 is 20819 days of 86400 seconds. That is 2974 weeks and one day after a Thursday,
    // hence Friday.
    EXPECT_EQ(http_date(1798761600), "Fri, 01 Jan 2027 00:00:00 GMT");
}

}  // namespace
