// The engine's build-output entries in the shell's table.
#include "lib/clean_api.h"

namespace vorpane::shell {

const CleanEntries& engine_clean_entries() {
  static const CleanEntries entries{
      .handle_new = engine_handle_new,
      .clean_scan = engine_clean_scan,
      .clean_trash = engine_clean_trash,
      .last_message = engine_last_message,
      .cancel = engine_cancel,
  };
  return entries;
}

}  // namespace vorpane::shell
