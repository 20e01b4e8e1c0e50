// The settings commands: the page reads and writes its settings record through the shell, which
// keeps it in the application's configuration folder (lib/settings_file.h), in the window and in
// the served page alike.
//
// settings_get answers {"stored", "record", "revision", "problem"}: stored is false when the
// application keeps no record yet (the page then carries over what its own storage holds, once);
// record is the record in force (the file's, or the last good one kept beside it while the file
// cannot be read; null when there is none); problem is null, or {"path", "reason",
// "lastGoodInForce", "removalsRefused"} while the file cannot be read.
//
// settings_set {record, base, replaceDamaged} replaces the whole record when the stored revision
// is still base (absent: only when nothing is stored) and answers {"saved", "revision",
// "keptAs"}: saved false (nothing written) when another page or instance saved meanwhile, so
// the page reads the record again and applies its change to it; keptAs names where a damaged
// file was moved before the record replaced it. A damaged file with no good record in force is
// replaced only with replaceDamaged, the user's decision.
#ifndef VORPANE_SHELL_COMMANDS_SETTINGS_H_
#define VORPANE_SHELL_COMMANDS_SETTINGS_H_

#include "lib/dispatcher.h"
#include "lib/states.h"

namespace vorpane::shell {

void add_settings_commands(CommandTable& table);

// At start-up, before any page calls: the protected folders of the stored record become the
// protected list of both scan sessions, so they are in force before the page is shown.
void install_stored_settings(ManagedStates& states);

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_COMMANDS_SETTINGS_H_
