// The file browser's commands: list_directory, get_file_info, batch_copy, batch_move,
// rename_file, create_directory, delete_files, move_files, and the desktop-blur probe.
#ifndef VORPANE_SHELL_COMMANDS_BROWSER_H_
#define VORPANE_SHELL_COMMANDS_BROWSER_H_

#include "lib/dispatcher.h"

namespace vorpane::shell {

void add_browser_commands(CommandTable& table);

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_COMMANDS_BROWSER_H_
