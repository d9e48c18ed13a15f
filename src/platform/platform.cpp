// The platform seam: the socket layer's start-up and the browser launch.
#include "platform/platform.h"

#include <signal.h>
#include <spawn.h>

#include <cstdlib>
#include <string>

#include "cli/command_line.h"

extern char** environ;

void start_socket_layer() {
    // A write to a connection that the peer has closed must never end the server.
    signal(SIGPIPE, SIG_IGN);
}

void open_browser(int port, const char* theme, const char* skin) {
    const char* browser = std::getenv("BROWSER");
    if (browser == nullptr || *browser == '\0') browser = "xdg-open";
    // Children are reaped by the kernel, so the launcher leaves no zombie behind.
    signal(SIGCHLD, SIG_IGN);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGCHLD);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::string address = start_address(port, theme, skin);
    char* arguments[] = {const_cast<char*>(browser), address.data(), nullptr};
    pid_t child = 0;
    posix_spawnp(&child, browser, nullptr, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
}
