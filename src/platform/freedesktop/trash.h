// Moving files to the freedesktop.org Trash: the shell's TrashCallback for the engine's removers.
#ifndef VORPANE_SHELL_PLATFORM_FREEDESKTOP_TRASH_H_
#define VORPANE_SHELL_PLATFORM_FREEDESKTOP_TRASH_H_

#include <cstdint>

namespace vorpane::platform {

// The TrashCallback of the engine's C interface. Moves every path (exact bytes) to the Trash of
// its volume (the home Trash, or the volume's .Trash/$uid or .Trash-$uid), never copying across
// volumes and never deleting instead. A batch fails as a whole before anything moves when one of
// its paths cannot be found; a lone path that cannot be found counts as moved. On failure writes
// "Error during a `trash` operation: " and the reason into err (cut to err_len - 1 bytes, then a
// NUL) and answers -1. user_data is ignored. Any thread.
extern "C" int32_t trash_callback(void* user_data, const char* const* paths, uint64_t count,
                                  char* err, uint64_t err_len);

}  // namespace vorpane::platform

#endif  // VORPANE_SHELL_PLATFORM_FREEDESKTOP_TRASH_H_
