// The check on the relative search folders, on real folders: which ones
// another user could have planted or may fill. The cases that hand folders to
// other users or check as another user need root; the check then runs as
// nobody in a child process.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "fixture_tree.h"
#include "platform/folder_check.h"

namespace {

enum class Checker { self, root, nobody };  // who runs the program
enum class Owner { self, nobody };          // the folder's owner (self: the test's user)
enum class Group { owners, staff };         // owners: the owner's primary group

// An account, copied out of getpwnam's storage, which the next lookup reuses.
struct Account {
    uid_t uid;
    gid_t gid;
};

std::optional<Account> account(const passwd* entry) {
    if (entry == nullptr) return std::nullopt;
    return Account{entry->pw_uid, entry->pw_gid};
}

// Whether open_trusted_folder accepts path when the program runs as user
// (nothing: as the test's own user).
bool trusted_as(std::optional<Account> user, const std::string& path) {
    if (!user) {
        const int fd = open_trusted_folder(path.c_str());
        if (fd >= 0) close(fd);
        return fd >= 0;
    }
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(user->gid) != 0 || setuid(user->uid) != 0)
            _exit(2);
        _exit(open_trusted_folder(path.c_str()) >= 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) < 2) << "the check as " << user->uid;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(FolderCheck, OnlyFoldersNoOneElseMayWrite) {
    FixtureTree tree;
    chmod(tree.root().c_str(), 0755);  // so that nobody may look inside
    const bool root = geteuid() == 0;
    const std::optional<Account> self = account(getpwuid(geteuid()));
    const std::optional<Account> nobody = root ? account(getpwnam("nobody")) : std::nullopt;
    const group* staff_entry = getgrnam("staff");
    const bool have_staff = staff_entry != nullptr;
    const gid_t staff = have_staff ? staff_entry->gr_gid : 0;
    tree.file("file", "x");
    const struct {
        const char* name;
        mode_t mode;  // 0: not made by the table (see below)
        Owner owner;
        Group group;
        const char* acl;  // what setfacl -m adds, or nothing
        Checker checker;
        bool trusted;
    } cases[] = {
        {"own", 0755, Owner::self, Group::owners, nullptr, Checker::self, true},
        {"world-writable", 0777, Owner::self, Group::owners, nullptr, Checker::self, false},
        // The sticky bit does not help: others may still add files of their own.
        {"sticky", 01777, Owner::self, Group::owners, nullptr, Checker::self, false},
        {"missing", 0, Owner::self, Group::owners, nullptr, Checker::self, false},
        {"file", 0, Owner::self, Group::owners, nullptr, Checker::self, false},
        {"own-link", 0, Owner::self, Group::owners, nullptr, Checker::self, true},
        {"link-to-world-writable", 0, Owner::self, Group::owners, nullptr, Checker::self, false},
        // root's primary group has no members and is no one else's primary group.
        {"private-group", 0775, Owner::self, Group::owners, nullptr, Checker::root, true},
        {"others", 0755, Owner::nobody, Group::owners, nullptr, Checker::root, false},
        {"others-link", 0, Owner::nobody, Group::owners, nullptr, Checker::root, false},
        {"nobodys", 0755, Owner::nobody, Group::owners, nullptr, Checker::nobody, true},
        // root:staff 2775, like /var/local: any member of staff may add links.
        {"shared-setgid", 02775, Owner::self, Group::staff, nullptr, Checker::nobody, false},
        {"nobodys-staff", 0775, Owner::nobody, Group::staff, nullptr, Checker::nobody, false},
        // nobody's primary group, nogroup, is also the primary group of sync and _apt.
        {"nobodys-shared-primary", 0775, Owner::nobody, Group::owners, nullptr, Checker::nobody,
         false},
        {"nobodys-sticky", 01777, Owner::nobody, Group::owners, nullptr, Checker::nobody, false},
        {"link-to-shared-setgid", 0, Owner::self, Group::owners, nullptr, Checker::nobody, false},
        // Every link of a chain counts: the first one's owner alone would let
        // another user's link in a shared folder point the rest of the way.
        {"chain-of-own-links", 0, Owner::self, Group::owners, nullptr, Checker::self, true},
        {"chain-through-others-link", 0, Owner::self, Group::owners, nullptr, Checker::root, false},
        {"chain-by-a-relative-link", 0, Owner::self, Group::owners, nullptr, Checker::root, false},
        // With an ACL the mode's group bits show its mask; each entry counts on its own.
        {"acl-user", 0755, Owner::nobody, Group::owners, "u:1234:rwx", Checker::nobody, false},
        {"acl-group", 0755, Owner::nobody, Group::owners, "g:staff:rwx", Checker::nobody, false},
        {"acl-masked", 0755, Owner::nobody, Group::owners, "u:1234:rwx,m::rx", Checker::nobody,
         true},
        {"acl-owner-named", 0755, Owner::nobody, Group::owners, "u:nobody:rwx", Checker::nobody,
         true},
        {"acl-read-only", 0755, Owner::nobody, Group::owners, "u:1234:rx,g:staff:rx",
         Checker::nobody, true},
    };
    for (const auto& c : cases) {
        if (c.mode == 0) continue;
        const std::string path = tree.folder(c.name);
        chmod(path.c_str(), c.mode);  // whatever the umask
        if (!root) continue;
        const std::optional<Account> owner = c.owner == Owner::nobody ? nobody : self;
        if (!owner || !have_staff) continue;
        chown(path.c_str(), owner->uid, c.group == Group::staff ? staff : owner->gid);
        chmod(path.c_str(), c.mode);  // chown clears the set-group-ID bit
        if (c.acl != nullptr) {
            const std::string command = std::string("setfacl -m ") + c.acl + " " + path;
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
    }
    const auto link = [&](const char* target, const char* name) {
        symlink(target, tree.path(name).c_str());
    };
    link("own", "own-link");
    link("world-writable", "link-to-world-writable");
    link("shared-setgid", "link-to-shared-setgid");
    link("own", "others-link");
    if (nobody) lchown(tree.path("others-link").c_str(), nobody->uid, nobody->gid);
    link("own-link", "chain-of-own-links");
    // A folder anyone may add to, like /tmp, holding another user's link to the
    // user's own folder; the user's link leads through it, straight or by a
    // relative link inside it.
    const std::string shared = tree.folder("shared");
    chmod(shared.c_str(), 01777);
    link(tree.path("own").c_str(), "shared/hop");
    link("hop", "shared/relative-hop");
    if (nobody) {
        lchown(tree.path("shared/hop").c_str(), nobody->uid, nobody->gid);
    }
    link("shared/hop", "chain-through-others-link");
    link("shared/relative-hop/../own", "chain-by-a-relative-link");

    for (const auto& c : cases) {
        const bool needs_root = c.checker != Checker::self || c.owner != Owner::self;
        if (needs_root && (!nobody || !have_staff)) {
            std::printf("skipped '%s': only root can hand it to another user\n", c.name);
            continue;
        }
        const std::optional<Account> checker = c.checker == Checker::nobody ? nobody : std::nullopt;
        EXPECT_EQ(trusted_as(checker, tree.path(c.name)), c.trusted) << c.name;
    }
}

}  // namespace
