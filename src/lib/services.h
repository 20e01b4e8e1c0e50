// What commands need of the operating system and the desktop, given to them at start-up.
// The desktop build passes the real services (src/platform/); tests pass fakes, so every
// command runs without a display.
#ifndef VORPANE_SHELL_LIB_SERVICES_H_
#define VORPANE_SHELL_LIB_SERVICES_H_

#include <optional>
#include <string>

#include "vorpane/engine.h"

namespace vorpane::shell {

class PlatformServices {
 public:
  virtual ~PlatformServices() = default;

  // The user's profile (home) folder as the system names it, or nothing when it cannot.
  virtual std::optional<std::string> profile_folder() = 0;

  // The final, canonical form of an existing path (links resolved), or nothing on failure.
  virtual std::optional<std::string> final_path(const std::string& path) = 0;

  // The function that moves paths to the Trash, handed to the engine's removers.
  virtual TrashCallback trash_callback() = 0;
};

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_LIB_SERVICES_H_
