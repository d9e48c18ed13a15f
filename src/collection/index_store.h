// The index database: opening it (and rebuilding it when it is corrupt or of
// another schema, since it is only a cache of the files), and the writes the
// collection makes to it, batched in transactions. The schema is schema.sql.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "collection/tag_record.h"

// The schema's version, kept in PRAGMA user_version: a database of another
// version is rebuilt. Raise it with every change of schema.sql.
inline constexpr int kIndexSchemaVersion = 4;

// What the index knows of a file, enough to tell whether it changed.
struct KnownFile {
    std::int64_t id = 0;
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    // The scan that last saw it (see Collection).
    std::uint64_t seen_in_scan = 0;
};

// What the open transaction did to an album's tracks, for its row at the commit.
struct AlbumChange {
    // A track left it or changed: its row is summed again from its tracks.
    bool recount = false;
    // Else tracks only came: how many, their lengths summed (ms), their
    // smallest non-zero year and smallest added.
    std::int64_t tracks = 0, length = 0, year = 0, added = 0;
    // One of those that came has a cover, which may now be the album's.
    bool cover = false;
};

struct LogCopier;

struct IndexStore {
    sqlite3* db = nullptr;
    std::string path;
    std::string covers_folder;
    bool in_transaction = false;
    // Albums whose counts, length, year, cover or existence may have changed.
    std::map<std::int64_t, AlbumChange> changed_albums;
    // Words went into the search index in the open transaction.
    bool search_written = false;
    // Pages in the write-ahead log after the last commit.
    int log_pages = 0;
    // The thread that copies the log into the database (see index_store.cpp);
    // null when it could not be started, and SQLite then does it itself.
    LogCopier* log_copier = nullptr;
    // Set when a track left or changed its cover: unused covers are dropped.
    bool covers_may_be_unused = false;
    // True when the index held no track when opened: the first scan's files
    // count as added when they were last modified.
    bool started_empty = false;
    // Covers added (or whose image changed) since last taken, whose
    // thumbnails are to be made.
    std::vector<std::int64_t> covers_to_thumbnail;
    // Prepared statements by their text, made once.
    std::map<std::string, sqlite3_stmt*, std::less<>> statements;
};

// Opens the database at `path` (WAL), rebuilding it when needed, and loads
// what it knows of each file. False only when not even a new database can be
// made there; `report` then says why, else what was rebuilt, if anything.
bool open_index(IndexStore& store, const std::string& path, const std::string& covers_folder,
                std::map<std::string, KnownFile>& known, std::string& report);
void close_index(IndexStore& store);

// The facts about one file that go into its row.
struct FileFacts {
    std::string path;
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    // The folder's cover image (full path), used when the file has no embedded one.
    std::string folder_cover;
    // When it first entered the index (seconds since 1970).
    std::int64_t added = 0;
};

// Writes a file's row (inserted, or updated in place so its id stays) and
// returns its id; 0 on a database error.
std::int64_t store_track(IndexStore& store, const FileFacts& facts, const TagRecord& tags);
void remove_track(IndexStore& store, std::int64_t id);

// Brings up to `most` changed albums up to date inside the open transaction,
// so that a commit of many albums can be spread over several calls; true
// when none is left.
bool refresh_albums(IndexStore& store, std::size_t most);
// Ends the open transaction, after bringing the changed albums and covers up
// to date; false when nothing was open or the commit was refused (the
// transaction then stays open).
bool commit_index(IndexStore& store);
// A commit took the write-ahead log past 1,000 pages and its copy into the
// database is under way. The log starts again from its beginning only when
// a transaction begins after a copy that is complete: one begun meanwhile
// would leave the log to grow with every commit.
bool log_copy_running(const IndexStore& store);
// Merges a few pages' worth of the search index's segments, in the open
// transaction or a new one; false when there was nothing left to merge.
bool merge_search_slice(IndexStore& store);

// A cover waiting for its thumbnail: its id and the image's full path.
struct CoverImage {
    std::int64_t id = 0;
    std::string path;
};
// The covers whose thumbnail no worker has made yet, for the given ids, or
// all of them when ids is null.
std::vector<CoverImage> covers_without_thumbnail(IndexStore& store,
                                                 const std::vector<std::int64_t>* ids);
// Records a cover's thumbnail file name ("" for none); a name that is not a
// plain file name is taken as none.
void store_thumbnail(IndexStore& store, std::int64_t cover_id, const std::string& name);
// The folder image at path changed: its thumbnail is made again. False
// when it is no cover of the index.
bool folder_image_changed(IndexStore& store, const std::string& path);
