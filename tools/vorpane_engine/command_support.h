// Small helpers shared by the harness's subcommands.
#ifndef VORPANE_TOOLS_VORPANE_ENGINE_COMMAND_SUPPORT_H_
#define VORPANE_TOOLS_VORPANE_ENGINE_COMMAND_SUPPORT_H_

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

#endif  // VORPANE_TOOLS_VORPANE_ENGINE_COMMAND_SUPPORT_H_
