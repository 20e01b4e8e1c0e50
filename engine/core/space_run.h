// A whole disk-space run on a scanner handle: prepare the roots, walk each one, build the size
// tree and write the results file with its disk-space section. The run-and-save entry calls it
// for the disk-space mode.
#ifndef VORPANE_ENGINE_CORE_SPACE_RUN_H_
#define VORPANE_ENGINE_CORE_SPACE_RUN_H_

#include <string_view>

#include "core/handle.h"
#include "vorpane/engine.h"

namespace vorpane::engine {

// Answers of a run, as the run-and-save entry answers them.
inline constexpr int kRunDone = ENGINE_RUN_SAVED;
inline constexpr int kRunFailed = ENGINE_RUN_FAILED;
inline constexpr int kRunCancelled = ENGINE_RUN_CANCELLED;

// Runs a disk-space scan of the handle's roots and writes the results file at path (through
// a temporary file of its own and a rename). Moves the board through phases 0, 1, 5, 6 and 7; a
// root that cannot be walked is counted as a failed root, not a failure. Answers kRunDone,
// kRunFailed (out of memory, a failed root preparation, collection, analysis or write) or
// kRunCancelled (the cancel byte was seen during the walk or right after the analysis; nothing is
// written). The handle's settings, roots and lists are not changed; its cancel byte is 0
// afterwards. REQUIRES: no other run on the handle at the same time.
int run_space_scan_to_file(EngineHandle& handle, std::string_view path);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_CORE_SPACE_RUN_H_
