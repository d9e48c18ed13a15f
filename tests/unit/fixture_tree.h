// A throw-away folder tree for the search folders of photos and tracks.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// Gives a test its own uniquely named folder under the system's temporary folder, fills it by
// paths relative to that root and removes it all when the object goes.
class FixtureTree {
public:
    FixtureTree() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velloran-XXXXXX").string();
        // mkdtemp writes the real name over the X's, so the pattern must be a writable string and
        // is the folder's path afterwards.
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        root_ = pattern;
    }
    ~FixtureTree() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    // Two copies would share one folder, and the first to go would remove it under the other.
    FixtureTree(const FixtureTree&) = delete;
    FixtureTree& operator=(const FixtureTree&) = delete;

    const std::filesystem::path& root() const { return root_; }

    // Writes a file (making its folders) and returns its full path.
    std::string file(const std::string& relative, const std::string& bytes) const {
        const std::filesystem::path path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    std::string folder(const std::string& relative) const {
        const std::filesystem::path path = root_ / relative;
        std::filesystem::create_directories(path);
        return path.string();
    }

private:
    std::filesystem::path root_;
};
