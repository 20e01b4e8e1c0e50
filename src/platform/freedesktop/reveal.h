// Showing items in the system file manager.
#ifndef VORPANE_SHELL_PLATFORM_FREEDESKTOP_REVEAL_H_
#define VORPANE_SHELL_PLATFORM_FREEDESKTOP_REVEAL_H_

#include <optional>
#include <string>
#include <vector>

#include "engine/platform/errors.h"

namespace vorpane::platform {

// Asks the file manager (org.freedesktop.FileManager1 ShowItems on the session bus) to show
// the items selected; when no file manager answers there, opens the folder of each item with
// its default handler, which needs a desktop session (DISPLAY or WAYLAND_DISPLAY). Every item
// must exist. Nothing on success, else the reason in words.
Result<Done, Failure> reveal_items(const std::vector<std::string>& paths);

}  // namespace vorpane::platform

#endif  // VORPANE_SHELL_PLATFORM_FREEDESKTOP_REVEAL_H_
