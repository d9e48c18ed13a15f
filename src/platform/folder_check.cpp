// The check on the relative search folders against folders another user
// planted or may fill: who owns the folder, and who besides its owner may
// write into it by its mode or its access ACL.
#include "platform/folder_check.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// A descriptor closed when its owner goes away.
struct OwnedFd {
    int fd = -1;
    explicit OwnedFd(int descriptor) : fd(descriptor) {}
    OwnedFd(OwnedFd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        if (this != &other) {
            if (fd >= 0) close(fd);
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() {
        if (fd >= 0) close(fd);
    }
};

bool owned_by_user_or_root(const struct stat& info, uid_t user) {
    return info.st_uid == user || info.st_uid == 0;
}

// A group whose write permission gives no one else a way in: the user's
// primary group, which the group list names for no one but the user and
// which no other account has as its primary group. When the accounts cannot
// be read, the group counts as shared.
bool is_private_group(gid_t gid, uid_t user) {
    const passwd* own = getpwuid(user);
    if (own == nullptr || own->pw_gid != gid) return false;
    const std::string name = own->pw_name;  // getpwent below reuses the same storage
    const group* entry = getgrgid(gid);
    if (entry == nullptr) return false;
    for (char* const* member = entry->gr_mem; *member != nullptr; ++member) {
        if (name != *member) return false;
    }
    bool shared = false;
    setpwent();
    while (const passwd* account = getpwent()) {
        if (account->pw_gid == gid && account->pw_uid != user) {
            shared = true;
            break;
        }
    }
    endpwent();
    return !shared;
}

// The access ACL's stored form: a version 2 header, then entries of a tag, the
// permission bits and a user or group id, all little-endian.
constexpr std::uint32_t ACL_VERSION = 2;
constexpr std::uint32_t TAG_USER_OBJ = 0x01, TAG_USER = 0x02, TAG_GROUP_OBJ = 0x04,
                        TAG_GROUP = 0x08, TAG_MASK = 0x10;
constexpr std::uint32_t PERM_WRITE = 0x02;
constexpr std::size_t ACL_HEADER = 4, ACL_ENTRY = 8;
constexpr std::size_t MOST_ACL_ENTRIES = 64;

std::uint32_t little_endian(const unsigned char* bytes, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = count; i-- > 0;)
        value = value << 8 | bytes[i];
    return value;
}

enum class Acl { absent, only_owner_writes, others_write };

// Whether the folder's access ACL lets anyone but its owner write. The mask
// limits what the named entries and the owning group may do, so a write bit
// there counts only where the mask has one too. An ACL that cannot be read or
// parsed counts as letting others write.
Acl read_access_acl(int folder, uid_t user, gid_t owning_group) {
    unsigned char acl[ACL_HEADER + MOST_ACL_ENTRIES * ACL_ENTRY];
    const ssize_t size = fgetxattr(folder, "system.posix_acl_access", acl, sizeof acl);
    if (size < 0) {
        // No ACL, or a file system without them: the mode says it all.
        return errno == ENODATA || errno == ENOTSUP ? Acl::absent : Acl::others_write;
    }
    const auto length = static_cast<std::size_t>(size);
    if (length < ACL_HEADER || (length - ACL_HEADER) % ACL_ENTRY != 0 ||
        little_endian(acl, 4) != ACL_VERSION) {
        return Acl::others_write;
    }
    std::uint32_t mask = 0x07;
    for (std::size_t at = ACL_HEADER; at < length; at += ACL_ENTRY) {
        if (little_endian(acl + at, 2) == TAG_MASK) mask = little_endian(acl + at + 2, 2);
    }
    for (std::size_t at = ACL_HEADER; at < length; at += ACL_ENTRY) {
        const std::uint32_t tag = little_endian(acl + at, 2);
        const std::uint32_t perm = little_endian(acl + at + 2, 2);
        const std::uint32_t id = little_endian(acl + at + 4, 4);
        const bool masked = tag == TAG_USER || tag == TAG_GROUP || tag == TAG_GROUP_OBJ;
        if (((masked ? perm & mask : perm) & PERM_WRITE) == 0) continue;
        switch (tag) {
            case TAG_USER_OBJ:
            case TAG_MASK:
                break;
            case TAG_USER:
                if (id != user) return Acl::others_write;
                break;
            case TAG_GROUP_OBJ:
                if (!is_private_group(owning_group, user)) return Acl::others_write;
                break;
            case TAG_GROUP:
                if (!is_private_group(id, user)) return Acl::others_write;
                break;
            default:  // the other class, or a tag this check does not know
                return Acl::others_write;
        }
    }
    return Acl::only_owner_writes;
}

// No one but the owner (the user or root) may add to the folder. The sticky
// bit does not help: others could still add files of their own.
bool only_owner_writes(int folder, const struct stat& info, uid_t user) {
    if ((info.st_mode & S_IWOTH) != 0) return false;
    switch (read_access_acl(folder, user, info.st_gid)) {
        case Acl::absent:
            return (info.st_mode & S_IWGRP) == 0 || is_private_group(info.st_gid, user);
        case Acl::only_owner_writes:
            return true;
        case Acl::others_write:
            return false;
    }
    return false;
}

bool folder_is_trusted(int folder, const struct stat& info, uid_t user) {
    return S_ISDIR(info.st_mode) && owned_by_user_or_root(info, user) &&
           only_owner_writes(folder, info, user);
}

// The components of a path, first to last, with "." and empty ones left out.
void push_components(std::vector<std::string>& pending, const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    // pending is worked from its back.
    pending.insert(pending.end(), parts.rbegin(), parts.rend());
}

constexpr int MOST_LINKS = 40;  // as the kernel's own limit on a path's links

// Walks path one component at a time from open folders, as the kernel would
// resolve it, and returns the folder it leads to opened for looking up names
// in it, or -1. Every symbolic link met on the way, the path's own and those
// that links lead through, must be one that the user or root made: another
// user's link anywhere in a chain could point the rest of the way to any of
// the user's folders. Each link is read from its own opened entry, so what is
// checked is what is followed.
int open_folder_following_trusted_links(const char* path, uid_t user) {
    std::vector<std::string> pending;
    push_components(pending, path);
    OwnedFd at(open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    int links = 0;
    while (at.fd >= 0 && !pending.empty()) {
        const std::string name = pending.back();
        pending.pop_back();
        OwnedFd entry(openat(at.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (entry.fd < 0 || fstat(entry.fd, &info) != 0) return -1;
        if (S_ISLNK(info.st_mode)) {
            if (!owned_by_user_or_root(info, user) || ++links > MOST_LINKS) return -1;
            char target[4096];
            const ssize_t length = readlinkat(entry.fd, "", target, sizeof target);
            if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return -1;
            const std::string text(target, static_cast<std::size_t>(length));
            push_components(pending, text);
            if (text[0] == '/') at = OwnedFd(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            continue;  // relative: from the folder that holds the link
        }
        if (!S_ISDIR(info.st_mode)) return -1;
        at = std::move(entry);
    }
    if (at.fd < 0) return -1;
    return openat(at.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

int open_trusted_folder(const char* path) {
    const uid_t user = geteuid();
    // The folder is checked as opened, so it cannot be swapped after the check.
    const int folder = open_folder_following_trusted_links(path, user);
    if (folder < 0) return -1;
    struct stat info {};
    if (fstat(folder, &info) != 0 || !folder_is_trusted(folder, info, user)) {
        close(folder);
        return -1;
    }
    return folder;
}
