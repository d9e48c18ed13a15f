// The index database's opening, rebuilding and writes (see index_store.h).
#include "collection/index_store.h"

#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string_view>

#include "collection/audio_files.h"

extern const char kIndexSchema[];  // schema.sql, embedded by the build

namespace {

// A statement made once and reset for each use; nullptr on an error.
sqlite3_stmt* statement(IndexStore& store, std::string_view sql) {
    auto found = store.statements.find(sql);
    if (found != store.statements.end()) {
        sqlite3_reset(found->second);
        sqlite3_clear_bindings(found->second);
        return found->second;
    }
    sqlite3_stmt* made = nullptr;
    if (sqlite3_prepare_v3(store.db, sql.data(), static_cast<int>(sql.size()),
                           SQLITE_PREPARE_PERSISTENT, &made, nullptr) != SQLITE_OK)
        return nullptr;
    store.statements.emplace(std::string(sql), made);
    return made;
}

void bind_text(sqlite3_stmt* s, int index, std::string_view text) {
    sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void bind_optional(sqlite3_stmt* s, int index, const std::optional<double>& value) {
    if (value)
        sqlite3_bind_double(s, index, *value);
    else
        sqlite3_bind_null(s, index);
}

void bind_id(sqlite3_stmt* s, int index, std::int64_t id) {
    if (id != 0)
        sqlite3_bind_int64(s, index, id);
    else
        sqlite3_bind_null(s, index);
}

// Runs a statement that returns at most one integer; 0 when it returns none.
std::int64_t step_for_id(sqlite3_stmt* s) {
    if (s == nullptr) return 0;
    const int result = sqlite3_step(s);
    const std::int64_t id = result == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
    sqlite3_reset(s);
    return id;
}

bool run(IndexStore& store, std::string_view sql, std::int64_t id) {
    sqlite3_stmt* s = statement(store, sql);
    if (s == nullptr) return false;
    sqlite3_bind_int64(s, 1, id);
    const int result = sqlite3_step(s);
    sqlite3_reset(s);
    return result == SQLITE_DONE || result == SQLITE_ROW;
}

void begin(IndexStore& store) {
    if (store.in_transaction) return;
    sqlite3_exec(store.db, "BEGIN", nullptr, nullptr, nullptr);
    store.in_transaction = true;
}

void finalize_statements(IndexStore& store) {
    for (auto& [sql, s] : store.statements)
        sqlite3_finalize(s);
    store.statements.clear();
}

std::string_view file_name_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view folder_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// Tries the database as it is: an error text when it must be rebuilt.
std::string try_open(IndexStore& store, std::map<std::string, KnownFile>& known) {
    if (sqlite3_open_v2(store.path.c_str(), &store.db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
        return sqlite3_errmsg(store.db);
    sqlite3_busy_timeout(store.db, 0);
    if (sqlite3_exec(store.db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr,
                     nullptr, nullptr) != SQLITE_OK)
        return sqlite3_errmsg(store.db);
    sqlite3_stmt* s = nullptr;
    int version = -1, objects = -1;
    if (sqlite3_prepare_v2(store.db,
                           "SELECT (SELECT user_version FROM pragma_user_version),"
                           " (SELECT COUNT(*) FROM sqlite_schema)",
                           -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
        version = sqlite3_column_int(s, 0);
        objects = sqlite3_column_int(s, 1);
    }
    sqlite3_finalize(s);
    if (version < 0) return sqlite3_errmsg(store.db);
    if (objects == 0) {
        const std::string create = std::string("BEGIN;") + kIndexSchema +
                                   ";PRAGMA user_version=" + std::to_string(kIndexSchemaVersion) +
                                   ";COMMIT;";
        if (sqlite3_exec(store.db, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            return sqlite3_errmsg(store.db);
    } else if (version != kIndexSchemaVersion) {
        return "schema version " + std::to_string(version) + ", not " +
               std::to_string(kIndexSchemaVersion);
    }
    // Reading every file's row also finds a table that is damaged.
    s = nullptr;
    if (sqlite3_prepare_v2(store.db, "SELECT id, path, size, mtime FROM tracks", -1, &s, nullptr) !=
        SQLITE_OK)
        return sqlite3_errmsg(store.db);
    int result;
    while ((result = sqlite3_step(s)) == SQLITE_ROW) {
        const char* path = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
        const int length = sqlite3_column_bytes(s, 1);
        known[std::string(path, static_cast<std::size_t>(length))] = KnownFile{
            sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 2), sqlite3_column_int64(s, 3), 0};
    }
    sqlite3_finalize(s);
    if (result != SQLITE_DONE) return sqlite3_errmsg(store.db);
    // quick_check answers "ok", or one row per problem.
    std::string check;
    sqlite3_exec(
        store.db, "PRAGMA quick_check(1)",
        [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) = values[0] != nullptr ? values[0] : "";
            return 0;
        },
        &check, nullptr);
    if (check != "ok") return check.empty() ? std::string(sqlite3_errmsg(store.db)) : check;
    store.started_empty = known.empty();
    return {};
}

void remove_database_files(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm"})
        unlink((path + suffix).c_str());
}

std::int64_t find_or_add_cover(IndexStore& store, std::string_view kind, std::string_view file,
                               std::string_view mime) {
    sqlite3_stmt* s = statement(store, "SELECT id FROM covers WHERE file = ?");
    if (s == nullptr) return 0;
    bind_text(s, 1, file);
    if (const std::int64_t id = step_for_id(s)) return id;
    s = statement(store, "INSERT INTO covers (kind, file, mime) VALUES (?, ?, ?) RETURNING id");
    if (s == nullptr) return 0;
    bind_text(s, 1, kind);
    bind_text(s, 2, file);
    bind_text(s, 3, mime);
    return step_for_id(s);
}

std::int64_t find_or_add_album(IndexStore& store, std::string_view title, std::string_view artist,
                               std::string_view folder) {
    sqlite3_stmt* s =
        statement(store, "SELECT id FROM albums WHERE title = ? AND artist = ? AND folder = ?");
    if (s == nullptr) return 0;
    bind_text(s, 1, title);
    bind_text(s, 2, artist);
    bind_text(s, 3, folder);
    if (const std::int64_t id = step_for_id(s)) return id;
    s = statement(store,
                  "INSERT INTO albums (title, artist, folder) VALUES (?, ?, ?) RETURNING id");
    if (s == nullptr) return 0;
    bind_text(s, 1, title);
    bind_text(s, 2, artist);
    bind_text(s, 3, folder);
    return step_for_id(s);
}

// Takes a track out of the search index and marks its album, before the row
// changes or goes: external-content search needs the text it indexed.
void forget_track_text(IndexStore& store, std::int64_t id) {
    run(store,
        "INSERT INTO track_search (track_search, rowid, title, artist, album)"
        " SELECT 'delete', id, title, artist, album FROM track_search_source WHERE id = ?",
        id);
    sqlite3_stmt* s = statement(store, "SELECT album_id FROM tracks WHERE id = ?");
    if (s == nullptr) return;
    sqlite3_bind_int64(s, 1, id);
    if (const std::int64_t album = step_for_id(s)) store.dirty_albums.insert(album);
    store.covers_may_be_unused = true;
}

void update_albums(IndexStore& store) {
    for (const std::int64_t album : store.dirty_albums) {
        // One pass over the album's entries in tracks_by_album, which holds
        // every column read here: no track row is visited.
        run(store,
            "UPDATE albums SET (track_count, length, year, added) ="
            " (SELECT COUNT(*), COALESCE(SUM(length), 0), COALESCE(MIN(NULLIF(year, 0)), 0),"
            "  COALESCE(MIN(added), 0) FROM tracks WHERE album_id = ?1),"
            " cover_id = (SELECT cover_id FROM tracks WHERE album_id = ?1"
            "  AND cover_id IS NOT NULL ORDER BY disc, track LIMIT 1)"
            " WHERE id = ?1",
            album);
        run(store, "DELETE FROM albums WHERE id = ? AND track_count = 0", album);
    }
    store.dirty_albums.clear();
}

// Drops the covers no track uses any more, and the cached images of those
// that were embedded.
void drop_unused_covers(IndexStore& store) {
    store.covers_may_be_unused = false;
    sqlite3_stmt* s = statement(store,
                                "DELETE FROM covers WHERE id NOT IN"
                                " (SELECT cover_id FROM tracks WHERE cover_id IS NOT NULL)"
                                " RETURNING kind, file");
    if (s == nullptr) return;
    while (sqlite3_step(s) == SQLITE_ROW) {
        const auto* kind = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        const auto* file = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
        if (kind != nullptr && file != nullptr && std::strcmp(kind, "embedded") == 0 &&
            std::strchr(file, '/') == nullptr)
            unlink((store.covers_folder + "/" + file).c_str());
    }
    sqlite3_reset(s);
}

std::string_view folder_image_mime(std::string_view path) {
    const std::string_view extension = path.substr(path.rfind('.') + 1);
    if (extension.size() == 3 || extension.size() == 4) {
        std::string lower(extension);
        for (char& c : lower)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (lower == "jpg" || lower == "jpeg") return "image/jpeg";
        if (lower == "png") return "image/png";
        if (lower == "webp") return "image/webp";
        if (lower == "gif") return "image/gif";
    }
    return {};
}

}  // namespace

bool open_index(IndexStore& store, const std::string& path, const std::string& covers_folder,
                std::map<std::string, KnownFile>& known, std::string& report) {
    store.path = path;
    store.covers_folder = covers_folder;
    std::string problem = try_open(store, known);
    if (problem.empty()) return true;
    // The index is a cache: one that cannot be used is made anew from the files.
    close_index(store);
    known.clear();
    remove_database_files(path);
    report += "rebuilding the index (" + problem + ")\n";
    problem = try_open(store, known);
    if (problem.empty()) return true;
    close_index(store);
    report += "cannot make an index at " + path + ": " + problem + "\n";
    return false;
}

void close_index(IndexStore& store) {
    if (store.db == nullptr) return;
    if (store.in_transaction) commit_index(store);
    finalize_statements(store);
    sqlite3_close(store.db);
    store.db = nullptr;
}

std::int64_t store_track(IndexStore& store, const FileFacts& facts, const TagRecord& tags) {
    begin(store);
    sqlite3_stmt* s = statement(store, "SELECT id FROM tracks WHERE path = ?");
    if (s == nullptr) return 0;
    bind_text(s, 1, facts.path);
    if (const std::int64_t existing = step_for_id(s)) forget_track_text(store, existing);

    std::int64_t cover = 0, album = 0;
    std::string title = tags.title;
    if (tags.readable) {
        if (!tags.cover_file.empty())
            cover = find_or_add_cover(store, "embedded", tags.cover_file, tags.cover_mime);
        else if (!facts.folder_cover.empty())
            cover = find_or_add_cover(store, "folder", facts.folder_cover,
                                      folder_image_mime(facts.folder_cover));
        const std::string_view folder = folder_of(facts.path);
        if (!tags.album.empty())
            album = find_or_add_album(
                store, tags.album, tags.album_artist.empty() ? tags.artist : tags.album_artist, "");
        else
            album = find_or_add_album(store, cap_tag_text(valid_utf8(file_name_of(folder))), "",
                                      folder);
        if (title.empty()) {
            const std::string_view name = file_name_of(facts.path);
            title = cap_tag_text(valid_utf8(name.substr(0, name.rfind('.'))));
        }
    }
    s = statement(store,
                  "INSERT INTO tracks (path, size, mtime, readable, title, artist, album_id, disc,"
                  " track, year, genre, length, rg_track_gain, rg_track_peak, rg_album_gain,"
                  " rg_album_peak, cover_id, added)"
                  " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16,"
                  " ?17, ?18)"
                  " ON CONFLICT (path) DO UPDATE SET size = ?2, mtime = ?3, readable = ?4,"
                  " title = ?5, artist = ?6, album_id = ?7, disc = ?8, track = ?9, year = ?10,"
                  " genre = ?11, length = ?12, rg_track_gain = ?13, rg_track_peak = ?14,"
                  " rg_album_gain = ?15, rg_album_peak = ?16, cover_id = ?17"
                  " RETURNING id");
    if (s == nullptr) return 0;
    bind_text(s, 1, facts.path);
    sqlite3_bind_int64(s, 2, facts.size);
    sqlite3_bind_int64(s, 3, facts.mtime);
    sqlite3_bind_int(s, 4, tags.readable ? 1 : 0);
    bind_text(s, 5, title);
    bind_text(s, 6, tags.artist);
    bind_id(s, 7, album);
    sqlite3_bind_int(s, 8, tags.disc);
    sqlite3_bind_int(s, 9, tags.track);
    sqlite3_bind_int(s, 10, tags.year);
    bind_text(s, 11, tags.genre);
    sqlite3_bind_int64(s, 12, tags.length_ms);
    bind_optional(s, 13, tags.track_gain);
    bind_optional(s, 14, tags.track_peak);
    bind_optional(s, 15, tags.album_gain);
    bind_optional(s, 16, tags.album_peak);
    bind_id(s, 17, cover);
    sqlite3_bind_int64(s, 18, facts.added);
    const std::int64_t id = step_for_id(s);
    if (id != 0 && album != 0) {
        run(store,
            "INSERT INTO track_search (rowid, title, artist, album)"
            " SELECT id, title, artist, album FROM track_search_source WHERE id = ?",
            id);
        store.dirty_albums.insert(album);
    }
    return id;
}

void remove_track(IndexStore& store, std::int64_t id) {
    begin(store);
    forget_track_text(store, id);
    run(store, "DELETE FROM tracks WHERE id = ?", id);
}

bool commit_index(IndexStore& store) {
    if (!store.in_transaction) return false;
    update_albums(store);
    if (store.covers_may_be_unused) drop_unused_covers(store);
    // A commit refused (a writing statement left running on the connection,
    // a full disk) leaves the transaction open, to be committed later.
    if (sqlite3_exec(store.db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    store.in_transaction = false;
    return true;
}
