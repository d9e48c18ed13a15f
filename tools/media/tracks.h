// The playlist tracks: gentle procedural pieces encoded as MP3 with LAME.
#pragma once

#include <string>
#include <vector>

namespace media {

struct TrackInfo {
    const char* file;
    const char* title;
};

// The six playlist entries, in playlist order.
const std::vector<TrackInfo>& playlist();

const char* track_artist();

// The whole MP3 file (ID3v2 tag, LAME Info frame, audio) of the playlist
// entry at index.
std::vector<unsigned char> make_track(std::size_t index);

}  // namespace media
