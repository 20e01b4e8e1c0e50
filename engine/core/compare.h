// Folder-tree comparison: lists every file of two trees with the parallel walker, pairs them by
// path relative to their own root, and compares the contents of every pair of equal size on
// worker threads that read both files side by side, a chunk at a time. A pair stops costing
// reads at its first difference. Every relative path ends up in exactly one of four lists.
//
// Threads: compare_folder_trees runs on the caller's thread; the walks start their own workers,
// and the content workers (at most 64, never more than there are chunks, 16 MiB stacks) are
// joined before it returns. While it runs, other threads may read the board's counters, phase
// and current paths and set its cancel byte; nothing else is shared.
#ifndef VORPANE_ENGINE_CORE_COMPARE_H_
#define VORPANE_ENGINE_CORE_COMPARE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "core/handle.h"

namespace vorpane::engine {

// The length of the byte ranges equal-sized files are split into, so that one large file
// spreads over several workers.
inline constexpr std::uint64_t kCompareChunkBytes = std::uint64_t{64} << 20;
// Each worker reads both files through fixed halves of this size.
inline constexpr std::uint64_t kCompareStepBytes = std::uint64_t{1} << 20;
inline constexpr std::uint32_t kMaxCompareWorkers = 64;

struct FolderCompareOptions {
  // Read: min_size, max_size (0: no limit), progress_board (counters, phase, current paths and
  // the cancel byte; none: no progress and no cancellation), threads (0: one per processor),
  // include_hidden and same_volume. Every other field is ignored.
  ScanConfig config;
  std::uint64_t chunk_size = kCompareChunkBytes;  // greater than 0
};

// Relative paths are the walker's full paths with the root's text and one leading "/" taken
// off; a file root has the empty relative path. They are compared as exact bytes. Each list is
// in byte order, so equal trees always give equal answers whatever the thread count.
struct FolderCompareResult {
  std::string folder_a;                // the first root, resolved (or as given)
  std::string folder_b;                // the second root, resolved (or as given)
  std::vector<std::string> identical;  // in both trees, same contents
  std::vector<std::string> only_in_a;
  std::vector<std::string> only_in_b;
  std::vector<std::string> modified;  // in both trees, different or not comparable
};

// Compares the tree at a (the first) with the tree at b (engine paths, not terminated). Files
// outside min_size/max_size, links, folders and whatever the walker skips take no part. A file
// that cannot be opened, stat-ed or read, or whose size changed since the walk, is reported
// under modified; it never fails the comparison. Errors: kCancelled, kOutOfMemory, or the
// walker's code for a root (kStatFailed for one that does not exist, kNotADirectory ...). On
// success the board is left in phase 4 (comparing contents); setting the final phase is the
// caller's business.
[[nodiscard]] Result<FolderCompareResult> compare_folder_trees(const FolderCompareOptions& options,
                                                               std::string_view a,
                                                               std::string_view b);

// Frees the answer's texts and lists and leaves it empty.
void free_folder_compare(FolderCompareResult& result);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_CORE_COMPARE_H_
