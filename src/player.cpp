// velloran: the launcher. Reads the command line, opens the listener, prints
// the banner, opens the browser and serves until it is killed.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/command_line.h"
#include "collection/tag_worker.h"
#include "http/routes.h"
#include "http/server.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    // The collection's tag workers are this program started again under
    // another name: they read tags and nothing else.
    if (is_tag_worker(argv[0])) return run_tag_worker();
    const CommandLine command_line = read_command_line(argc, argv);
    std::fputs(command_line.out.c_str(), stdout);
    std::fputs(command_line.err.c_str(), stderr);
    if (command_line.exit_status >= 0) return command_line.exit_status;

    const Settings& s = command_line.settings;
    start_socket_layer();
    Listeners listeners;
    if (!open_listeners(static_cast<int>(s.port), listeners)) {
        std::fprintf(stderr, "bind: %s\n", std::strerror(errno));
        return 1;
    }
    std::fputs(banner(listeners.port, s.theme, s.skin).c_str(), stdout);
    std::fflush(stdout);
    open_browser(listeners.port, s.theme, s.skin);
    seal_embedded_bodies();
    run_request_loop(listeners);
}
