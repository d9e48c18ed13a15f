// Indexes a music folder as the server would (its loop polling the
// collection's descriptor) and prints what it cost: seconds until the index
// is complete, files read, tracks indexed, the collection_work calls' times
// (the longest is how long the loop could have kept a request waiting), the
// database's bytes per track and the process's peak memory. Run by
// bench/index.sh.
//
//   index_bench MUSIC_FOLDER CACHE_FOLDER WORKERS
//
// With --tags, reads the folder's files with the tag reader alone, in
// PROCESSES processes side by side, each its share one file after another:
// the most the tag workers could read, with no pipe, loop or database.
//
//   index_bench --tags MUSIC_FOLDER PROCESSES
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "collection/audio_files.h"
#include "collection/collection.h"
#include "collection/tag_worker.h"

namespace {

using Clock = std::chrono::steady_clock;

int read_tags_alone(const char* folder, int processes) {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && is_audio_file_name(entry.path().filename().native()))
            paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    const auto start = Clock::now();
    for (int p = 0; p < processes; ++p) {
        if (fork() != 0) continue;
        int titled = 0;
        for (std::size_t i = static_cast<std::size_t>(p); i < paths.size();
             i += static_cast<std::size_t>(processes))
            titled += read_tags(paths[i], "").title.empty() ? 0 : 1;
        _exit(titled > 0 ? 0 : 1);
    }
    bool all_titled = true;
    for (int status = 0; wait(&status) > 0;)
        all_titled = all_titled && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    const double files = static_cast<double>(paths.size());
    std::printf(
        "%.2f s, %zu files (%.0f files/s, %.0f a process), %.0f us of CPU a file (%.0f%% "
        "system)%s\n",
        seconds, paths.size(), files / seconds, files / seconds / processes, cpu / files * 1e6,
        100 * static_cast<double>(usage.ru_stime.tv_sec * 1'000'000 + usage.ru_stime.tv_usec) /
            (cpu * 1e6),
        all_titled ? "" : ", some without a title");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (is_tag_worker(argv[0])) return run_tag_worker();
    if (argc == 4 && std::strcmp(argv[1], "--tags") == 0)
        return read_tags_alone(argv[2], std::max(1, std::atoi(argv[3])));
    if (argc != 4) {
        std::fprintf(stderr,
                     "usage: index_bench MUSIC_FOLDER CACHE_FOLDER WORKERS\n"
                     "       index_bench --tags MUSIC_FOLDER PROCESSES\n");
        return 2;
    }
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
    std::vector<double> work_ms;
    while (collection_progress(*c).scanning) {
        pollfd p{collection_fd(*c), POLLIN, 0};
        poll(&p, 1, 100);
        const auto before = Clock::now();
        collection_work(*c);
        work_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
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
    double busy_ms = 0;
    for (const double ms : work_ms)
        busy_ms += ms;
    std::sort(work_ms.begin(), work_ms.end());
    const auto over = [&](double ms) {
        return work_ms.end() - std::upper_bound(work_ms.begin(), work_ms.end(), ms);
    };
    std::printf(
        "%.2f s, %llu files seen, %llu read (%.0f files/s), %llu unreadable, %lld tracks, %lld "
        "albums, %.0f database bytes per track, peak memory %ld MB\n"
        "    %zu work calls, %.2f s in all; the longest %.1f ms, 99.9%% under %.1f ms, %td over "
        "5 ms, %td over 10 ms\n",
        seconds, static_cast<unsigned long long>(progress.files_seen),
        static_cast<unsigned long long>(progress.files_read),
        static_cast<double>(progress.files_read) / seconds,
        static_cast<unsigned long long>(progress.files_unreadable), tracks, albums,
        tracks > 0 ? static_cast<double>(info.st_size) / static_cast<double>(tracks) : 0.0,
        usage.ru_maxrss / 1024, work_ms.size(), busy_ms / 1000,
        work_ms.empty() ? 0.0 : work_ms.back(),
        work_ms.empty() ? 0.0 : work_ms[work_ms.size() * 999 / 1000], over(5), over(10));
    return 0;
}
