// The one-shot engine runs: scan_duplicates (a whole duplicate scan in memory, answered as the
// engine's report) and compare_folders (two folder trees compared in one run). Both answer a
// RunResult {"success","data","error"}; neither touches a managed state, so they can be neither
// polled nor cancelled, and any number of them may run at once, each with its own handle.
#ifndef VORPANE_SHELL_COMMANDS_ONESHOT_H_
#define VORPANE_SHELL_COMMANDS_ONESHOT_H_

#include <cstddef>

#include "lib/command.h"
#include "lib/dispatcher.h"

namespace vorpane::shell {

// Reports are cut to this many groups, keeping those that free the most space.
inline constexpr size_t kReportGroupCap = 10000;

// When report is an object whose `groups` is an array: above the cap, sorts the groups by
// `savings` (largest first, stable; anything but a non-negative integer counts as 0) and keeps
// the first kReportGroupCap; then sets `groups_total` and `truncated`. Otherwise nothing changes.
void cap_report_groups(Json& report);

// Registers scan_duplicates and compare_folders.
void add_oneshot_commands(CommandTable& table);

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_COMMANDS_ONESHOT_H_
