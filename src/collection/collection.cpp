// The collection's state and its work slices: the folder walk, inotify, the
// tag workers and the batched writes (see collection.h).
#include "collection/collection.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "collection/audio_files.h"
#include "collection/index_store.h"
#include "collection/tag_record.h"
#include "collection/tag_worker.h"
#include "platform/folder_check.h"

namespace {

// Folder entries looked at per call, so a walk of 100,000 files comes in
// slices with the server's requests answered in between.
constexpr int kEntriesPerSlice = 256;
// How long one call spends on each kind of work: walking the folders,
// writing the rows of files read, deleting rows (a folder of 100,000 files
// removed), bringing albums up to date before a commit; what is left waits
// for the next call, so that the loop answers requests in between.
constexpr std::int64_t kSliceNs = 2'000'000;
// Writes wait for the log's copy into the database (see log_copy_running)
// no longer than this, and are looked at again this often meanwhile.
constexpr std::int64_t kLongestWriteHoldNs = 250'000'000;
constexpr std::int64_t kHeldWritesPollNs = 1'000'000;
// A scan's writes are committed this often: the page sees progress, and a
// commit's own work (the search index's new words, the pages written to the
// log) stays a few milliseconds, however fast the files come.
constexpr std::int64_t kCommitEveryNs = 50'000'000;
// However busy the folders stay, a change is read this long after it came.
constexpr std::int64_t kLongestSettleNs = 1'500'000'000;
// Workers that die before they are ready this many times in a row are not
// started again: the program cannot run them.
constexpr int kMostFailedStarts = 3;
constexpr std::uint32_t kWatchedEvents = IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                         IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_ONLYDIR;

// What epoll reports an event for: the worker's index otherwise.
constexpr std::uint64_t kInotifyTag = UINT64_MAX;
constexpr std::uint64_t kTimerTag = UINT64_MAX - 1;

std::int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::int64_t mtime_ns(const struct stat& info) {
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

std::string folder_of(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}
std::string_view name_of(const std::string& path) {
    return std::string_view(path).substr(path.rfind('/') + 1);
}

struct FileToRead {
    std::string path;
    std::int64_t size = 0;
    std::int64_t mtime = 0;
};

struct Worker {
    pid_t pid = -1;
    int fd = -1;
    // It has said it is ready; until then it is given no file, so a worker
    // that cannot start is not mistaken for a file that crashes it.
    bool ready = false;
    bool busy = false;
    // What it is busy with: a file's tags, or the thumbnail of this cover.
    FileToRead file;
    std::int64_t cover = 0;
    std::int64_t deadline = 0;
    std::string received;
};

}  // namespace

struct Collection {
    CollectionOptions options;
    std::vector<std::string> roots;
    // The music folders not indexed at all, each as "path: reason".
    std::vector<std::string> skipped_roots;
    IndexStore store;
    std::map<std::string, KnownFile> known;

    int epoll_fd = -1, inotify_fd = -1, timer_fd = -1;
    std::vector<Worker> workers;
    std::vector<pid_t> to_reap;
    int failed_starts = 0;
    bool workers_given_up = false;

    // The files waiting for a worker, in order, and each one's size and time
    // as last seen (a file queued twice keeps its place).
    std::deque<std::string> to_read;
    std::unordered_map<std::string, FileToRead> queued;
    // The covers waiting for a worker to make their thumbnails; they go first,
    // being few and quick beside the files.
    std::deque<CoverImage> to_thumbnail;
    // Files gone, whose rows are still to be deleted, with their ids.
    std::vector<std::pair<std::string, std::int64_t>> to_remove;
    // Files read, whose rows are still to be written, with what was read.
    std::deque<std::pair<FileToRead, TagRecord>> to_write;
    // Since when no transaction has begun, so that the log's copy can finish.
    std::int64_t writes_held_since = 0;

    // The walk: the folders left, and the one being read.
    std::vector<std::string> folders_to_walk;
    DIR* walking = nullptr;
    std::string walking_path;
    // The folders walked since the scan began, by identity, with their paths:
    // a folder reached again through a link is not walked twice.
    std::map<std::pair<dev_t, ino_t>, std::string> walked;
    bool full_scan = false;
    bool first_scan = true;
    std::uint64_t scan_number = 0;
    std::vector<std::string> skipped;

    bool watch_limit_reported = false;
    std::unordered_map<int, std::string> watch_folders;
    std::map<std::string, int> folder_watches;
    std::set<std::string> changed;
    std::int64_t first_change = 0, settle_at = 0;

    // Each folder's cover image, found when first needed ("" for none).
    std::map<std::string, std::string> folder_covers;

    std::int64_t transaction_started = 0;
    // A commit is under way: its albums are being brought up to date.
    bool committing = false;
    // The search index may have segments to merge (see merge_search_slice).
    bool search_merge_pending = false;
    std::uint64_t version = 0;
    // Nothing was left to read at the end of the last turn: the next file
    // queued (or the next full scan) begins the count of files read anew.
    bool reading_done = false;
    CollectionProgress progress;
};

namespace {

void add_to_epoll(Collection& c, int fd, std::uint64_t tag) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = tag;
    epoll_ctl(c.epoll_fd, EPOLL_CTL_ADD, fd, &event);
}

void reap(Collection& c) {
    std::erase_if(c.to_reap, [](pid_t pid) {
        const pid_t result = waitpid(pid, nullptr, WNOHANG);
        // ECHILD: the server ignores SIGCHLD, so the kernel reaped it.
        return result == pid || (result < 0 && errno == ECHILD);
    });
}

bool send_message(int fd, std::string_view body) {
    const std::string frame = frame_message(body);
    // One request at a time in an empty socket buffer: it goes whole or not at all.
    return send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
           static_cast<ssize_t>(frame.size());
}

void start_worker(Collection& c, std::size_t index) {
    Worker& worker = c.workers[index];
    worker = Worker{};
    if (c.failed_starts >= kMostFailedStarts) {
        if (!c.workers_given_up) {
            std::fprintf(stderr,
                         "velloran: the tag workers (%s) end as soon as they start; the "
                         "music folders' files are not read\n",
                         c.options.worker_program.c_str());
        }
        c.workers_given_up = true;
        return;
    }
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    const rlim_t memory = static_cast<rlim_t>(c.options.worker_memory_limit);
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        dup2(ends[1], STDIN_FILENO);
        dup2(ends[1], STDOUT_FILENO);
        close_range(3, ~0U, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
#if !defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer reserves terabytes of address space up front.
        const rlimit limit{memory, memory};
        setrlimit(RLIMIT_AS, &limit);
#endif
        char* arguments[] = {const_cast<char*>(kTagWorkerName), nullptr};
        execv(c.options.worker_program.c_str(), arguments);
        _exit(127);
    }
    (void)memory;
    close(ends[1]);
    if (pid < 0) {
        close(ends[0]);
        return;
    }
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    worker.pid = pid;
    worker.fd = ends[0];
    send_message(worker.fd, collection_covers_folder(c));
    add_to_epoll(c, worker.fd, index);
}

void stop_worker(Collection& c, Worker& worker) {
    if (worker.pid <= 0) return;
    kill(worker.pid, SIGKILL);
    c.to_reap.push_back(worker.pid);
    close(worker.fd);  // also takes it out of the epoll set
    worker.pid = -1;
    worker.fd = -1;
    reap(c);
}

// Writes a file's record and what the index knows of it.
void record_file(Collection& c, const FileToRead& file, const TagRecord& tags) {
    if (!c.store.in_transaction) c.transaction_started = monotonic_ns();
    FileFacts facts;
    facts.path = file.path;
    facts.size = file.size;
    facts.mtime = file.mtime;
    facts.added = c.store.started_empty && c.first_scan ? file.mtime / 1'000'000'000
                                                        : static_cast<std::int64_t>(time(nullptr));
    if (tags.readable && tags.cover_file.empty()) {
        const std::string folder = folder_of(file.path);
        auto found = c.folder_covers.find(folder);
        if (found == c.folder_covers.end()) {
            std::string best;
            int best_rank = INT_MAX;
            if (DIR* d = opendir(folder.c_str())) {
                while (const dirent* entry = readdir(d)) {
                    const int rank = folder_cover_rank(entry->d_name);
                    if (rank >= 0 && rank < best_rank) {
                        best_rank = rank;
                        best = folder + "/" + entry->d_name;
                    }
                }
                closedir(d);
            }
            found = c.folder_covers.emplace(folder, best).first;
        }
        facts.folder_cover = found->second;
    }
    const std::int64_t id = store_track(c.store, facts, tags);
    if (id != 0) c.known[file.path] = KnownFile{id, file.size, file.mtime, c.scan_number};
    if (!tags.readable) ++c.progress.files_unreadable;
}

// The worker failed on its file (or its pipe broke): the file is recorded as
// unreadable with its size and time, and the worker replaced.
void replace_worker(Collection& c, std::size_t index) {
    Worker& worker = c.workers[index];
    if (worker.busy && worker.cover != 0) {
        // The picture defeated the decoder: the cover has no thumbnail until it changes.
        if (!c.store.in_transaction) c.transaction_started = monotonic_ns();
        store_thumbnail(c.store, worker.cover, "");
    } else if (worker.busy) {
        c.to_write.emplace_back(worker.file, TagRecord{});
        ++c.progress.files_read;
    } else if (!worker.ready) {
        ++c.failed_starts;
    }
    stop_worker(c, worker);
    ++c.progress.workers_replaced;
    start_worker(c, index);
}

void queue_file(Collection& c, const std::string& path, const struct stat& info) {
    auto [at, added] =
        c.queued.insert_or_assign(path, FileToRead{path, info.st_size, mtime_ns(info)});
    if (added && c.reading_done) {
        c.progress.files_read = 0;
        c.reading_done = false;
    }
    if (added) c.to_read.push_back(path);
}

// An audio file found: read again only when new or changed.
void consider_file(Collection& c, const std::string& path, const struct stat& info) {
    ++c.progress.files_seen;
    auto found = c.known.find(path);
    if (found != c.known.end()) {
        found->second.seen_in_scan = c.scan_number;
        if (found->second.size == info.st_size && found->second.mtime == mtime_ns(info)) return;
    }
    queue_file(c, path, info);
}

void handle_result(Collection& c, std::size_t index, const std::string& body) {
    Worker& worker = c.workers[index];
    if (!worker.ready) {
        worker.ready = body == "ready";
        if (!worker.ready) {
            replace_worker(c, index);
            return;
        }
        c.failed_starts = 0;
        return;
    }
    if (worker.busy && worker.cover != 0) {
        if (!c.store.in_transaction) c.transaction_started = monotonic_ns();
        store_thumbnail(c.store, worker.cover, body);
        worker.busy = false;
        worker.cover = 0;
        return;
    }
    TagRecord tags;
    if (!worker.busy || !decode_tag_record(body, tags)) {
        replace_worker(c, index);
        return;
    }
    c.to_write.emplace_back(std::move(worker.file), std::move(tags));
    worker.busy = false;
    ++c.progress.files_read;
}

// Writes the rows of files read, oldest first, until the time given.
void write_results(Collection& c, std::int64_t until) {
    for (int written = 1; !c.to_write.empty(); ++written) {
        const auto [file, tags] = std::move(c.to_write.front());
        c.to_write.pop_front();
        // The file may have gone or changed since it was read.
        struct stat info {};
        if (stat(file.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        record_file(c, file, tags);
        if (info.st_size != file.size || mtime_ns(info) != file.mtime)
            queue_file(c, file.path, info);
        if (written % 8 == 0 && monotonic_ns() >= until) return;
    }
}

void read_worker(Collection& c, std::size_t index) {
    Worker& worker = c.workers[index];
    const pid_t pid = worker.pid;
    bool ended = false;
    char buffer[16384];
    for (;;) {
        const ssize_t n = read(worker.fd, buffer, sizeof buffer);
        if (n > 0) {
            worker.received.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        ended = n == 0 || (errno != EAGAIN && errno != EINTR);
        break;
    }
    // What it answered before it ended counts.
    std::string body;
    int taken;
    while ((taken = take_message(worker.received, body)) == 1) {
        handle_result(c, index, body);
        if (c.workers[index].pid != pid) return;
    }
    // Ended (crashed, or killed by its limits), or an answer too long to be one.
    if (ended || taken < 0) replace_worker(c, index);
}

// The covers the index gained since last asked, in line for their thumbnails.
void take_new_covers(Collection& c) {
    if (c.store.covers_to_thumbnail.empty()) return;
    for (CoverImage& cover : covers_without_thumbnail(c.store, &c.store.covers_to_thumbnail))
        c.to_thumbnail.push_back(std::move(cover));
    c.store.covers_to_thumbnail.clear();
}

void give_work(Collection& c) {
    const std::int64_t now = monotonic_ns();
    for (std::size_t i = 0; i < c.workers.size() && !(c.to_read.empty() && c.to_thumbnail.empty());
         ++i) {
        Worker& worker = c.workers[i];
        if (worker.pid <= 0 || !worker.ready || worker.busy) continue;
        if (!c.to_thumbnail.empty()) {
            if (!send_message(worker.fd, thumbnail_request(c.to_thumbnail.front().path))) {
                stop_worker(c, worker);
                ++c.progress.workers_replaced;
                start_worker(c, i);
                continue;
            }
            worker.busy = true;
            worker.cover = c.to_thumbnail.front().id;
            c.to_thumbnail.pop_front();
            worker.deadline = now + std::int64_t{c.options.worker_time_limit_ms} * 1'000'000;
            continue;
        }
        auto queued = c.queued.find(c.to_read.front());
        if (!send_message(worker.fd, queued->first)) {
            // The worker is gone before it saw the file: not the file's fault.
            stop_worker(c, worker);
            ++c.progress.workers_replaced;
            start_worker(c, i);
            continue;
        }
        worker.busy = true;
        worker.file = std::move(queued->second);
        c.queued.erase(queued);
        c.to_read.pop_front();
        worker.deadline = now + std::int64_t{c.options.worker_time_limit_ms} * 1'000'000;
    }
}

void watch_folder(Collection& c, const std::string& path) {
    if (c.folder_watches.contains(path)) return;
    const int wd = inotify_add_watch(c.inotify_fd, path.c_str(), kWatchedEvents);
    if (wd < 0) {
        // Still indexed, but its changes are seen only at the next start.
        if (errno == ENOSPC && !c.watch_limit_reported)
            c.skipped.push_back(path +
                                ": not watched for changes, the limit of inotify watches"
                                " (fs.inotify.max_user_watches) is reached");
        c.watch_limit_reported = c.watch_limit_reported || errno == ENOSPC;
        return;
    }
    // One folder reached by two names (a link) has one watch: the newer name wins.
    auto old = c.watch_folders.find(wd);
    if (old != c.watch_folders.end()) c.folder_watches.erase(old->second);
    c.watch_folders[wd] = path;
    c.folder_watches[path] = wd;
}

// The file's row goes, in a later slice; what the index knows of it at once.
std::map<std::string, KnownFile>::iterator forget_file(
    Collection& c, std::map<std::string, KnownFile>::iterator it) {
    c.to_remove.emplace_back(it->first, it->second.id);
    return c.known.erase(it);
}

void forget_path(Collection& c, const std::string& path) {
    // The file itself and, for a folder, everything under it.
    const std::string prefix = path + "/";
    for (auto it = c.known.lower_bound(path); it != c.known.end();) {
        if (it->first != path && !it->first.starts_with(prefix)) {
            if (it->first > prefix) break;
            ++it;
            continue;
        }
        it = forget_file(c, it);
    }
    // A folder moved away and back is walked again.
    std::erase_if(c.walked, [&](const auto& entry) {
        return entry.second == path || entry.second.starts_with(prefix);
    });
    for (auto it = c.folder_watches.lower_bound(path); it != c.folder_watches.end();) {
        if (it->first != path && !it->first.starts_with(prefix)) {
            if (it->first > prefix) break;
            ++it;
            continue;
        }
        inotify_rm_watch(c.inotify_fd, it->second);
        c.watch_folders.erase(it->second);
        it = c.folder_watches.erase(it);
    }
}

// Takes the next folder entries off the walk, up to the slice's budget.
void walk_slice(Collection& c) {
    const std::int64_t until = monotonic_ns() + kSliceNs;
    int budget = kEntriesPerSlice;
    while (budget > 0) {
        // The time too: an entry not in the kernel's caches costs the disk's time.
        if (budget % 16 == 0 && monotonic_ns() >= until) return;
        if (c.walking == nullptr) {
            if (c.folders_to_walk.empty()) return;
            c.walking_path = std::move(c.folders_to_walk.back());
            c.folders_to_walk.pop_back();
            c.walking = opendir(c.walking_path.c_str());
            --budget;
            struct stat info {};
            if (c.walking == nullptr || fstat(dirfd(c.walking), &info) != 0) {
                c.skipped.push_back(c.walking_path + ": " + std::strerror(errno));
                if (c.walking != nullptr) closedir(c.walking);
                c.walking = nullptr;
                continue;
            }
            // A link back up the tree is walked once.
            if (!c.walked.try_emplace({info.st_dev, info.st_ino}, c.walking_path).second) {
                closedir(c.walking);
                c.walking = nullptr;
                continue;
            }
            watch_folder(c, c.walking_path);
        }
        const dirent* entry = readdir(c.walking);
        if (entry == nullptr) {
            closedir(c.walking);
            c.walking = nullptr;
            continue;
        }
        --budget;
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        const bool audio = is_audio_file_name(name);
        if (entry->d_type == DT_REG && !audio) continue;
        struct stat info {};
        if (fstatat(dirfd(c.walking), entry->d_name, &info, 0) != 0) continue;
        std::string path = c.walking_path + "/" + entry->d_name;
        if (S_ISDIR(info.st_mode))
            c.folders_to_walk.push_back(std::move(path));
        else if (S_ISREG(info.st_mode) && audio)
            consider_file(c, path, info);
    }
}

// After a full walk, the files it did not see have gone.
void finish_full_scan(Collection& c) {
    c.full_scan = false;
    for (auto it = c.known.begin(); it != c.known.end();) {
        if (it->second.seen_in_scan == c.scan_number)
            ++it;
        else
            it = forget_file(c, it);
    }
}

// Whether a write may be made now: in the open transaction, or one may begin
// (not while the log is copied, unless that has held writes back for long).
bool may_write(Collection& c, std::int64_t now) {
    if (c.store.in_transaction || !log_copy_running(c.store)) {
        c.writes_held_since = 0;
        return true;
    }
    if (c.writes_held_since == 0) c.writes_held_since = now;
    return now - c.writes_held_since >= kLongestWriteHoldNs;
}

void write_slice(Collection& c, std::int64_t now) {
    if (!c.to_write.empty() && may_write(c, now)) write_results(c, monotonic_ns() + kSliceNs);
}

void remove_slice(Collection& c, std::int64_t now) {
    if (c.to_remove.empty() || !may_write(c, now)) return;
    const std::int64_t until = monotonic_ns() + kSliceNs;
    for (int removed = 0; !c.to_remove.empty();) {
        const auto [path, id] = std::move(c.to_remove.back());
        c.to_remove.pop_back();
        // A file that came back meanwhile kept its row.
        if (c.known.contains(path)) continue;
        if (!c.store.in_transaction) c.transaction_started = monotonic_ns();
        remove_track(c.store, id);
        if (++removed % 16 == 0 && monotonic_ns() >= until) return;
    }
}

void merge_slice(Collection& c, std::int64_t now) {
    if (!c.search_merge_pending || !may_write(c, now)) return;
    if (!c.store.in_transaction) c.transaction_started = now;
    c.search_merge_pending = merge_search_slice(c.store);
}

bool commit_due(const Collection& c, std::int64_t now) {
    return c.store.in_transaction &&
           (c.committing || now - c.transaction_started >= kCommitEveryNs);
}

// Commits the open transaction when it is due: its albums first, as many
// as the slice's time allows, the commit itself in the call that finishes them.
void commit_slice(Collection& c, std::int64_t now, bool idle) {
    if (!c.store.in_transaction || !(idle || commit_due(c, now))) return;
    const std::int64_t until = monotonic_ns() + kSliceNs;
    c.committing = true;
    while (!refresh_albums(c.store, 16))
        if (monotonic_ns() >= until) return;
    c.committing = false;
    const bool words = c.store.search_written;
    if (commit_index(c.store)) {
        ++c.version;
        c.store.search_written = false;
        c.search_merge_pending = c.search_merge_pending || words;
    } else {
        c.transaction_started = now;  // tried again when the next commit is due
    }
}

void start_full_scan(Collection& c) {
    if (c.walking != nullptr) closedir(c.walking);
    c.walking = nullptr;
    c.folders_to_walk.assign(c.roots.rbegin(), c.roots.rend());
    c.walked.clear();
    c.folder_covers.clear();
    c.skipped.clear();
    c.watch_limit_reported = false;
    c.progress.files_seen = 0;
    if (c.reading_done) c.progress.files_read = 0;
    c.full_scan = true;
    ++c.scan_number;
}

void read_inotify(Collection& c) {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = read(c.inotify_fd, buffer, sizeof buffer);
        if (n <= 0) return;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                // Events were lost: only a walk of everything can tell what changed.
                start_full_scan(c);
                continue;
            }
            auto folder = c.watch_folders.find(event->wd);
            if (folder == c.watch_folders.end()) continue;
            if ((event->mask & IN_IGNORED) != 0) {
                c.folder_watches.erase(folder->second);
                c.watch_folders.erase(folder);
                continue;
            }
            const std::string path =
                event->len > 0 ? folder->second + "/" + event->name : folder->second;
            c.changed.insert(path);
            const std::int64_t now = monotonic_ns();
            if (c.first_change == 0) c.first_change = now;
            c.settle_at = std::min(now + std::int64_t{c.options.settle_ms} * 1'000'000,
                                   c.first_change + kLongestSettleNs);
        }
    }
}

// A folder's cover image came, went or changed: its files are read again.
void cover_changed(Collection& c, const std::string& folder) {
    c.folder_covers.erase(folder);
    const std::string prefix = folder + "/";
    for (auto it = c.known.lower_bound(prefix); it != c.known.end(); ++it) {
        if (!it->first.starts_with(prefix)) break;
        if (it->first.find('/', prefix.size()) != std::string::npos) continue;
        struct stat info {};
        if (stat(it->first.c_str(), &info) == 0) queue_file(c, it->first, info);
    }
}

bool being_read(const Collection& c, const std::string& path) {
    return std::any_of(c.workers.begin(), c.workers.end(),
                       [&](const Worker& w) { return w.busy && w.file.path == path; });
}

void apply_changes(Collection& c) {
    const std::set<std::string> changed = std::move(c.changed);
    c.changed.clear();
    c.settle_at = c.first_change = 0;
    for (const std::string& path : changed) {
        const std::string_view name = name_of(path);
        if (folder_cover_rank(name) >= 0) {
            if (!c.store.in_transaction) c.transaction_started = monotonic_ns();
            folder_image_changed(c.store, path);
            cover_changed(c, folder_of(path));
        }
        struct stat info {};
        if (stat(path.c_str(), &info) != 0) {
            forget_path(c, path);
        } else if (S_ISDIR(info.st_mode)) {
            if (!c.folder_watches.contains(path)) c.folders_to_walk.push_back(path);
        } else if (S_ISREG(info.st_mode) && is_audio_file_name(name)) {
            // A file being read is checked again when its answer comes.
            if (being_read(c, path)) continue;
            auto found = c.known.find(path);
            if (found == c.known.end() || found->second.size != info.st_size ||
                found->second.mtime != mtime_ns(info))
                queue_file(c, path, info);
        }
    }
}

bool busy_workers(const Collection& c) {
    return std::any_of(c.workers.begin(), c.workers.end(), [](const Worker& w) { return w.busy; });
}

bool walk_pending(const Collection& c) {
    return c.walking != nullptr || !c.folders_to_walk.empty();
}

bool writes_pending(const Collection& c) {
    return !c.to_remove.empty() || !c.to_write.empty();
}

// A walk, rows to write or removals left for the next slices.
bool slices_pending(const Collection& c) {
    return walk_pending(c) || writes_pending(c);
}

bool can_give_work(const Collection& c) {
    if (c.to_read.empty() && c.to_thumbnail.empty()) return false;
    return std::any_of(c.workers.begin(), c.workers.end(),
                       [](const Worker& w) { return w.pid > 0 && w.ready && !w.busy; });
}

// The timer fires at the next deadline, or at once when a slice of work waits.
void arm_timer(Collection& c) {
    const std::int64_t now = monotonic_ns();
    std::int64_t next = 0;
    auto consider = [&](std::int64_t at) {
        if (at > 0 && (next == 0 || at < next)) next = at;
    };
    const bool writes = writes_pending(c) || c.search_merge_pending;
    if (walk_pending(c) || can_give_work(c) || (writes && c.writes_held_since == 0))
        consider(now);
    else if (writes)
        consider(now + kHeldWritesPollNs);
    for (const Worker& worker : c.workers)
        if (worker.busy) consider(worker.deadline);
    consider(c.settle_at);
    if (c.store.in_transaction)
        consider(c.committing ? now : c.transaction_started + kCommitEveryNs);
    itimerspec deadline{};
    if (next != 0) {
        const std::int64_t delay = std::max<std::int64_t>(next - now, 1);
        deadline.it_value.tv_sec = delay / 1'000'000'000;
        deadline.it_value.tv_nsec = delay % 1'000'000'000;
    }
    timerfd_settime(c.timer_fd, 0, &deadline, nullptr);
}

bool make_folders(const std::string& path) {
    std::string at;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || (path[i] == '/' && i > 0)) {
            at = path.substr(0, i);
            if (mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return false;
        }
    }
    return true;
}

}  // namespace

std::string default_cache_dir() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/') return std::string(cache) + "/velloran";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        const passwd* account = getpwuid(getuid());
        home = account != nullptr ? account->pw_dir : "/tmp";
    }
    return std::string(home) + "/.cache/velloran";
}

Collection* open_collection(const CollectionOptions& options, std::string& report) {
    auto* c = new Collection;
    c->options = options;
    c->options.workers = std::clamp(options.workers, 1, 8);
    if (c->options.cache_dir.empty()) c->options.cache_dir = default_cache_dir();
    if (!make_folders(collection_covers_folder(*c) + "/" + kThumbnailFolder)) {
        report += "cannot make the cache folder " + c->options.cache_dir + ": " +
                  std::strerror(errno) + "\n";
        delete c;
        return nullptr;
    }
    if (!open_index(c->store, c->options.cache_dir + "/index.db", collection_covers_folder(*c),
                    c->known, report)) {
        delete c;
        return nullptr;
    }
    // Those a worker was still making when the program last stopped.
    for (CoverImage& cover : covers_without_thumbnail(c->store, nullptr))
        c->to_thumbnail.push_back(std::move(cover));
    for (const std::string& folder : options.folders) {
        const int fd = open_trusted_folder(folder.c_str());
        char* resolved = fd >= 0 ? realpath(folder.c_str(), nullptr) : nullptr;
        if (fd >= 0) close(fd);
        if (resolved == nullptr) {
            struct stat info {};
            const bool exists = stat(folder.c_str(), &info) == 0;
            const std::string reason =
                exists ? "another user could write into it" : std::string(std::strerror(errno));
            report += "skipping the music folder " + folder + ": " + reason + "\n";
            c->skipped_roots.push_back(folder + ": " + reason);
            continue;
        }
        c->roots.emplace_back(resolved);
        std::free(resolved);
        report += "indexing the music folder " + c->roots.back() + "\n";
    }
    c->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    c->inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    c->timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    add_to_epoll(*c, c->inotify_fd, kInotifyTag);
    add_to_epoll(*c, c->timer_fd, kTimerTag);
    c->workers.resize(static_cast<std::size_t>(c->options.workers));
    for (std::size_t i = 0; i < c->workers.size(); ++i)
        start_worker(*c, i);
    start_full_scan(*c);
    arm_timer(*c);
    return c;
}

void close_collection(Collection* c) {
    if (c == nullptr) return;
    for (Worker& worker : c->workers)
        stop_worker(*c, worker);
    // Killed children end at once; reaping them here leaves no zombie behind.
    for (const pid_t pid : c->to_reap)
        waitpid(pid, nullptr, 0);
    if (c->walking != nullptr) closedir(c->walking);
    write_results(*c, INT64_MAX);
    close_index(c->store);
    for (const int fd : {c->epoll_fd, c->inotify_fd, c->timer_fd})
        if (fd >= 0) close(fd);
    delete c;
}

int collection_fd(const Collection& c) {
    return c.epoll_fd;
}

void collection_work(Collection& c) {
    std::uint64_t expirations = 0;
    while (read(c.timer_fd, &expirations, sizeof expirations) > 0) {
    }
    epoll_event events[16];
    const int count = epoll_wait(c.epoll_fd, events, 16, 0);
    for (int i = 0; i < count; ++i) {
        const std::uint64_t tag = events[i].data.u64;
        if (tag == kInotifyTag)
            read_inotify(c);
        else if (tag != kTimerTag && tag < c.workers.size() && c.workers[tag].fd >= 0)
            read_worker(c, static_cast<std::size_t>(tag));
    }
    const std::int64_t now = monotonic_ns();
    for (std::size_t i = 0; i < c.workers.size(); ++i)
        if (c.workers[i].busy && now >= c.workers[i].deadline) replace_worker(c, i);
    // A worker that could not be started (none free of a start failure) is tried again.
    for (std::size_t i = 0; i < c.workers.size(); ++i)
        if (c.workers[i].pid <= 0) start_worker(c, i);
    if (c.settle_at != 0 && now >= c.settle_at) apply_changes(c);
    walk_slice(c);
    if (c.full_scan && !walk_pending(c)) finish_full_scan(c);
    // A commit that is due goes first: new rows would keep its albums coming.
    if (!commit_due(c, now)) {
        write_slice(c, now);
        remove_slice(c, now);
        merge_slice(c, now);
    }
    take_new_covers(c);
    give_work(c);
    reap(c);
    const bool idle =
        !slices_pending(c) && c.to_read.empty() && c.to_thumbnail.empty() && !busy_workers(c);
    if (idle) c.first_scan = false;
    c.reading_done = idle;
    commit_slice(c, now, idle);
    arm_timer(c);
}

sqlite3* collection_database(Collection& c) {
    return c.store.db;
}

std::string collection_covers_folder(const Collection& c) {
    return c.options.cache_dir + "/covers";
}

CollectionProgress collection_progress(const Collection& c) {
    CollectionProgress progress = c.progress;
    progress.files_to_read = c.to_read.size();
    std::uint64_t thumbnails = c.to_thumbnail.size() + c.store.covers_to_thumbnail.size();
    for (const Worker& worker : c.workers) {
        if (worker.busy && worker.cover != 0)
            ++thumbnails;
        else if (worker.busy)
            ++progress.files_to_read;
    }
    progress.scanning = slices_pending(c) || progress.files_to_read > 0 || thumbnails > 0;
    return progress;
}

std::uint64_t collection_version(const Collection& c) {
    return c.version;
}

std::vector<std::string> collection_skipped_folders(const Collection& c) {
    std::vector<std::string> skipped = c.skipped_roots;
    skipped.insert(skipped.end(), c.skipped.begin(), c.skipped.end());
    return skipped;
}

void collection_rescan(Collection& c) {
    start_full_scan(c);
    arm_timer(c);
}
