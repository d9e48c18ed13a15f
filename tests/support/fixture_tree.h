// A throw-away folder tree for the search folders of photos and tracks, and
// the contents to fill it with. Header-only and free of GoogleTest, so the
// fuzz target uses it too.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

class FixtureTree {
public:
    // A fresh folder under TMPDIR (or /tmp), removed with all it holds when the
    // value goes away.
    FixtureTree() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velloran-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        root_ = pattern;
    }
    ~FixtureTree() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    FixtureTree(const FixtureTree&) = delete;
    FixtureTree& operator=(const FixtureTree&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::string path(const std::string& relative) const { return (root_ / relative).string(); }

    // Writes a file (making its folders) and returns its full path.
    std::string file(const std::string& relative, const std::string& bytes) const {
        const std::filesystem::path full = root_ / relative;
        make_folders(full.parent_path());
        std::ofstream(full, std::ios::binary | std::ios::trunc) << bytes;
        return full.string();
    }

    std::string folder(const std::string& relative) const {
        const std::filesystem::path full = root_ / relative;
        make_folders(full);
        return full.string();
    }

private:
    // Each missing folder on the way is made 0755 whatever the umask: the
    // server skips a relative search folder that others may write into.
    void make_folders(const std::filesystem::path& full) const {
        std::filesystem::path at = root_;
        for (const auto& part : full.lexically_relative(root_)) {
            at /= part;
            if (mkdir(at.c_str(), 0755) == 0) chmod(at.c_str(), 0755);
        }
    }

    std::filesystem::path root_;
};

// Bytes of a fixed pseudo-random pattern, different for each seed, so that a
// skipped or repeated stretch of a long file shows.
inline std::string pattern_bytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::uint32_t state = 2463534242u ^ (seed * 2654435761u);
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state & 0xff);
    }
    return bytes;
}
