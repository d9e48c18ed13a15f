// The check on the relative search folders against folders another user planted.
#include "folder_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool owned_by_user_or_root(const struct stat& info, uid_t user) {
    return info.st_uid == user || info.st_uid == 0;
}

bool folder_is_trusted(const struct stat& entry, const struct stat& folder, uid_t user) {
    if (S_ISLNK(entry.st_mode) && !owned_by_user_or_root(entry, user)) return false;
    // The sticky bit does not help: others could still add files of their own.
    return S_ISDIR(folder.st_mode) && owned_by_user_or_root(folder, user) &&
           (folder.st_mode & S_IWOTH) == 0;
}

}  // namespace

int open_trusted_folder(const char* path) {
    struct stat entry {};
    if (lstat(path, &entry) != 0) return -1;
    // The folder is checked as opened, so it cannot be swapped after the check;
    // a folder that is not a link must be the one that lstat saw.
    const int folder = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return -1;
    struct stat info {};
    if (fstat(folder, &info) != 0 || !folder_is_trusted(entry, info, geteuid()) ||
        (!S_ISLNK(entry.st_mode) && (info.st_dev != entry.st_dev || info.st_ino != entry.st_ino))) {
        close(folder);
        return -1;
    }
    return folder;
}
