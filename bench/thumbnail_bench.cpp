// What one cover's thumbnail costs a tag worker: make_thumbnail on pictures
// made by ffmpeg (a test picture with noise, so their sizes are a photo's),
// beside its peer, libjpeg-turbo decoding the same JPEG whole, as a decoder
// without scaled decoding must before it can resize. Medians of ROUNDS runs.
//   thumbnail_bench [ROUNDS]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// After <cstdio>, which it needs.
#include <jpeglib.h>

#include "collection/thumbnail.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string make_picture(const std::string& folder, int side, const char* type) {
    const std::string path = folder + "/" + std::to_string(side) + "." + type;
    const std::string command =
        "ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc2=size=" + std::to_string(side) +
        "x" + std::to_string(side) + " -vf noise=alls=24:allf=t -frames:v 1 -q:v 3 '" + path + "'";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", command.c_str());
        std::exit(1);
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The whole picture decoded at full size, as the peer does.
std::size_t decode_whole(const std::string& jpeg) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    std::vector<unsigned char> pixels(static_cast<std::size_t>(info.output_width) *
                                      info.output_height * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {pixels.data() +
                            static_cast<std::size_t>(info.output_scanline) * info.output_width * 3};
        jpeg_read_scanlines(&info, rows, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return pixels.size();
}

template <typename Work>
double median_ms(int rounds, Work work) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    char folder[] = "/tmp/velloran-thumbnail-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;
    std::printf("picture           bytes   thumbnail    its bytes   peer: whole decode\n");
    for (const int side : {600, 1000, 1500, 3000}) {
        for (const char* type : {"jpg", "png"}) {
            const std::string picture = make_picture(folder, side, type);
            Thumbnail made;
            const double ms = median_ms(rounds, [&] { made = make_thumbnail(picture); });
            char peer[32] = "";
            if (std::string(type) == "jpg")
                std::snprintf(peer, sizeof peer, "%9.2f ms",
                              median_ms(rounds, [&] { decode_whole(picture); }));
            std::printf("%4dx%-4d %-4s %9zu %9.2f ms %9zu   %s\n", side, side, type, picture.size(),
                        ms, made.jpeg.size(), peer);
        }
    }
    std::filesystem::remove_all(folder);
    return 0;
}
