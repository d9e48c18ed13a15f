// The collection as the server's loop drives it: a scan into tracks, albums,
// artists and search; rescans that read only what changed and keep ids;
// rebuilding a bad index; inotify; a lost-event rescan; skipped folders; the
// tag workers' crash, time and memory limits; and work cut into slices.
#include "collection/collection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fixture_tree.h"
#include "tagged_files.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

Rows query(sqlite3* db, const std::string& sql) {
    Rows rows;
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(s) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(s); ++i) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
            row.emplace_back(text != nullptr ? text : "NULL");
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(s);
    return rows;
}

std::string one(sqlite3* db, const std::string& sql) {
    const Rows rows = query(db, sql);
    return rows.empty() || rows[0].empty() ? "" : rows[0][0];
}

// The search index agrees with the rows it indexes (an external-content
// table goes wrong silently when a row changes without its old text deleted).
bool search_matches_tracks(sqlite3* db) {
    return sqlite3_exec(
               db, "INSERT INTO track_search (track_search, rank) VALUES ('integrity-check', 1)",
               nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The albums whose row disagrees with their tracks: the counts, length, year,
// earliest added and cover the writer keeps up to date by what changed,
// summed again here from the tracks; and albums left without a track.
Rows albums_off_their_tracks(sqlite3* db) {
    return query(db,
                 "SELECT title FROM albums WHERE track_count = 0"
                 " OR track_count <> (SELECT COUNT(*) FROM tracks WHERE album_id = albums.id)"
                 " OR length <> (SELECT SUM(length) FROM tracks WHERE album_id = albums.id)"
                 " OR year <> (SELECT COALESCE(MIN(NULLIF(year, 0)), 0) FROM tracks"
                 "  WHERE album_id = albums.id)"
                 " OR added <> (SELECT MIN(added) FROM tracks WHERE album_id = albums.id)"
                 " OR cover_id IS NOT (SELECT cover_id FROM tracks WHERE album_id = albums.id"
                 "  AND cover_id IS NOT NULL ORDER BY disc, track LIMIT 1)");
}

// Polls the collection's descriptor and calls its work, as the server's loop
// does, until `done` holds or the (wide) time is up.
bool drive(Collection& c, const std::function<bool()>& done, int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        pollfd p{collection_fd(c), POLLIN, 0};
        poll(&p, 1, 20);
        collection_work(c);
    }
    return done();
}

bool drive_until_idle(Collection& c) {
    return drive(c, [&] { return !collection_progress(c).scanning; });
}

void set_mtime(const std::string& path, std::time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// A music folder, a cache folder and the collection opened on them.
struct Library {
    FixtureTree tree;
    std::string music = tree.folder("music");
    std::string cache = tree.path("cache");
    CollectionOptions options{
        .folders = {music}, .cache_dir = cache, .workers = 2, .settle_ms = 50};
    Collection* collection = nullptr;
    std::string report;

    ~Library() { close(); }
    Collection& open() {
        close();
        report.clear();
        collection = open_collection(options, report);
        EXPECT_NE(collection, nullptr) << report;
        return *collection;
    }
    // Opens and indexes everything.
    Collection& open_and_index() {
        Collection& c = open();
        EXPECT_TRUE(drive_until_idle(c));
        return c;
    }
    void close() {
        close_collection(collection);
        collection = nullptr;
    }
    sqlite3* db() { return collection_database(*collection); }
    std::map<std::string, std::string> ids() {
        std::map<std::string, std::string> out;
        for (const auto& row : query(db(), "SELECT path, id FROM tracks"))
            out[row[0]] = row[1];
        return out;
    }
};

Tags album_tags(const std::string& title, int track) {
    Tags tags;
    tags.title = title;
    tags.artist = "Artist A";
    tags.album = "Album One";
    tags.track = track;
    return tags;
}

}  // namespace

TEST(Collection, TheCacheFolderFollowsXdgCacheHome) {
    const struct {
        const char* xdg_cache_home;  // nullptr: unset
        const char* expected;
    } cases[] = {
        {"/var/cache/me", "/var/cache/me/velloran"},
        {nullptr, "/home/me/.cache/velloran"},
        {"", "/home/me/.cache/velloran"},
        // Relative values are to be ignored, as the XDG base directory rules say.
        {"cache", "/home/me/.cache/velloran"},
    };
    const std::string saved_home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    setenv("HOME", "/home/me", 1);
    for (const auto& c : cases) {
        if (c.xdg_cache_home != nullptr)
            setenv("XDG_CACHE_HOME", c.xdg_cache_home, 1);
        else
            unsetenv("XDG_CACHE_HOME");
        EXPECT_EQ(default_cache_dir(), c.expected)
            << (c.xdg_cache_home ? c.xdg_cache_home : "unset");
    }
    unsetenv("XDG_CACHE_HOME");
    setenv("HOME", saved_home.c_str(), 1);
}

TEST(Collection, ScanMakesTracksAlbumsArtistsAndSearch) {
    Library library;
    const std::string album = library.tree.folder("music/Artist A/Album One");
    Tags first = album_tags("First Song", 1);
    first.year = 2003;
    make_tagged_audio(album + "/01.mp3", "mp3", first);
    make_image(album + "/Cover.JPG", "red");  // beside the files: the mp3's cover
    make_image(library.tree.path("embedded.png"), "blue");
    Tags second = album_tags("Second Song", 2);
    second.artist = "Guest";
    second.album_artist = "Artist A";
    second.year = 2001;
    second.cover = library.tree.path("embedded.png");
    make_tagged_audio(album + "/02.flac", "flac", second);
    // Untagged, in a folder whose name is Latin-1, not UTF-8.
    library.tree.folder("music/Loose Ends \xE9");
    make_plain_audio(library.tree.path("music/Loose Ends \xE9/a tune.ogg"), "ogg");
    library.tree.file("music/Loose Ends \xE9/notes.txt", "not music");

    Collection& c = library.open_and_index();
    sqlite3* db = library.db();
    EXPECT_NE(library.report.find("indexing the music folder"), std::string::npos);
    EXPECT_EQ(collection_progress(c).files_seen, 3u);
    EXPECT_GT(collection_version(c), 0u);

    EXPECT_EQ(query(db,
                    "SELECT title, artist, folder = '', track_count, year, (length + 250) / 500"
                    " FROM albums ORDER BY title"),
              (Rows{{"Album One", "Artist A", "1", "2", "2001", "4"},
                    {"Loose Ends \xEF\xBF\xBD", "", "0", "1", "0", "2"}}));
    // Tracks in album order; the untagged file is titled by its name.
    EXPECT_EQ(
        query(db,
              "SELECT tracks.title, tracks.artist, track FROM tracks"
              " JOIN albums ON albums.id = album_id ORDER BY albums.title, disc, track"),
        (Rows{
            {"First Song", "Artist A", "1"}, {"Second Song", "Guest", "2"}, {"a tune", "", "0"}}));
    EXPECT_EQ(query(db, "SELECT name, album_count, track_count FROM artists"),
              (Rows{{"Artist A", "1", "2"}}));
    EXPECT_EQ(albums_off_their_tracks(db), Rows{});

    // The mp3 takes the folder's image, the flac its own; the album the first track's.
    EXPECT_EQ(
        query(db,
              "SELECT tracks.title, kind, mime FROM tracks JOIN covers"
              " ON covers.id = tracks.cover_id ORDER BY tracks.title"),
        (Rows{{"First Song", "folder", "image/jpeg"}, {"Second Song", "embedded", "image/png"}}));
    EXPECT_EQ(one(db,
                  "SELECT file FROM covers JOIN albums ON albums.cover_id = covers.id"
                  " WHERE albums.title = 'Album One'"),
              album + "/Cover.JPG");
    const std::string embedded = one(db, "SELECT file FROM covers WHERE kind = 'embedded'");
    EXPECT_TRUE(std::filesystem::exists(collection_covers_folder(c) + "/" + embedded));

    const struct {
        const char* words;
        Rows titles;
    } searches[] = {
        {"first", {{"First Song"}}},
        {"guest", {{"Second Song"}}},
        {"album one", {{"First Song"}, {"Second Song"}}},
        {"tune", {{"a tune"}}},
        {"nothing", {}},
    };
    for (const auto& s : searches) {
        EXPECT_EQ(query(db, std::string("SELECT title FROM tracks WHERE id IN (SELECT rowid FROM"
                                        " track_search WHERE track_search MATCH '") +
                                s.words + "') ORDER BY title"),
                  s.titles)
            << s.words;
    }
}

TEST(Collection, RescanReadsOnlyChangedFilesKeepsIdsAndDropsRemovedOnes) {
    Library library;
    const std::string album = library.tree.folder("music/Album");
    // Any bytes but '/' make a file name: a line break and a byte that is no UTF-8.
    const std::string odd = album + "/0\n3 \xff.flac";
    int track = 0;
    for (const std::string& name : {album + "/01.flac", album + "/02.flac", odd}) {
        ++track;
        make_tagged_audio(name, "flac", album_tags("Song " + std::to_string(track), track));
    }
    Tags alone = album_tags("Alone", 1);
    alone.album = "Single";
    make_tagged_audio(library.tree.path("music/single.flac"), "flac", alone);
    library.open_and_index();
    const auto ids = library.ids();
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_TRUE(ids.contains(odd));
    library.close();

    // Unchanged: nothing is read.
    Collection& again = library.open_and_index();
    EXPECT_EQ(collection_progress(again).files_read, 0u);
    EXPECT_EQ(collection_progress(again).files_seen, 4u);
    EXPECT_EQ(library.ids(), ids);
    library.close();

    // One retagged, one removed: one read, the same ids, the emptied album gone.
    run_tool("metaflac --remove-tag=TITLE --set-tag=TITLE=Renamed " + quote(album + "/02.flac"));
    std::filesystem::remove(library.tree.path("music/single.flac"));
    Collection& changed = library.open_and_index();
    EXPECT_EQ(collection_progress(changed).files_read, 1u);
    auto expected = ids;
    expected.erase(library.tree.path("music/single.flac"));
    EXPECT_EQ(library.ids(), expected);
    EXPECT_EQ(
        one(library.db(), "SELECT title FROM tracks WHERE id = " + ids.at(album + "/02.flac")),
        "Renamed");
    EXPECT_EQ(query(library.db(), "SELECT title, track_count FROM albums"),
              (Rows{{"Album One", "3"}}));
    EXPECT_EQ(albums_off_their_tracks(library.db()), Rows{});
    EXPECT_EQ(
        one(library.db(), "SELECT COUNT(*) FROM track_search WHERE track_search MATCH 'alone'"),
        "0");
    EXPECT_EQ(
        one(library.db(), "SELECT COUNT(*) FROM track_search WHERE track_search MATCH 'renamed'"),
        "1");
    EXPECT_TRUE(search_matches_tracks(library.db()));
}

TEST(Collection, AnIndexThatIsDamagedOrOfAnotherSchemaIsRebuilt) {
    const struct {
        const char* name;
        std::function<void(const std::string& db_path)> spoil;
    } cases[] = {
        {"garbage bytes",
         [](const std::string& path) {
             std::filesystem::remove(path + "-wal");
             std::filesystem::remove(path + "-shm");
             std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(8192, '\x5a');
         }},
        {"another schema version",
         [](const std::string& path) {
             sqlite3* db = nullptr;
             sqlite3_open(path.c_str(), &db);
             sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         }},
        {"a damaged page",
         [](const std::string& path) {
             // The second page onwards overwritten: the header still says "SQLite".
             std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
             file.seekp(4096);
             file << std::string(4096 * 3, '\xff');
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Library library;
        make_tagged_audio(library.tree.path("music/one.flac"), "flac", album_tags("One", 1));
        library.open_and_index();
        library.close();
        c.spoil(library.cache + "/index.db");
        library.open_and_index();
        EXPECT_NE(library.report.find("rebuilding the index"), std::string::npos) << library.report;
        EXPECT_EQ(query(library.db(), "SELECT title FROM tracks"), (Rows{{"One"}}));
        library.close();
        // And the rebuilt one is used as it is the next time.
        library.open_and_index();
        EXPECT_EQ(library.report.find("rebuilding"), std::string::npos) << library.report;
    }
}

TEST(Collection, ChangesWhileRunningReachTheIndex) {
    Library library;
    const std::string scratch = library.tree.folder("scratch");
    make_tagged_audio(library.tree.path("music/old.flac"), "flac", album_tags("Old", 1));
    Collection& c = library.open_and_index();
    auto titles = [&] { return query(library.db(), "SELECT title FROM tracks ORDER BY title"); };

    // A file written in place.
    make_tagged_audio(library.tree.path("music/new.flac"), "flac", album_tags("New", 2));
    EXPECT_TRUE(drive(
        c,
        [&] {
            return titles() == Rows{{"New"}, {"Old"}};
        },
        5));
    // A retag of it, keeping its id.
    const std::string id = library.ids().at(library.tree.path("music/new.flac"));
    run_tool("metaflac --remove-tag=TITLE --set-tag=TITLE=Newer " +
             quote(library.tree.path("music/new.flac")));
    EXPECT_TRUE(drive(
        c,
        [&] {
            return titles() == Rows{{"Newer"}, {"Old"}};
        },
        5));
    EXPECT_EQ(library.ids().at(library.tree.path("music/new.flac")), id);
    // A folder of files moved in.
    library.tree.folder("scratch/Moved");
    make_tagged_audio(scratch + "/Moved/m.mp3", "mp3", album_tags("Moved In", 3));
    std::filesystem::rename(scratch + "/Moved", library.music + "/Moved");
    EXPECT_TRUE(drive(
        c,
        [&] {
            return titles() == Rows{{"Moved In"}, {"Newer"}, {"Old"}};
        },
        5));
    // A file added inside the moved folder: it is watched too.
    make_tagged_audio(library.music + "/Moved/n.mp3", "mp3", album_tags("Inside", 4));
    EXPECT_TRUE(drive(
        c, [&] { return titles().size() == 4; }, 5));
    // The folder moved out again, and a file deleted.
    std::filesystem::rename(library.music + "/Moved", scratch + "/Gone");
    std::filesystem::remove(library.tree.path("music/old.flac"));
    EXPECT_TRUE(drive(
        c, [&] { return titles() == Rows{{"Newer"}}; }, 5));
    // And back in under another name: the same folder is walked again.
    std::filesystem::rename(scratch + "/Gone", library.music + "/Back");
    EXPECT_TRUE(drive(
        c, [&] { return titles().size() == 3; }, 5));
    std::filesystem::remove_all(library.music + "/Back");
    EXPECT_TRUE(drive(
        c, [&] { return titles() == Rows{{"Newer"}}; }, 5));
    EXPECT_EQ(one(library.db(), "SELECT COUNT(*) FROM albums"), "1");
    // A cover image put beside it becomes its cover and its album's.
    make_image(library.music + "/folder.png", "green");
    auto cover = [&] {
        return query(library.db(),
                     "SELECT covers.file FROM albums JOIN covers ON covers.id = albums.cover_id");
    };
    EXPECT_TRUE(drive(
        c, [&] { return cover() == Rows{{library.music + "/folder.png"}}; }, 5));
    EXPECT_TRUE(search_matches_tracks(library.db()));
    EXPECT_EQ(albums_off_their_tracks(library.db()), Rows{});
}

TEST(Collection, AnAlbumThatGrowsAndShrinksKeepsItsSumsAndCover) {
    Library library;
    const std::string album = library.tree.folder("music/Album");
    make_image(library.tree.path("blue.png"), "blue");
    make_image(library.tree.path("red.png"), "red");
    auto track = [&](const std::string& name, int number, int year, const char* cover) {
        Tags tags = album_tags(name, number);
        tags.year = year;
        if (cover != nullptr) tags.cover = library.tree.path(cover);
        make_tagged_audio(album + "/" + name + ".flac", "flac", tags);
    };
    auto album_row = [&] {
        return query(library.db(),
                     "SELECT track_count, year, (SELECT title FROM tracks"
                     " WHERE tracks.cover_id = albums.cover_id ORDER BY track LIMIT 1)"
                     " FROM albums");
    };
    track("Two", 2, 2005, "blue.png");
    track("Three", 3, 2003, nullptr);
    library.open_and_index();
    EXPECT_EQ(album_row(), (Rows{{"2", "2003", "Two"}}));
    library.close();

    // Tracks that only come: an earlier year counts, a later track's cover does not.
    track("One", 1, 1999, nullptr);
    track("Four", 4, 0, "red.png");
    library.open_and_index();
    EXPECT_EQ(album_row(), (Rows{{"4", "1999", "Two"}}));
    EXPECT_EQ(albums_off_their_tracks(library.db()), Rows{});
    library.close();

    // The cover's track gone: the next one with a cover gives it.
    std::filesystem::remove(album + "/Two.flac");
    library.open_and_index();
    EXPECT_EQ(album_row(), (Rows{{"3", "1999", "Four"}}));
    EXPECT_EQ(albums_off_their_tracks(library.db()), Rows{});
    EXPECT_TRUE(search_matches_tracks(library.db()));
}

TEST(Collection, LostEventsLeadToARescan) {
    Library library;
    make_tagged_audio(library.tree.path("music/a.flac"), "flac", album_tags("A", 1));
    library.tree.file("music/x.txt", "x");
    library.tree.file("music/y.txt", "y");
    Collection& c = library.open_and_index();
    // More events than the kernel queues, alternating between two files so
    // that none merge; the creation after them is lost with the rest.
    int queued_at_most = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued_at_most;
    for (int i = 0; i < queued_at_most + 1000; ++i)
        set_mtime(library.tree.path(i % 2 ? "music/x.txt" : "music/y.txt"), i);
    std::filesystem::copy_file(library.tree.path("music/a.flac"),
                               library.tree.path("music/b.flac"));
    EXPECT_TRUE(drive(
        c, [&] { return library.ids().size() == 2; }, 10));
}

TEST(Collection, FoldersOthersCanWriteOrNoOneCanReadAreSkippedAndReported) {
    // Others may write into it: skipped before anything is read.
    {
        Library library;
        make_tagged_audio(library.tree.path("music/a.flac"), "flac", album_tags("A", 1));
        chmod(library.music.c_str(), 0777);
        library.open_and_index();
        EXPECT_NE(library.report.find("skipping the music folder " + library.music +
                                      ": another user could write into it"),
                  std::string::npos)
            << library.report;
        EXPECT_EQ(library.ids().size(), 0u);
        library.options.folders = {library.tree.path("absent")};
        library.open_and_index();
        EXPECT_NE(library.report.find("skipping the music folder " + library.tree.path("absent")),
                  std::string::npos);
    }
    // A subfolder that cannot be read: its siblings are still indexed. Root
    // reads any folder, so this part runs as nobody.
    Library library;
    make_tagged_audio(library.tree.path("music/a.flac"), "flac", album_tags("A", 1));
    make_tagged_audio(library.tree.folder("music/locked") + "/b.flac", "flac", album_tags("B", 2));
    chmod(library.tree.path("music/locked").c_str(), 0);
    const uid_t nobody = 65534;
    if (getuid() == 0) {
        run_tool("chown -R nobody " + quote(library.tree.root().string()));
    }
    const pid_t child = fork();
    if (child == 0) {
        if (getuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(2);
        std::string report;
        CollectionOptions options = library.options;
        Collection* c = open_collection(options, report);
        if (c == nullptr || !drive_until_idle(*c)) _exit(3);
        const auto skipped = collection_skipped_folders(*c);
        const bool reported =
            skipped.size() == 1 &&
            skipped[0] == library.tree.path("music/locked") + ": Permission denied";
        const bool indexed = one(collection_database(*c), "SELECT title FROM tracks") == "A";
        close_collection(c);
        _exit(reported && indexed ? 0 : 4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    chmod(library.tree.path("music/locked").c_str(), 0755);
}

TEST(Collection, AFileThatDefeatsAWorkerIsMarkedUnreadableUntilItChanges) {
    const struct {
        const char* name;
        void (*make)(const std::string&);
        const char* file;
        int time_limit_ms;
        std::uint64_t memory_limit;
    } cases[] = {
        // Parsing it overflows the stack: the worker crashes.
        {"crash", make_nested_atoms_mp4, "nested.m4a", 5000, 512ull << 20},
        // Inflating its frame wants a gigabyte: over the memory limit.
        {"memory", make_id3_inflation_bomb, "bomb.mp3", 60000, 256ull << 20},
        // The same with memory to spare takes seconds: over the time limit.
        {"time", make_id3_inflation_bomb, "bomb.mp3", 2000, 8ull << 30},
    };
#if defined(__SANITIZE_ADDRESS__)
    // The crash is meant: the workers die of it without a sanitizer report,
    // which would fail the sanitizer run.
    const char* asan_options = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS",
           (std::string(asan_options != nullptr ? asan_options : "") + ":handle_segv=0").c_str(),
           1);
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
#if defined(__SANITIZE_ADDRESS__)
        // Sanitized workers run without the memory limit (see start_worker).
        if (c.time_limit_ms > 5000) continue;
#endif
        Library library;
        library.options.worker_time_limit_ms = c.time_limit_ms;
        library.options.worker_memory_limit = c.memory_limit;
        const std::string hostile = library.tree.path(std::string("music/") + c.file);
        c.make(hostile);
        for (int i = 1; i <= 4; ++i)
            make_tagged_audio(library.tree.path("music/good" + std::to_string(i) + ".flac"), "flac",
                              album_tags("Good " + std::to_string(i), i));
        Collection& first = library.open_and_index();
        EXPECT_EQ(collection_progress(first).files_unreadable, 1u);
        EXPECT_EQ(collection_progress(first).workers_replaced, 1u);
        EXPECT_EQ(query(library.db(), "SELECT readable, size, album_id FROM tracks WHERE path = '" +
                                          hostile + "'"),
                  (Rows{{"0", std::to_string(std::filesystem::file_size(hostile)), "NULL"}}));
        EXPECT_EQ(one(library.db(), "SELECT COUNT(*) FROM tracks WHERE readable = 1"), "4");
        library.close();

        Collection& unchanged = library.open_and_index();
        EXPECT_EQ(collection_progress(unchanged).files_read, 0u);
        library.close();

        set_mtime(hostile, 1000000);
        Collection& changed = library.open_and_index();
        EXPECT_EQ(collection_progress(changed).files_read, 1u);
        EXPECT_EQ(collection_progress(changed).files_unreadable, 1u);
    }
}

TEST(Collection, WorkersThatCannotStartDoNotMarkFilesUnreadable) {
    Library library;
    library.options.worker_program = "/bin/false";  // ends at once, as a broken install would
    make_tagged_audio(library.tree.path("music/a.flac"), "flac", album_tags("A", 1));
    Collection& c = library.open();
    drive(
        c, [] { return false; }, 1);
    EXPECT_EQ(collection_progress(c).files_unreadable, 0u);
    EXPECT_EQ(collection_progress(c).files_to_read, 1u);
    EXPECT_EQ(one(library.db(), "SELECT COUNT(*) FROM tracks"), "0");
    // Fixed, the next start reads it.
    library.options.worker_program = "/proc/self/exe";
    library.open_and_index();
    EXPECT_EQ(query(library.db(), "SELECT title, readable FROM tracks"), (Rows{{"A", "1"}}));
}

TEST(Collection, WorkIsCutIntoSlicesSoTheLoopAnswersInBetween) {
    Library library;
    // 3,000 names for one small file, in 30 folders.
    const std::string source = library.tree.path("source.mp3");
    make_plain_audio(source, "mp3", 0.1);
    for (int folder = 0; folder < 30; ++folder) {
        const std::string dir = library.tree.folder("music/f" + std::to_string(folder));
        for (int i = 0; i < 100; ++i)
            std::filesystem::create_hard_link(source, dir + "/" + std::to_string(i) + ".mp3");
    }
    Collection& c = library.open();
    collection_work(c);
    const CollectionProgress after_one = collection_progress(c);
    EXPECT_TRUE(after_one.scanning);
    EXPECT_LT(after_one.files_seen, 3000u);
    ASSERT_TRUE(drive_until_idle(c));
    EXPECT_EQ(collection_progress(c).files_seen, 3000u);
    EXPECT_EQ(one(library.db(), "SELECT COUNT(*) FROM tracks WHERE readable = 1"), "3000");
    EXPECT_EQ(one(library.db(), "SELECT SUM(track_count) FROM albums"), "3000");
    // Committed many times over, a little at a time, the search index merged between.
    EXPECT_EQ(albums_off_their_tracks(library.db()), Rows{});
    EXPECT_TRUE(search_matches_tracks(library.db()));
    EXPECT_EQ(one(library.db(), "SELECT COUNT(*) FROM track_search WHERE track_search MATCH '99'"),
              "30");
    library.close();

    // All of them gone: their rows go in slices too.
    for (int folder = 0; folder < 30; ++folder)
        std::filesystem::remove_all(library.tree.path("music/f" + std::to_string(folder)));
    Collection& emptied = library.open();
    collection_work(emptied);
    EXPECT_TRUE(collection_progress(emptied).scanning);
    EXPECT_NE(one(library.db(), "SELECT COUNT(*) FROM tracks"), "0");
    ASSERT_TRUE(drive_until_idle(emptied));
    EXPECT_EQ(one(library.db(), "SELECT COUNT(*) FROM tracks"), "0");
    EXPECT_EQ(one(library.db(), "SELECT COUNT(*) FROM albums"), "0");
}
