// Moving files to the freedesktop.org Trash: the shell's TrashCallback for the engine's removers.
#ifndef VORPANE_SHELL_PLATFORM_FREEDESKTOP_TRASH_H_
#define VORPANE_SHELL_PLATFORM_FREEDESKTOP_TRASH_H_

#include <cstdint>

#include "vorpane/engine.h"

namespace vorpane::platform {

// The TrashCallback of the engine's C interface. Moves every item to the Trash of its own file
// system (the home Trash when that is on it, else the volume's .Trash/$uid or .Trash-$uid): its
// .trashinfo is written first, then the item is renamed into the Trash's files folder from the
// parent descriptor the engine opened, only while its name there is still the checked entry (dev
// and ino). Never copies, never deletes instead: a Trash on another file system refuses the item.
// A batch fails as a whole before anything moves when one of its items is not there as checked.
// On failure sets `moved` of the items it did move, writes "Error during a `trash` operation: "
// and the reason into err (cut to err_len - 1 bytes, then a NUL) and answers -1. user_data is
// ignored. Any thread.
extern "C" int32_t trash_callback(void* user_data, TrashItem* items, uint64_t count, char* err,
                                  uint64_t err_len);

}  // namespace vorpane::platform

#endif  // VORPANE_SHELL_PLATFORM_FREEDESKTOP_TRASH_H_
