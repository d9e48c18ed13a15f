// The API: the collection served to its owner alone, under /api/.
//
//   GET /api/albums, /api/albums/ID, /api/artists, /api/tracks,
//       /api/search?q=WORDS, /api/status   JSON (collection/listing.h)
//   GET /api/tracks?offset=N&limit=M       rows N to N+M-1 of the listing (also
//       /api/albums and /api/artists): with If-Match naming the ETag of an
//       earlier page, from that same version, else 412
//   GET /api/tracks/ID/audio                a track's file, with Range
//   GET /api/covers/ID/TAG                  a cover image, kept for good
//   GET /api/thumbs/ID/TAG                  a cover's thumbnail (JPEG), kept for good
//   GET /api/events                         server-sent events: progress, change
//
// HEAD is answered as GET without the body. Only a client of the user running
// the program, from the page's own origin, gets an answer; anyone else gets
// 403 with no body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "collection/listing.h"
#include "http/response.h"
#include "platform/peer_owner.h"

struct Collection;

struct BodyBuild;  // a listing's next version, being made

// A listing made once per collection version into a sealed in-memory file,
// which every connection sends a duplicate descriptor of. A large one is made
// over many turns of the loop (api_work), and requests for it wait meanwhile;
// the last complete version stays until the next is done.
struct CachedBody {
    CachedBody(ListingKind listing, const char* file_name) : kind(listing), name(file_name) {}

    ListingKind kind;
    const char* name;
    std::uint64_t version = 0;
    int file = -1;
    std::size_t size = 0;
    std::vector<std::uint32_t> boundaries;  // of its rows (ListingBuild::boundaries)
    std::shared_ptr<BodyBuild> build;
    // The newest version whose making failed: asked for again, it is not found.
    std::uint64_t failed_version = 0;
    bool failed = false;
};

// What the API serves from, one for the program.
struct Api {
    Collection* collection = nullptr;  // null: nothing is indexed
    MusicFolders folders;              // as the index names them, for relative paths
    std::string covers_folder;
    // Part of every listing's ETag, so that a validator of an earlier run,
    // whose versions counted from the same start, never matches this one's.
    std::string run;
    CachedBody albums{ListingKind::albums, "albums"};
    CachedBody artists{ListingKind::artists, "artists"};
    CachedBody tracks{ListingKind::tracks, "tracks"};
};

// Makes the API's run tag; the rest is the caller's to fill in.
void start_api(Api& api);

// What a route may know of the request beyond its bytes.
struct RequestContext {
    Api* api = nullptr;
    // Who owns the client's socket; looked up only when an /api/ request asks.
    std::function<PeerOwner()> owner;
    // For a request handled again after waiting for a listing: the oldest
    // version that answers it (the one current when it came). 0: the current one.
    std::uint64_t listing_floor = 0;
};

bool is_api_target(std::string_view target);

// Whether a listing is being made: the loop then calls api_work every turn
// instead of sleeping.
bool api_building(const Api& api);
// Makes a few milliseconds' worth of the listings under way; true when one
// was finished (or failed), so the requests waiting for it are handled again.
bool api_work(Api& api);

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
