// The shell's side of the engine's build-output entries.
//
// The cleaner's commands reach the engine only through this table: a new handle, the look for
// build output, the move of chosen folders to the Trash, the handle's last message and the
// cancel. Start-up hands the engine's table to the commands; tests hand their own, to see the
// request texts and to answer as the engine would (a handle that cannot be made included).
// Handles come from handle_new (or are NULL) and are freed by ScannerHandle with
// engine_handle_free.
#ifndef VORPANE_SHELL_LIB_CLEAN_API_H_
#define VORPANE_SHELL_LIB_CLEAN_API_H_

#include "vorpane/engine.h"

namespace vorpane::shell {

struct CleanEntries {
  // A new handle, or NULL when none can be made.
  EngineHandle* (*handle_new)() = nullptr;
  // Looks for build output as the query text asks and keeps the findings in the handle. The
  // report text (valid until the handle's next answer), or NULL with the reason in its last
  // message. Runs the whole look on the calling thread.
  const char* (*clean_scan)(EngineHandle* handle, const char* query) = nullptr;
  // Moves the request's folders of the handle's findings to the Trash through the callback.
  // The move result text (valid until the handle's next answer), or NULL with the reason.
  const char* (*clean_trash)(EngineHandle* handle, const char* request, TrashCallback callback,
                             void* user_data) = nullptr;
  // The handle's last message, or NULL when there is none; copy it at once.
  const char* (*last_message)(const EngineHandle* handle) = nullptr;
  // Asks the handle's running look to stop. Any thread.
  void (*cancel)(EngineHandle* handle) = nullptr;
};

// The engine's own entries.
const CleanEntries& engine_clean_entries();

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_LIB_CLEAN_API_H_
