// The engine's results-session entries in the shell's table.
#include "lib/results_api.h"

namespace vorpane::shell {

const ResultsEntries& engine_results_entries() {
  static const ResultsEntries entries{
      .last_message = results_last_message,
      .close = results_close,
      .delete_progress = engine_delete_progress,
      .cancel_delete = engine_cancel_delete,
      .delete_duplicates = engine_delete_duplicates,
      .remove_folders = engine_remove_folders,
      .open = results_open,
      .summary = engine_results_summary,
      .set_protected_locations = engine_set_protected_locations,
      .space_trash = engine_space_trash,
  };
  return entries;
}

}  // namespace vorpane::shell
