// The collection's JSON over a small index made from the schema: the orders,
// the fields, the escaping, search as it is typed, an id that is not there.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "case_name.h"
#include "collection/listing.h"

#ifndef COLLECTION_SCHEMA
#error "COLLECTION_SCHEMA must name the index's schema file"
#endif

namespace {

// Runs the listing writers on a small SQLite index and compares the JSON text they leave in a
// JsonOut. The fixture fills a new in-memory database before each of its tests, so a test may add
// or delete rows without touching the next; tests that add tracks to search for also rebuild the
// full-text index first. Small helpers pull ids out of the JSON, which keeps the checks of order
// and matching apart from the checks of exact fields. The tests that need no index check the
// search query, the escaping, JsonOut's numbers and file output, and relative paths.
void exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    // A failed ASSERT leaves only this helper: the test is marked as failed, but the caller goes
    // on with its next statement.
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "") << "\n"
        << sql;
}

// The ids of the objects in a listing that begin with "id", in order: albums
// and tracks begin so, the covers and gains inside them do not.
std::vector<int> ids(const std::string& json) {
    std::vector<int> found;
    // The opening brace is part of the pattern, so a track's albumId is not taken for an id. An
    // album 11 holding tracks 2 and 1 gives 11, 2, 1.
    static const std::regex object_id(R"(\{"id":(\d+))");
    for (std::sregex_iterator i(json.begin(), json.end(), object_id), end; i != end; ++i)
        found.push_back(std::stoi((*i)[1]));
    return found;
}

std::vector<int> found_tracks(const std::string& search_result) {
    // Reading starts at the first "tracks" key, so an album id that stands before it is not
    // counted. Text without that key gives an empty list.
    const std::size_t at = search_result.find("\"tracks\":");
    return at == std::string::npos ? std::vector<int>{} : ids(search_result.substr(at));
}

// Three tagged albums by two album artists, an untagged folder, a file the
// reader failed on and a folder cover.
class Listing : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        std::ifstream file(COLLECTION_SCHEMA);
        std::stringstream schema;
        schema << file.rdbuf();
        // A schema file that could not be opened also ends up as an empty string. SQLite would run
        // that without an error, and the tests would fail only later, on tables that do not exist.
        ASSERT_FALSE(schema.str().empty());
        exec(db_, schema.str());
        // Lengths are in milliseconds: album 11 has 200500 + 200000 = 400500, which the JSON shows
        // as 400.5. Zed and zed differ only in case, track 6 is unreadable and belongs to no
        // album, and only cover 1 leads to a thumbnail address. The rebuild at the end fills the
        // full-text index from these rows.
        exec(db_, R"(
INSERT INTO covers VALUES (1, 'embedded', '3f2a9c.jpg', 'image/jpeg', '3f2a9c.jpg'),
                          (2, 'folder', '/m/Zed/Late/cover.png', 'image/png', NULL),
                          (3, 'folder', '/m/1999/cover.webp', 'image/webp', '');
INSERT INTO albums (id, title, artist, folder, year, track_count, length, cover_id, added) VALUES
  (10, 'Late', 'zed', '', 2001, 1, 200000, 2, 50),
  (11, 'Early', 'Zed', '', 1999, 2, 400500, NULL, 40),
  (12, 'Beyoncé Live', 'Beyoncé', '', 2010, 1, 61000, 1, 30),
  (13, 'loose files', '', '/m/loose files', 0, 1, 0, NULL, 20),
  (14, 'Also 1999', 'Zed', '', 1999, 1, 1000, 3, 10);
INSERT INTO tracks (id, path, size, mtime, readable, title, artist, album_id, disc, track, year,
                    genre, length, rg_track_gain, rg_track_peak, rg_album_gain, rg_album_peak,
                    cover_id, added) VALUES
  (1, '/m/Zed/Early/02.mp3', 1, 1, 1, 'Second', 'Zed', 11, 1, 2, 1999, 'Rock', 200500,
      -6.5, 0.98, NULL, NULL, NULL, 40),
  (2, '/m/Zed/Early/01.mp3', 1, 1, 1, 'First "one"', 'Zed feat. Ann', 11, 1, 1, 1999, 'Rock',
      200000, NULL, NULL, NULL, NULL, NULL, 40),
  (3, '/m/Zed/Late/a.flac', 1, 1, 1, 'Tab	and newline
here', 'zed', 10, 0, 0, 2001, '', 200000, NULL, NULL, NULL, NULL, 2, 50),
  (4, '/m/B/live.mp3', 1, 1, 1, 'Halo', 'Beyoncé', 12, 2, 1, 2010, 'Pop', 61000,
      NULL, NULL, -8, 1.0, 1, 30),
  (5, '/m/loose files/take.mp3', 1, 1, 1, 'take', '', 13, 0, 0, 0, '', 0,
      NULL, NULL, NULL, NULL, NULL, 20),
  (6, '/m/loose files/broken.mp3', 1, 1, 0, '', '', NULL, 0, 0, 0, '', 0,
      NULL, NULL, NULL, NULL, NULL, 20),
  (7, '/m/Zed/1999/x.mp3', 1, 1, 1, 'Halogen', 'Zed', 14, 1, 1, 1999, '', 1000,
      NULL, NULL, NULL, NULL, NULL, 10);
INSERT INTO track_search(track_search) VALUES('rebuild');
)");
    }
    // GoogleTest calls this even when SetUp stopped at a failed ASSERT. db_ starts as null, which
    // sqlite3_close accepts.
    void TearDown() override { sqlite3_close(db_); }

    std::string search(const std::string& words) {
        JsonOut out;
        // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot stand in a
        // function that returns a string.
        EXPECT_TRUE(write_search(db_, folders_, words, out)) << sqlite3_errmsg(db_);
        return out.text();
    }

    sqlite3* db_ = nullptr;
    // The order matters, since the first folder that holds a file shortens its path:
    // /m/Zed/Early/02.mp3 becomes Early/02.mp3. With /m first it would be Zed/Early/02.mp3.
    const MusicFolders folders_{"/m/Zed", "/m"};
};

TEST_F(Listing, AlbumsByAlbumArtistThenYearThenTitleUntaggedLast) {
    JsonOut out;
    ASSERT_TRUE(write_albums(db_, out));
    // Beyoncé's 12 leads. Of Zed's two albums from 1999, "Also 1999" (14) comes before "Early"
    // (11) by title, then 10 from 2001 follows. Album 13 has no artist and goes last.
    EXPECT_EQ(ids(out.text()), (std::vector<int>{12, 14, 11, 10, 13}));
    // One album whole: every field, the cover's address with its tag.
    const std::string late = out.text().substr(out.text().find("{\"id\":10"));
    // The first closing brace ends the album, because an album in this listing holds no nested
    // object. The 200000 milliseconds come out as 200, without a fraction.
    EXPECT_EQ(late.substr(0, late.find('}') + 1),
              "{\"id\":10,\"title\":\"Late\",\"artist\":\"zed\",\"year\":2001,\"tracks\":1,"
              "\"length\":200,\"added\":50,\"cover\":\"" +
                  cover_address(2, "folder", "/m/Zed/Late/cover.png") + "\",\"thumb\":null}");
    // A thumbnail's address names the picture by the start of its file name.
    EXPECT_NE(out.text().find("\"cover\":\"" + cover_address(1, "embedded", "3f2a9c.jpg") +
                              "\",\"thumb\":\"/api/thumbs/1/3f2a9c\"}"),
              std::string::npos)
        << out.text();
    EXPECT_NE(out.text().find("\"length\":400.5,"), std::string::npos);
    EXPECT_NE(out.text().find("{\"id\":11,\"title\":\"Early\",\"artist\":\"Zed\",\"year\":1999,"
                              "\"tracks\":2,\"length\":400.5,\"added\":40,\"cover\":null,"
                              "\"thumb\":null}"),
              std::string::npos);
    // A cover no thumbnail can be made of has none.
    EXPECT_NE(
        out.text().find("\"added\":10,\"cover\":\"" +
                        cover_address(3, "folder", "/m/1999/cover.webp") + "\",\"thumb\":null}"),
        std::string::npos);
}

TEST_F(Listing, AlbumWithItsTracksInDiscAndTrackOrder) {
    JsonOut out;
    bool found = false;
    ASSERT_TRUE(write_album(db_, folders_, 11, out, found));
    EXPECT_TRUE(found);
    // The first id is the album's own. Track 2 comes before track 1 because it is number 1 on the
    // disc, although its id is higher.
    EXPECT_EQ(ids(out.text()), (std::vector<int>{11, 2, 1}));
    // Here "tracks" is the list of track objects, where the listing of all albums has a count
    // under the same key.
    EXPECT_TRUE(
        out.text().starts_with("{\"id\":11,\"title\":\"Early\",\"artist\":\"Zed\","
                               "\"year\":1999,\"length\":400.5,\"added\":40,\"cover\":null,"
                               "\"thumb\":null,\"tracks\":[{"))
        << out.text();
    // Only the gains that are known appear: this track has a track gain and peak but no album
    // values, so albumGain and albumPeak are left out instead of being null.
    EXPECT_NE(out.text().find(
                  "{\"id\":1,\"title\":\"Second\",\"artist\":\"Zed\",\"album\":\"Early\","
                  "\"albumArtist\":\"Zed\",\"albumId\":11,\"disc\":1,\"track\":2,\"year\":1999,"
                  "\"genre\":\"Rock\",\"length\":200.5,\"url\":\"/api/tracks/1/audio\","
                  "\"cover\":null,\"path\":\"Early/02.mp3\",\"replayGain\":{\"trackGain\":-6.5,"
                  "\"trackPeak\":0.98}}"),
              std::string::npos)
        << out.text();
    // No gain known: no replayGain at all.
    EXPECT_NE(out.text().find("\"path\":\"Early/01.mp3\"}"), std::string::npos);

    JsonOut live;
    // The opposite case: only the album's gain and peak are known. The peak, stored as 1.0, is
    // written as 1.
    ASSERT_TRUE(write_album(db_, folders_, 12, live, found));
    EXPECT_NE(live.text().find("\"path\":\"B/live.mp3\",\"replayGain\":{\"albumGain\":-8,"
                               "\"albumPeak\":1}}"),
              std::string::npos)
        << live.text();
}

TEST_F(Listing, AlbumThatIsNotThereIsNotFound) {
    for (const std::int64_t id : {0, 99, -1}) {
        JsonOut out;
        // Starts as true, so the check below passes only if the call itself sets it to false.
        bool found = true;
        EXPECT_FALSE(write_album(db_, folders_, id, out, found));
        EXPECT_FALSE(found) << id;
    }
}

TEST_F(Listing, TracksInAlbumOrderWithoutUnreadableFiles) {
    JsonOut out;
    ASSERT_TRUE(write_tracks(db_, folders_, out));
    // Follows the album order 12, 14, 11, 10, 13, with track 2 before 1 inside album 11. Track 6
    // is missing because it is marked unreadable.
    EXPECT_EQ(ids(out.text()), (std::vector<int>{4, 7, 2, 1, 3, 5}));
    EXPECT_NE(out.text().find("\"title\":\"Tab\\tand newline\\nhere\""), std::string::npos);
    EXPECT_NE(out.text().find("\"title\":\"First \\\"one\\\"\""), std::string::npos);
    EXPECT_NE(out.text().find("\"path\":\"loose files/take.mp3\""), std::string::npos);
    EXPECT_NE(out.text().find("\"cover\":\"" + cover_address(1, "embedded", "3f2a9c.jpg")),
              std::string::npos);
}

TEST_F(Listing, ArtistsAtoZWithTheirCounts) {
    JsonOut out;
    // Counts go by the album's artist, not the track's: Zed has albums 11 and 14 with tracks 1, 2
    // and 7, so "Zed feat. Ann" on track 2 gets no entry of its own.
    ASSERT_TRUE(write_artists(db_, out));
    // "zed" and "Zed" are two album artists as tagged; '' is no artist.
    EXPECT_EQ(out.text(),
              "[{\"name\":\"Beyoncé\",\"albums\":1,\"tracks\":1},"
              "{\"name\":\"Zed\",\"albums\":2,\"tracks\":3},"
              "{\"name\":\"zed\",\"albums\":1,\"tracks\":1}]");
}

// Every step's rows, made one at a time, where the step left them.
std::string made_in_steps(sqlite3* db, ListingKind kind, const MusicFolders& folders,
                          std::vector<std::uint32_t>& boundaries, int& steps) {
    JsonOut out;
    ListingBuild build(db, kind, folders, out);
    ListingBuild::Step step;
    steps = 0;
    // Only the calls that return more are counted, not the last one. Any other result ends the
    // loop, so the check below must tell done from a failure.
    while ((step = build.step(1)) == ListingBuild::Step::more)
        ++steps;
    EXPECT_EQ(step, ListingBuild::Step::done);
    boundaries = build.boundaries();
    return out.text();
}

TEST_F(Listing, AListingMadeARowAtATimeIsTheOneMadeInOneGoAndItsRowsCanBeCut) {
    for (const ListingKind kind :
         {ListingKind::albums, ListingKind::artists, ListingKind::tracks}) {
        SCOPED_TRACE(static_cast<int>(kind));
        JsonOut whole;
        ASSERT_TRUE(write_listing(db_, kind, folders_, whole));
        std::vector<std::uint32_t> boundaries;
        int steps = 0;
        const std::string sliced = made_in_steps(db_, kind, folders_, boundaries, steps);
        EXPECT_EQ(sliced, whole.text());
        // Each row where its boundaries say: the rows cut out and joined again
        // are the listing.
        ASSERT_GE(boundaries.size(), 2u);
        // Rows number one less than boundaries, and a step limited to one row cannot finish
        // several. The five albums give six boundaries and so need at least five steps.
        EXPECT_GE(steps, static_cast<int>(boundaries.size()) - 1);
        std::string joined = "[";
        for (std::size_t row = 0; row + 1 < boundaries.size(); ++row) {
            // The first boundary is just after the bracket; each later one is where the row before
            // it ends, so from the second row on the comma must be skipped. In [{a},{b}] the
            // boundaries are 1, 4 and 8: row 0 is 3 characters from 1, row 1 is 3 characters from
            // 5.
            const std::size_t begin = boundaries[row] + (row > 0 ? 1 : 0);
            const std::string text = sliced.substr(begin, boundaries[row + 1] - begin);
            EXPECT_TRUE(text.starts_with("{") && text.ends_with("}")) << text;
            joined += (row > 0 ? "," : "") + text;
        }
        EXPECT_EQ(joined + "]", sliced);
    }
    // No rows: an empty array, its one boundary at the bracket.
    exec(db_, "DELETE FROM tracks; DELETE FROM albums");
    for (const ListingKind kind :
         {ListingKind::albums, ListingKind::artists, ListingKind::tracks}) {
        std::vector<std::uint32_t> boundaries;
        int steps = 0;
        EXPECT_EQ(made_in_steps(db_, kind, folders_, boundaries, steps), "[]");
        EXPECT_EQ(boundaries, (std::vector<std::uint32_t>{1}));
    }
}

// The listing is made over many turns while the collection's own connection
// commits changes: it is the collection as it was when it began.
TEST_F(Listing, AListingMadeOverManyTurnsKeepsTheRowsOfItsFirstStep) {
    // The process id keeps test runs that go on at the same time from using one another's file.
    const std::string path = ::testing::TempDir() + "listing-" + std::to_string(getpid()) + ".db";
    // VACUUM INTO fails if the target file already exists with content, so a leftover must go
    // first.
    std::remove(path.c_str());
    // A plain in-memory database belongs to one connection alone. The copy in a file lets a writer
    // and a reader open the same data.
    exec(db_, "VACUUM INTO '" + path + "'");
    sqlite3 *writer = nullptr, *reader = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
    // In WAL mode a commit goes through while another connection is still reading. With a rollback
    // journal the writer would be locked out by the open read. The mode is stored in the file, so
    // the reader gets it too.
    exec(writer, "PRAGMA journal_mode = WAL");
    ASSERT_EQ(sqlite3_open(path.c_str(), &reader), SQLITE_OK);
    JsonOut before;
    ASSERT_TRUE(write_tracks(writer, folders_, before));

    // A plain BEGIN does not fix the view yet; the first read does. The writer's changes therefore
    // have to come after the first step, or the listing would rightly contain them.
    exec(reader, "BEGIN");
    JsonOut out;
    {
        // Its statements go with it, before the connection is closed below.
        ListingBuild build(reader, ListingKind::tracks, folders_, out);
        ASSERT_EQ(build.step(1), ListingBuild::Step::more);
        // A deletion, a new title and an added row, all in places the listing has still to reach
        // after its first row, track 4. Each would show in the text if the reader's view moved.
        exec(writer,
             "DELETE FROM tracks WHERE id = 2; UPDATE tracks SET title = 'Renamed' WHERE id = 3; "
             "INSERT INTO tracks (id, path, size, mtime, readable, title, artist, album_id, disc, "
             "track, year, genre, length, added) VALUES (8, '/m/Zed/Early/03.mp3', 1, 1, 1, "
             "'Third', 'Zed', 11, 1, 3, 1999, '', 1000, 40)");
        ListingBuild::Step step;
        while ((step = build.step(1)) == ListingBuild::Step::more) {
        }
        EXPECT_EQ(step, ListingBuild::Step::done);
    }
    EXPECT_EQ(out.text(), before.text());
    // Ends the reader's view of the old rows. Without it the next listing on this connection would
    // still miss the changes.
    exec(reader, "COMMIT");
    // A listing begun after the change has it.
    JsonOut after;
    ASSERT_TRUE(write_tracks(reader, folders_, after));
    // Track 2 is gone, and the new track 8 comes after 1 as number 3 of album 11.
    EXPECT_EQ(ids(after.text()), (std::vector<int>{4, 7, 1, 8, 3, 5}));
    EXPECT_NE(after.text().find("Renamed"), std::string::npos);
    sqlite3_close(reader);
    sqlite3_close(writer);
    // The empty suffix is the database itself, the others are the files WAL mode keeps beside it.
    // SQLite may have removed those on the last close, so the result of remove is not checked.
    for (const char* suffix : {"", "-wal", "-shm"})
        std::remove((path + suffix).c_str());
}

TEST_F(Listing, SearchMatchesTheLastWordAsAPrefix) {
    // "hal" finds Halo and Halogen as it is typed; "hal " is a whole word.
    std::vector<int> typing = found_tracks(search("hal"));
    // Sorted because this test asks which tracks match, not how they are ranked.
    std::sort(typing.begin(), typing.end());
    EXPECT_EQ(typing, (std::vector<int>{4, 7}));
    EXPECT_EQ(found_tracks(search("hal ")), std::vector<int>{});
    EXPECT_EQ(found_tracks(search("halo ")), std::vector<int>{4});
    // Accents and case are ignored; the album and its album artist come too.
    const std::string beyonce = search("BEYONCE li");
    EXPECT_NE(beyonce.find("\"albums\":[{\"id\":12,"), std::string::npos) << beyonce;
    EXPECT_NE(
        search("beyon").find("\"artists\":[{\"name\":\"Beyoncé\",\"albums\":1,\"tracks\":1}]"),
        std::string::npos);
    // Every word must match.
    EXPECT_EQ(found_tracks(search("halo early")), std::vector<int>{});
    // Words may match different columns: an artist and an album.
    std::vector<int> across = found_tracks(search("zed ear"));
    // Both tracks have Zed in the artist and Early as their album. Zed's other tracks drop out, as
    // nothing in them begins with "ear".
    std::sort(across.begin(), across.end());
    EXPECT_EQ(across, (std::vector<int>{1, 2}));
    const std::string empty = "{\"albums\":[],\"artists\":[],\"tracks\":[]}";
    // A search without a single word still gives the whole object with its three empty lists, so a
    // reader of the JSON needs no special case.
    EXPECT_EQ(search(""), empty);
    EXPECT_EQ(search("  - ! "), empty);
    // Quotes and FTS5 syntax are text to look for, never an error.
    EXPECT_EQ(search("\"first"), search("first"));
    EXPECT_NE(search("AND OR NOT ( * :").find("\"tracks\":[]"), std::string::npos);
}

// Tracks whose title begins with what was typed come first, then those whose
// title holds it, then those matched by another column, whatever the album order.
TEST_F(Listing, SearchPutsTitlesThatBeginWithTheWordsFirst) {
    // The albums are picked to work against the ranking: track 20, which matches only by its
    // artist, is in the first album of the album order, and 22, whose title begins with the word,
    // is in the last. Album order would give 20, 21, 22, the exact reverse of what is expected.
    exec(db_,
         "INSERT INTO tracks (id, path, size, mtime, readable, title, artist, album_id, added) "
         "VALUES (20, '/m/a', 1, 1, 1, 'Other', 'River Band', 12, 0), "
         "(21, '/m/b', 1, 1, 1, 'Blue river', '', 14, 0), "
         "(22, '/m/c', 1, 1, 1, 'River song', '', 13, 0); "
         "INSERT INTO track_search(track_search) VALUES('rebuild');");
    for (const char* typed : {"riv", "river", "river "})
        EXPECT_EQ(found_tracks(search(typed)), (std::vector<int>{22, 21, 20})) << typed;
    // The last word matches only from the start of a word, so "Also 1999", the album of track 21,
    // does not count as a match for "so".
    EXPECT_EQ(found_tracks(search("river so")), (std::vector<int>{22}));
    EXPECT_EQ(found_tracks(search("blue riv")), (std::vector<int>{21}));
}

TEST_F(Listing, SearchResultsAreCapped) {
    // Counts from 100 to 199, which makes 100 tracks whose titles all begin with "many", twice as
    // many as a search may return.
    exec(db_,
         "WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < 199) "
         "INSERT INTO tracks (id, path, size, mtime, readable, title, album_id, added) "
         "SELECT i, '/m/many/' || i, 1, 1, 1, 'many ' || i, 13, 0 FROM n; "
         "INSERT INTO track_search(track_search) VALUES('rebuild');");
    const std::string found = search("man");
    EXPECT_EQ(found_tracks(found).size(), 50u);
}

// The inner braces of each case fill the NamedCase base with the case's name. GoogleTest builds
// the test's name from it, so names must be unique within the suite and free of blanks and
// punctuation.
struct QueryCase : NamedCase<QueryCase> {
    std::string typed;
    std::string query;
};

class SearchQuery : public ::testing::TestWithParam<QueryCase> {};

TEST_P(SearchQuery, QuotesEachWordAndTheLastIsAPrefix) {
    EXPECT_EQ(search_query(GetParam().typed), GetParam().query);
}

// Each word becomes a quoted FTS5 string, with a quote inside it doubled. The star after the last
// closing quote marks a prefix, while a typed star stays inside the quotes as text. A blank after
// the last word drops the mark: "abba gold " ends in "gold" alone.
INSTANTIATE_TEST_SUITE_P(
    Listing, SearchQuery,
    ::testing::Values(QueryCase{{"OneWord"}, "abb", "\"abb\"*"},
                      QueryCase{{"Words"}, " abba  gold", "\"abba\" \"gold\"*"},
                      QueryCase{{"TrailingBlank"}, "abba gold ", "\"abba\" \"gold\""},
                      QueryCase{{"Quote"}, "a\"b", "\"a\"\"b\"*"},
                      QueryCase{{"Operators"}, "NOT x*", "\"NOT\" \"x*\"*"},
                      QueryCase{{"PunctuationOnly"}, "- ( ", ""}, QueryCase{{"Empty"}, "", ""},
                      QueryCase{{"Accented"}, "é", "\"é\"*"}),
    case_name);

struct EscapeCase : NamedCase<EscapeCase> {
    std::string text;
    std::string json;
};

class JsonString : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(JsonString, IsEscapedAndValidUtf8) {
    JsonOut out;
    // The writer adds the surrounding quotes itself, so each expected text includes them.
    out.string(GetParam().text);
    EXPECT_EQ(out.text(), GetParam().json);
}

// Each byte that is not part of valid UTF-8 becomes its own U+FFFD, the bytes ef bf bd: a
// three-byte surrogate gives three of them, a character cut after two bytes gives two. Inputs that
// hold a zero byte need an explicit length, since a plain literal would end there.
INSTANTIATE_TEST_SUITE_P(
    Listing, JsonString,
    ::testing::Values(
        EscapeCase{{"Plain"}, "abc", "\"abc\""},
        EscapeCase{{"QuoteAndBackslash"}, "a\"b\\c", "\"a\\\"b\\\\c\""},
        EscapeCase{{"Controls"},
                   std::string("\n\r\t\b\f\x01\x1f\x7f", 8),
                   "\"\\n\\r\\t\\b\\f\\u0001\\u001f\x7f\""},
        EscapeCase{{"Nul"}, std::string("a\0b", 3), "\"a\\u0000b\""},
        EscapeCase{{"Utf8Kept"}, "Beyoncé ♫ 𝄞", "\"Beyoncé ♫ 𝄞\""},
        EscapeCase{{"LineSeparators"}, "\xe2\x80\xa8\xe2\x80\xa9", "\"\\u2028\\u2029\""},
        EscapeCase{{"Latin1Byte"}, "caf\xe9!", "\"caf\xef\xbf\xbd!\""},
        EscapeCase{{"LoneContinuation"}, "\x80", "\"\xef\xbf\xbd\""},
        EscapeCase{{"Overlong"}, "\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
        EscapeCase{{"Surrogate"}, "\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        EscapeCase{{"PastTheLast"},
                   "\xf4\x90\x80\x80",
                   "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        EscapeCase{{"CutShort"}, "ab\xe2\x99", "\"ab\xef\xbf\xbd\xef\xbf\xbd\""}),
    case_name);

TEST(JsonOut, SecondsKeepTheMilliseconds) {
    JsonOut out;
    out.open('[');
    // Zeros at the end of the fraction are dropped, so 215430 becomes 215.43 and 215000 becomes
    // 215. A negative length is written as 0. The commas come from JsonOut, not from the caller.
    for (const std::int64_t ms : {0, 1, 215433, 215430, 215000, -5})
        out.seconds(ms);
    out.close(']');
    EXPECT_EQ(out.text(), "[0,0.001,215.433,215.43,215,0]");
}

// A body longer than the buffer reaches the file whole and in order.
TEST(JsonOut, LongBodyReachesItsFileWhole) {
    // An anonymous file in memory: it has no path to clean up and is gone once its descriptor is
    // closed.
    const int file = memfd_create("listing", MFD_CLOEXEC);
    ASSERT_GE(file, 0);
    JsonOut into_file(file);
    JsonOut into_text;
    // Both writers get the same calls, so the text kept in memory is the measure for what reached
    // the file.
    for (JsonOut* out : {&into_file, &into_text}) {
        out->open('[');
        // With quotes, commas and brackets this makes 268891 bytes.
        for (int i = 0; i < 20000; ++i)
            out->string("entry " + std::to_string(i));
        out->close(']');
        ASSERT_TRUE(out->finish());
    }
    EXPECT_EQ(into_file.size(), into_text.text().size());
    std::string read_back(into_file.size(), '\0');
    // Reads from offset 0 wherever writing left the file position, so no seek is needed first.
    ASSERT_EQ(pread(file, read_back.data(), read_back.size(), 0),
              static_cast<ssize_t>(read_back.size()));
    EXPECT_EQ(read_back, into_text.text());
    close(file);
}

TEST(RelativePath, TakesTheFirstFolderThatHoldsIt) {
    // One folder is given with a slash at its end and the others without. /m/ab/x.mp3 starts with
    // the characters of /m/a but is not inside it, so /m/ is the one that shortens it, to
    // ab/x.mp3. A path in none of the folders stays whole.
    const MusicFolders folders{"/m/a", "/m/", "/n"};
    EXPECT_EQ(relative_path("/m/a/x.mp3", folders), "x.mp3");
    EXPECT_EQ(relative_path("/m/ab/x.mp3", folders), "ab/x.mp3");
    EXPECT_EQ(relative_path("/n/x.mp3", folders), "x.mp3");
    EXPECT_EQ(relative_path("/o/x.mp3", folders), "/o/x.mp3");
}

}  // namespace
