// Cover thumbnails: JPEG and PNG pictures made by ffmpeg shrunk to the
// thumbnail's size with their colour and aspect, decoded back here; pictures
// over the pixel budget refused from their headers; broken ones and other
// types refused; and in the collection, thumbnails made once per picture,
// shared, made again when a folder's image changes, the old one deleted.
#include "collection/thumbnail.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "collection/collection.h"
#include "collection/tag_worker.h"
#include "fixture_tree.h"
#include "tagged_files.h"

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A picture of one colour made by ffmpeg; extra is more of its output options.
std::string make_picture(FixtureTree& tree, const std::string& name, int width, int height,
                         const std::string& colour, const std::string& extra = "") {
    const std::string path = tree.path(name);
    run_tool("ffmpeg -nostdin -y -loglevel error -f lavfi -i color=c=" + colour +
             ":size=" + std::to_string(width) + "x" + std::to_string(height) + " -frames:v 1 " +
             extra + " " + quote(path));
    return read_file(path);
}

struct Decoded {
    bool ok = false;
    int width = 0, height = 0;
    int red = 0, green = 0, blue = 0;       // the middle pixel
    int quarter_red = 0, quarter_blue = 0;  // at a quarter across and down
};

// The JPEG decoded back with libjpeg, on its own error handler's terms: a
// thumbnail that does not decode fails the test instead of ending it.
Decoded decode_jpeg(const std::string& jpeg) {
    Decoded decoded;
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    errors.error_exit = [](j_common_ptr) { throw std::runtime_error("not a JPEG"); };
    jpeg_create_decompress(&info);
    try {
        jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
        jpeg_read_header(&info, TRUE);
        info.out_color_space = JCS_RGB;
        jpeg_start_decompress(&info);
        decoded.width = static_cast<int>(info.output_width);
        decoded.height = static_cast<int>(info.output_height);
        std::vector<unsigned char> row(info.output_width * 3);
        while (info.output_scanline < info.output_height) {
            const bool middle = info.output_scanline == info.output_height / 2;
            const bool quarter = info.output_scanline == info.output_height / 4;
            JSAMPROW rows[1] = {row.data()};
            jpeg_read_scanlines(&info, rows, 1);
            if (quarter) {
                decoded.quarter_red = row[info.output_width / 4 * 3];
                decoded.quarter_blue = row[info.output_width / 4 * 3 + 2];
            }
            if (!middle) continue;
            const std::size_t x = info.output_width / 2 * 3;
            decoded.red = row[x];
            decoded.green = row[x + 1];
            decoded.blue = row[x + 2];
        }
        jpeg_finish_decompress(&info);
        decoded.ok = true;
    } catch (const std::runtime_error&) {
    }
    jpeg_destroy_decompress(&info);
    return decoded;
}

void put_big_endian(std::string& bytes, std::size_t at, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * (size - 1 - i)));
}

// The JPEG with its frame header claiming another size (the data stays small).
std::string with_jpeg_size(std::string jpeg, int width, int height) {
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        const auto marker = static_cast<unsigned char>(jpeg[i + 1]);
        if (static_cast<unsigned char>(jpeg[i]) == 0xff && marker >= 0xc0 && marker <= 0xc2) {
            put_big_endian(jpeg, i + 5, static_cast<std::uint32_t>(height), 2);
            put_big_endian(jpeg, i + 7, static_cast<std::uint32_t>(width), 2);
            return jpeg;
        }
    }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

// The PNG with its IHDR claiming another size, its checksum made to match.
std::string with_png_size(std::string png, int width, int height) {
    put_big_endian(png, 16, static_cast<std::uint32_t>(width), 4);
    put_big_endian(png, 20, static_cast<std::uint32_t>(height), 4);
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
    put_big_endian(png, 29, static_cast<std::uint32_t>(crc), 4);
    return png;
}

struct Made {
    std::string name;
    int width, height;
    // What the picture is made with and what comes out.
    std::string picture_options;
    int thumb_width, thumb_height;
};

class Thumbnails : public ::testing::TestWithParam<Made> {};

TEST_P(Thumbnails, AreMadeSmallInTheirColourAndAspect) {
    const Made& made = GetParam();
    FixtureTree tree;
    const std::string file = made.name + (made.name.starts_with("Png") ? ".png" : ".jpg");
    const std::string picture =
        make_picture(tree, file, made.width, made.height, "0x3366cc", made.picture_options);
    const Thumbnail thumbnail = make_thumbnail(picture);
    ASSERT_EQ(thumbnail.outcome, ThumbnailOutcome::made);
    EXPECT_EQ(thumbnail.width, made.thumb_width);
    EXPECT_EQ(thumbnail.height, made.thumb_height);
    const Decoded decoded = decode_jpeg(thumbnail.jpeg);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.width, made.thumb_width);
    EXPECT_EQ(decoded.height, made.thumb_height);
    const int expected[3] = {0x33, 0x66, 0xcc};
    const int got[3] = {decoded.red, decoded.green, decoded.blue};
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(got[c], expected[c], 12) << "channel " << c;
}

INSTANTIATE_TEST_SUITE_P(Covers, Thumbnails,
                         ::testing::Values(
                             // 1000 px decodes at a quarter (250) and is averaged down to 192.
                             Made{"Jpeg1000Square", 1000, 1000, "-q:v 2", 192, 192},
                             Made{"JpegWide", 1200, 600, "", 192, 96},
                             Made{"JpegTall", 333, 999, "", 64, 192},
                             // No larger than its picture.
                             Made{"JpegSmall", 120, 90, "", 120, 90},
                             Made{"JpegGrey", 400, 400, "-pix_fmt gray", 192, 192},
                             Made{"Png", 500, 250, "", 192, 96},
                             Made{"PngWithAlpha", 300, 300, "-pix_fmt rgba", 192, 192}),
                         [](const auto& param_info) { return param_info.param.name; });

TEST(Thumbnail, IsRefusedForPicturesOverTheBudgetBrokenOrOfAnotherType) {
    FixtureTree tree;
    const std::string jpeg = make_picture(tree, "a.jpg", 64, 64, "red");
    const std::string png = make_picture(tree, "a.png", 64, 64, "red");
    const struct {
        const char* name;
        std::string picture;
        ThumbnailOutcome outcome;
    } cases[] = {
        // 10000 x 10000 is 100 megapixels: refused from the header alone.
        {"jpeg over the budget", with_jpeg_size(jpeg, 10000, 10000), ThumbnailOutcome::too_big},
        {"png over the budget", with_png_size(png, 10000, 10000), ThumbnailOutcome::too_big},
        {"jpeg at the budget's edge", with_jpeg_size(jpeg, 8000, 8000), ThumbnailOutcome::broken},
        {"jpeg cut short", jpeg.substr(0, jpeg.size() * 2 / 3), ThumbnailOutcome::broken},
        {"jpeg signature only", "\xff\xd8\xff\xe0" + std::string(500, 'x'),
         ThumbnailOutcome::broken},
        {"png cut short", png.substr(0, png.size() - 20), ThumbnailOutcome::broken},
        {"png with a bad checksum", with_png_size(png, 64, 64).replace(29, 1, "\x01"),
         ThumbnailOutcome::broken},
        {"webp", "RIFF\x10\0\0\0WEBPVP8 " + std::string(100, '\0'), ThumbnailOutcome::not_decoded},
        {"gif", "GIF89a" + std::string(100, '\0'), ThumbnailOutcome::not_decoded},
        {"nothing", "", ThumbnailOutcome::not_decoded},
    };
    for (const auto& c : cases) {
        const Thumbnail thumbnail = make_thumbnail(c.picture);
        EXPECT_EQ(thumbnail.outcome, c.outcome) << c.name;
        EXPECT_TRUE(thumbnail.jpeg.empty()) << c.name;
    }
}

// The JPEG with an Exif block saying how it is to be turned, after its SOI.
std::string with_orientation(const std::string& jpeg, int orientation) {
    std::string exif(
        "\xff\xe1\x00\x22"
        "Exif\0\0"
        "MM\0\x2a\0\0\0\x08"
        "\0\x01"
        "\x01\x12\0\x03\0\0\0\x01\0\0\0\0"
        "\0\0\0\0",
        36);
    exif[29] = static_cast<char>(orientation);  // the low byte of the value
    return jpeg.substr(0, 2) + exif + jpeg.substr(2);
}

TEST(Thumbnail, IsTurnedAsItsExifOrientationSays) {
    FixtureTree tree;
    // Red on the left, blue on the right: 200 by 100.
    run_tool(
        "ffmpeg -nostdin -y -loglevel error -f lavfi -i color=c=red:size=100x100 -f lavfi -i "
        "color=c=blue:size=100x100 -filter_complex hstack -frames:v 1 " +
        quote(tree.path("halves.jpg")));
    const std::string halves = read_file(tree.path("halves.jpg"));
    const struct {
        int orientation;
        int width, height;
        bool red_at_top_left;
    } cases[] = {
        {1, 192, 96, true},  {2, 192, 96, false},  // mirrored
        {3, 192, 96, false},                       // upside down
        {6, 96, 192, true},                        // turned clockwise: the left side on top
        {8, 96, 192, false},                       // turned anticlockwise: the right side on top
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        const Thumbnail thumbnail = make_thumbnail(with_orientation(halves, c.orientation));
        ASSERT_EQ(thumbnail.outcome, ThumbnailOutcome::made);
        const Decoded decoded = decode_jpeg(thumbnail.jpeg);
        EXPECT_EQ(decoded.width, c.width);
        EXPECT_EQ(decoded.height, c.height);
        EXPECT_EQ(decoded.quarter_red > decoded.quarter_blue, c.red_at_top_left);
    }
}

// Polls and works the collection as the server's loop does, until it is idle.
bool index_all(Collection& c) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        if (!collection_progress(c).scanning) return true;
        pollfd p{collection_fd(c), POLLIN, 0};
        poll(&p, 1, 20);
        collection_work(c);
    }
    return false;
}

// Each album's title and its cover's thumbnail (NULL: not asked yet).
std::map<std::string, std::string> album_thumbnails(Collection& c) {
    std::map<std::string, std::string> out;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(collection_database(c),
                       "SELECT albums.title, COALESCE(covers.thumb, 'NULL') FROM albums"
                       " JOIN covers ON covers.id = albums.cover_id",
                       -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW)
        out[reinterpret_cast<const char*>(sqlite3_column_text(s, 0))] =
            reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
    sqlite3_finalize(s);
    return out;
}

void set_mtime(const std::string& path, std::time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

struct FileStamp {
    ino_t inode = 0;
    std::int64_t mtime = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stamp(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return {};
    return {info.st_ino, info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec};
}

TEST(CollectionThumbnails, AreMadeOncePerPictureAndFollowAFolderImage) {
    FixtureTree tree;
    const std::string music = tree.folder("music");
    // An album whose files embed one JPEG, one with a PNG beside it, and one
    // with a picture that does not decode.
    make_picture(tree, "front.jpg", 600, 600, "0x3366cc");
    Tags tags;
    tags.artist = "A";
    tags.album = "Embedded";
    tags.cover = tree.path("front.jpg");
    for (const int track : {1, 2}) {
        tags.track = track;
        make_tagged_audio(tree.folder("music/Embedded") + "/" + std::to_string(track) + ".mp3",
                          "mp3", tags);
    }
    tags.cover.clear();
    tags.album = "Beside";
    make_tagged_audio(tree.folder("music/Beside") + "/1.mp3", "mp3", tags);
    make_picture(tree, "music/Beside/cover.png", 300, 300, "red");
    tags.album = "Broken";
    make_tagged_audio(tree.folder("music/Broken") + "/1.mp3", "mp3", tags);
    { std::ofstream(tree.path("music/Broken/folder.jpg")) << "\xff\xd8\xff\xe0 not really"; }

    CollectionOptions options{
        .folders = {music}, .cache_dir = tree.path("cache"), .workers = 2, .settle_ms = 50};
    std::string report;
    Collection* c = open_collection(options, report);
    ASSERT_NE(c, nullptr) << report;
    ASSERT_TRUE(index_all(*c));
    const std::string thumbs = collection_covers_folder(*c) + "/" + kThumbnailFolder + "/";
    std::map<std::string, std::string> made = album_thumbnails(*c);
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made["Broken"], "");
    for (const char* album : {"Embedded", "Beside"}) {
        const Decoded decoded = decode_jpeg(read_file(thumbs + made[album]));
        EXPECT_TRUE(decoded.ok) << album;
        EXPECT_EQ(decoded.width, kThumbnailSide) << album;
    }
    // Named by the picture's bytes, as the embedded cover's own file is.
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(collection_database(*c), "SELECT file FROM covers WHERE kind = 'embedded'",
                       -1, &s, nullptr);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(made["Embedded"], reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    const FileStamp embedded = stamp(thumbs + made["Embedded"]);

    // A second scan, and files read again, make no thumbnail anew.
    close_collection(c);
    set_mtime(music + "/Embedded/1.mp3", 1000);
    c = open_collection(options, report);
    ASSERT_NE(c, nullptr) << report;
    ASSERT_TRUE(index_all(*c));
    EXPECT_EQ(album_thumbnails(*c), made);
    EXPECT_EQ(stamp(thumbs + made["Embedded"]), embedded);

    // The folder's image painted over: a new thumbnail, the old one gone.
    make_picture(tree, "music/Beside/cover.png", 300, 300, "blue");
    const std::string old = thumbs + made["Beside"];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end &&
           album_thumbnails(*c)["Beside"] == made["Beside"]) {
        pollfd p{collection_fd(*c), POLLIN, 0};
        poll(&p, 1, 20);
        collection_work(*c);
    }
    ASSERT_TRUE(index_all(*c));
    const std::string now = album_thumbnails(*c)["Beside"];
    EXPECT_NE(now, made["Beside"]);
    EXPECT_FALSE(std::filesystem::exists(old));
    const Decoded blue = decode_jpeg(read_file(thumbs + now));
    EXPECT_TRUE(blue.ok);
    EXPECT_GT(blue.blue, 200);
    close_collection(c);
}

TEST(CollectionThumbnails, APictureTooBigForTheWorkersMemoryCostsOnlyItsThumbnail) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "sanitized workers run without the memory limit";
#endif
    FixtureTree tree;
    const std::string music = tree.folder("music");
    Tags tags;
    tags.artist = "A";
    tags.album = "Huge";
    make_tagged_audio(tree.folder("music/Huge") + "/1.mp3", "mp3", tags);
    // 64 megapixels, within the budget; decoded it is 192 MB of pixels.
    make_picture(tree, "music/Huge/cover.png", 8000, 8000, "red");
    tags.album = "Small";
    make_tagged_audio(tree.folder("music/Small") + "/1.mp3", "mp3", tags);
    make_picture(tree, "music/Small/cover.jpg", 600, 600, "red");
    CollectionOptions options{.folders = {music},
                              .cache_dir = tree.path("cache"),
                              .workers = 1,
                              .worker_memory_limit = 160ull << 20,
                              .settle_ms = 50};
    std::string report;
    Collection* c = open_collection(options, report);
    ASSERT_NE(c, nullptr) << report;
    ASSERT_TRUE(index_all(*c));
    std::map<std::string, std::string> made = album_thumbnails(*c);
    EXPECT_EQ(made["Huge"], "");
    EXPECT_NE(made["Small"], "");
    EXPECT_EQ(made["Small"].find("NULL"), std::string::npos);
    EXPECT_EQ(collection_progress(*c).files_unreadable, 0u);
    close_collection(c);
}

}  // namespace
