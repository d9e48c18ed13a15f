// The collection: the index of the music folders, kept up to date by a scan
// at start, by inotify while running, and by tag workers in processes of
// their own. It is driven by the server's loop through one descriptor: the
// loop polls collection_fd() and calls collection_work() when it is readable;
// each call does a bounded amount of work and never waits on a worker, a
// folder walk or a timer. The server process is the database's only writer.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

struct CollectionOptions {
    // The music folders. One that another user could write into, or that
    // cannot be read, is skipped and reported.
    std::vector<std::string> folders;
    // Where the index (index.db) and the embedded covers (covers/) live;
    // default_cache_dir() when empty.
    std::string cache_dir;
    // How many tag workers read files at once (1 to 8).
    int workers = 3;
    // What a worker runs; its argv[0] is kTagWorkerName (tag_worker.h), and
    // the program must answer to it first thing in main.
    std::string worker_program = "/proc/self/exe";
    // A worker that takes longer than this on one file is killed, and the
    // file recorded as unreadable until it changes.
    int worker_time_limit_ms = 5000;
    // Each worker's address space (RLIMIT_AS); one that runs out dies, with
    // the same outcome.
    std::uint64_t worker_memory_limit = 512ull << 20;
    // How long the folders must be quiet after a change before it is read.
    int settle_ms = 300;
};

struct CollectionProgress {
    // True while a scan walks or files wait to be read.
    bool scanning = false;
    // Audio files found by the current (or last) full scan.
    std::uint64_t files_seen = 0;
    // Files the workers have answered for since the collection opened.
    std::uint64_t files_read = 0;
    // Files waiting for a worker or being read now.
    std::uint64_t files_to_read = 0;
    // Files the workers failed on (crash, time or memory limit, not of their format).
    std::uint64_t files_unreadable = 0;
    // Workers killed or lost and started again.
    std::uint64_t workers_replaced = 0;
};

struct Collection;

// $XDG_CACHE_HOME/velloran when XDG_CACHE_HOME is an absolute path, else
// $HOME/.cache/velloran.
std::string default_cache_dir();

// Opens (or rebuilds) the index, starts the workers and the first scan.
// `report` says which folders are indexed and which are skipped and why.
// nullptr when no index can be made in the cache folder (report says why).
Collection* open_collection(const CollectionOptions& options, std::string& report);
// Commits what is pending, stops the workers and closes the database.
void close_collection(Collection* collection);

// The one descriptor the loop polls for reading.
int collection_fd(const Collection& collection);
// Does what is due, a bounded amount, and returns.
void collection_work(Collection& collection);

// The index's connection, for the read side in the same thread. Rows change
// only inside collection_work().
sqlite3* collection_database(Collection& collection);
// The folder embedded covers are written into (covers.kind = 'embedded').
std::string collection_covers_folder(const Collection& collection);

CollectionProgress collection_progress(const Collection& collection);
// Raised by every committed change of the index: a reader that remembers it
// knows when its answers are stale.
std::uint64_t collection_version(const Collection& collection);
// The folders the last scan skipped, each as "path: reason".
std::vector<std::string> collection_skipped_folders(const Collection& collection);

// Walks all folders again, as after a lost inotify event (queue overflow).
void collection_rescan(Collection& collection);
