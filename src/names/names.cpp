// The membership test of the name lists. The lists themselves are generated
// from assets/names.txt at build time.
#include "names/names.h"

#include <cstring>

int in_list(const char* list, const char* word) {
    const std::size_t length = std::strlen(word);
    if (length == 0) return 0;
    const char* from = list;
    while (const char* hit = std::strstr(from, word)) {
        const bool starts_entry = hit == list || hit[-1] == ' ';
        const bool ends_entry = hit[length] == '\0' || hit[length] == ' ';
        if (starts_entry && ends_entry) return 1;
        // Resume behind the rejected occurrence, not one byte after its start.
        from = hit + length;
    }
    return 0;
}
