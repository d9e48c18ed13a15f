// The Host check against DNS rebinding: only the one header the server reads.
#include "http/host_check.h"

#include <arpa/inet.h>

#include <cstring>

#include "http/text.h"

namespace {

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// ":" and one to five digits, or nothing.
bool is_port_or_empty(std::string_view text) {
    if (text.empty()) return true;
    if (text.front() != ':' || text.size() < 2 || text.size() > 6) return false;
    for (char c : text.substr(1)) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool is_address(int family, std::string_view text) {
    char copy[64] = {};
    // A NUL would end the text early for inet_pton: "127.0.0.1\0.evil.example".
    if (text.size() >= sizeof copy || text.find('\0') != std::string_view::npos) return false;
    std::memcpy(copy, text.data(), text.size());
    unsigned char address[16];
    return inet_pton(family, copy, address) == 1;
}

// Labels of letters, digits and "-", joined by single dots.
bool is_dotted_name(std::string_view name) {
    if (name.empty()) return false;
    bool label_empty = true;
    for (char c : name) {
        if (c == '.') {
            if (label_empty) return false;
            label_empty = true;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '-') {
            label_empty = false;
        } else {
            return false;
        }
    }
    return !label_empty;
}

// The browser resolves these names to the loopback interface itself, so no
// site can rebind them.
bool is_localhost_name(std::string_view name) {
    constexpr std::string_view LOCALHOST = "localhost";
    if (equals_ignoring_case(name, LOCALHOST)) return true;
    if (name.size() <= LOCALHOST.size() + 1) return false;
    const std::string_view ending = name.substr(name.size() - LOCALHOST.size() - 1);
    return ending[0] == '.' && equals_ignoring_case(ending.substr(1), LOCALHOST) &&
           is_dotted_name(name.substr(0, name.size() - ending.size()));
}

// A header line's name, when the line is "name:" and a value.
bool is_host_line(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    return equals_ignoring_case(trim_blanks(line.substr(0, colon)), "host");
}

}  // namespace

bool is_request_space(char c) {
    return is_blank(c) || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool host_is_loopback(std::string_view host) {
    if (host.starts_with('[')) {
        const std::size_t close = host.find(']');
        return close != std::string_view::npos && is_address(AF_INET6, host.substr(1, close - 1)) &&
               is_port_or_empty(host.substr(close + 1));
    }
    const std::size_t colon = host.find(':');
    const std::string_view name = host.substr(0, colon);
    if (colon != std::string_view::npos && !is_port_or_empty(host.substr(colon))) return false;
    // An IP literal is not resolved, so it cannot be rebound.
    return is_address(AF_INET, name) || is_localhost_name(name);
}

bool request_host_allowed(std::string_view received, bool receive_filled) {
    // The request line starts where the target parse starts, after any white space.
    std::size_t start = 0;
    while (start < received.size() && is_request_space(received[start]))
        ++start;
    std::size_t end = received.find('\n', start);
    bool host_seen = false;
    bool after_host = false;
    while (end != std::string_view::npos) {
        start = end + 1;
        end = received.find('\n', start);
        std::string_view line = received.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const bool whole = end != std::string_view::npos;
        if (whole && line.ends_with('\r')) line.remove_suffix(1);
        if (whole && line.empty()) return true;  // the end of the header lines
        if (!line.empty() && is_blank(line.front())) {
            // A folded continuation would add to the value just checked.
            if (after_host) return false;
            continue;
        }
        after_host = is_host_line(line);
        if (!after_host) continue;
        // A Host line cut off by the end of what arrived may go on with any name.
        if (!whole) return false;
        if (!host_is_loopback(trim_blanks(line.substr(line.find(':') + 1)))) return false;
        host_seen = true;
    }
    // The bytes ended inside the request line or the header lines.
    return host_seen || !receive_filled;
}
