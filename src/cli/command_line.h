// The command line: options, their checks and the launcher's messages.
#pragma once

#include <string>

inline constexpr char PROGRAM_NAME[] = "velloran";
inline constexpr int DEFAULT_PORT = 8765;

struct Settings {
    long long port = DEFAULT_PORT;    // as converted; port_text is checked after the names
    const char* port_text = nullptr;  // the argument it came from, for the error message
    const char* theme = nullptr;      // points into argv or at the default; nothing is copied
    const char* skin = nullptr;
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
