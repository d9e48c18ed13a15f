// Thumbnails of cover images, for the albums grid: a JPEG or PNG decoded
// (libjpeg-turbo decodes straight to a power-of-two fraction of its size),
// shrunk by averaging to kThumbnailSide pixels on its longer side, turned
// upright as its Exif orientation says (as browsers show it) and written as
// a small JPEG. Cover images are outside input: only a tag worker calls
// this, and a picture too big to decode in bounded memory and time is refused
// from its header.
#pragma once

#include <string>
#include <string_view>

// The longer side of a thumbnail, in pixels: the grid's cells at twice their size.
inline constexpr int kThumbnailSide = 192;
inline constexpr int kThumbnailQuality = 80;
// A picture of more pixels than this is refused before it is decoded.
inline constexpr long long kMostThumbnailSourcePixels = 64LL * 1000 * 1000;

enum class ThumbnailOutcome {
    made,
    not_decoded,  // a type other than JPEG or PNG (WebP, GIF): the page makes its own
    too_big,      // over the pixel budget
    broken,       // the decoder gave up, or the picture ends early
};

struct Thumbnail {
    ThumbnailOutcome outcome = ThumbnailOutcome::broken;
    std::string jpeg;  // when made
    int width = 0, height = 0;
};

// A picture no larger than its source (never enlarged), its aspect kept.
Thumbnail make_thumbnail(std::string_view image);
