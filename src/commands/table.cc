// The application's command table: every command whose body is built, registered once.
#include "commands/browser.h"
#include "commands/clean.h"
#include "commands/deletes.h"
#include "commands/oneshot.h"
#include "commands/progress.h"
#include "commands/results.h"
#include "commands/scan_session.h"
#include "commands/set_aside.h"
#include "commands/settings.h"
#include "commands/space.h"
#include "lib/dispatcher.h"

namespace vorpane::shell {

// Each call hands the same local table to one group of commands, which adds its own entries;
// add_space_commands, for one, takes it by reference. The finished table is returned by value, and
// a group whose call is dropped here would be missing from it.
CommandTable build_command_table() {
  CommandTable table;
  add_progress_commands(table);
  add_info_commands(table);
  add_result_commands(table);
  add_bulk_commands(table);
  add_report_commands(table);
  add_delete_commands(table);
  add_set_aside_commands(table);
  add_scan_commands(table);
  add_oneshot_commands(table);
  add_browser_commands(table);
  add_space_commands(table);
  add_clean_commands(table);
  add_settings_commands(table);
  return table;
}

}  // namespace vorpane::shell
