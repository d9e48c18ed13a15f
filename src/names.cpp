// The name lists and their membership test.
#include "names.h"

#include <cstring>

// Holds the theme and skin names as space-separated texts, with a default for each, and tests
// whether a word is in such a text. Adjacent literals join without a separator, so every line but
// a list's last must end in a space, or two names would fuse into one. The test searches the text
// in place and copies nothing.
const char THEME_LIST[] =
    "github-dark one-dark dracula monokai tokyo-night catppuccin-mocha nord solarized-dark "
    "gruvbox-dark github-light catppuccin-latte solarized-light flower toy hot-pink boy-blue "
    "muscle-car candy rainbow vintage-radio";

// Twenty materials of five photos each, in this order.
const char SKIN_LIST[] =
    "cement-01 cement-02 cement-03 cement-04 cement-05 "
    "rust-01 rust-02 rust-03 rust-04 rust-05 "
    "wood-01 wood-02 wood-03 wood-04 wood-05 "
    "plants-01 plants-02 plants-03 plants-04 plants-05 "
    "vinyl-01 vinyl-02 vinyl-03 vinyl-04 vinyl-05 "
    "stainless-01 stainless-02 stainless-03 stainless-04 stainless-05 "
    "sand-01 sand-02 sand-03 sand-04 sand-05 "
    "marble-01 marble-02 marble-03 marble-04 marble-05 "
    "leather-01 leather-02 leather-03 leather-04 leather-05 "
    "carbon-01 carbon-02 carbon-03 carbon-04 carbon-05 "
    "brick-01 brick-02 brick-03 brick-04 brick-05 "
    "granite-01 granite-02 granite-03 granite-04 granite-05 "
    "slate-01 slate-02 slate-03 slate-04 slate-05 "
    "copper-01 copper-02 copper-03 copper-04 copper-05 "
    "brass-01 brass-02 brass-03 brass-04 brass-05 "
    "denim-01 denim-02 denim-03 denim-04 denim-05 "
    "paper-01 paper-02 paper-03 paper-04 paper-05 "
    "glass-01 glass-02 glass-03 glass-04 glass-05 "
    "water-01 water-02 water-03 water-04 water-05 "
    "bark-01 bark-02 bark-03 bark-04 bark-05";

// Each default is spelled exactly as an entry of its list; renaming that entry means changing it
// here too.
const char DEFAULT_THEME[] = "github-light";
const char DEFAULT_SKIN[] = "granite-02";

int in_list(const char* list, const char* word) {
    const std::size_t length = std::strlen(word);
    // strstr finds an empty word at once, and advancing by zero would then repeat the same hit
    // forever.
    if (length == 0) return 0;
    const char* from = list;
    while (const char* hit = std::strstr(from, word)) {
        // The list's start is tested first, since hit[-1] would read before the text there.
        const bool starts_entry = hit == list || hit[-1] == ' ';
        // "solarized" is found in "solarized-dark", but the "-" behind it rejects the hit.
        const bool ends_entry = hit[length] == '\0' || hit[length] == ' ';
        if (starts_entry && ends_entry) return 1;
        // Resume behind the rejected occurrence, not one byte after its start.
        from = hit + length;
    }
    return 0;
}
