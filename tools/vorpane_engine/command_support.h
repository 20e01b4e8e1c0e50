// Small helpers shared by the harness's subcommands.
#ifndef VORPANE_TOOLS_VORPANE_ENGINE_COMMAND_SUPPORT_H_
#define VORPANE_TOOLS_VORPANE_ENGINE_COMMAND_SUPPORT_H_

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "vorpane/engine.h"

// Frees the handle at the end of the scope.
struct HandleFree {
  EngineHandle* h;
  ~HandleFree() { engine_handle_free(h); }
};

// Whether anything (a link included) is at the path.
inline bool path_exists(const char* path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// Adds a root to the handle; when the engine refuses it, prints "vorpane-engine COMMAND: ROOT: "
// and the engine's own reason to err and answers false.
inline bool add_root_or_say(EngineHandle* h, const char* root, const char* command,
                            std::FILE* err) {
  if (engine_add_root(h, root) == 0) return true;
  const char* why = engine_last_message(h);
  std::fprintf(err, "vorpane-engine %s: %s: %s\n", command, root,
               why != nullptr && *why != '\0' ? why : "could not be added");
  return false;
}

#endif  // VORPANE_TOOLS_VORPANE_ENGINE_COMMAND_SUPPORT_H_
