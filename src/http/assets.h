// The page document and the default skin photo, compiled into the program.
// Both are served with their own length, from sealed in-memory copies of this
// data or straight from it; neither carries a terminator.
#pragma once

#include <cstddef>

extern const char PLAYER_HTML[];
extern const std::size_t PLAYER_HTML_SIZE;
extern const char SKIN_JPG[];
extern const std::size_t SKIN_JPG_SIZE;
