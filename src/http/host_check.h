// The Host check: a web page the user visits can make the browser send
// requests to the player's address, and with DNS rebinding (the page's own
// name later resolving to 127.0.0.1) its scripts could read the answers. Such
// a request still names the page's site in its Host header, so only requests
// that name a loopback address, or none at all, are answered.
#pragma once

#include <cstddef>
#include <string_view>

// A Host header's value, without the surrounding blanks: an IPv4 literal, a
// bracketed IPv6 literal, "localhost" or a name ending in ".localhost" (case
// does not matter), each with or without ":port".
bool host_is_loopback(std::string_view host);

// The white space around a request line's words, as the routes read the
// target; the Host check finds where a request begins with the same set.
bool is_request_space(char c);

// Whether the received bytes of a request may be answered: every Host line
// among its header lines names a loopback address, or there is none. The
// header name's case does not matter; a Host line that did not arrive counts
// as none. receive_filled says that the request filled all the room there is
// before its head ended, so that more of it was left unread: then a request
// whose header lines were cut off before any Host line is refused, since a
// long target could otherwise push the browser's Host line out of what is read.
bool request_host_allowed(std::string_view received, bool receive_filled);
