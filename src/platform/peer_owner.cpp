// The owner of a loopback peer's socket. The peer's socket is the one whose
// source is our connection's remote end and whose destination is our local
// end; sock_diag finds it by that exact pair (about 40 µs), and the /proc
// tables, which the kernel may lack netlink for, list the same uid.
#include "platform/peer_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

struct Ends {
    sockaddr_storage local{};
    sockaddr_storage remote{};
    int family = AF_UNSPEC;
};

std::optional<Ends> ends_of(int socket) {
    Ends ends;
    socklen_t local_size = sizeof ends.local;
    socklen_t remote_size = sizeof ends.remote;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&ends.local), &local_size) != 0 ||
        getpeername(socket, reinterpret_cast<sockaddr*>(&ends.remote), &remote_size) != 0) {
        return std::nullopt;
    }
    ends.family = ends.local.ss_family;
    if (ends.family != AF_INET && ends.family != AF_INET6) return std::nullopt;
    if (ends.remote.ss_family != ends.family) return std::nullopt;
    return ends;
}

// The address (network order, as sock_diag and the kernel hold it) and the
// port (host order) of one end.
void address_of(const sockaddr_storage& end, std::uint32_t (&address)[4], std::uint16_t& port) {
    std::memset(address, 0, sizeof address);
    if (end.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(end);
        std::memcpy(address, &in.sin_addr, sizeof in.sin_addr);
        port = ntohs(in.sin_port);
    } else {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(end);
        std::memcpy(address, &in6.sin6_addr, sizeof in6.sin6_addr);
        port = ntohs(in6.sin6_port);
    }
}

std::optional<uid_t> owner_by_sock_diag(const Ends& ends) {
    const int link = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (link < 0) return std::nullopt;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = static_cast<std::uint8_t>(ends.family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    // The peer's socket: its source is our remote end, its destination our local end.
    std::uint32_t source[4];
    std::uint32_t destination[4];
    std::uint16_t source_port = 0;
    std::uint16_t destination_port = 0;
    address_of(ends.remote, source, source_port);
    address_of(ends.local, destination, destination_port);
    std::memcpy(message.request.id.idiag_src, source, sizeof source);
    std::memcpy(message.request.id.idiag_dst, destination, sizeof destination);
    message.request.id.idiag_sport = htons(source_port);
    message.request.id.idiag_dport = htons(destination_port);
    message.request.id.idiag_if = 0;
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<uid_t> owner;
    if (sendto(link, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) == static_cast<ssize_t>(sizeof message)) {
        alignas(nlmsghdr) char answer[8192];
        ssize_t got;
        do {
            got = recv(link, answer, sizeof answer, 0);
        } while (got < 0 && errno == EINTR);
        auto* header = reinterpret_cast<nlmsghdr*>(answer);
        // NLMSG_OK compares the header's unsigned length with the signed count
        // the netlink manual gives it; the count stays signed, so that a short
        // last message ends the walk instead of wrapping around.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
        for (int left = static_cast<int>(got); got > 0 && NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) break;  // NLMSG_ERROR: not found
            if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) break;
            const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            owner = found->idiag_uid;
            break;
        }
#pragma GCC diagnostic pop
    }
    close(link);
    return owner;
}

// One end as /proc/net/tcp{,6} prints it: each 32-bit word of the address as
// the kernel holds it, in hexadecimal, then ":" and the port.
void proc_text(const sockaddr_storage& end, char (&text)[48]) {
    std::uint32_t address[4];
    std::uint16_t port = 0;
    address_of(end, address, port);
    if (end.ss_family == AF_INET) {
        std::snprintf(text, sizeof text, "%08X:%04X", address[0], port);
    } else {
        std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", address[0], address[1],
                      address[2], address[3], port);
    }
}

std::optional<uid_t> owner_by_proc(const Ends& ends) {
    char peer_local[48];
    char peer_remote[48];
    proc_text(ends.remote, peer_local);
    proc_text(ends.local, peer_remote);
    std::FILE* table =
        std::fopen(ends.family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6", "re");
    if (table == nullptr) return std::nullopt;
    std::optional<uid_t> owner;
    char line[512];
    if (std::fgets(line, sizeof line, table) != nullptr) {  // the column names
        while (!owner && std::fgets(line, sizeof line, table) != nullptr) {
            char local[64] = {};
            char remote[64] = {};
            unsigned long uid = 0;
            // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid
            if (std::sscanf(line, " %*s %63s %63s %*s %*s %*s %*s %lu", local, remote, &uid) != 3)
                continue;
            if (std::strcmp(local, peer_local) == 0 && std::strcmp(remote, peer_remote) == 0)
                owner = static_cast<uid_t>(uid);
        }
    }
    std::fclose(table);
    return owner;
}

}  // namespace

std::optional<unsigned> peer_uid_by_sock_diag(int socket) {
    const std::optional<Ends> ends = ends_of(socket);
    if (!ends) return std::nullopt;
    return owner_by_sock_diag(*ends);
}

std::optional<unsigned> peer_uid_from_proc(int socket) {
    const std::optional<Ends> ends = ends_of(socket);
    if (!ends) return std::nullopt;
    return owner_by_proc(*ends);
}

PeerOwner peer_owner(int socket) {
    const std::optional<Ends> ends = ends_of(socket);
    if (!ends) return PeerOwner::unknown;
    std::optional<uid_t> owner = owner_by_sock_diag(*ends);
    if (!owner) owner = owner_by_proc(*ends);
    if (!owner) return PeerOwner::unknown;
    return *owner == geteuid() ? PeerOwner::same_user : PeerOwner::other_user;
}
