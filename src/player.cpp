// velloran: the launcher. Reads the command line, opens the listener, prints
// the banner, opens the collection and the browser and serves until it is
// killed. Started as a tag worker, it is that and nothing else.
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "collection/collection.h"
#include "collection/tag_worker.h"
#include "http/api_routes.h"
#include "http/routes.h"
#include "http/server.h"
#include "platform/platform.h"

namespace {

// The folders as the index names its files: with links resolved.
MusicFolders resolved(const std::vector<std::string>& folders) {
    MusicFolders names;
    for (const std::string& folder : folders) {
        char* real = realpath(folder.c_str(), nullptr);
        names.emplace_back(real != nullptr ? real : folder);
        std::free(real);
    }
    return names;
}

// Opens the index of the folders in the cache folder; says on standard error
// what it skips and when there is no index at all, and serves on without.
void open_music(const std::vector<std::string>& folders, Api& api) {
    if (folders.empty()) return;
    CollectionOptions options;
    options.folders = folders;
    options.cache_dir = default_cache_dir();
    std::string report;
    api.collection = open_collection(options, report);
    if (api.collection == nullptr || report.find("skipping") != std::string::npos)
        std::fputs(report.c_str(), stderr);
    if (api.collection == nullptr) return;
    api.folders = resolved(folders);
    api.covers_folder = collection_covers_folder(*api.collection);
}

}  // namespace

int main(int argc, char** argv) {
    // The collection's tag workers are this program started again under
    // another name: they read tags and nothing else.
    if (is_tag_worker(argv[0])) return run_tag_worker();
    const CommandLine command_line = read_command_line(argc, argv);
    std::fputs(command_line.out.c_str(), stdout);
    std::fputs(command_line.err.c_str(), stderr);
    if (command_line.exit_status >= 0) return command_line.exit_status;

    const Settings& s = command_line.settings;
    const std::vector<std::string> music =
        s.music_chosen ? s.music_folders : default_music_folders();
    start_socket_layer();
    Listeners listeners;
    if (!open_listeners(static_cast<int>(s.port), listeners)) {
        std::fprintf(stderr, "bind: %s\n", std::strerror(errno));
        return 1;
    }
    std::fputs(banner(listeners.port, s.theme, s.skin).c_str(), stdout);
    std::fputs(music_line(music).c_str(), stdout);
    std::fflush(stdout);
    static Api api;
    start_api(api);
    open_music(music, api);
    open_browser(listeners.port, s.theme, s.skin);
    seal_embedded_bodies();
    run_request_loop(listeners, &api);
}
