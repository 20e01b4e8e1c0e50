// Setting an entry aside within its own folder under a name of the program's own while a removal
// is checked (put back with posix_renameat_no_replace when the check fails).
#ifndef VORPANE_ENGINE_PLATFORM_RENAME_ASIDE_H_
#define VORPANE_ENGINE_PLATFORM_RENAME_ASIDE_H_

#include <string>
#include <string_view>

namespace vorpane::platform {

// A new hidden name of the program's own: "." + "vorpane-" + kind + "-" and 16 random
// hexadecimal digits.
std::string program_hidden_name(const char* kind);

// Renames name in the folder open on dirfd to a new hidden name of the program's own in that
// folder (".vorpane-aside-" and 16 random hexadecimal digits), never replacing anything; the
// name in aside_name. 0, or -1 with the file layer's errno.
int rename_aside_at(int dirfd, const char* name, std::string& aside_name);

// Renames name in the folder open on dirfd to aside_name (a hidden name of the program's own
// chosen beforehand), never replacing anything. 0, or -1 with the file layer's errno.
int rename_aside_as(int dirfd, const char* name, const std::string& aside_name);

// Whether name is one the program sets entries aside under (".vorpane-aside-" or
// ".vorpane-probe-" and 16 lowercase hexadecimal digits).
bool is_program_hidden_name(std::string_view name);

}  // namespace vorpane::platform

#endif  // VORPANE_ENGINE_PLATFORM_RENAME_ASIDE_H_
