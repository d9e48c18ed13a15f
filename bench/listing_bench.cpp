// The collection's listings over an index of 100,000 synthetic tracks in
// 10,000 albums by 2,000 album artists: how long each answer takes to make,
// beside the bare query that reads the same rows without writing any JSON,
// and the process's peak memory once the largest body is made.
//   listing_bench [TRACKS]
#include <sqlite3.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "collection/listing.h"

extern const char kIndexSchema[];  // schema.sql, embedded by the build

namespace {

using Clock = std::chrono::steady_clock;

void exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n", error != nullptr ? error : "sqlite error");
        std::exit(1);
    }
}

const char* const WORDS[] = {"love",  "night", "blue",  "river", "fire",   "heart", "dream",
                             "light", "rain",  "song",  "road",  "stone",  "gold",  "summer",
                             "ghost", "city",  "ocean", "wild",  "silver", "home",  "lonely",
                             "moon",  "dance", "time",  "sweet", "black",  "star",  "winter"};

std::string words(std::mt19937& random, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += ' ';
        text += WORDS[random() % std::size(WORDS)];
    }
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

std::string sql_text(const std::string& text) {
    std::string q = "'";
    for (const char c : text) {
        q += c;
        if (c == '\'') q += '\'';
    }
    return q + "'";
}

void fill(sqlite3* db, int tracks) {
    exec(db, kIndexSchema);
    exec(db, "BEGIN");
    std::mt19937 random(7);
    const int albums = std::max(1, tracks / 10);
    std::vector<std::string> artists;
    for (int i = 0; i < std::max(1, albums / 5); ++i)
        artists.push_back(words(random, 2) + " " + std::to_string(i));
    for (int a = 1; a <= albums; ++a) {
        exec(db,
             "INSERT INTO albums (id, title, artist, year, track_count, length, added) "
             "VALUES (" +
                 std::to_string(a) + ", " + sql_text(words(random, 3) + " " + std::to_string(a)) +
                 ", " + sql_text(artists[random() % artists.size()]) + ", " +
                 std::to_string(1960 + random() % 60) + ", 10, 2400000, " +
                 std::to_string(1700000000 + a) + ")");
    }
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO tracks (id, path, size, mtime, readable, title, artist, "
                       "album_id, disc, track, year, genre, length, rg_track_gain, "
                       "rg_track_peak, added) VALUES (?1, ?2, 5000000, 1, 1, ?3, ?4, ?5, 1, ?6, "
                       "2000, 'Rock', 240000, -7.5, 0.98, 1700000000)",
                       -1, &insert, nullptr);
    for (int t = 1; t <= tracks; ++t) {
        const int album = (t - 1) / 10 + 1;
        const std::string path = "/home/user/Music/Artist " + std::to_string(album % 2000) +
                                 "/Album " + std::to_string(album) + "/" +
                                 std::to_string(t % 10 + 1) + " track.flac";
        const std::string title = words(random, 3);
        const std::string& artist = artists[random() % artists.size()];
        sqlite3_bind_int(insert, 1, t);
        sqlite3_bind_text(insert, 2, path.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, title.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, artist.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 5, album);
        sqlite3_bind_int(insert, 6, t % 10 + 1);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    exec(db, "INSERT INTO track_search(track_search) VALUES('rebuild')");
    exec(db, "COMMIT");
}

// The median of runs, in milliseconds.
double median_ms(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The rows of a query stepped through and their columns read: the floor
// under a listing made of them.
void bare(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    std::size_t bytes = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(statement); ++c)
            bytes += static_cast<std::size_t>(sqlite3_column_bytes(statement, c));
    }
    sqlite3_finalize(statement);
    if (bytes == 0) std::fputs("", stdout);
}

std::size_t into_memory_file(const std::function<bool(JsonOut&)>& write) {
    const int file = memfd_create("bench", MFD_CLOEXEC);
    JsonOut out(file);
    write(out);
    const std::size_t size = out.size();
    close(file);
    return size;
}

long peak_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int tracks = argc > 1 ? std::atoi(argv[1]) : 100000;
    const std::string path =
        (std::filesystem::temp_directory_path() / ("listing-bench-" + std::to_string(getpid())))
            .string();
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return 1;
    exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL");
    const auto filled = Clock::now();
    fill(db, tracks);
    std::printf("index of %d tracks made in %.0f ms\n", tracks,
                std::chrono::duration<double, std::milli>(Clock::now() - filled).count());
    const long before = peak_kib();
    const MusicFolders folders{"/home/user/Music"};

    std::size_t size = 0;
    // "tracks" alone: the whole-collection listing, for a profiler.
    if (argc > 2 && std::string(argv[2]) == "tracks") {
        const double ms = median_ms(5, [&] {
            size = into_memory_file([&](JsonOut& out) { return write_tracks(db, folders, out); });
        });
        std::printf("/api/tracks %.2f ms, %zu bytes\n", ms, size);
        return 0;
    }
    std::printf("%-32s %10s %12s %10s\n", "answer", "ms", "bare query", "bytes");
    const double albums_ms = median_ms(
        9, [&] { size = into_memory_file([&](JsonOut& out) { return write_albums(db, out); }); });
    const double albums_bare = median_ms(9, [&] {
        bare(db,
             "SELECT * FROM albums ORDER BY artist = '', artist COLLATE NOCASE, artist, year, "
             "title COLLATE NOCASE, title, id");
    });
    std::printf("%-32s %10.2f %12.2f %10zu\n", "/api/albums", albums_ms, albums_bare, size);

    std::mt19937 random(11);
    const int album_count = std::max(1, tracks / 10);
    const double album_ms = median_ms(101, [&] {
        JsonOut out;
        bool found = false;
        write_album(db, folders, 1 + static_cast<int>(random() % album_count), out, found);
        size = out.size();
    });
    std::printf("%-32s %10.3f %12s %10zu\n", "/api/albums/ID", album_ms, "", size);

    const double artists_ms = median_ms(9, [&] {
        JsonOut out;
        write_artists(db, out);
        size = out.size();
    });
    std::printf("%-32s %10.2f %12s %10zu\n", "/api/artists", artists_ms, "", size);

    for (const char* typed : {"l", "lo", "love", "love ni", "silver moon dance", "zzz"}) {
        const double search_ms = median_ms(21, [&] {
            JsonOut out;
            write_search(db, folders, typed, out);
            size = out.size();
        });
        char name[64];
        std::snprintf(name, sizeof name, "/api/search?q=%s", typed);
        std::printf("%-32s %10.2f %12s %10zu\n", name, search_ms, "", size);
    }

    const double tracks_ms = median_ms(5, [&] {
        size = into_memory_file([&](JsonOut& out) { return write_tracks(db, folders, out); });
    });
    const double tracks_bare = median_ms(5, [&] {
        bare(db,
             "SELECT tracks.*, albums.* FROM tracks JOIN albums ON albums.id = "
             "tracks.album_id WHERE readable = 1 ORDER BY albums.artist = '', albums.artist "
             "COLLATE NOCASE, albums.artist, albums.year, albums.title COLLATE NOCASE, "
             "albums.title, albums.id, tracks.disc, tracks.track, tracks.path");
    });
    std::printf("%-32s %10.2f %12.2f %10zu\n", "/api/tracks (once per version)", tracks_ms,
                tracks_bare, size);
    std::printf("peak memory: %ld KiB after filling, %ld KiB after every listing\n", before,
                peak_kib());
    sqlite3_close(db);
    if (std::getenv("LISTING_BENCH_KEEP") != nullptr) {
        std::printf("index kept at %s\n", path.c_str());
        return 0;
    }
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(path + suffix);
}
