// Writes pictures as baseline JPEGs through libjpeg-turbo.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <jpeglib.h>

#include "image.h"
#include "noise.h"

namespace media {

namespace {

void fail_on_error(j_common_ptr info) {
    char message[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, message);
    throw std::runtime_error(message);
}

// A little deterministic dither keeps smooth gradients free of bands: ten
// bits of one hash per pixel for each channel.
unsigned char to_byte(double v, std::uint32_t dither, int channel) {
    const double dithered = v * 255.0 + ((dither >> (10 * channel)) & 1023) * (1.0 / 1024) - 0.5;
    // Rounded to the nearest level: from 0 up, truncation is the floor.
    const double level = dithered + 0.5;
    return static_cast<unsigned char>(level < 0 ? 0
                                                : (level >= 255 ? 255 : static_cast<int>(level)));
}

}  // namespace

std::vector<unsigned char> encode_jpeg(const Image& image, int quality) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    errors.error_exit = fail_on_error;
    jpeg_create_compress(&info);

    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    std::vector<unsigned char> row(static_cast<std::size_t>(image.width) * 3);
    try {
        jpeg_mem_dest(&info, &buffer, &size);
        info.image_width = static_cast<JDIMENSION>(image.width);
        info.image_height = static_cast<JDIMENSION>(image.height);
        info.input_components = 3;
        info.in_color_space = JCS_RGB;
        // The defaults are what the player expects: JFIF 1.01, density unit 0
        // with 1:1, YCbCr with the luma sampled 2x2 and each chroma 1x1.
        jpeg_set_defaults(&info);
        jpeg_set_quality(&info, quality, TRUE);
        info.write_JFIF_header = TRUE;
        info.JFIF_major_version = 1;
        info.JFIF_minor_version = 1;
        info.density_unit = 0;
        info.X_density = 1;
        info.Y_density = 1;
        info.dct_method = JDCT_ISLOW;  // integer DCT: the same bytes on every machine
        info.optimize_coding = TRUE;   // still sequential Huffman, only smaller tables
        info.comp_info[0].h_samp_factor = 2;
        info.comp_info[0].v_samp_factor = 2;
        for (int c = 1; c < 3; ++c) {
            info.comp_info[c].h_samp_factor = 1;
            info.comp_info[c].v_samp_factor = 1;
        }
        jpeg_start_compress(&info, TRUE);
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                const Rgb& p = image.at(x, y);
                const auto i = static_cast<std::size_t>(x) * 3;
                const std::uint32_t dither = hash2(x, y, 0xD17Au);
                row[i] = to_byte(p.r, dither, 0);
                row[i + 1] = to_byte(p.g, dither, 1);
                row[i + 2] = to_byte(p.b, dither, 2);
            }
            JSAMPROW rows[1] = {row.data()};
            jpeg_write_scanlines(&info, rows, 1);
        }
        jpeg_finish_compress(&info);
    } catch (...) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        throw;
    }
    std::vector<unsigned char> bytes(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return bytes;
}

}  // namespace media
