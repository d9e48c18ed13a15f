// Cover thumbnails through libjpeg-turbo and libpng (see thumbnail.h).
#include "collection/thumbnail.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>
#include <png.h>

#include "collection/audio_files.h"

namespace {

// A progressive JPEG of thousands of scans takes minutes to decode; real
// ones have about ten.
constexpr int kMostJpegScans = 256;
// What libjpeg may hold for a progressive picture's coefficients (about 3 bytes
// a pixel); past it the decoder fails instead of asking for more.
constexpr long kJpegMemory = 256L << 20;

// One decoded picture as it passes from decoder to shrink, upright and encode_jpeg. Rows are
// packed without padding, so pixel (x, y) starts at (y * width + x) * 3. The orientation says what
// turning is still to be done, not what has been done.
struct Pixels {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;  // width * height * 3, top row first
    // How the picture is to be turned to be seen upright: Exif's orientation,
    // 1 (as stored) to 8.
    int orientation = 1;
};

// The orientation an Exif block (an APP1 segment's data) gives, else 1.
int exif_orientation(const unsigned char* data, std::size_t size) {
    // Six bytes of identifier and eight of TIFF header: with fewer, the byte order mark or the
    // directory offset read below would lie past the end.
    if (size < 14 || std::memcmp(data, "Exif\0\0", 6) != 0) return 1;
    const unsigned char* tiff = data + 6;
    const std::size_t length = size - 6;
    const bool big_endian = tiff[0] == 'M' && tiff[1] == 'M';
    if (!big_endian && !(tiff[0] == 'I' && tiff[1] == 'I')) return 1;
    // Neither reader checks bounds, so each caller must have compared its offset with length
    // first. The bytes 01 12 read as 0x0112 in big-endian order and 0x1201 in little-endian.
    auto read16 = [&](std::size_t at) {
        return big_endian ? (tiff[at] << 8) | tiff[at + 1] : tiff[at] | (tiff[at + 1] << 8);
    };
    auto read32 = [&](std::size_t at) {
        return (static_cast<std::size_t>(read16(big_endian ? at : at + 2)) << 16) |
               static_cast<std::size_t>(read16(big_endian ? at + 2 : at));
    };
    const std::size_t directory = read32(4);
    // Offsets count from the TIFF header, not from the Exif identifier. Subtracting, once
    // directory is known to be within length, cannot wrap round as adding 2 to a huge offset
    // could.
    if (directory > length || length - directory < 2) return 1;
    const int entries = read16(directory);
    for (int i = 0; i < entries; ++i) {
        const std::size_t at = directory + 2 + static_cast<std::size_t>(i) * 12;
        // The entry count comes from the file and may promise more than the block holds, so each
        // 12-byte entry is checked before it is read.
        if (at + 12 > length) return 1;
        // Tag 0x0112, a SHORT.
        if (read16(at) != 0x0112 || read16(at + 2) != 3) continue;
        // A SHORT fills the first two bytes of the entry's four-byte value field in either byte
        // order, so read16 is right here where read32 would mix in the padding.
        const int orientation = read16(at + 8);
        return orientation >= 1 && orientation <= 8 ? orientation : 1;
    }
    return 1;
}

// The picture turned upright, as a browser shows it.
Pixels upright(const Pixels& in) {
    // Works backwards: for each target pixel it finds the stored pixel (sx, sy) that belongs
    // there, so every target pixel is written exactly once. With orientation 6 and a stored
    // picture 3 wide and 2 high, the result is 2 by 3; its (0, 0) takes stored (0, 1) and its (1,
    // 0) takes stored (0, 0), a quarter turn clockwise.
    if (in.orientation == 1) return in;
    // Orientations 5 to 8 exchange rows and columns, so the sides change places.
    const bool swapped = in.orientation >= 5;
    Pixels out;
    out.width = swapped ? in.height : in.width;
    out.height = swapped ? in.width : in.height;
    out.rgb.resize(in.rgb.size());
    const int w = in.width, h = in.height;
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            int sx = x, sy = y;
            switch (in.orientation) {
                case 2:
                    sx = w - 1 - x;
                    break;
                case 3:
                    sx = w - 1 - x, sy = h - 1 - y;
                    break;
                case 4:
                    sy = h - 1 - y;
                    break;
                case 5:
                    sx = y, sy = x;
                    break;
                case 6:
                    sx = y, sy = h - 1 - x;
                    break;
                case 7:
                    sx = w - 1 - y, sy = h - 1 - x;
                    break;
                // Only 8 comes here: 1 has returned above, and exif_orientation gives nothing
                // outside 1 to 8.
                default:
                    sx = w - 1 - y, sy = x;
                    break;  // 8
            }
            const std::size_t from = (static_cast<std::size_t>(sy) * static_cast<std::size_t>(w) +
                                      static_cast<std::size_t>(sx)) *
                                     3;
            const std::size_t to =
                (static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width) +
                 static_cast<std::size_t>(x)) *
                3;
            std::memcpy(&out.rgb[to], &in.rgb[from], 3);
        }
    }
    return out;
}

// The manager must stay the first member: libjpeg holds a pointer to it alone, and jump_out casts
// that pointer back to the whole struct to reach the jump buffer.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return, and its default ends the process. The jump
// runs no destructors on its way, so an object that needs one must be made before setjmp in the
// function jumped to.
[[noreturn]] void jump_out(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

// Warnings are not printed; a picture whose data ends early (the file, or
// a segment before its marker) is refused rather than thumbnailed half grey,
// since a thumbnail is kept for as long as its cover.
void on_jpeg_message(j_common_ptr info, int level) {
    // A negative level is a warning, the others are trace messages. Warnings other than these two
    // let the decoding go on.
    const int code = info->err->msg_code;
    if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) jump_out(info);
}

// libjpeg calls this as it works through the data, so the limit also holds inside one long library
// call: scan 256 still passes, scan 257 ends the decoding as broken.
void on_jpeg_progress(j_common_ptr info) {
    const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > kMostJpegScans) jump_out(info);
}

// The power-of-two fraction (1/1 to 1/8) that decodes the picture smallest
// while its longer side stays at least the thumbnail's.
unsigned int jpeg_scale_denominator(unsigned int width, unsigned int height) {
    // The division rounds up, as libjpeg does for its scaled sizes. If the thumbnail's side were
    // 100, a longer side of 1000 would pass at 500, 250 and 125 and give 8, while 700 would pass
    // at 350 and 175, fail at 88 and give 4.
    const unsigned int longer = width > height ? width : height;
    unsigned int denominator = 1;
    while (denominator < 8 && (longer + denominator * 2 - 1) / (denominator * 2) >=
                                  static_cast<unsigned int>(kThumbnailSide))
        denominator *= 2;
    return denominator;
}

// Reads the header, takes the orientation, refuses too many pixels, then decodes at a reduced
// scale into out. Any libjpeg error comes back through the setjmp below; out may then be half
// filled, so it counts only when the outcome is made.
ThumbnailOutcome decode_jpeg(std::string_view image, Pixels& out) {
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    jpeg_progress_mgr progress{};
    // jpeg_std_error fills in the whole manager, so the handlers are replaced after it; both come
    // before jpeg_create_decompress, which can already fail.
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jump_out;
    errors.manager.emit_message = on_jpeg_message;
    // Made before the jump point, so a jump back skips no constructor; the
    // outcome is set after it and read when jumped to, so kept in memory.
    std::vector<unsigned char> row;
    volatile ThumbnailOutcome failure = ThumbnailOutcome::broken;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return failure;
    }
    jpeg_create_decompress(&info);
    // The limit and the progress hook have to follow jpeg_create_decompress, which makes info.mem
    // and clears the other fields.
    info.mem->max_memory_to_use = kJpegMemory;
    progress.progress_monitor = on_jpeg_progress;
    info.progress = &progress;
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(image.data()),
                 static_cast<unsigned long>(image.size()));
    // Must be asked for before the header is read, since libjpeg otherwise skips these segments;
    // 0xffff keeps each one whole.
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xffff);
    jpeg_read_header(&info, TRUE);
    // APP1 segments may hold other things than Exif, for which exif_orientation gives 1, so the
    // search goes on until one gives a turn.
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr; marker = marker->next)
        if (marker->marker == JPEG_APP0 + 1 && out.orientation == 1)
            out.orientation = exif_orientation(marker->data, marker->data_length);
    // Judged from the header at full size, before memory for the pixels is taken. Jumping out
    // shares the clean-up at setjmp, with the outcome set first.
    if (static_cast<long long>(info.image_width) * info.image_height > kMostThumbnailSourcePixels) {
        failure = ThumbnailOutcome::too_big;
        jump_out(reinterpret_cast<j_common_ptr>(&info));
    }
    // libjpeg turns YCCK into CMYK but not CMYK into RGB, so both are decoded to four channels and
    // the last step is done by hand below.
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    info.scale_num = 1;
    // Scale and colour space must be set before jpeg_start_decompress, which works out the output
    // size that the buffers are then sized by.
    info.scale_denom = jpeg_scale_denominator(info.image_width, info.image_height);
    jpeg_start_decompress(&info);
    out.width = static_cast<int>(info.output_width);
    out.height = static_cast<int>(info.output_height);
    out.rgb.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 3);
    row.resize(static_cast<std::size_t>(out.width) *
               static_cast<std::size_t>(info.output_components));
    while (info.output_scanline < info.output_height) {
        unsigned char* target = out.rgb.data() + static_cast<std::size_t>(info.output_scanline) *
                                                     static_cast<std::size_t>(out.width) * 3;
        // RGB rows go straight into the picture, CMYK ones through row. The read advances
        // output_scanline, so target has to be worked out before it.
        JSAMPROW rows[1] = {cmyk ? row.data() : target};
        jpeg_read_scanlines(&info, rows, 1);
        if (!cmyk) continue;
        // Adobe's CMYK JPEGs store the inks inverted: each channel times the
        // key is the colour.
        for (int x = 0; x < out.width; ++x) {
            // An ink of 200 with a key of 128 gives 200 * 128 / 255 = 100; a key of 255 leaves the
            // ink's value as it is, and 0 gives black.
            const unsigned char* ink = row.data() + x * 4;
            for (int c = 0; c < 3; ++c)
                target[x * 3 + c] = static_cast<unsigned char>(ink[c] * ink[3] / 255);
        }
    }
    // Reads on to the end marker, so a file that lacks it can still be refused here after its last
    // row.
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return ThumbnailOutcome::made;
}

// Leaves the orientation at 1. The begin call reads only the header, so the pixel limit is applied
// before the picture is decoded.
ThumbnailOutcome decode_png(std::string_view image, Pixels& out) {
    png_image info{};
    info.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&info, image.data(), image.size()) == 0)
        return ThumbnailOutcome::broken;
    if (static_cast<long long>(info.width) * info.height > kMostThumbnailSourcePixels) {
        png_image_free(&info);
        return ThumbnailOutcome::too_big;
    }
    // Transparent parts come out black, as on a canvas turned into a JPEG.
    info.format = PNG_FORMAT_RGB;
    out.width = static_cast<int>(info.width);
    out.height = static_cast<int>(info.height);
    // The size depends on the format set above. The zeros matter: with no background colour
    // passed, libpng blends transparent pixels onto what the buffer already holds.
    out.rgb.assign(PNG_IMAGE_SIZE(info), 0);
    if (png_image_finish_read(&info, nullptr, out.rgb.data(), 0, nullptr) == 0) {
        png_image_free(&info);
        return ThumbnailOutcome::broken;
    }
    // Nothing to free here: a finished read releases libpng's state itself.
    return ThumbnailOutcome::made;
}

// For each target position along one side, the source positions it covers
// and how much of each: an average over exactly its share of the source.
struct Span {
    // weights[i] belongs to source position first + i, and the weights of one span add up to 1 but
    // for rounding.
    int first = 0;
    std::vector<float> weights;
};

// The target must be at least 1. From 5 to 2 the step is 2.5: the first span covers positions 0, 1
// and 2 with weights 0.4, 0.4 and 0.2, the second starts at 2 with 0.2, 0.4 and 0.4, so position 2
// is shared.
std::vector<Span> spans(int source, int target) {
    std::vector<Span> out(static_cast<std::size_t>(target));
    const double step = static_cast<double>(source) / target;
    for (int t = 0; t < target; ++t) {
        const double from = t * step, to = (t + 1) * step;
        Span& span = out[static_cast<std::size_t>(t)];
        span.first = static_cast<int>(from);
        // The test against source keeps a last end that rounding put just past the side from
        // adding a position that does not exist.
        for (int s = span.first; s < source && s < to; ++s) {
            const double covered = std::min<double>(s + 1, to) - std::max<double>(s, from);
            span.weights.push_back(static_cast<float>(covered / step));
        }
    }
    return out;
}

// The result's orientation is 1 whatever the source's was, so the caller has to carry it over.
// Values between the two passes stay unrounded floats, so rounding happens once.
Pixels shrink(const Pixels& source, int width, int height) {
    const std::vector<Span> across = spans(source.width, width);
    const std::vector<Span> down = spans(source.height, height);
    // Across first, into floats, then down.
    std::vector<float> rows(static_cast<std::size_t>(width) *
                            static_cast<std::size_t>(source.height) * 3);
    for (int y = 0; y < source.height; ++y) {
        const unsigned char* in = source.rgb.data() + static_cast<std::size_t>(y) *
                                                          static_cast<std::size_t>(source.width) *
                                                          3;
        float* out =
            rows.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3;
        for (int x = 0; x < width; ++x) {
            const Span& span = across[static_cast<std::size_t>(x)];
            float sum[3] = {0, 0, 0};
            for (std::size_t i = 0; i < span.weights.size(); ++i) {
                const unsigned char* p = in + (static_cast<std::size_t>(span.first) + i) * 3;
                for (int c = 0; c < 3; ++c)
                    sum[c] += span.weights[i] * p[c];
            }
            for (int c = 0; c < 3; ++c)
                out[x * 3 + c] = sum[c];
        }
    }
    Pixels shrunk;
    shrunk.width = width;
    shrunk.height = height;
    shrunk.rgb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    const std::size_t row_size = static_cast<std::size_t>(width) * 3;
    for (int y = 0; y < height; ++y) {
        const Span& span = down[static_cast<std::size_t>(y)];
        unsigned char* out = shrunk.rgb.data() + static_cast<std::size_t>(y) * row_size;
        // Runs over bytes rather than pixels: the same i in each row is the same column and
        // channel.
        for (std::size_t i = 0; i < row_size; ++i) {
            float sum = 0;
            for (std::size_t k = 0; k < span.weights.size(); ++k)
                sum += span.weights[k] *
                       rows[(static_cast<std::size_t>(span.first) + k) * row_size + i];
            // The cast cuts off, so adding a half rounds to the nearest: 99.6 becomes 100. White
            // becomes 255.5, which the clamp brings back to 255.
            const float level = sum + 0.5f;
            out[i] = static_cast<unsigned char>(level < 0 ? 0 : (level > 255 ? 255 : level));
        }
    }
    return shrunk;
}

// Sets out only on success; a libjpeg error returns false through the setjmp.
bool encode_jpeg(const Pixels& pixels, std::string& out) {
    jpeg_compress_struct info{};
    JpegErrors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jump_out;
    // Null and zero make jpeg_mem_dest allocate the buffer itself with malloc; it stays the
    // caller's, hence std::free on both ways out.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(pixels.width);
    info.image_height = static_cast<JDIMENSION>(pixels.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // Needs in_color_space set, and overwrites quality and coding options, so those follow it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, kThumbnailQuality, TRUE);
    info.optimize_coding = TRUE;
    jpeg_start_compress(&info, TRUE);
    const std::size_t row_size = static_cast<std::size_t>(pixels.width) * 3;
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[1] = {
            const_cast<unsigned char*>(pixels.rgb.data() + info.next_scanline * row_size)};
        jpeg_write_scanlines(&info, rows, 1);
    }
    // Flushes the last bytes and sets the final buffer and size, so the copy must wait for it.
    jpeg_finish_compress(&info);
    out.assign(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return true;
}

// Chooses the decoder by the bytes, not by a file name. Shrinking comes before turning so that
// fewer pixels are moved; a picture already small enough is not enlarged, only turned and encoded
// again.
Thumbnail make_thumbnail_or_throw(std::string_view image) {
    Thumbnail thumbnail;
    const std::string_view mime = image_mime(image);
    Pixels pixels;
    if (mime == "image/jpeg")
        thumbnail.outcome = decode_jpeg(image, pixels);
    else if (mime == "image/png")
        thumbnail.outcome = decode_png(image, pixels);
    else
        thumbnail.outcome = ThumbnailOutcome::not_decoded;
    if (thumbnail.outcome != ThumbnailOutcome::made) return thumbnail;
    const int longer = std::max(pixels.width, pixels.height);
    if (longer > kThumbnailSide) {
        const double scale = static_cast<double>(kThumbnailSide) / longer;
        // Were the side 200, a picture of 1000 by 2 would get a height of 0.4 + 0.5, cut to 0; the
        // minimum of 1 keeps spans from dividing by zero.
        const int width = std::max(1, static_cast<int>(pixels.width * scale + 0.5));
        const int height = std::max(1, static_cast<int>(pixels.height * scale + 0.5));
        const int orientation = pixels.orientation;
        pixels = shrink(pixels, width, height);
        pixels.orientation = orientation;
    }
    pixels = upright(pixels);
    if (!encode_jpeg(pixels, thumbnail.jpeg)) {
        // The outcome still says made from the decoding, so it has to be replaced.
        thumbnail.outcome = ThumbnailOutcome::broken;
        return thumbnail;
    }
    // Taken after the turn, so they are the sides as seen, exchanged for orientations 5 to 8.
    thumbnail.width = pixels.width;
    thumbnail.height = pixels.height;
    return thumbnail;
}

}  // namespace

// Only std::bad_alloc is caught; another exception would reach the caller. make_cover_thumbnail
// answers with an empty name for every outcome but made.
Thumbnail make_thumbnail(std::string_view image) {
    // A picture within the budget may still want more memory than the
    // worker may have: that picture has no thumbnail, the worker goes on.
    try {
        return make_thumbnail_or_throw(image);
    } catch (const std::bad_alloc&) {
        return Thumbnail{};
    }
}
