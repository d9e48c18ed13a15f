// The generated media as the player and a browser meet them: every skin
// photo a decodable JPEG of the embedded photo's form and size, sharp on a
// common screen (at least 1600 by 1000, in the page's 16:10), and every
// playlist track an MP3 that Debian's own decoders read at the right rate,
// channels, length and tags.
#include <gtest/gtest.h>

#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "names/names.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> skins_on_disk() {
    std::vector<std::string> names;
    std::istringstream words(SKIN_LIST);
    for (std::string name; words >> name;)
        if (name != DEFAULT_SKIN) names.push_back(name);
    return names;
}

std::set<std::string> files_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename());
    return names;
}

// ---------------------------------------------------------------- photos

// What the markers before the scan say about a JPEG.
struct JpegForm {
    bool jfif = false;
    int jfif_major = -1, jfif_minor = -1, density_unit = -1;
    int frame_marker = 0;  // 0xC0 for baseline
    int frames = 0;        // start-of-frame markers seen
    int precision = 0, width = 0, height = 0;
    std::vector<int> sampling;  // one byte per component: horizontal << 4 | vertical
};

JpegForm read_form(const Bytes& b) {
    JpegForm form;
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return form;
    for (std::size_t at = 2; at + 4 <= b.size();) {
        if (b[at] != 0xFF) break;
        const int marker = b[at + 1];
        const std::size_t length = static_cast<std::size_t>(b[at + 2] << 8 | b[at + 3]);
        if (at + 2 + length > b.size()) break;
        const unsigned char* s = &b[at + 4];
        if (marker == 0xE0 && length >= 16 && std::equal(s, s + 5, "JFIF")) {
            form.jfif = true;
            form.jfif_major = s[5];
            form.jfif_minor = s[6];
            form.density_unit = s[7];
        }
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
            ++form.frames;
            form.frame_marker = marker;
            form.precision = s[0];
            form.height = s[1] << 8 | s[2];
            form.width = s[3] << 8 | s[4];
            for (int c = 0; c < s[5]; ++c)
                form.sampling.push_back(s[6 + 3 * c + 1]);
        }
        if (marker == 0xDA) break;  // the scan follows
        at += 2 + length;
    }
    return form;
}

struct DecodeError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

struct Picture {
    bool whole = false;  // decoded to the end with no error and no warning
    int width = 0, height = 0, components = 0;
    std::vector<unsigned char> pixels;
};

// A file cut short decodes with a warning, not an error: both count against it.
Picture decode_jpeg(const Bytes& b) {
    Picture picture;  // before setjmp: the jump back skips no destructor
    jpeg_decompress_struct info{};
    DecodeError error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = [](j_common_ptr common) {
        std::longjmp(reinterpret_cast<DecodeError*>(common->err)->jump, 1);
    };
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        picture.whole = false;
        return picture;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, b.data(), static_cast<unsigned long>(b.size()));
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    picture.width = static_cast<int>(info.output_width);
    picture.height = static_cast<int>(info.output_height);
    picture.components = info.output_components;
    const auto stride = static_cast<std::size_t>(picture.width * picture.components);
    picture.pixels.resize(stride * static_cast<std::size_t>(picture.height));
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {picture.pixels.data() + stride * info.output_scanline};
        jpeg_read_scanlines(&info, rows, 1);
    }
    jpeg_finish_decompress(&info);
    picture.whole = error.manager.num_warnings == 0;
    jpeg_destroy_decompress(&info);
    return picture;
}

TEST(Photos, OneForEverySkinButTheBuiltInDefault) {
    std::set<std::string> expected;
    for (const std::string& name : skins_on_disk())
        expected.insert(name + ".jpg");
    EXPECT_EQ(expected.size(), 99u);
    // Nothing else either: no half-written file left behind.
    EXPECT_EQ(files_in(fs::path(MEDIA_DIR) / "skins"), expected);
}

// Every generated photo and the built-in default share one form and one size.
TEST(Photos, EachIsABaselineJfifOfAtLeast1600By1000In420) {
    const JpegForm built_in = read_form(read_file(DEFAULT_PHOTO));
    EXPECT_GE(built_in.width, 1600);
    EXPECT_GE(built_in.height, 1000);
    EXPECT_EQ(built_in.width * 10, built_in.height * 16);
    std::vector<fs::path> photos = {DEFAULT_PHOTO};
    for (const std::string& name : skins_on_disk())
        photos.push_back(fs::path(MEDIA_DIR) / "skins" / (name + ".jpg"));
    for (const fs::path& path : photos) {
        SCOPED_TRACE(path.string());
        const Bytes bytes = read_file(path);
        const JpegForm form = read_form(bytes);
        EXPECT_TRUE(form.jfif);
        EXPECT_EQ(form.jfif_major, 1);
        EXPECT_EQ(form.jfif_minor, 1);
        EXPECT_EQ(form.density_unit, 0);
        EXPECT_EQ(form.frames, 1);
        EXPECT_EQ(form.frame_marker, 0xC0);
        EXPECT_EQ(form.precision, 8);
        EXPECT_EQ(form.width, built_in.width);
        EXPECT_EQ(form.height, built_in.height);
        EXPECT_EQ(form.sampling, (std::vector<int>{0x22, 0x11, 0x11}));
        const Picture picture = decode_jpeg(bytes);
        EXPECT_TRUE(picture.whole);
        EXPECT_EQ(picture.width, built_in.width);
        EXPECT_EQ(picture.height, built_in.height);
        EXPECT_EQ(picture.components, 3);
    }
}

// Keyed by the bytes as text: g++ 12 misreads the inlined comparison of two
// byte vectors as an overlong read (a false -Wstringop-overread in Release).
std::string as_text(const Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

TEST(Photos, NoTwoAreTheSame) {
    std::map<std::string, std::string> seen = {{as_text(read_file(DEFAULT_PHOTO)), DEFAULT_SKIN}};
    for (const std::string& name : skins_on_disk()) {
        const auto [at, fresh] =
            seen.emplace(as_text(read_file(fs::path(MEDIA_DIR) / "skins" / (name + ".jpg"))), name);
        EXPECT_TRUE(fresh) << name << " has the same bytes as " << at->second;
    }
}

// The photo built into the program is the generator's granite-02, not a
// stand-in or a stale copy. Pixels are compared, not bytes, so that a last-bit
// difference of another machine's maths library cannot fail it.
TEST(Photos, TheBuiltInDefaultIsTheGeneratorsOwn) {
    const fs::path made =
        fs::temp_directory_path() / ("velloran-default-photo-" + std::to_string(getpid()) + ".jpg");
    ASSERT_EQ(std::system((std::string("'") + GENERATOR + "' --default-photo '" + made.string() +
                           "' 2>/dev/null")
                              .c_str()),
              0);
    const Picture fresh = decode_jpeg(read_file(made));
    fs::remove(made);
    const Picture built_in = decode_jpeg(read_file(DEFAULT_PHOTO));
    ASSERT_TRUE(fresh.whole);
    ASSERT_EQ(fresh.pixels.size(), built_in.pixels.size());
    double difference = 0;
    for (std::size_t i = 0; i < fresh.pixels.size(); ++i)
        difference += std::abs(fresh.pixels[i] - built_in.pixels[i]);
    EXPECT_LT(difference / static_cast<double>(fresh.pixels.size()), 0.5);
}

// ---------------------------------------------------------------- tracks

struct TrackCase {
    const char* file;
    const char* title;
};

// The playlist as the page lists it.
const TrackCase kPlaylist[] = {
    {"reading-room-the-quiet-stacks.mp3", "Reading Room — The Quiet Stacks"},
    {"page-turner-library-avenue.mp3", "Page Turner — Library Avenue"},
    {"lamp-light-evening-chapters.mp3", "Lamp Light — Evening Chapters"},
    {"bookmark-between-the-lines.mp3", "Bookmark — Between the Lines"},
    {"hushed-hall-marble-and-oak.mp3", "Hushed Hall — Marble and Oak"},
    {"last-chapter-closing-bell.mp3", "Last Chapter — Closing Bell"},
};

fs::path track_path(const char* file) {
    return fs::path(MEDIA_DIR) / "library" / file;
}

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> chunk{};
    for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0;)
        out.append(chunk.data(), n);
    pclose(pipe);
    return out;
}

// Appended in steps: g++ 12 warns falsely (-Wrestrict, in Release) on "'" + a
// temporary string.
std::string quoted(const fs::path& path) {
    std::string text = "'";
    text += path.string();
    text += "'";
    return text;
}

// The track decoded by mpg123, which trims the encoder's delay and padding.
struct Decoded {
    int channels = 0, rate = 0;
    std::vector<short> samples;  // interleaved
    double seconds() const {
        return channels && rate ? static_cast<double>(samples.size()) / channels / rate : 0;
    }
};

std::uint32_t le(const Bytes& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | b[at + static_cast<std::size_t>(i)];
    return v;
}

Decoded decode(const fs::path& mp3) {
    const fs::path wav =
        fs::temp_directory_path() / ("velloran-media-test-" + std::to_string(getpid()) + ".wav");
    run(std::string(MPG123) + " -q -w " + quoted(wav) + " " + quoted(mp3) + " 2>&1");
    const Bytes b = read_file(wav);
    fs::remove(wav);
    Decoded d;
    // RIFF header, then chunks; the format chunk gives channels and rate.
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::string id(b.begin() + static_cast<long>(at),
                             b.begin() + static_cast<long>(at) + 4);
        std::size_t size = le(b, at + 4, 4);
        if (id == "fmt ") {
            d.channels = static_cast<int>(le(b, at + 10, 2));
            d.rate = static_cast<int>(le(b, at + 12, 4));
        }
        if (id == "data") {
            size = std::min(size, b.size() - at - 8);  // a streamed header may leave it open
            d.samples.resize(size / 2);
            for (std::size_t i = 0; i < d.samples.size(); ++i)
                d.samples[i] = static_cast<short>(le(b, at + 8 + 2 * i, 2));
            break;
        }
        at += 8 + size + (size & 1);
    }
    return d;
}

double peak(const std::vector<short>& s, std::size_t from, std::size_t to) {
    int p = 0;
    for (std::size_t i = from; i < to && i < s.size(); ++i)
        p = std::max(p, std::abs(s[i]));
    return p / 32768.0;
}

double rms(const std::vector<short>& s) {
    double sum = 0;
    for (short v : s)
        sum += static_cast<double>(v) * v;
    return s.empty() ? 0 : std::sqrt(sum / static_cast<double>(s.size())) / 32768.0;
}

// Bit rate in kbit/s from the first MPEG-1 Layer III frame header after the
// ID3v2 tag; 0 when the stream does not start with one.
int first_frame_kbps(const Bytes& b, int& sample_rate, bool& mono) {
    std::size_t at = 0;
    if (b.size() > 10 && b[0] == 'I' && b[1] == 'D' && b[2] == '3')
        at = 10 + (static_cast<std::size_t>(b[6]) << 21 | static_cast<std::size_t>(b[7]) << 14 |
                   static_cast<std::size_t>(b[8]) << 7 | b[9]);
    if (at + 4 > b.size() || b[at] != 0xFF || (b[at + 1] & 0xFE) != 0xFA) return 0;
    static constexpr int kKbps[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                      112, 128, 160, 192, 224, 256, 320, 0};
    static constexpr int kRates[4] = {44100, 48000, 32000, 0};
    sample_rate = kRates[(b[at + 2] >> 2) & 3];
    mono = (b[at + 3] >> 6) == 3;
    return kKbps[b[at + 2] >> 4];
}

TEST(Tracks, EachPlaylistFileIsThere) {
    std::set<std::string> expected;
    for (const TrackCase& t : kPlaylist)
        expected.insert(t.file);
    EXPECT_EQ(files_in(fs::path(MEDIA_DIR) / "library"), expected);
}

TEST(Tracks, EachDecodesToTwoToFourMinutesOf44kStereoWithItsTags) {
    for (const TrackCase& t : kPlaylist) {
        SCOPED_TRACE(t.file);
        const fs::path path = track_path(t.file);
        int sample_rate = 0;
        bool mono = true;
        const int kbps = first_frame_kbps(read_file(path), sample_rate, mono);
        EXPECT_GE(kbps, 128);
        EXPECT_LE(kbps, 192);
        EXPECT_EQ(sample_rate, 44100);
        EXPECT_FALSE(mono);

        const Decoded d = decode(path);
        EXPECT_EQ(d.channels, 2);
        EXPECT_EQ(d.rate, 44100);
        EXPECT_GE(d.seconds(), 120.0);
        EXPECT_LE(d.seconds(), 240.0);
        // Audible throughout its mix but never clipped.
        EXPECT_GT(rms(d.samples), 0.03);
        EXPECT_LT(peak(d.samples, 0, d.samples.size()), 0.99);

        const std::string tags = run(std::string(SOX) + " --i -a " + quoted(path) + " 2>&1");
        EXPECT_NE(tags.find(std::string("Title=") + t.title + "\n"), std::string::npos) << tags;
        const std::size_t artist = tags.find("Artist=");
        ASSERT_NE(artist, std::string::npos) << tags;
        EXPECT_NE(tags[artist + 7], '\n') << "empty artist";
    }
}

// Demo mode plays the first track in a loop: it must start and end in
// silence, so the join from its end back to its start makes no click.
TEST(Tracks, FirstTrackLoopsWithoutAClick) {
    const Decoded d = decode(track_path(kPlaylist[0].file));
    ASSERT_EQ(d.channels, 2);
    const std::size_t ten_ms = static_cast<std::size_t>(d.rate / 100) * 2;
    ASSERT_GT(d.samples.size(), 2 * ten_ms);
    EXPECT_LT(peak(d.samples, 0, ten_ms), 0.002);
    EXPECT_LT(peak(d.samples, d.samples.size() - ten_ms, d.samples.size()), 0.002);
}

}  // namespace
