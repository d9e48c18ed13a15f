// Comparisons of header text, as HTTP wants them: names and the "localhost"
// label compare without regard to ASCII case, and blanks are spaces and tabs.
#pragma once

#include <cstddef>
#include <string_view>

inline bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

inline char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}
