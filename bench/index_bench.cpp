// Indexes a music folder as the server would (its loop polling the
// collection's descriptor) and prints what it cost: seconds until the index
// is complete, files read, tracks indexed, the longest single collection_work
// call (how long the loop could have kept a request waiting), the database's
// bytes per track and the process's peak memory. Run by bench/index.sh.
//
//   index_bench MUSIC_FOLDER CACHE_FOLDER WORKERS
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "collection/collection.h"
#include "collection/tag_worker.h"

int main(int argc, char** argv) {
    if (is_tag_worker(argv[0])) return run_tag_worker();
    if (argc != 4) {
        std::fprintf(stderr, "usage: index_bench MUSIC_FOLDER CACHE_FOLDER WORKERS\n");
        return 2;
    }
    using Clock = std::chrono::steady_clock;
    CollectionOptions options;
    options.folders = {argv[1]};
    options.cache_dir = argv[2];
    options.workers = std::atoi(argv[3]);
    const auto start = Clock::now();
    std::string report;
    Collection* c = open_collection(options, report);
    if (c == nullptr) {
        std::fputs(report.c_str(), stderr);
        return 1;
    }
    double longest_work = 0;
    while (collection_progress(*c).scanning) {
        pollfd p{collection_fd(*c), POLLIN, 0};
        poll(&p, 1, 100);
        const auto before = Clock::now();
        collection_work(*c);
        longest_work =
            std::max(longest_work, std::chrono::duration<double>(Clock::now() - before).count());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const CollectionProgress progress = collection_progress(*c);
    sqlite3* db = collection_database(*c);
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*), (SELECT COUNT(*) FROM albums) FROM tracks", -1, &s,
                       nullptr);
    sqlite3_step(s);
    const long long tracks = sqlite3_column_int64(s, 0), albums = sqlite3_column_int64(s, 1);
    sqlite3_finalize(s);
    close_collection(c);
    struct stat info {};
    stat((options.cache_dir + "/index.db").c_str(), &info);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "%.2f s, %llu files seen, %llu read (%.0f files/s), %llu unreadable, %lld tracks, %lld "
        "albums, longest work call %.1f ms, %.0f database bytes per track, peak memory %ld MB\n",
        seconds, static_cast<unsigned long long>(progress.files_seen),
        static_cast<unsigned long long>(progress.files_read),
        static_cast<double>(progress.files_read) / seconds,
        static_cast<unsigned long long>(progress.files_unreadable), tracks, albums,
        longest_work * 1000,
        tracks > 0 ? static_cast<double>(info.st_size) / static_cast<double>(tracks) : 0.0,
        usage.ru_maxrss / 1024);
    return 0;
}
