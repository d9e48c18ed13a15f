// The command line: the option table, read first to last, then the checks of
// theme, skin and port in that order.
#include "cli/command_line.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "names/names.h"

namespace {

bool equals(const char* argument, const char* option) {
    return std::strcmp(argument, option) == 0;
}

bool starts_with(const char* argument, const char* option) {
    return std::strncmp(argument, option, std::strlen(option)) == 0;
}

// Leading white space, an optional sign, decimal digits; the first other
// character ends the number and text without digits gives 0. Only the
// screenshot hint shows a port that has not passed is_port.
long long convert_port(const char* text) {
    return std::strtoll(text, nullptr, 10);
}

// A port is written as a whole decimal number from 0 to 65535: digits only,
// so "12abc", "0x50", " 80", "+80" and the empty text are refused rather than
// read as some other port.
bool is_port(const char* text) {
    if (*text == '\0') return false;
    long value = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
        value = value * 10 + (*text - '0');
        if (value > 65535) return false;
    }
    return true;
}

bool is_folder(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A folder named on the command line, made absolute against the working
// folder: the index keeps full paths, and the banner shows what is indexed.
std::string absolute_folder(const char* folder) {
    std::error_code ignored;
    const std::filesystem::path full = std::filesystem::absolute(folder, ignored);
    std::string text = full.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

std::string environment_or_empty(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

CommandLine finish(CommandLine result, int status) {
    result.exit_status = status;
    return result;
}

}  // namespace

std::string start_address(int port, const char* theme, const char* skin) {
    return "http://127.0.0.1:" + std::to_string(port) + "/?demo&theme=" + theme + "&skin=" + skin;
}

std::string banner(int port, const char* theme, const char* skin) {
    return std::string(PROGRAM_NAME) + " playing at " + start_address(port, theme, skin) +
           " (Ctrl-C to stop)\n";
}

std::string music_line(const std::vector<std::string>& folders) {
    std::string line = "Music indexed from:";
    if (folders.empty()) line += " no folder";
    for (std::size_t i = 0; i < folders.size(); ++i)
        line += (i == 0 ? " " : ", ") + folders[i];
    return line + "\n";
}

std::string music_folder_from_user_dirs(std::string_view user_dirs, std::string_view home) {
    std::string found;
    std::istringstream lines{std::string(user_dirs)};
    for (std::string line; std::getline(lines, line);) {
        std::string_view text = line;
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix(1);
        constexpr std::string_view key = "XDG_MUSIC_DIR=\"";
        if (!text.starts_with(key)) continue;
        text.remove_prefix(key.size());
        // The value up to its closing quote; a backslash takes the next
        // character as it is, as the shell reading this file would.
        std::string value;
        bool closed = false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\\' && i + 1 < text.size()) {
                value += text[++i];
            } else if (text[i] == '"') {
                closed = true;
                break;
            } else {
                value += text[i];
            }
        }
        if (!closed) continue;
        // The last line wins, as it would for the shell.
        if (value.starts_with("$HOME/")) {
            found = std::string(home) + value.substr(5);
        } else if (value == "$HOME") {
            found = std::string(home);
        } else if (value.starts_with("/")) {
            found = value;
        } else {
            found.clear();
        }
    }
    while (found.size() > 1 && found.back() == '/')
        found.pop_back();
    std::string home_text(home);
    while (home_text.size() > 1 && home_text.back() == '/')
        home_text.pop_back();
    if (found == home_text) return "";
    return found;
}

std::vector<std::string> default_music_folders() {
    const std::string home = environment_or_empty("HOME");
    std::string config = environment_or_empty("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the base directory rules say.
    if (config.empty() || config.front() != '/') config = home + "/.config";
    std::string folder;
    if (std::ifstream file{config + "/user-dirs.dirs"}) {
        std::stringstream text;
        text << file.rdbuf();
        folder = music_folder_from_user_dirs(text.str(), home);
    }
    if (folder.empty() && !home.empty()) folder = home + "/Music";
    if (folder.empty() || !is_folder(folder)) return {};
    return {folder};
}

CommandLine read_command_line(int argc, const char* const* argv) {
    CommandLine result;
    Settings& s = result.settings;
    s.theme = DEFAULT_THEME;
    s.skin = DEFAULT_SKIN;

    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const bool has_value = i + 1 < argc && argv[i + 1][0] != '-';
        if (equals(arg, "--help")) {
            result.out =
                std::string("Usage: ") + PROGRAM_NAME +
                " [--theme NAME] [--skin NAME] [--port N] [--music DIR]... [--no-music] "
                "[--geometry WxH] [--fullscreen] [--verbose|--quiet] [--version]\nThemes (20): " +
                THEME_LIST + "\nSkins (100 real photos): " + SKIN_LIST +
                "\nDefault skin: " + DEFAULT_SKIN + " (embedded)\n";
            return finish(result, 0);
        } else if (equals(arg, "--version")) {
            result.out = std::string(PROGRAM_NAME) +
                         " " PROGRAM_VERSION
                         " (ORVALE native standalone, 100 real-photo skins, real-MP3 "
                         "playlist library)\n";
            return finish(result, 0);
        } else if (equals(arg, "--theme")) {
            if (!has_value) {
                result.out = std::string(THEME_LIST) + "\n";
                return finish(result, 0);
            }
            s.theme = argv[++i];
        } else if (starts_with(arg, "--theme=")) {
            s.theme = arg + 8;
        } else if (equals(arg, "--skin")) {
            if (!has_value) {
                result.out = std::string(SKIN_LIST) + "\n";
                return finish(result, 0);
            }
            s.skin = argv[++i];
        } else if (starts_with(arg, "--skin=")) {
            s.skin = arg + 7;
        } else if (equals(arg, "--port") && i + 1 < argc) {
            // The value is taken whatever its first character: "--port --help" is
            // refused as the port "--help" rather than showing the usage.
            s.port_text = argv[++i];
            s.port = convert_port(s.port_text);
        } else if (starts_with(arg, "--port=")) {
            s.port_text = arg + 7;
            s.port = convert_port(s.port_text);
        } else if (equals(arg, "--music") && i + 1 < argc) {
            // Like "--port", the value is taken whatever its first character.
            s.music_folders.emplace_back(argv[++i]);
            s.music_chosen = true;
        } else if (starts_with(arg, "--music=")) {
            s.music_folders.emplace_back(arg + 8);
            s.music_chosen = true;
        } else if (equals(arg, "--no-music")) {
            s.music_folders.clear();
            s.music_chosen = true;
        } else if (starts_with(arg, "--geometry") || equals(arg, "--fullscreen") ||
                   equals(arg, "--verbose") || equals(arg, "--quiet")) {
            // Accepted for compatibility and ignored.
        } else if (starts_with(arg, "--screenshot")) {
            // Validates nothing: the port and skin as set so far, even when wrong.
            result.out = "screenshot: open http://127.0.0.1:" + std::to_string(s.port) +
                         "/?demo&skin=" + s.skin + " and capture, or see screenshot.png in repo\n";
            return finish(result, 0);
        } else if (equals(arg, "--logging") || equals(arg, "--interval")) {
            result.err = "logging N/A: live audio player\n";
            return finish(result, 2);
        } else {
            result.err = std::string("unknown option ") + arg + "\n";
            return finish(result, 2);
        }
    }

    // The theme is checked before the skin, so only the theme is reported when both are wrong.
    if (!in_list(THEME_LIST, s.theme)) {
        result.err =
            std::string("invalid theme ") + s.theme + "\nThemes (20): " + THEME_LIST + "\n";
        return finish(result, 2);
    }
    if (!in_list(SKIN_LIST, s.skin)) {
        result.err = std::string("invalid skin ") + s.skin + "\nSkins (100): " + SKIN_LIST + "\n";
        return finish(result, 2);
    }
    if (s.port_text != nullptr && !is_port(s.port_text)) {
        result.err = std::string("invalid port ") + s.port_text + "\n";
        return finish(result, 2);
    }
    // A folder named on the command line must be one: a mistyped name would
    // otherwise index nothing without a word.
    for (std::string& folder : s.music_folders) {
        if (folder.empty() || !is_folder(folder)) {
            result.err = "invalid music folder " + folder + "\n";
            return finish(result, 2);
        }
        folder = absolute_folder(folder.c_str());
    }
    // The same folder named twice is indexed once, where it was first named.
    std::vector<std::string> unique;
    for (std::string& folder : s.music_folders) {
        if (std::find(unique.begin(), unique.end(), folder) == unique.end())
            unique.push_back(std::move(folder));
    }
    s.music_folders = std::move(unique);
    return result;
}
