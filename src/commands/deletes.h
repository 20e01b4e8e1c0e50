// The delete commands: delete_duplicates removes the copies a selection and keep rules mark as
// redundant plus paths picked one by one; delete_folders_permanently and trash_folders remove
// duplicate folders that still have an identical surviving copy.
//
// Each reads its arguments, writes the engine's request text, and runs the removal as a job on
// the blocking pool. The job holds the `results` lock of the duplicate ScanState for its whole
// run and takes the DeleteState `job` slot inside it, so queries on those results wait for it
// while delete_progress and cancel_delete (which use only the `job` slot) answer meanwhile. One
// delete runs at a time in the whole application.
#ifndef VORPANE_SHELL_COMMANDS_DELETES_H_
#define VORPANE_SHELL_COMMANDS_DELETES_H_

#include "lib/dispatcher.h"
#include "lib/states.h"

namespace vorpane::shell {

void add_delete_commands(CommandTable& table);

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_COMMANDS_DELETES_H_
