// The index database's opening, rebuilding and writes (see index_store.h).
#include "collection/index_store.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "collection/audio_files.h"
#include "collection/tag_worker.h"

extern const char kIndexSchema[];  // schema.sql, embedded by the build

// Copying the write-ahead log into the database (a checkpoint) ends with the
// database file synced to disk: 25 to 40 ms for a copy of 1,000 pages or so
// here, which the server's loop would spend inside a commit while requests
// wait. A thread does it instead, through a connection of its own: a PASSIVE
// checkpoint, which never waits on the loop's writes nor they on it, and
// only copies pages the loop committed, so the loop stays the one writer of
// the index's rows.
struct LogCopier {
    sqlite3* db = nullptr;
    std::mutex mutex;
    std::condition_variable wake;
    bool asked = false;
    bool stopping = false;
    // Asked and not yet done, for the loop to see without the lock.
    std::atomic<bool> copying = false;
    std::thread thread;
};

namespace {

// SQLite's own threshold for a checkpoint.
constexpr int kLogPagesToCopy = 1000;
// Pages of the search index's segments written by one merge step.
constexpr int kSearchMergePages = 16;

void copy_log_when_asked(LogCopier& copier) {
    std::unique_lock lock(copier.mutex);
    for (;;) {
        copier.wake.wait(lock, [&] { return copier.asked || copier.stopping; });
        if (copier.stopping) return;
        copier.asked = false;
        lock.unlock();
        sqlite3_wal_checkpoint_v2(copier.db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        lock.lock();
        if (!copier.asked) copier.copying = false;
    }
}

void start_log_copier(IndexStore& store) {
    auto copier = std::make_unique<LogCopier>();
    if (sqlite3_open_v2(store.path.c_str(), &copier->db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close(copier->db);
        return;
    }
    sqlite3_busy_timeout(copier->db, 0);
    // A connection opens the file and finds the log at its first read.
    if (sqlite3_exec(copier->db, "PRAGMA schema_version", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(copier->db);
        return;
    }
    try {
        copier->thread = std::thread(copy_log_when_asked, std::ref(*copier));
    } catch (const std::system_error&) {
        sqlite3_close(copier->db);
        return;
    }
    // The loop's connection copies no more itself: it counts the log's pages.
    sqlite3_wal_hook(
        store.db,
        [](void* to, sqlite3*, const char*, int pages) {
            static_cast<IndexStore*>(to)->log_pages = pages;
            return SQLITE_OK;
        },
        &store);
    store.log_copier = copier.release();
}

void stop_log_copier(IndexStore& store) {
    LogCopier* copier = store.log_copier;
    if (copier == nullptr) return;
    {
        const std::lock_guard lock(copier->mutex);
        copier->stopping = true;
    }
    copier->wake.notify_one();
    copier->thread.join();
    sqlite3_close(copier->db);
    delete copier;
    store.log_copier = nullptr;
}

// Never waits: the thread holds the lock only between two copies.
void ask_log_copy(IndexStore& store) {
    LogCopier* copier = store.log_copier;
    if (copier == nullptr || store.log_pages < kLogPagesToCopy) return;
    {
        const std::lock_guard lock(copier->mutex);
        copier->asked = true;
        copier->copying = true;
    }
    copier->wake.notify_one();
}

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

// Runs a statement that returns no row; true when it completed.
bool step_done(sqlite3_stmt* s) {
    const int result = sqlite3_step(s);
    sqlite3_reset(s);
    return result == SQLITE_DONE;
}

// Runs an INSERT; the new row's id, 0 when it failed.
std::int64_t insert_for_id(IndexStore& store, sqlite3_stmt* s) {
    if (s == nullptr) return 0;
    return step_done(s) ? sqlite3_last_insert_rowid(store.db) : 0;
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
    s = statement(store, "INSERT INTO covers (kind, file, mime) VALUES (?, ?, ?)");
    if (s == nullptr) return 0;
    bind_text(s, 1, kind);
    bind_text(s, 2, file);
    bind_text(s, 3, mime);
    const std::int64_t id = insert_for_id(store, s);
    if (id != 0) store.covers_to_thumbnail.push_back(id);
    return id;
}

// A plain file name inside the thumbnails folder, never a way out of it.
bool is_thumbnail_name(std::string_view name) {
    return !name.empty() && name[0] != '.' && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Deletes a thumbnail no cover uses any more (covers of one picture share it).
void release_thumbnail(IndexStore& store, const std::string& name) {
    if (!is_thumbnail_name(name)) return;
    sqlite3_stmt* s = statement(store, "SELECT id FROM covers WHERE thumb = ? LIMIT 1");
    if (s == nullptr) return;
    bind_text(s, 1, name);
    if (step_for_id(s) == 0)
        unlink((store.covers_folder + "/" + kThumbnailFolder + "/" + name).c_str());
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
    s = statement(store, "INSERT INTO albums (title, artist, folder) VALUES (?, ?, ?)");
    if (s == nullptr) return 0;
    bind_text(s, 1, title);
    bind_text(s, 2, artist);
    bind_text(s, 3, folder);
    return insert_for_id(store, s);
}

// Writes a track's text into the search index, or takes it out ("delete"
// with the text it was indexed with). Bound as values, one row a statement:
// FTS5 keeps what it is given in memory until the commit, but writes it out
// at the start of every statement transaction (an INSERT ... SELECT, a
// RETURNING clause, a conflict to resolve), which made a search segment a row.
void write_track_text(IndexStore& store, std::string_view command, std::int64_t id,
                      std::string_view title, std::string_view artist, std::string_view album) {
    sqlite3_stmt* s =
        command.empty()
            ? statement(
                  store,
                  "INSERT INTO track_search (rowid, title, artist, album) VALUES (?, ?, ?, ?)")
            : statement(store,
                        "INSERT INTO track_search (track_search, rowid, title, artist, album)"
                        " VALUES ('delete', ?, ?, ?, ?)");
    if (s == nullptr) return;
    sqlite3_bind_int64(s, 1, id);
    bind_text(s, 2, title);
    bind_text(s, 3, artist);
    bind_text(s, 4, album);
    step_done(s);
    store.search_written = true;
}

std::string_view column_text(sqlite3_stmt* s, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return text != nullptr
               ? std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(s, column)))
               : std::string_view();
}

// Takes a track out of the search index and marks its album to be summed
// again, before the row changes or goes: external-content search needs the
// text it indexed.
void forget_track_text(IndexStore& store, std::int64_t id) {
    sqlite3_stmt* s = statement(store,
                                "SELECT tracks.album_id, tracks.title, tracks.artist, albums.title"
                                " FROM tracks JOIN albums ON albums.id = tracks.album_id"
                                " WHERE tracks.id = ?");
    if (s == nullptr) return;
    sqlite3_bind_int64(s, 1, id);
    if (sqlite3_step(s) == SQLITE_ROW) {
        store.changed_albums[sqlite3_column_int64(s, 0)].recount = true;
        const std::string title(column_text(s, 1)), artist(column_text(s, 2)),
            album(column_text(s, 3));
        sqlite3_reset(s);
        write_track_text(store, "delete", id, title, artist, album);
    }
    sqlite3_reset(s);
    store.covers_may_be_unused = true;
}

void refresh_album(IndexStore& store, std::int64_t album, const AlbumChange& change) {
    if (change.recount) {
        // One pass over the album's entries in tracks_by_album, which holds
        // every column read here: no track row is visited.
        run(store,
            "UPDATE albums SET (track_count, length, year, added) ="
            " (SELECT COUNT(*), COALESCE(SUM(length), 0), COALESCE(MIN(NULLIF(year, 0)), 0),"
            "  COALESCE(MIN(added), 0) FROM tracks WHERE album_id = ?1)"
            " WHERE id = ?1",
            album);
        run(store, "DELETE FROM albums WHERE id = ? AND track_count = 0", album);
    } else {
        // Tracks only came: the sums grow by theirs, whatever the album's size.
        sqlite3_stmt* s =
            statement(store,
                      "UPDATE albums SET track_count = track_count + ?2, length = length + ?3,"
                      " year = CASE WHEN ?4 = 0 OR (year <> 0 AND year < ?4) THEN year ELSE ?4 END,"
                      " added = CASE WHEN track_count > 0 AND added < ?5 THEN added ELSE ?5 END"
                      " WHERE id = ?1");
        if (s == nullptr) return;
        sqlite3_bind_int64(s, 1, album);
        sqlite3_bind_int64(s, 2, change.tracks);
        sqlite3_bind_int64(s, 3, change.length);
        sqlite3_bind_int64(s, 4, change.year);
        sqlite3_bind_int64(s, 5, change.added);
        step_done(s);
    }
    // Tracks that came without a cover leave the first one with a cover first.
    if (change.recount || change.cover)
        run(store,
            "UPDATE albums SET cover_id = (SELECT cover_id FROM tracks WHERE album_id = ?1"
            " AND cover_id IS NOT NULL ORDER BY disc, track LIMIT 1) WHERE id = ?1",
            album);
}

// A track came into an album in this transaction.
void note_track_added(IndexStore& store, std::int64_t album, const TagRecord& tags,
                      std::int64_t added, bool cover) {
    AlbumChange& change = store.changed_albums[album];
    if (change.tracks == 0 || added < change.added) change.added = added;
    if (tags.year != 0 && (change.year == 0 || tags.year < change.year)) change.year = tags.year;
    ++change.tracks;
    change.length += tags.length_ms;
    change.cover = change.cover || cover;
}

// Drops the covers no track uses any more, and the cached images of those
// that were embedded.
void drop_unused_covers(IndexStore& store) {
    store.covers_may_be_unused = false;
    sqlite3_stmt* s = statement(store,
                                "DELETE FROM covers WHERE id NOT IN"
                                " (SELECT cover_id FROM tracks WHERE cover_id IS NOT NULL)"
                                " RETURNING kind, file, thumb");
    if (s == nullptr) return;
    std::vector<std::string> thumbnails;
    while (sqlite3_step(s) == SQLITE_ROW) {
        const auto* kind = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        const auto* file = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
        if (kind != nullptr && file != nullptr && std::strcmp(kind, "embedded") == 0 &&
            std::strchr(file, '/') == nullptr)
            unlink((store.covers_folder + "/" + file).c_str());
        if (const auto* thumb = reinterpret_cast<const char*>(sqlite3_column_text(s, 2)))
            thumbnails.emplace_back(thumb);
    }
    sqlite3_reset(s);
    for (const std::string& thumb : thumbnails)
        release_thumbnail(store, thumb);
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
    if (!problem.empty()) {
        // The index is a cache: one that cannot be used is made anew from the files.
        close_index(store);
        known.clear();
        remove_database_files(path);
        report += "rebuilding the index (" + problem + ")\n";
        problem = try_open(store, known);
    }
    if (problem.empty()) {
        start_log_copier(store);
        return true;
    }
    close_index(store);
    report += "cannot make an index at " + path + ": " + problem + "\n";
    return false;
}

void close_index(IndexStore& store) {
    if (store.db == nullptr) return;
    if (store.in_transaction) commit_index(store);
    stop_log_copier(store);
    finalize_statements(store);
    sqlite3_close(store.db);
    store.db = nullptr;
}

std::int64_t store_track(IndexStore& store, const FileFacts& facts, const TagRecord& tags) {
    begin(store);
    sqlite3_stmt* s = statement(store, "SELECT id FROM tracks WHERE path = ?");
    if (s == nullptr) return 0;
    bind_text(s, 1, facts.path);
    const std::int64_t existing = step_for_id(s);
    if (existing != 0) forget_track_text(store, existing);

    std::int64_t cover = 0, album = 0;
    std::string title = tags.title, album_title = tags.album;
    if (tags.readable) {
        if (!tags.cover_file.empty())
            cover = find_or_add_cover(store, "embedded", tags.cover_file, tags.cover_mime);
        else if (!facts.folder_cover.empty())
            cover = find_or_add_cover(store, "folder", facts.folder_cover,
                                      folder_image_mime(facts.folder_cover));
        const std::string_view folder = folder_of(facts.path);
        if (!tags.album.empty()) {
            album = find_or_add_album(
                store, tags.album, tags.album_artist.empty() ? tags.artist : tags.album_artist, "");
        } else {
            album_title = cap_tag_text(valid_utf8(file_name_of(folder)));
            album = find_or_add_album(store, album_title, "", folder);
        }
        if (title.empty()) {
            const std::string_view name = file_name_of(facts.path);
            title = cap_tag_text(valid_utf8(name.substr(0, name.rfind('.'))));
        }
    }
    // An update in place keeps the id. Neither statement is a statement
    // transaction (see write_track_text).
    s = existing != 0
            ? statement(store,
                        "UPDATE tracks SET size = ?2, mtime = ?3, readable = ?4, title = ?5,"
                        " artist = ?6, album_id = ?7, disc = ?8, track = ?9, year = ?10,"
                        " genre = ?11, length = ?12, rg_track_gain = ?13, rg_track_peak = ?14,"
                        " rg_album_gain = ?15, rg_album_peak = ?16, cover_id = ?17 WHERE id = ?19")
            : statement(store,
                        "INSERT INTO tracks (path, size, mtime, readable, title, artist, album_id,"
                        " disc, track, year, genre, length, rg_track_gain, rg_track_peak,"
                        " rg_album_gain, rg_album_peak, cover_id, added)"
                        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14,"
                        " ?15, ?16, ?17, ?18)");
    if (s == nullptr) return 0;
    if (existing == 0) {
        bind_text(s, 1, facts.path);
        sqlite3_bind_int64(s, 18, facts.added);
    } else {
        sqlite3_bind_int64(s, 19, existing);
    }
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
    const std::int64_t id = existing != 0 ? (step_done(s) ? existing : 0) : insert_for_id(store, s);
    if (id != 0 && album != 0) {
        write_track_text(store, "", id, title, tags.artist, album_title);
        // A row that changed may have taken its old values' place in the sums.
        if (existing != 0)
            store.changed_albums[album].recount = true;
        else
            note_track_added(store, album, tags, facts.added, cover != 0);
    }
    return id;
}

void remove_track(IndexStore& store, std::int64_t id) {
    begin(store);
    forget_track_text(store, id);
    run(store, "DELETE FROM tracks WHERE id = ?", id);
}

bool refresh_albums(IndexStore& store, std::size_t most) {
    while (most > 0 && !store.changed_albums.empty()) {
        const auto first = store.changed_albums.begin();
        refresh_album(store, first->first, first->second);
        store.changed_albums.erase(first);
        --most;
    }
    return store.changed_albums.empty();
}

bool commit_index(IndexStore& store) {
    if (!store.in_transaction) return false;
    refresh_albums(store, SIZE_MAX);
    if (store.covers_may_be_unused) drop_unused_covers(store);
    // A commit refused (a writing statement left running on the connection,
    // a full disk) leaves the transaction open, to be committed later.
    if (sqlite3_exec(store.db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    store.in_transaction = false;
    ask_log_copy(store);
    return true;
}

bool merge_search_slice(IndexStore& store) {
    begin(store);
    sqlite3_stmt* s =
        statement(store, "INSERT INTO track_search (track_search, rank) VALUES ('merge', " +
                             std::to_string(kSearchMergePages) + ")");
    if (s == nullptr) return false;
    const std::int64_t before = sqlite3_total_changes64(store.db);
    if (!step_done(s)) return false;
    // The command's own row is one change: fewer than two, no merging was done.
    return sqlite3_total_changes64(store.db) - before >= 2;
}

bool log_copy_running(const IndexStore& store) {
    return store.log_copier != nullptr && store.log_copier->copying;
}

std::vector<CoverImage> covers_without_thumbnail(IndexStore& store,
                                                 const std::vector<std::int64_t>* ids) {
    std::vector<CoverImage> out;
    sqlite3_stmt* s =
        ids != nullptr
            ? statement(store, "SELECT id, kind, file FROM covers WHERE id = ? AND thumb IS NULL")
            : statement(store, "SELECT id, kind, file FROM covers WHERE thumb IS NULL");
    if (s == nullptr) return out;
    const std::size_t rounds = ids != nullptr ? ids->size() : 1;
    for (std::size_t i = 0; i < rounds; ++i) {
        sqlite3_reset(s);
        if (ids != nullptr) sqlite3_bind_int64(s, 1, (*ids)[i]);
        while (sqlite3_step(s) == SQLITE_ROW) {
            const std::string_view kind(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)),
                                        static_cast<std::size_t>(sqlite3_column_bytes(s, 1)));
            const std::string file(reinterpret_cast<const char*>(sqlite3_column_text(s, 2)),
                                   static_cast<std::size_t>(sqlite3_column_bytes(s, 2)));
            if (kind == "embedded" && file.find('/') != std::string::npos) continue;
            out.push_back({sqlite3_column_int64(s, 0),
                           kind == "embedded" ? store.covers_folder + "/" + file : file});
        }
    }
    sqlite3_reset(s);
    return out;
}

void store_thumbnail(IndexStore& store, std::int64_t cover_id, const std::string& name) {
    begin(store);
    sqlite3_stmt* s = statement(store, "UPDATE covers SET thumb = ? WHERE id = ?");
    if (s == nullptr) return;
    const bool plain = is_thumbnail_name(name);
    bind_text(s, 1, plain ? name : std::string());
    sqlite3_bind_int64(s, 2, cover_id);
    const bool stored = sqlite3_step(s) == SQLITE_DONE && sqlite3_changes(store.db) > 0;
    sqlite3_reset(s);
    // The cover went while its thumbnail was made: so does the file, unless shared.
    if (!stored && plain) release_thumbnail(store, name);
}

bool folder_image_changed(IndexStore& store, const std::string& path) {
    sqlite3_stmt* s =
        statement(store, "SELECT id, thumb FROM covers WHERE kind = 'folder' AND file = ?");
    if (s == nullptr) return false;
    bind_text(s, 1, path);
    if (sqlite3_step(s) != SQLITE_ROW) {
        sqlite3_reset(s);
        return false;
    }
    const std::int64_t id = sqlite3_column_int64(s, 0);
    const auto* thumb = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
    const std::string old = thumb != nullptr ? thumb : "";
    sqlite3_reset(s);
    begin(store);
    run(store, "UPDATE covers SET thumb = NULL WHERE id = ?", id);
    release_thumbnail(store, old);
    store.covers_to_thumbnail.push_back(id);
    return true;
}
