// The settings commands: the page reads and writes its settings record through the shell, which
// keeps it in the application's configuration folder (lib/settings_file.h), in the window and in
// the served page alike.
//
// settings_get answers {"stored": bool, "record": object or null}: stored is false when the
// application keeps no record yet (the page then carries over what its own storage holds, once);
// a record that cannot be read answers stored true with record null, is logged, and is left as it
// is until the user changes a setting. settings_set {record} replaces the whole record.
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
