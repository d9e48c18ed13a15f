// The command line: options, their checks and the launcher's messages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

inline constexpr char PROGRAM_NAME[] = "velloran";
inline constexpr int DEFAULT_PORT = 8765;

struct Settings {
    long long port = DEFAULT_PORT;    // as converted; port_text is checked after the names
    const char* port_text = nullptr;  // the argument it came from, for the error message
    const char* theme = nullptr;      // points into argv or at the default; nothing is copied
    const char* skin = nullptr;
    // The folders named by "--music", in order; "--no-music" empties the list
    // and marks it as chosen, so the default folder is not looked for.
    std::vector<std::string> music_folders;
    bool music_chosen = false;
};

// What reading the command line decided: either run with the settings
// (exit_status < 0), or print out and err and end with exit_status.
struct CommandLine {
    int exit_status = -1;
    std::string out;
    std::string err;
    Settings settings;
};

CommandLine read_command_line(int argc, const char* const* argv);

// "http://127.0.0.1:PORT/?demo&theme=THEME&skin=SKIN", the address the browser opens.
std::string start_address(int port, const char* theme, const char* skin);

// The one line printed once the listener is up.
std::string banner(int port, const char* theme, const char* skin);

// The user's music folder as xdg-user-dirs records it: the XDG_MUSIC_DIR line
// of a user-dirs.dirs text ("$HOME/Music" or an absolute path, in double
// quotes), with "$HOME" replaced by home. Empty when the text has no usable
// line, or the line names the home folder itself (which xdg-user-dirs uses to
// switch a folder off).
std::string music_folder_from_user_dirs(std::string_view user_dirs, std::string_view home);

// The folders to index when the command line chose none: the user's music
// folder (from $XDG_CONFIG_HOME/user-dirs.dirs, else ~/.config/user-dirs.dirs,
// else ~/Music) when it is a folder; none otherwise.
std::vector<std::string> default_music_folders();

// The line printed after the banner: what the collection indexes.
std::string music_line(const std::vector<std::string>& folders);
