// The run's settings a handle gives a duplicate scan, and engine_run_and_save: one duplicate or
// disk-space scan written to a results file in one call.
#ifndef VORPANE_ENGINE_CORE_RUN_AND_SAVE_H_
#define VORPANE_ENGINE_CORE_RUN_AND_SAVE_H_

#include <array>
#include <string_view>

#include "core/handle.h"

namespace vorpane::engine {

// Names a duplicate run skips when the handle's use_default_excludes is set, in this order.
inline constexpr std::array<std::string_view, 20> kDefaultExcludedNames = {
    "node_modules",  "bower_components", ".zig-cache",    "zig-cache",   "zig-out",
    "__pycache__",   ".mypy_cache",      ".pytest_cache", ".ruff_cache", ".tox",
    ".gradle",       ".svelte-kit",      ".next",         ".nuxt",       ".turbo",
    ".parcel-cache", "DerivedData",      ".DS_Store",     "Thumbs.db",   "desktop.ini"};

// A duplicate run's settings from the handle: its config as set, with the run's excluded names
// (the defaults when use_default_excludes is set, then the credential names when skip_credentials
// is set, then the handle's never-scan names), its never-scan paths, its own progress board and
// its use_default_excludes flag.
ScanConfig duplicate_run_config(EngineHandle& handle);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_CORE_RUN_AND_SAVE_H_
