// The worker's record format: what goes in comes out, and bytes that are not
// a record (a worker gone wrong) are refused rather than half-believed.
#include "collection/tag_record.h"

#include <gtest/gtest.h>

TEST(TagRecord, RoundTripKeepsEveryField) {
    TagRecord in;
    in.readable = true;
    in.title = std::string("Ti\0tle\n", 7);  // any bytes
    in.artist = "Artist";
    in.album = "Album";
    in.album_artist = "Various";
    in.genre = "Jazz";
    in.disc = 2;
    in.track = 11;
    in.year = 1999;
    in.length_ms = 215034;
    in.track_gain = -6.52;
    in.track_peak = 0.98;
    in.album_gain = 0.0;
    in.cover_file = "0123456789abcdef0123456789abcdef.jpg";
    in.cover_mime = "image/jpeg";
    TagRecord out;
    ASSERT_TRUE(decode_tag_record(encode_tag_record(in), out));
    EXPECT_TRUE(out.readable);
    EXPECT_EQ(out.title, in.title);
    EXPECT_EQ(out.album_artist, "Various");
    EXPECT_EQ(out.genre, "Jazz");
    EXPECT_EQ(out.disc, 2);
    EXPECT_EQ(out.track, 11);
    EXPECT_EQ(out.year, 1999);
    EXPECT_EQ(out.length_ms, 215034);
    EXPECT_DOUBLE_EQ(*out.track_gain, -6.52);
    EXPECT_DOUBLE_EQ(*out.track_peak, 0.98);
    ASSERT_TRUE(out.album_gain.has_value());  // 0 dB is a value, not an absence
    EXPECT_FALSE(out.album_peak.has_value());
    EXPECT_EQ(out.cover_file, in.cover_file);
}

TEST(TagRecord, RefusesWhatIsNoRecord) {
    TagRecord good;
    good.readable = true;
    good.track = 3;
    const std::string bytes = encode_tag_record(good);
    auto field = [](char key, const std::string& value) {
        std::string out(1, key);
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>((value.size() >> (8 * i)) & 0xFF));
        return out + value;
    };
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"cut inside a field", bytes.substr(0, bytes.size() - 1)},
        {"cut inside a header", bytes + std::string(3, '\x02')},
        {"length past the end", std::string("\x01\x05\x00\x00\x00", 5) + "1"},
        {"no readable field", field(2, "title")},
        {"track not a number", field(1, "1") + field(8, "3x")},
        {"gain not finite", field(1, "1") + field(11, "nan")},
    };
    for (const auto& c : cases) {
        TagRecord out;
        EXPECT_FALSE(decode_tag_record(c.bytes, out)) << c.name;
    }
    // A cover name with a slash would be a path out of the covers folder.
    TagRecord out;
    ASSERT_TRUE(decode_tag_record(
        field(1, "1") + field(15, "../../etc/passwd") + field(16, "image/png"), out));
    EXPECT_EQ(out.cover_file, "");
}

TEST(TagRecord, LongTextIsCutAtACharacterStart) {
    const std::string e_acute = "\xC3\xA9";
    std::string text(kMaxTagText - 1, 'a');
    text += e_acute;  // straddles the limit
    EXPECT_EQ(cap_tag_text(text), std::string(kMaxTagText - 1, 'a'));
    EXPECT_EQ(cap_tag_text("short"), "short");
    EXPECT_EQ(cap_tag_text(std::string(5000, 'x')).size(), kMaxTagText);
}

TEST(TagRecord, MessagesAreTakenWholeAndOversizedOnesRefused) {
    std::string buffer = frame_message("one") + frame_message("two").substr(0, 5);
    std::string body;
    EXPECT_EQ(take_message(buffer, body), 1);
    EXPECT_EQ(body, "one");
    EXPECT_EQ(take_message(buffer, body), 0);  // the second is not all there yet
    buffer += "wo";
    EXPECT_EQ(take_message(buffer, body), 1);
    EXPECT_EQ(body, "two");
    std::string huge = frame_message(std::string(kMaxTagMessage + 1, 'x')).substr(0, 4);
    EXPECT_EQ(take_message(huge, body), -1);
}

TEST(TagRecord, NamesThatAreNotUtf8BecomeUtf8) {
    const std::string replacement = "\xEF\xBF\xBD";
    const struct {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"ascii", "plain", "plain"},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"},
        {"a stray byte",
         "a\xFF"
         "b",
         "a" + replacement + "b"},
        {"cut short at the end", "a\xE2\x82", "a" + replacement + replacement},
        {"overlong slash", "\xC0\xAF", replacement + replacement},
        {"overlong three-byte", "\xE0\x80\xAF", replacement + replacement + replacement},
        {"surrogate", "\xED\xA0\x80", replacement + replacement + replacement},
        {"past U+10FFFF", "\xF4\x90\x80\x80",
         replacement + replacement + replacement + replacement},
        {"Latin-1", "caf\xE9", "caf" + replacement},
    };
    for (const auto& c : cases)
        EXPECT_EQ(valid_utf8(c.in), c.out) << c.name;
}
