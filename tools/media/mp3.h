// MP3 files of the playlist tracks: LAME's constant bit rate stream with its
// Info frame, behind an ID3v2.3 tag.
#pragma once

#include <string>
#include <vector>

namespace media {

struct Tags {
    std::string title, artist, album, track;  // UTF-8
};

// 44.1 kHz stereo samples, interleaved left and right, at 160 kbit/s.
std::vector<unsigned char> encode_mp3(const std::vector<short>& interleaved, const Tags& tags);

}  // namespace media
