// The tag worker: a process of its own that reads tags with TagLib, since
// TagLib is not safe on hostile files (deep nesting ends the process that
// parses it, a compressed frame can inflate to gigabytes). The server starts
// it by running its own program with argv[0] = "velloran-tag-worker" and the
// worker's pipe as stdin and stdout, and never links a tag into its own
// memory otherwise.
#pragma once

#include <string>

#include "collection/tag_record.h"

// The argv[0] a tag worker is started with.
inline constexpr const char* kTagWorkerName = "velloran-tag-worker";

// True when this process was started as a tag worker: main checks this first.
bool is_tag_worker(const char* argv0);

// Serves requests on stdin and stdout until stdin ends; returns the exit status.
int run_tag_worker();

// Reads one file's tags (in the calling process: only a worker calls it);
// an embedded cover is written into covers_folder, named by its bytes' hash.
TagRecord read_tags(const std::string& path, const std::string& covers_folder);
