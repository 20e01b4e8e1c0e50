// Renaming an entry within its own folder without replacing a name: to set it aside under a name
// of the program's own while a removal is checked, and to put it back when the check fails.
#ifndef VORPANE_ENGINE_PLATFORM_RENAME_ASIDE_H_
#define VORPANE_ENGINE_PLATFORM_RENAME_ASIDE_H_

#include <string>

namespace vorpane::platform {

// Renames from_name to to_name in the folder open on dirfd (an engine descriptor) only where
// to_name is free: renameat2 with RENAME_NOREPLACE or, on a file system without it, onto a
// reservation made at to_name with O_EXCL (an empty folder when the entry is a folder) that is
// still the one made just before the rename. 0, or -1 with the file layer's errno (EEXIST when
// to_name is taken).
int rename_no_replace_at(int dirfd, const char* from_name, const char* to_name);

// A new hidden name of the program's own: "." + "vorpane-" + kind + "-" and 16 random
// hexadecimal digits; empty when no random bytes could be had.
std::string program_hidden_name(const char* kind);

// Renames name in the folder open on dirfd to a new hidden name of the program's own in that
// folder (".vorpane-aside-" and 16 random hexadecimal digits), never replacing anything; the
// name in aside_name. 0, or -1 with the file layer's errno.
int rename_aside_at(int dirfd, const char* name, std::string& aside_name);

}  // namespace vorpane::platform

#endif  // VORPANE_ENGINE_PLATFORM_RENAME_ASIDE_H_
