// Encodes the tracks' samples as MP3 with LAME and writes their ID3 tag.
#include "mp3.h"

#include <stdexcept>

#include <lame/lame.h>

namespace media {

namespace {

void put_u32(std::vector<unsigned char>& out, std::uint32_t v, int bits_per_byte) {
    const std::uint32_t mask = (1u << bits_per_byte) - 1;
    for (int shift = 3 * bits_per_byte; shift >= 0; shift -= bits_per_byte)
        out.push_back(static_cast<unsigned char>((v >> shift) & mask));
}

// UTF-8 to UTF-16LE with a byte-order mark; the titles use only the basic plane.
std::vector<unsigned char> utf16(const std::string& text) {
    std::vector<unsigned char> out = {0xFF, 0xFE};
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::uint32_t code;
        std::size_t extra;
        if (c < 0x80)
            code = c, extra = 0;
        else if (c >> 5 == 0x6)
            code = c & 0x1Fu, extra = 1;
        else if (c >> 4 == 0xE)
            code = c & 0x0Fu, extra = 2;
        else
            throw std::invalid_argument("tag text outside the basic plane: " + text);
        if (i + extra >= text.size()) throw std::invalid_argument("cut UTF-8: " + text);
        for (std::size_t k = 1; k <= extra; ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
        out.push_back(static_cast<unsigned char>(code & 0xFF));
        out.push_back(static_cast<unsigned char>(code >> 8));
        i += extra + 1;
    }
    return out;
}

// An ID3v2.3 tag of text frames in UTF-16, which every player reads.
std::vector<unsigned char> id3v2(const Tags& tags) {
    std::vector<unsigned char> frames;
    auto text_frame = [&frames](const char* id, const std::string& text) {
        std::vector<unsigned char> body = {0x01};  // UTF-16 with byte-order mark
        const std::vector<unsigned char> encoded = utf16(text);
        body.insert(body.end(), encoded.begin(), encoded.end());
        frames.insert(frames.end(), id, id + 4);
        put_u32(frames, static_cast<std::uint32_t>(body.size()), 8);
        frames.push_back(0);  // no frame flags
        frames.push_back(0);
        frames.insert(frames.end(), body.begin(), body.end());
    };
    text_frame("TIT2", tags.title);
    text_frame("TPE1", tags.artist);
    text_frame("TALB", tags.album);
    text_frame("TRCK", tags.track);
    std::vector<unsigned char> tag = {'I', 'D', '3', 3, 0, 0};
    put_u32(tag, static_cast<std::uint32_t>(frames.size()), 7);  // sync-safe size
    tag.insert(tag.end(), frames.begin(), frames.end());
    return tag;
}

}  // namespace

std::vector<unsigned char> encode_mp3(const std::vector<short>& interleaved, const Tags& tags) {
    lame_global_flags* lame = lame_init();
    if (!lame) throw std::runtime_error("lame_init failed");
    lame_set_in_samplerate(lame, 44100);
    lame_set_out_samplerate(lame, 44100);
    lame_set_num_channels(lame, 2);
    lame_set_mode(lame, JOINT_STEREO);
    lame_set_brate(lame, 160);
    lame_set_VBR(lame, vbr_off);
    lame_set_quality(lame, 5);
    // The Info frame carries the encoder delay and padding, so decoders that
    // honour it play exactly the samples given, and a repeat joins cleanly.
    lame_set_bWriteVbrTag(lame, 1);
    lame_set_write_id3tag_automatic(lame, 0);
    if (lame_init_params(lame) < 0) {
        lame_close(lame);
        throw std::runtime_error("lame_init_params failed");
    }

    std::vector<unsigned char> audio;
    constexpr std::size_t kChunk = 8192;  // frames per call
    std::vector<unsigned char> out(kChunk * 5 / 4 + 7200);
    const std::size_t frames = interleaved.size() / 2;
    for (std::size_t at = 0; at < frames; at += kChunk) {
        const std::size_t count = std::min(kChunk, frames - at);
        const int written = lame_encode_buffer_interleaved(
            lame, const_cast<short*>(interleaved.data() + 2 * at), static_cast<int>(count),
            out.data(), static_cast<int>(out.size()));
        if (written < 0) {
            lame_close(lame);
            throw std::runtime_error("lame_encode_buffer_interleaved failed");
        }
        audio.insert(audio.end(), out.begin(), out.begin() + written);
    }
    const int flushed = lame_encode_flush(lame, out.data(), static_cast<int>(out.size()));
    if (flushed < 0) {
        lame_close(lame);
        throw std::runtime_error("lame_encode_flush failed");
    }
    audio.insert(audio.end(), out.begin(), out.begin() + flushed);
    // LAME left an empty frame at the start for the Info frame.
    std::vector<unsigned char> info(2880);
    const std::size_t info_size = lame_get_lametag_frame(lame, info.data(), info.size());
    lame_close(lame);
    if (info_size == 0 || info_size > info.size() || info_size > audio.size())
        throw std::runtime_error("no LAME Info frame");
    std::copy(info.begin(), info.begin() + static_cast<std::ptrdiff_t>(info_size), audio.begin());

    std::vector<unsigned char> file = id3v2(tags);
    file.insert(file.end(), audio.begin(), audio.end());
    return file;
}

}  // namespace media
