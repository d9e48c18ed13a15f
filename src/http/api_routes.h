// The API: the collection served to its owner alone, under /api/.
//
//   GET /api/albums, /api/albums/ID, /api/artists, /api/tracks,
//       /api/search?q=WORDS, /api/status   JSON (collection/listing.h)
//   GET /api/tracks/ID/audio                a track's file, with Range
//   GET /api/covers/ID/TAG                  a cover image, kept for good
//   GET /api/events                         server-sent events: progress, change
//
// HEAD is answered as GET without the body. Only a client of the user running
// the program, from the page's own origin, gets an answer; anyone else gets
// 403 with no body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "collection/listing.h"
#include "http/response.h"
#include "platform/peer_owner.h"

struct Collection;

// A listing made once per collection version into a sealed in-memory file,
// which every connection sends a duplicate descriptor of.
struct CachedBody {
    std::uint64_t version = 0;
    int file = -1;
    std::size_t size = 0;
};

// What the API serves from, one for the program.
struct Api {
    Collection* collection = nullptr;  // null: nothing is indexed
    MusicFolders folders;              // as the index names them, for relative paths
    std::string covers_folder;
    // Part of every listing's ETag, so that a validator of an earlier run,
    // whose versions counted from the same start, never matches this one's.
    std::string run;
    CachedBody albums, artists, tracks;
};

// Makes the API's run tag; the rest is the caller's to fill in.
void start_api(Api& api);

// What a route may know of the request beyond its bytes.
struct RequestContext {
    Api* api = nullptr;
    // Who owns the client's socket; looked up only when an /api/ request asks.
    std::function<PeerOwner()> owner;
};

bool is_api_target(std::string_view target);

// The whole answer to one /api/ request (its target is under /api/).
void api_route(std::string_view request, std::string_view target, RequestContext& context,
               Response& out);

// What an event stream has told its page so far.
struct EventCursor {
    bool started = false;
    std::uint64_t version = 0;
    ListingProgress progress;
    std::int64_t progress_at = 0;  // ms, when progress was last sent
    std::int64_t change_at = 0;    // ms, when a change was last sent
    std::int64_t written_at = 0;   // ms, when anything was last sent
};

// The bytes of the one event due now (0: none): the progress when it has
// moved (at most every 250 ms), a change when the version has (at most one a
// second, one in 5 s while a scan runs), else a keep-alive comment after 20 s
// of quiet. The first event of a stream is the progress, with the version.
std::size_t next_event(const Api& api, EventCursor& cursor, std::int64_t now, char* text,
                       std::size_t capacity);
// When the next event may be due, if nothing changes meanwhile.
std::int64_t next_event_due(const Api& api, const EventCursor& cursor);
