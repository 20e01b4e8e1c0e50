// The disk-space session, query and report commands (commands/space.cc).
#ifndef VORPANE_SHELL_COMMANDS_SPACE_H_
#define VORPANE_SHELL_COMMANDS_SPACE_H_

#include "lib/dispatcher.h"

namespace vorpane::shell {

void add_space_commands(CommandTable& table);

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_COMMANDS_SPACE_H_
