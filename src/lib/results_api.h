// The shell's side of the engine's results-session entries.
//
// A ResultsSession is reached only through these C-shaped entries (open results, last message,
// close, delete progress and cancel, the removers). They are gathered in one table so the shell is
// written once against their shapes and tests can run it against sessions of their own; start-up
// hands the engine's table to the commands that open results.
#ifndef VORPANE_SHELL_LIB_RESULTS_API_H_
#define VORPANE_SHELL_LIB_RESULTS_API_H_

#include <cstdint>

#include "vorpane/engine.h"

namespace vorpane::shell {

using RemoverFn = const char* (*)(ResultsSession* session, const char* request, uint32_t use_trash,
                                  TrashCallback callback, void* user_data);

struct ResultsEntries {
  // The session's last message, or NULL when there is none; valid until its next call.
  const char* (*last_message)(const ResultsSession* session) = nullptr;
  // Frees the session with everything it holds.
  void (*close)(ResultsSession* session) = nullptr;
  // Fills *out with the progress of the session's running delete.
  void (*delete_progress)(const ResultsSession* session, DeleteProgress* out) = nullptr;
  // Asks the session's running delete to stop.
  void (*cancel_delete)(ResultsSession* session) = nullptr;
  // The removers: delete selected duplicates, remove duplicate folders. Each takes the request
  // text, the Trash flag, the Trash callback and its user pointer, and answers the removal
  // result text (valid until the session's next call) or NULL with the reason in last_message.
  RemoverFn delete_duplicates = nullptr;
  RemoverFn remove_folders = nullptr;
  // Opens a results file (roots: a JSON array of the scan's roots, or NULL to restore); NULL
  // when it cannot be opened or is not a valid results file.
  ResultsSession* (*open)(const char* path, const char* roots) = nullptr;
  // The session's summary as a JSON text, or NULL with the reason in its last message.
  const char* (*summary)(ResultsSession* session) = nullptr;
  // Sets the user's protected locations (a JSON array of paths): 0, or -1 with the reason in
  // the session's last message.
  int32_t (*set_protected_locations)(ResultsSession* session, const char* json) = nullptr;
  // The disk-space remover: moves the request's items to the Trash through the callback and its
  // user pointer, and answers the removal result text or NULL with the reason in last_message.
  const char* (*space_trash)(ResultsSession* session, const char* request, TrashCallback callback,
                             void* user_data) = nullptr;
};

// The engine's own entries, for the application and for tests that run real sessions.
const ResultsEntries& engine_results_entries();

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_LIB_RESULTS_API_H_
