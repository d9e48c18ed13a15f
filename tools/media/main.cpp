// velloran-media: writes the skin photos and playlist tracks that the player
// serves from disk, and the default photo that is built into the program.
// The output depends on nothing but this code: the same bytes on every run,
// whatever the number of threads.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

#include "image.h"
#include "names/names.h"
#include "tracks.h"

namespace fs = std::filesystem;
using media::Image;

namespace {

// Turns the command line into a list of independent drawing and encoding tasks, runs them on
// worker threads and writes the results to disk. main queues the wanted tracks, then the wanted
// skins, and hands the list to run_all. A skin's task draws its photo once and may both save it as
// a JPEG and shrink it into its own slot of a shared thumbnail vector. The contact sheet is
// assembled only after run_all has joined its threads, because it reads those slots. The exit
// status is 0 on success, 1 after a failed task and 2 for a bad command line.
const char kUsage[] =
    "usage: velloran-media [--photos DIR] [--tracks DIR] [--default-photo FILE]\n"
    "                      [--contact-sheet FILE] [--only PREFIX] [--missing] [--jobs N]\n"
    "  --photos DIR          the skin photos other than the built-in default, NAME.jpg\n"
    "  --tracks DIR          the six playlist tracks\n"
    "  --default-photo FILE  the built-in default photo (assets/granite-02.jpg)\n"
    "  --contact-sheet FILE  all skins side by side in one JPEG, for looking at them\n"
    "  --only PREFIX         only skins and tracks whose names begin with PREFIX\n"
    "  --missing             only the files that do not exist yet\n"
    "  --jobs N              worker threads (default: the cores it may run on)\n";

constexpr int kQuality = 88;

struct Options {
    std::string photos, tracks, default_photo, contact_sheet, only;
    bool missing = false;
    // Zero means that no number was chosen, and main then asks usable_cores(). Text that strtoul
    // cannot read as a number gives zero too.
    unsigned jobs = 0;
};

// Apart from --missing, an option takes the next argument as its value, whatever that looks like,
// and a repeated option keeps its last value. False means an unknown option, a missing value or no
// output asked for at all.
bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--missing") {
            options.missing = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        const std::string value = argv[++i];
        if (arg == "--photos")
            options.photos = value;
        else if (arg == "--tracks")
            options.tracks = value;
        else if (arg == "--default-photo")
            options.default_photo = value;
        else if (arg == "--contact-sheet")
            options.contact_sheet = value;
        else if (arg == "--only")
            options.only = value;
        else if (arg == "--jobs")
            options.jobs = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
        else
            return false;
    }
    return !(options.photos.empty() && options.tracks.empty() && options.default_photo.empty() &&
             options.contact_sheet.empty());
}

std::vector<std::string> skin_names() {
    std::vector<std::string> names;
    std::istringstream words(SKIN_LIST);
    for (std::string name; words >> name;)
        names.push_back(name);
    return names;
}

// Written under a temporary name and renamed, so an interrupted run never
// leaves a truncated file that the server would take for a real one.
void write_file(const fs::path& path, const std::vector<unsigned char>& bytes) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    const fs::path temporary = path.string() + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffer, so an error that shows up only then, such as a full disk, is
        // still seen by the test below and the rename is not reached.
        out.close();
        if (!out) throw std::runtime_error("cannot write " + temporary.string());
    }
    fs::rename(temporary, path);
}

constexpr int kThumbWidth = 128, kThumbHeight = 80, kSheetColumns = 10;

// Each pixel of the thumbnail the mean of its box of the photo, whatever the
// ratio of their sizes.
Image thumbnail(const Image& photo) {
    Image thumb(kThumbWidth, kThumbHeight);
    for (int y = 0; y < kThumbHeight; ++y) {
        // Multiplying before dividing lets neighbouring boxes share their borders, so no pixel is
        // skipped or counted twice. A photo 400 high gives rows of 5: y = 1 covers 5 to 9. The
        // photo must be at least as large as the thumbnail, or a box would be empty and the mean
        // would divide by zero.
        const int y0 = y * photo.height / kThumbHeight, y1 = (y + 1) * photo.height / kThumbHeight;
        for (int x = 0; x < kThumbWidth; ++x) {
            const int x0 = x * photo.width / kThumbWidth, x1 = (x + 1) * photo.width / kThumbWidth;
            media::Rgb sum{0, 0, 0};
            for (int j = y0; j < y1; ++j)
                for (int i = x0; i < x1; ++i)
                    sum = sum + photo.at(i, j);
            thumb.at(x, y) = sum * (1.0 / ((x1 - x0) * (y1 - y0)));
        }
    }
    return thumb;
}

Image contact_sheet(const std::vector<Image>& thumbs) {
    const int gap = 4;
    // Rounded up to whole rows: 100 thumbnails give (100 + 9) / 10 = 10 rows, and 101 give 11.
    const int rows = static_cast<int>((thumbs.size() + kSheetColumns - 1) / kSheetColumns);
    Image sheet(kSheetColumns * (kThumbWidth + gap) + gap, rows * (kThumbHeight + gap) + gap);
    for (auto& p : sheet.pixels)
        p = media::grey(0.08);
    for (std::size_t n = 0; n < thumbs.size(); ++n) {
        // The gap is added once before the first column and once after each thumbnail, which
        // matches the sheet's width of 10 * 132 + 4 = 1324.
        const int ox = gap + static_cast<int>(n % kSheetColumns) * (kThumbWidth + gap);
        const int oy = gap + static_cast<int>(n / kSheetColumns) * (kThumbHeight + gap);
        for (int y = 0; y < kThumbHeight; ++y)
            for (int x = 0; x < kThumbWidth; ++x)
                sheet.at(ox + x, oy + y) = thumbs[n].at(x, y);
    }
    return sheet;
}

struct Task {
    std::string label;
    std::function<void()> run;
};

// Runs the tasks on a few threads and reports each as it finishes. Every task
// writes only its own output, so the order of completion changes no byte.
bool run_all(std::vector<Task>& tasks, unsigned jobs) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex report;
    std::size_t done = 0;
    auto worker = [&] {
        // The atomic increment hands each index to exactly one worker. A worker stops when its
        // index is past the end, so the list must not change while the threads run.
        for (std::size_t i; (i = next++) < tasks.size();) {
            std::string error;
            try {
                tasks[i].run();
            } catch (const std::exception& e) {
                // An exception that left the thread's function would end the whole program, so it
                // is turned into text here and the other tasks go on.
                error = e.what();
            }
            // The lock covers both the counter and the line printed, which keeps the progress
            // numbers in order and the lines whole.
            std::lock_guard<std::mutex> lock(report);
            ++done;
            if (error.empty()) {
                std::fprintf(stderr, "[%3zu/%zu] %s\n", done, tasks.size(), tasks[i].label.c_str());
            } else {
                std::fprintf(stderr, "[%3zu/%zu] %s failed: %s\n", done, tasks.size(),
                             tasks[i].label.c_str(), error.c_str());
                failed = true;
            }
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < jobs; ++t)
        threads.emplace_back(worker);
    for (auto& t : threads)
        t.join();
    return !failed;
}

// The cores this process may run on (fewer than the machine's under taskset
// or a container's limit), so no more pictures are held in memory at once
// than can be drawn.
unsigned usable_cores() {
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
    // hardware_concurrency may return 0 when it cannot tell, and zero workers would run no task at
    // all.
    return std::max(1u, std::thread::hardware_concurrency());
}

bool selected(const Options& options, const std::string& name) {
    // rfind with position 0 can match only at the start, so this is a prefix test that does not
    // search the rest of the name.
    return options.only.empty() || name.rfind(options.only, 0) == 0;
}

// With --missing a file that is already there is kept as it is.
bool wanted(const Options& options, const fs::path& path) {
    return !options.missing || !fs::exists(path);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!parse(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const unsigned jobs = options.jobs ? options.jobs : usable_cores();

    std::vector<Task> tasks;
    // The tracks take longest, so they start first.
    if (!options.tracks.empty()) {
        for (std::size_t i = 0; i < media::playlist().size(); ++i) {
            const std::string file = media::playlist()[i].file;
            const fs::path path = fs::path(options.tracks) / file;
            if (!selected(options, file) || !wanted(options, path)) continue;
            tasks.push_back({path.string(), [i, path] { write_file(path, media::make_track(i)); }});
        }
    }
    const std::vector<std::string> skins = skin_names();
    // All slots exist before the first task runs. The tasks hold a reference to this vector and
    // write different elements, so they need no lock, but it must not be resized until they are
    // done.
    std::vector<Image> thumbs(skins.size(), Image(kThumbWidth, kThumbHeight));
    for (std::size_t i = 0; i < skins.size(); ++i) {
        const std::string& skin = skins[i];
        const bool is_default = skin == DEFAULT_SKIN;
        fs::path path;
        if (is_default && !options.default_photo.empty()) path = options.default_photo;
        if (!is_default && !options.photos.empty() && selected(options, skin))
            path = fs::path(options.photos) / (skin + ".jpg");
        const bool sheet = !options.contact_sheet.empty() && selected(options, skin);
        // An empty path means that no photo is to be saved. The skin may still be drawn for the
        // contact sheet, even if its file is already there.
        if (!path.empty() && !wanted(options, path)) path.clear();
        if (path.empty() && !sheet) continue;
        // The name and path are captured by value because both loop variables are gone when the
        // task runs; only thumbs is shared by reference.
        tasks.push_back({path.empty() ? skin : path.string(), [&thumbs, i, skin, path, sheet] {
                             const Image photo = media::make_photo(skin);
                             if (!path.empty())
                                 write_file(path, media::encode_jpeg(photo, kQuality));
                             if (sheet) thumbs[i] = thumbnail(photo);
                         }});
    }
    if (!run_all(tasks, jobs)) return 1;
    if (!options.contact_sheet.empty()) {
        std::vector<Image> shown;
        // The same test as when the tasks were queued, so slots that were never drawn stay off the
        // sheet and the rest close up without holes.
        for (std::size_t i = 0; i < skins.size(); ++i)
            if (selected(options, skins[i])) shown.push_back(thumbs[i]);
        write_file(options.contact_sheet, media::encode_jpeg(contact_sheet(shown), 92));
        std::fprintf(stderr, "contact sheet: %s\n", options.contact_sheet.c_str());
    }
    return 0;
}
