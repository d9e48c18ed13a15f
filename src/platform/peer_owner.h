// Who is on the other end of a loopback connection: the user owning the
// client's socket, looked up in the kernel's socket table. Any program of any
// user may connect to 127.0.0.1; this tells the user's own programs apart.
#pragma once

#include <optional>

enum class PeerOwner { same_user, other_user, unknown };

// The owner of the socket at the other end of the connected TCP socket, as
// seen against this process's effective user: asked of the kernel through
// netlink sock_diag, else read from /proc/net/tcp6 and /proc/net/tcp. unknown
// when neither names it (a peer that has already gone, a non-TCP socket).
PeerOwner peer_owner(int socket);

// The two ways apart, for their tests: the uid owning the peer's socket, or
// nothing when that way does not find it.
std::optional<unsigned> peer_uid_by_sock_diag(int socket);
std::optional<unsigned> peer_uid_from_proc(int socket);
