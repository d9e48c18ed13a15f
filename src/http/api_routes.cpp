// The API's routes: who may ask, then what is asked. The listings are read
// from the index in this thread; the big ones once per collection version.
#include "http/api_routes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "collection/collection.h"
#include "http/request_headers.h"

namespace {

constexpr std::int64_t PROGRESS_EVERY_MS = 250;
constexpr std::int64_t CHANGE_EVERY_MS = 1000;
// While a scan reads many files the index changes with every commit; a page
// that reads the whole collection at each change would keep the loop busy.
constexpr std::int64_t CHANGE_WHILE_SCANNING_MS = 5000;
constexpr std::int64_t KEEP_ALIVE_MS = 20'000;
constexpr const char* LISTING_CACHING = "no-cache";
constexpr const char* AUDIO_CACHING = "no-cache";
// A cover's address carries what the picture is, so it never changes under it.
constexpr const char* COVER_CACHING = "max-age=31536000, immutable";

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// A positive decimal id and the text behind it; nothing when the text does not begin with one.
std::optional<std::int64_t> leading_id(std::string_view& text) {
    std::size_t digits = 0;
    std::int64_t id = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        if (digits >= 18) return std::nullopt;
        id = id * 10 + (text[digits] - '0');
        ++digits;
    }
    if (digits == 0 || id == 0) return std::nullopt;
    text.remove_prefix(digits);
    return id;
}

// The page's own requests: the browser marks them same-origin, an address
// typed or opened by the user none; other programs of the user send no such
// header at all. Anything else (another site's page, embedding the audio or
// an image, or a scripted request) is refused.
bool from_own_origin(std::string_view request) {
    for (const std::string_view site : header_values(request, "Sec-Fetch-Site")) {
        if (site != "same-origin" && site != "none") return false;
    }
    return true;
}

sqlite3* database(const Api& api) {
    return api.collection != nullptr ? collection_database(*api.collection) : nullptr;
}

std::uint64_t version(const Api& api) {
    return api.collection != nullptr ? collection_version(*api.collection) : 0;
}

std::string listing_etag(const Api& api) {
    return "\"" + api.run + "-" + std::to_string(version(api)) + "\"";
}

ListingProgress progress_of(const Api& api) {
    ListingProgress progress;
    if (api.collection == nullptr) return progress;
    const CollectionProgress p = collection_progress(*api.collection);
    progress.scanning = p.scanning;
    progress.files_seen = p.files_seen;
    progress.files_read = p.files_read;
    progress.files_to_read = p.files_to_read;
    progress.version = collection_version(*api.collection);
    return progress;
}

OwnedFile new_body_file(const char* name) {
    return OwnedFile(memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
}

// Makes a body with write into a fresh in-memory file; false when either fails.
template <typename Write>
bool make_body(const char* name, Write write, OwnedFile& file, std::size_t& size) {
    file = new_body_file(name);
    if (file.fd() < 0) return false;
    JsonOut out(file.fd());
    if (!write(out) || !out.finish()) return false;
    size = out.size();
    return true;
}

// The cached body for the current version, made first when it is older.
template <typename Write>
bool refresh(CachedBody& body, std::uint64_t current, const char* name, Write write) {
    if (body.file >= 0 && body.version == current) return true;
    OwnedFile file;
    std::size_t size = 0;
    if (!make_body(name, write, file, size)) return false;
    // Sealed: no connection sending it sees its bytes change.
    constexpr int seals = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
    fcntl(file.fd(), F_ADD_SEALS, seals);
    // Connections still sending the old body hold their own descriptors of it.
    if (body.file >= 0) close(body.file);
    body = {current, file.release(), size};
    return true;
}

void reply_listing(Response& out, OwnedFile file, std::size_t size, const std::string& etag) {
    reply_json(out, std::move(file), size, etag.c_str());
}

// A whole-collection listing: 304 when the client holds this version, else the shared body.
template <typename Write>
void cached_listing(std::string_view request, Api& api, CachedBody& body, const char* name,
                    Write write, Response& out) {
    const std::string etag = listing_etag(api);
    for (const std::string_view tags : header_values(request, "If-None-Match")) {
        if (etag_listed(tags, etag)) {
            reply_not_modified(out, etag.c_str(), LISTING_CACHING);
            return;
        }
    }
    if (!refresh(body, version(api), name, write)) {
        reply_not_found(out);
        return;
    }
    reply_listing(out, OwnedFile(fcntl(body.file, F_DUPFD_CLOEXEC, 0)), body.size, etag);
}

// A listing made for this one request (an album, a search), with the same validator.
template <typename Write>
void fresh_listing(std::string_view request, Api& api, const char* name, Write write,
                   Response& out) {
    const std::string etag = listing_etag(api);
    for (const std::string_view tags : header_values(request, "If-None-Match")) {
        if (etag_listed(tags, etag)) {
            reply_not_modified(out, etag.c_str(), LISTING_CACHING);
            return;
        }
    }
    OwnedFile file;
    std::size_t size = 0;
    if (!make_body(name, write, file, size)) {
        reply_not_found(out);
        return;
    }
    reply_listing(out, std::move(file), size, etag);
}

const char* audio_type(std::string_view path) {
    static constexpr std::pair<const char*, const char*> TYPES[] = {
        {".mp3", "audio/mpeg"},  {".m4a", "audio/mp4"}, {".aac", "audio/aac"},
        {".ogg", "audio/ogg"},   {".oga", "audio/ogg"}, {".opus", "audio/ogg"},
        {".flac", "audio/flac"}, {".wav", "audio/wav"}, {".webm", "audio/webm"}};
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string extension(path.substr(dot));
    for (char& c : extension)
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    for (const auto& [suffix, type] : TYPES) {
        if (extension == suffix) return type;
    }
    return "application/octet-stream";
}

const char* image_type(std::string_view mime) {
    for (const char* known : {"image/jpeg", "image/png", "image/webp", "image/gif"}) {
        if (mime == known) return known;
    }
    return "application/octet-stream";
}

// A file named by the index, sent whole or in the one range asked for. The
// validators are its size and time: If-None-Match with them is a 304, and a
// Range under an If-Range naming anything else gets the whole file.
void serve_indexed_file(std::string_view request, const std::string& path, const char* content_type,
                        const char* caching, Response& out) {
    OwnedFile file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (file.fd() < 0 || fstat(file.fd(), &info) != 0 || !S_ISREG(info.st_mode) ||
        !std::in_range<std::size_t>(info.st_size)) {
        reply_not_found(out);
        return;
    }
    const auto total = static_cast<std::size_t>(info.st_size);
    char first_byte = 0;
    if (total > 0 && pread(file.fd(), &first_byte, 1, 0) != 1) {
        reply_not_found(out);
        return;
    }
    char etag[64];
    std::snprintf(etag, sizeof etag, "\"%zx-%llx\"", total,
                  static_cast<unsigned long long>(info.st_mtim.tv_sec) * 1'000'000'000ull +
                      static_cast<unsigned long long>(info.st_mtim.tv_nsec));
    const std::string modified = http_date(info.st_mtim.tv_sec);
    const FileValidators validators{etag, modified.c_str(), caching};
    for (const std::string_view tags : header_values(request, "If-None-Match")) {
        if (etag_listed(tags, etag)) {
            reply_not_modified(out, etag, caching);
            return;
        }
    }
    const std::vector<std::string_view> ranges = header_values(request, "Range");
    RangeRequest range;
    if (ranges.size() == 1) range = parse_range(ranges[0], total);
    // If-Range: the range holds only for the very file the client has part of
    // (its strong tag, or its exact date); for any other the whole file comes.
    for (const std::string_view condition : header_values(request, "If-Range")) {
        if (condition != etag && condition != modified) range.kind = RangeRequest::whole;
    }
    switch (range.kind) {
        case RangeRequest::whole:
            reply_file_whole(out, content_type, std::move(file), total, validators);
            break;
        case RangeRequest::part:
            reply_file_range(out, content_type, std::move(file), range.first, range.last, total,
                             validators);
            break;
        case RangeRequest::unsatisfiable:
            reply_range_not_satisfiable(out, total);
            break;
    }
}

void audio_route(std::string_view request, Api& api, std::int64_t id, Response& out) {
    std::string path;
    sqlite3* db = database(api);
    if (db == nullptr || !track_file(db, id, path)) {
        reply_not_found(out);
        return;
    }
    serve_indexed_file(request, path, audio_type(path), AUDIO_CACHING, out);
}

void cover_route(std::string_view request, Api& api, std::int64_t id, Response& out) {
    std::string kind, file, mime;
    sqlite3* db = database(api);
    if (db == nullptr || !cover_file(db, id, kind, file, mime)) {
        reply_not_found(out);
        return;
    }
    std::string path;
    if (kind == "embedded") {
        // A name inside the covers folder, never a way out of it.
        if (file.empty() || file[0] == '.' || file.find('/') != std::string::npos) {
            reply_not_found(out);
            return;
        }
        path = api.covers_folder + "/" + file;
    } else {
        path = file;
    }
    serve_indexed_file(request, path, image_type(mime), COVER_CACHING, out);
}

const char* const EMPTY_ARRAY = "[]";

bool write_empty_array(JsonOut& out) {
    out.raw(EMPTY_ARRAY);
    return true;
}

void route(std::string_view request, std::string_view target, Api& api, Response& out) {
    const std::string_view path = target.substr(0, target.find('?'));
    sqlite3* db = database(api);
    const MusicFolders& folders = api.folders;
    if (path == "/api/albums") {
        cached_listing(
            request, api, api.albums, "albums",
            [&](JsonOut& json) {
                return db != nullptr ? write_albums(db, json) : write_empty_array(json);
            },
            out);
    } else if (path == "/api/artists") {
        cached_listing(
            request, api, api.artists, "artists",
            [&](JsonOut& json) {
                return db != nullptr ? write_artists(db, json) : write_empty_array(json);
            },
            out);
    } else if (path == "/api/tracks") {
        cached_listing(
            request, api, api.tracks, "tracks",
            [&](JsonOut& json) {
                return db != nullptr ? write_tracks(db, folders, json) : write_empty_array(json);
            },
            out);
    } else if (path == "/api/search") {
        const std::string words = query_parameter(target, "q").value_or("");
        fresh_listing(
            request, api, "search",
            [&](JsonOut& json) {
                if (db != nullptr) return write_search(db, folders, words, json);
                json.raw("{\"albums\":[],\"artists\":[],\"tracks\":[]}");
                return true;
            },
            out);
    } else if (path == "/api/status") {
        OwnedFile file;
        std::size_t size = 0;
        if (!make_body(
                "status",
                [&](JsonOut& json) {
                    write_status(progress_of(api), json);
                    return true;
                },
                file, size)) {
            reply_not_found(out);
            return;
        }
        reply_json(out, std::move(file), size, nullptr);
    } else if (path == "/api/events") {
        // Without a music folder nothing will ever change: no stream is held
        // open for nothing (an EventSource gives up on a 404).
        if (api.collection == nullptr) {
            reply_not_found(out);
            return;
        }
        reply_event_stream(out);
    } else if (starts_with(path, "/api/albums/")) {
        std::string_view rest = path.substr(12);
        const std::optional<std::int64_t> id = leading_id(rest);
        if (!id || !rest.empty() || db == nullptr) {
            reply_not_found(out);
            return;
        }
        bool found = false;
        const std::string etag = listing_etag(api);
        OwnedFile file;
        std::size_t size = 0;
        const bool made = make_body(
            "album", [&](JsonOut& json) { return write_album(db, folders, *id, json, found); },
            file, size);
        if (!found) {
            reply_not_found(out);
            return;
        }
        for (const std::string_view tags : header_values(request, "If-None-Match")) {
            if (etag_listed(tags, etag)) {
                reply_not_modified(out, etag.c_str(), LISTING_CACHING);
                return;
            }
        }
        if (!made) {
            reply_not_found(out);
            return;
        }
        reply_listing(out, std::move(file), size, etag);
    } else if (starts_with(path, "/api/tracks/")) {
        std::string_view rest = path.substr(12);
        const std::optional<std::int64_t> id = leading_id(rest);
        if (!id || rest != "/audio") {
            reply_not_found(out);
            return;
        }
        audio_route(request, api, *id, out);
    } else if (starts_with(path, "/api/covers/")) {
        std::string_view rest = path.substr(12);
        const std::optional<std::int64_t> id = leading_id(rest);
        // What follows the id only makes the address change with the picture.
        if (!id || (!rest.empty() && rest[0] != '/')) {
            reply_not_found(out);
            return;
        }
        cover_route(request, api, *id, out);
    } else {
        reply_not_found(out);
    }
}

std::string status_data(const ListingProgress& progress) {
    JsonOut json;
    write_status(progress, json);
    return json.text();
}

std::int64_t change_interval(const ListingProgress& progress) {
    return progress.scanning ? CHANGE_WHILE_SCANNING_MS : CHANGE_EVERY_MS;
}

bool same_progress(const ListingProgress& a, const ListingProgress& b) {
    return a.scanning == b.scanning && a.files_seen == b.files_seen &&
           a.files_read == b.files_read && a.files_to_read == b.files_to_read;
}

}  // namespace

void start_api(Api& api) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char run[32];
    std::snprintf(run, sizeof run, "%llx",
                  static_cast<unsigned long long>(now.tv_sec) * 1'000'000'000ull +
                      static_cast<unsigned long long>(now.tv_nsec));
    api.run = run;
}

bool is_api_target(std::string_view target) {
    return starts_with(target, "/api/");
}

void api_route(std::string_view request, std::string_view target, RequestContext& context,
               Response& out) {
    // Who may ask comes before what is asked: a refused client learns nothing,
    // not even which ids exist.
    if (!request_head_complete(request) || !from_own_origin(request) || !context.owner ||
        context.owner() != PeerOwner::same_user) {
        reply_forbidden(out);
        return;
    }
    const std::string_view method = request_method(request);
    if (method != "GET" && method != "HEAD") {
        reply_method_not_allowed(out);
        return;
    }
    if (context.api == nullptr) {
        reply_not_found(out);
        return;
    }
    route(request, target, *context.api, out);
    if (method == "HEAD") drop_body(out);
}

std::size_t next_event(const Api& api, EventCursor& cursor, std::int64_t now, char* text,
                       std::size_t capacity) {
    const ListingProgress progress = progress_of(api);
    std::size_t size = 0;
    if (!cursor.started || (!same_progress(progress, cursor.progress) &&
                            now - cursor.progress_at >= PROGRESS_EVERY_MS)) {
        size = format_event(text, capacity, "progress", status_data(progress).c_str());
        // A page that has just connected reads the listings after this; a
        // change is news only from here on.
        if (!cursor.started) cursor.version = progress.version;
        cursor.started = true;
        cursor.progress = progress;
        cursor.progress_at = now;
    } else if (progress.version != cursor.version &&
               now - cursor.change_at >= change_interval(progress)) {
        const std::string data = "{\"version\":" + std::to_string(progress.version) + "}";
        size = format_event(text, capacity, "change", data.c_str());
        cursor.version = progress.version;
        cursor.change_at = now;
    } else if (now - cursor.written_at >= KEEP_ALIVE_MS) {
        size = format_keep_alive(text, capacity);
    }
    if (size > 0) cursor.written_at = now;
    return size;
}

std::int64_t next_event_due(const Api& api, const EventCursor& cursor) {
    const ListingProgress progress = progress_of(api);
    std::int64_t due = cursor.written_at + KEEP_ALIVE_MS;
    if (!same_progress(progress, cursor.progress))
        due = std::min(due, cursor.progress_at + PROGRESS_EVERY_MS);
    if (progress.version != cursor.version) due = std::min(due, cursor.change_at + CHANGE_EVERY_MS);
    return due;
}
