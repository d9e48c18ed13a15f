// The check on the relative search folders, on real folders: which ones
// another user could have planted.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fixture_tree.h"
#include "folder_check.h"

namespace {

TEST(FolderCheck, OnlyFoldersNoOtherUserCouldHavePlanted) {
    FixtureTree tree;
    const auto folder = [&](const char* name, mode_t mode) {
        const std::string path = tree.folder(name);
        chmod(path.c_str(), mode);  // whatever the umask
        return path;
    };
    const auto link = [&](const char* target, const char* name) {
        symlink(target, tree.path(name).c_str());
        return tree.path(name);
    };
    folder("own", 0755);
    folder("group-writable", 0775);
    folder("world-writable", 0777);
    folder("sticky", 01777);
    tree.file("file", "x");
    link("own", "own-link");
    link("world-writable", "link-to-world-writable");
    // Only root can hand a folder or a link to another user.
    const passwd* other = geteuid() == 0 ? getpwnam("nobody") : nullptr;
    if (other != nullptr) {
        chown(folder("others", 0755).c_str(), other->pw_uid, other->pw_gid);
        lchown(link("own", "others-link").c_str(), other->pw_uid, other->pw_gid);
    }
    const struct {
        const char* name;
        bool trusted;
        bool needs_other_user;
    } cases[] = {
        {"own", true, false},
        {"group-writable", true, false},
        {"world-writable", false, false},
        {"sticky", false, false},  // others may still add files of their own
        {"missing", false, false},
        {"file", false, false},
        {"own-link", true, false},
        {"link-to-world-writable", false, false},
        {"others", false, true},
        {"others-link", false, true},
    };
    for (const auto& c : cases) {
        if (c.needs_other_user && other == nullptr) {
            std::printf("skipped '%s': only root can hand it to another user\n", c.name);
            continue;
        }
        const int fd = open_trusted_folder(tree.path(c.name).c_str());
        EXPECT_EQ(fd >= 0, c.trusted) << c.name;
        if (fd >= 0) close(fd);
    }
}

}  // namespace
