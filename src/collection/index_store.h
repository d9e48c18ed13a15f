// The index database: opening it (and rebuilding it when it is corrupt or of
// another schema, since it is only a cache of the files), and the writes the
// collection makes to it, batched in transactions. The schema is schema.sql.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "collection/tag_record.h"

// The schema's version, kept in PRAGMA user_version: a database of another
// version is rebuilt. Raise it with every change of schema.sql.
inline constexpr int kIndexSchemaVersion = 2;

// What the index knows of a file, enough to tell whether it changed.
struct KnownFile {
    std::int64_t id = 0;
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    // The scan that last saw it (see Collection).
    std::uint64_t seen_in_scan = 0;
};

struct IndexStore {
    sqlite3* db = nullptr;
    std::string path;
    std::string covers_folder;
    bool in_transaction = false;
    // Albums whose counts, length, year, cover or existence may have changed.
    std::set<std::int64_t> dirty_albums;
    // Set when a track left or changed its cover: unused covers are dropped.
    bool covers_may_be_unused = false;
    // True when the index held no track when opened: the first scan's files
    // count as added when they were last modified.
    bool started_empty = false;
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

// Ends the open transaction, after bringing the changed albums and covers up
// to date; false when nothing was open or the commit was refused (the
// transaction then stays open).
bool commit_index(IndexStore& store);
