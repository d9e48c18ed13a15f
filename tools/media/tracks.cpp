#include "tracks.h"
namespace media {
const std::vector<TrackInfo>& playlist() { static const std::vector<TrackInfo> p; return p; }
const char* track_artist() { return "ORVALE"; }
std::vector<unsigned char> make_track(std::size_t) { return {}; }
}
