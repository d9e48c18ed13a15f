// The page document and the default skin photo, compiled into the program.
// Both are served straight from this data with their own length; neither
// carries a terminator.
#pragma once

#include <cstddef>

extern const char PLAYER_HTML[];
extern const std::size_t PLAYER_HTML_SIZE;
extern const char SKIN_JPG[];
extern const std::size_t SKIN_JPG_SIZE;
