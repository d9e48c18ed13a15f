// Header lines read from the received bytes as they are: a line is a header
// when it has a name, a colon and a value; the request line is skipped.
#include "http/request_headers.h"

#include <time.h>

#include <cstdio>

#include "http/text.h"

namespace {

// The result is a view into the caller's text. Lines are cut at '\n' and keep their '\r', so the
// back drops that too.
std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Gives -1 for anything but a hex digit, which is how percent_decode tells a malformed escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = ascii_lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// An escape counts only when two hex digits follow: "%21" becomes '!', while "%zz" or a "%2" at
// the end is copied unchanged. Decoding runs once, so "%2521" gives "%21".
std::string percent_decode(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            decoded += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            decoded += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// Decimal digits only, no sign, no blank; nothing on overflow.
std::optional<std::size_t> parse_size(std::string_view text) {
    // Nineteen digits reach at most 9999999999999999999, which a 64-bit size_t holds, so the loop
    // needs no overflow test. A longer text is refused even if it only has leading zeros.
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::size_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return value;
}

}  // namespace

// Leading blanks and line ends are passed over. The result is a view into request, empty when
// nothing else arrived.
std::string_view request_method(std::string_view request) {
    std::size_t start = 0;
    while (start < request.size() && (request[start] == ' ' || request[start] == '\r' ||
                                      request[start] == '\n' || request[start] == '\t'))
        ++start;
    std::size_t end = start;
    while (end < request.size() && request[end] != ' ' && request[end] != '\t' &&
           request[end] != '\r' && request[end] != '\n')
        ++end;
    return request.substr(start, end - start);
}

bool request_head_complete(std::string_view request) {
    return request.find("\r\n\r\n") != std::string_view::npos ||
           request.find("\n\n") != std::string_view::npos;
}

// The views returned point into request, so its bytes must outlive them.
std::vector<std::string_view> header_values(std::string_view request, std::string_view name) {
    std::vector<std::string_view> values;
    std::size_t at = request.find('\n');  // past the request line
    while (at != std::string_view::npos && at + 1 < request.size()) {
        const std::size_t start = at + 1;
        const std::size_t end = request.find('\n', start);
        const std::string_view line =
            request.substr(start, end == std::string_view::npos ? end : end - start);
        // A line of only '\r' trims to nothing, so the loop stops here and does not read a body as
        // headers.
        if (trim(line).empty()) break;  // the end of the head
        const std::size_t colon = line.find(':');
        // The name is compared untrimmed: "Range : x" does not match "Range".
        if (colon != std::string_view::npos && equals_ignoring_case(line.substr(0, colon), name))
            values.push_back(trim(line.substr(colon + 1)));
        at = end;
    }
    return values;
}

std::optional<std::string> query_parameter(std::string_view target, std::string_view name) {
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const std::size_t equals = pair.find('=');
        // Names are decoded before comparing, so an escaped spelling matches too, and the first
        // match wins. A pair without '=' gives an empty string, which differs from the nothing
        // returned for an absent name.
        if (percent_decode(pair.substr(0, equals)) == name) {
            return equals == std::string_view::npos ? std::string()
                                                    : percent_decode(pair.substr(equals + 1));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

// Syntax is judged before the file's size: for 1000 bytes "bytes=2000-1500" gives whole, while
// "bytes=2000-" is unsatisfiable.
RangeRequest parse_range(std::string_view value, std::size_t total) {
    RangeRequest whole;
    value = trim(value);
    constexpr std::string_view unit = "bytes=";
    if (value.size() < unit.size() || !equals_ignoring_case(value.substr(0, unit.size()), unit))
        return whole;
    const std::string_view bounds = trim(value.substr(unit.size()));
    if (bounds.find(',') != std::string_view::npos) return whole;  // several ranges: all of it
    const std::size_t dash = bounds.find('-');
    if (dash == std::string_view::npos) return whole;
    const std::string_view from = trim(bounds.substr(0, dash));
    const std::string_view to = trim(bounds.substr(dash + 1));
    RangeRequest range;
    if (from.empty()) {
        // The last n bytes.
        const std::optional<std::size_t> suffix = parse_size(to);
        if (!suffix) return whole;
        // An empty file must leave here, since total - 1 below would wrap around.
        if (*suffix == 0 || total == 0) {
            range.kind = RangeRequest::unsatisfiable;
            return range;
        }
        range.kind = RangeRequest::part;
        // Of 1000 bytes, "-200" gives 800 to 999, and "-5000" starts at 0 instead of wrapping
        // below it.
        range.first = *suffix >= total ? 0 : total - *suffix;
        range.last = total - 1;
        return range;
    }
    const std::optional<std::size_t> first = parse_size(from);
    if (!first) return whole;
    // An open end such as "500-" becomes SIZE_MAX, which passes the order test and is later cut to
    // the file's last byte.
    std::optional<std::size_t> last =
        to.empty() ? std::optional<std::size_t>(SIZE_MAX) : parse_size(to);
    if (!last || *last < *first) return whole;  // bad syntax is ignored, as if no Range came
    if (*first >= total) {
        range.kind = RangeRequest::unsatisfiable;
        return range;
    }
    range.kind = RangeRequest::part;
    range.first = *first;
    // Here first is below total, so total is at least 1 and the subtraction cannot wrap.
    range.last = *last >= total ? total - 1 : *last;
    return range;
}

bool etag_listed(std::string_view if_none_match, std::string_view etag) {
    std::string_view rest = if_none_match;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        std::string_view tag = trim(rest.substr(0, comma));
        if (tag == "*") return true;
        // Only the listed tag loses its weak mark, so etag must be passed in its strong form,
        // quotes included.
        if (tag.starts_with("W/")) tag.remove_prefix(2);
        if (tag == etag) return true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

// The names come from fixed tables because strftime's would follow the locale, while HTTP dates
// are in English. Zero seconds gives "Thu, 01 Jan 1970 00:00:00 GMT".
std::string http_date(std::int64_t seconds) {
    const time_t when = static_cast<time_t>(seconds);
    tm parts{};
    gmtime_r(&when, &parts);
    static constexpr const char* DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", DAYS[parts.tm_wday % 7],
                  parts.tm_mday, MONTHS[parts.tm_mon % 12], parts.tm_year + 1900, parts.tm_hour,
                  parts.tm_min, parts.tm_sec);
    return text;
}
