// The fixture maker (see tagged_files.h).
#include "tagged_files.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <vector>

std::string quote(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

void run_tool(const std::string& command) {
    const std::string quiet = command + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(quiet.c_str()), 0) << command;
}

namespace {

std::string ffmpeg_tone(double seconds) {
    return "ffmpeg -nostdin -y -loglevel error -f lavfi -i sine=frequency=440:sample_rate=44100:"
           "duration=" +
           std::to_string(seconds) + " -ac 2 ";
}

}  // namespace

void make_plain_audio(const std::string& path, const std::string& format, double seconds) {
    const std::string tone = ffmpeg_tone(seconds);
    if (format == "mp3")
        run_tool(tone + "-c:a libmp3lame -b:a 64k -id3v2_version 0 -write_xing 1 " + quote(path));
    else if (format == "flac")
        run_tool(tone + "-c:a flac " + quote(path));
    else if (format == "ogg")
        run_tool(tone + "-c:a libvorbis -f ogg " + quote(path));
    else if (format == "opus")
        run_tool(tone + "-ar 48000 -c:a libopus -f ogg " + quote(path));
    else if (format == "m4a")
        run_tool(tone + "-c:a aac -f mp4 " + quote(path));
    else if (format == "wav")
        run_tool(tone + "-c:a pcm_s16le -f wav " + quote(path));
    else if (format == "aac")
        run_tool(tone + "-c:a aac -f adts " + quote(path));
    else if (format == "webm")
        run_tool(tone + "-ar 48000 -c:a libopus -f webm " + quote(path));
    else
        FAIL() << "no such format " << format;
}

void make_tagged_audio(const std::string& path, const std::string& format, const Tags& t,
                       double seconds) {
    make_plain_audio(path, format, seconds);
    const std::string track = t.track ? std::to_string(t.track) : "";
    const std::string disc = t.disc ? std::to_string(t.disc) : "";
    const std::string year = t.year ? std::to_string(t.year) : "";
    if (format == "mp3") {
        std::string command = "eyeD3 --no-color --to-v2.4 ";
        auto add = [&](const char* option, const std::string& value) {
            if (!value.empty()) command += std::string(option) + " " + quote(value) + " ";
        };
        add("--title", t.title);
        add("--artist", t.artist);
        add("--album", t.album);
        add("--album-artist", t.album_artist);
        add("--genre", t.genre);
        add("--track", track);
        add("--disc-num", disc);
        add("--recording-date", year);
        if (!t.track_gain.empty())
            add("--user-text-frame", "REPLAYGAIN_TRACK_GAIN:" + t.track_gain);
        if (!t.cover.empty()) add("--add-image", t.cover + ":FRONT_COVER");
        run_tool(command + quote(path));
    } else if (format == "flac") {
        std::string command = "metaflac --remove-all-tags ";
        auto add = [&](const char* key, const std::string& value) {
            if (!value.empty())
                command += "--set-tag=" + quote(std::string(key) + "=" + value) + " ";
        };
        add("TITLE", t.title);
        add("ARTIST", t.artist);
        add("ALBUM", t.album);
        add("ALBUMARTIST", t.album_artist);
        add("GENRE", t.genre);
        add("TRACKNUMBER", track);
        add("DISCNUMBER", disc);
        add("DATE", year);
        add("REPLAYGAIN_TRACK_GAIN", t.track_gain);
        if (!t.cover.empty()) command += "--import-picture-from=" + quote("3||||" + t.cover) + " ";
        run_tool(command + quote(path));
    } else if (format == "ogg" || format == "opus") {
        // vorbiscomment writes Vorbis only; Opus goes through ffmpeg's metadata.
        std::vector<std::string> pairs;
        auto add = [&](const char* key, const std::string& value) {
            if (!value.empty()) pairs.push_back(std::string(key) + "=" + value);
        };
        add("TITLE", t.title);
        add("ARTIST", t.artist);
        add("ALBUM", t.album);
        add("ALBUMARTIST", t.album_artist);
        add("GENRE", t.genre);
        add("TRACKNUMBER", track);
        add("DISCNUMBER", disc);
        add("DATE", year);
        if (format == "ogg")
            add("REPLAYGAIN_TRACK_GAIN", t.track_gain);
        else
            add("R128_TRACK_GAIN", t.track_gain);
        if (format == "ogg") {
            std::string command = "vorbiscomment -w ";
            for (const auto& pair : pairs)
                command += "-t " + quote(pair) + " ";
            run_tool(command + quote(path));
        } else {
            std::string command = "opusenc --quiet ";
            for (const auto& pair : pairs)
                command += "--comment " + quote(pair) + " ";
            if (!t.cover.empty()) command += "--picture " + quote("3||||" + t.cover) + " ";
            const std::string wav = path + ".wav";
            run_tool(ffmpeg_tone(seconds) + "-ar 48000 -f wav " + quote(wav));
            run_tool(command + quote(wav) + " " + quote(path));
            std::remove(wav.c_str());
        }
        if (format == "ogg" && !t.cover.empty()) FAIL() << "ogg covers are not made here";
    } else if (format == "m4a") {
        std::string command = "AtomicParsley " + quote(path) + " --overWrite ";
        auto add = [&](const char* option, const std::string& value) {
            if (!value.empty()) command += std::string(option) + " " + quote(value) + " ";
        };
        add("--title", t.title);
        add("--artist", t.artist);
        add("--album", t.album);
        add("--albumArtist", t.album_artist);
        add("--genre", t.genre);
        add("--tracknum", track);
        add("--disk", disc);
        add("--year", year);
        add("--artwork", t.cover);
        if (!t.track_gain.empty())
            command += "--rDNSatom " + quote(t.track_gain) +
                       " name=replaygain_track_gain domain=com.apple.iTunes ";
        run_tool(command);
    } else {
        FAIL() << "no tagging for " << format;
    }
}

void make_image(const std::string& path, const std::string& colour) {
    run_tool("ffmpeg -nostdin -y -loglevel error -f lavfi -i color=" + colour +
             ":size=8x8 -frames:v 1 " + quote(path));
}

namespace {

void put32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>(value >> shift));
}

}  // namespace

void append_ape_tag(const std::string& path, const std::string& key, const std::string& value) {
    auto little = [](std::string& out, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    std::string item;
    little(item, static_cast<std::uint32_t>(value.size()));
    little(item, 0);  // a UTF-8 text item
    item += key;
    item.push_back('\0');
    item += value;
    // The footer: the tag's size counts the items and the footer.
    std::string footer = "APETAGEX";
    little(footer, 2000);
    little(footer, static_cast<std::uint32_t>(item.size() + 32));
    little(footer, 1);
    little(footer, 0);
    footer += std::string(8, '\0');
    std::ofstream(path, std::ios::binary | std::ios::app) << item << footer;
}

void make_nested_atoms_mp4(const std::string& path) {
    constexpr std::uint32_t kDepth = 100000;
    std::string bytes;
    put32(bytes, 24);
    bytes += "ftypM4A ";
    put32(bytes, 0);
    bytes += "M4A mp42";
    // Each "moov" holds the next one, down to the last, which is empty.
    for (std::uint32_t i = 0; i < kDepth; ++i) {
        put32(bytes, (kDepth - i) * 8);
        bytes += "moov";
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

void make_id3_inflation_bomb(const std::string& path) {
    constexpr std::uint32_t kInflated = 1u << 30;
    std::vector<unsigned char> zeros(1 << 20, 0);
    z_stream stream{};
    deflateInit(&stream, 9);
    std::string compressed;
    std::vector<unsigned char> out(1 << 16);
    for (std::uint32_t done = 0; done < kInflated;
         done += static_cast<std::uint32_t>(zeros.size())) {
        stream.next_in = zeros.data();
        stream.avail_in = static_cast<unsigned>(zeros.size());
        const int flush = done + zeros.size() >= kInflated ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<unsigned>(out.size());
            deflate(&stream, flush);
            compressed.append(reinterpret_cast<char*>(out.data()), out.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    // The frame: a text frame flagged as compressed (v2.3 format flags 0x80),
    // its body the inflated size then the zlib stream.
    std::string frame = "TIT2";
    put32(frame, static_cast<std::uint32_t>(compressed.size() + 4));
    frame.push_back('\0');
    frame.push_back(static_cast<char>(0x80));
    put32(frame, kInflated);
    frame += compressed;
    // The tag's size is a syncsafe integer: 7 bits a byte.
    const auto size = static_cast<std::uint32_t>(frame.size());
    std::string tag = "ID3";
    tag.push_back(3);
    tag.push_back(0);
    tag.push_back(0);
    for (int shift = 21; shift >= 0; shift -= 7)
        tag.push_back(static_cast<char>((size >> shift) & 0x7F));
    tag += frame;
    std::ofstream file(path, std::ios::binary);
    file << tag;
    // A few silent MPEG frames after the tag, so the file is an MP3.
    const std::string mpeg_frame_header = "\xFF\xFB\x90\x64";
    for (int i = 0; i < 20; ++i)
        file << mpeg_frame_header << std::string(413, '\0');
}
