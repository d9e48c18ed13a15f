// The check on the relative search folders ("skins", "../skins", "library",
// "../library"). Run from a folder whose parent anyone may write, another
// local user could create such a folder, fill it with links named like tracks
// that point at files only the player's user may read, and fetch them through
// the player, which every local user can reach on 127.0.0.1. So such a folder
// counts only when another user could not have planted or filled it.
#pragma once

// Opens a relative search folder for looking up names in it (openat), or
// returns -1 when it is absent or another user could have planted or filled
// it: it must be a folder owned by the user running the program or by root
// that no one else may write into (no write bit for others; one for the group
// only when the group is the user's private one; no entry of its access ACL
// that lets anyone else write), and every symbolic link on the way to it (its
// own name, and each link that a link leads through) one that this user or
// root made. The search then goes on as if the folder were absent. Links
// inside the folder are followed as usual: a user may link music in.
int open_trusted_folder(const char* path);
