// The parts of a received request that the API reads beyond its target: the
// method, header values, the query's parameters, and the Range, If-Range and
// If-None-Match rules. Socket-free, like the routes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The first word of the request.
std::string_view request_method(std::string_view request);

// Whether the request's head ends within the bytes received.
bool request_head_complete(std::string_view request);

// The values of every header line of that name (any case), blanks trimmed,
// in order; the request line is not a header.
std::vector<std::string_view> header_values(std::string_view request, std::string_view name);

// The value of one parameter of a target's query ("/a?q=x+y%21" -> "x y!"),
// percent-decoded with "+" as a blank; nothing when it is not there.
std::optional<std::string> query_parameter(std::string_view target, std::string_view name);

// What a Range header asks of a file of total bytes.
struct RangeRequest {
    enum Kind {
        whole,          // no Range, or one the server answers with the whole file:
                        // another unit, bad syntax, or several ranges
        part,           // the bytes first to last, both in the file
        unsatisfiable,  // one well-formed range with no byte in the file
    } kind = whole;
    std::size_t first = 0;
    std::size_t last = 0;
};
RangeRequest parse_range(std::string_view value, std::size_t total);

// Whether an If-None-Match value names the entity tag (or is "*"); a weak
// tag matches its strong form, as the weak comparison wants.
bool etag_listed(std::string_view if_none_match, std::string_view etag);

// An HTTP date (IMF-fixdate) for seconds since 1970.
std::string http_date(std::int64_t seconds);
