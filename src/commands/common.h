// Helpers shared by several command families.
#ifndef VORPANE_SHELL_COMMANDS_COMMON_H_
#define VORPANE_SHELL_COMMANDS_COMMON_H_

#include <string>
#include <string_view>

namespace vorpane::shell {

// The display form of a path: every "\" becomes "/", and when the second character is ":" a
// first character a-z is upper-cased.
std::string display_path(std::string_view path);

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_COMMANDS_COMMON_H_
