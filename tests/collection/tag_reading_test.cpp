// What the tag reader takes out of each format's own tagging: the tags, the
// album artist, disc and track, ReplayGain (R128 for Opus), the length and
// the embedded cover written into the covers folder under its hash.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "collection/tag_worker.h"
#include "fixture_tree.h"
#include "tagged_files.h"

namespace {

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

TEST(TagReading, EachFormatGivesItsTagsGainLengthAndCover) {
    FixtureTree tree;
    const std::string covers = tree.folder("covers");
    const std::string cover = tree.path("front.jpg");
    make_image(cover, "red");
    const struct {
        const char* format;
        bool with_cover;
        const char* gain;  // as written
        double expected_gain;
    } cases[] = {
        {"mp3", true, "-6.50 dB", -6.5},
        {"flac", true, "-3.25 dB", -3.25},
        {"ogg", false, "+1.5 dB", 1.5},
        // R128: Q7.8 relative to -23 LUFS; -512 / 256 + 5 = 3 dB ReplayGain.
        {"opus", true, "-512", 3.0},
        {"m4a", true, "-2.00 dB", -2.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        Tags tags;
        tags.title = "Title \xC3\xA9";  // é
        tags.artist = "Artist";
        tags.album = "Album";
        tags.album_artist = "Album Artist";
        tags.genre = "Jazz";
        tags.disc = 2;
        tags.track = 7;
        tags.year = 2001;
        tags.track_gain = c.gain;
        if (c.with_cover) tags.cover = cover;
        const std::string path = tree.path(std::string("song.") + c.format);
        make_tagged_audio(path, c.format, tags, 2.0);
        const TagRecord record = read_tags(path, covers);
        EXPECT_TRUE(record.readable);
        EXPECT_EQ(record.title, tags.title);
        EXPECT_EQ(record.artist, "Artist");
        EXPECT_EQ(record.album, "Album");
        EXPECT_EQ(record.album_artist, "Album Artist");
        EXPECT_EQ(record.genre, "Jazz");
        EXPECT_EQ(record.disc, 2);
        EXPECT_EQ(record.track, 7);
        EXPECT_EQ(record.year, 2001);
        EXPECT_NEAR(static_cast<double>(record.length_ms), 2000, 100);
        ASSERT_TRUE(record.track_gain.has_value());
        EXPECT_NEAR(*record.track_gain, c.expected_gain, 1e-6);
        if (c.with_cover) {
            ASSERT_FALSE(record.cover_file.empty());
            EXPECT_EQ(record.cover_mime, "image/jpeg");
            EXPECT_TRUE(record.cover_file.ends_with(".jpg"));
            EXPECT_EQ(file_bytes(covers + "/" + record.cover_file), file_bytes(cover));
        } else {
            EXPECT_EQ(record.cover_file, "");
        }
    }
}

TEST(TagReading, AnMp3sGainsMayBeInItsApeTag) {
    FixtureTree tree;
    // Tagged in ID3v2 by a tagger, its gains added in APE by a gain tool.
    const std::string path = tree.path("gained.mp3");
    make_tagged_audio(path, "mp3", Tags{.title = "Gained"});
    append_ape_tag(path, "REPLAYGAIN_TRACK_GAIN", "-4.25 dB");
    const TagRecord record = read_tags(path, tree.folder("covers"));
    EXPECT_EQ(record.title, "Gained");
    ASSERT_TRUE(record.track_gain.has_value());
    EXPECT_DOUBLE_EQ(*record.track_gain, -4.25);
}

TEST(TagReading, OneImageHasOneNameAndAnotherImageAnother) {
    FixtureTree tree;
    const std::string covers = tree.folder("covers");
    make_image(tree.path("red.jpg"), "red");
    make_image(tree.path("blue.jpg"), "blue");
    const Tags red{.title = "a", .cover = tree.path("red.jpg")};
    const Tags blue{.title = "b", .cover = tree.path("blue.jpg")};
    make_tagged_audio(tree.path("a.flac"), "flac", red);
    make_tagged_audio(tree.path("b.mp3"), "mp3", red);
    make_tagged_audio(tree.path("c.flac"), "flac", blue);
    const std::string a = read_tags(tree.path("a.flac"), covers).cover_file;
    EXPECT_EQ(read_tags(tree.path("b.mp3"), covers).cover_file, a);
    EXPECT_NE(read_tags(tree.path("c.flac"), covers).cover_file, a);
}

TEST(TagReading, FormatsWithoutATagReaderAreListedAndBrokenFilesAreNot) {
    FixtureTree tree;
    const std::string covers = tree.folder("covers");
    make_plain_audio(tree.path("raw.aac"), "aac");
    make_plain_audio(tree.path("clip.webm"), "webm");
    make_plain_audio(tree.path("plain.wav"), "wav", 1.5);
    tree.file("noise.flac", std::string(5000, 'x'));
    tree.file("empty.mp3", "");
    EXPECT_TRUE(read_tags(tree.path("raw.aac"), covers).readable);
    EXPECT_TRUE(read_tags(tree.path("clip.webm"), covers).readable);
    const TagRecord wav = read_tags(tree.path("plain.wav"), covers);
    EXPECT_TRUE(wav.readable);
    EXPECT_NEAR(static_cast<double>(wav.length_ms), 1500, 50);
    EXPECT_FALSE(read_tags(tree.path("noise.flac"), covers).readable);
    EXPECT_FALSE(read_tags(tree.path("missing.ogg"), covers).readable);
}

TEST(TagReading, OpensTheMusicForReadingOnly) {
    // Opened for writing, every file read would look written to the folder
    // watch (IN_CLOSE_WRITE) and be read again; and a listener's files are
    // never the reader's to change.
    FixtureTree tree;
    const std::string covers = tree.folder("covers");
    for (const char* format : {"mp3", "flac", "ogg", "opus", "m4a", "wav"})
        make_plain_audio(tree.path(std::string("song.") + format), format);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(inotify_add_watch(watch, tree.root().c_str(), IN_CLOSE_WRITE | IN_MODIFY), 0);
    for (const char* format : {"mp3", "flac", "ogg", "opus", "m4a", "wav"})
        EXPECT_TRUE(read_tags(tree.path(std::string("song.") + format), covers).readable) << format;
    char events[4096];
    EXPECT_LT(read(watch, events, sizeof events), 0) << "a file was opened for writing";
    close(watch);
}
