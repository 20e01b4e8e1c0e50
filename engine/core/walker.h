// The parallel directory walker: turns roots into a flat list of files (WalkEntry), walking each
// root's folder tree on a pool of worker threads, with the skip rules of skip_rules.h. In
// analysis mode it also records every skipped place, every folder listed and every link met.
//
// Threads: walk_roots runs on the caller's thread, starts up to 64 workers with 16 MiB stacks at
// its first root folder, walks that root and every later one with them, one root after the other,
// and joins them before it returns (an open that hangs after a cancel is abandoned instead, so a
// cancel is honoured within about 250 ms; a root's own open is made by a worker too). Each worker
// pushes the subfolders it lists onto its own queue and lists from it newest first (depth first); a
// worker whose queue is empty steals the oldest folder of another's, else helps stat the files of
// a large folder another worker is listing (which shares its names in rounds once it has given
// hundreds of entries a stat and a worker is idle), and sleeps on the pool's condition variable
// only when there is nothing to steal or help with. Folders are opened and listed through
// streams outside the file layer's descriptor table, so listing and stat-ing take no lock shared
// between workers. Each worker keeps its own files, records, counters and path arena until the
// caller's thread merges them, root by root, in the order of the roots. The board's files-found
// counter and current-path slots are the only state other threads see while a walk runs.
//
// Identity: the walker never follows a link found in a folder; only a root given as a link is
// resolved. A stat taken from a listing carries the file's real link count on this platform, so
// walk_collect with merge_same_files keys the files whose link count is not 1 (hard links) by
// (volume, file id). Overlapping roots are removed before a scan by prepare_roots (roots.h);
// should a state still be walked from more than one root, walk_collect keys every file, so the
// same file reached through two roots is still counted once.
#ifndef VORPANE_ENGINE_CORE_WALKER_H_
#define VORPANE_ENGINE_CORE_WALKER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/errors.h"
#include "core/progress.h"
#include "core/skip_rules.h"
#include "core/walk_entry.h"
#include "core/walk_memory.h"

namespace vorpane::engine {

// Longest root a walk accepts is one byte less; entries whose path would pass kMaxWalkPath are
// recorded as unreadable.
inline constexpr std::size_t kRootTooLong = 8191;
inline constexpr std::size_t kMaxWalkPath = 8190;
inline constexpr std::uint32_t kMaxWalkWorkers = 64;

// How a walk shares the stats of a large folder with its idle workers. A folder whose listing
// has given after_entries entries a stat shares the rest of its stats once a worker is idle
// (looked at every check_entries entries): a folder of many thousand files would otherwise keep
// one worker busy while the others wait at the end of the walk. Its next names are read a round
// at a time, each round stat-ed in chunks by whichever workers take them while the lister reads
// the next. Tests make the sizes small, so that a folder of a few thousand files takes many
// rounds and chunks.
struct WalkSharing {
  std::uint64_t after_entries = 512;
  std::uint64_t check_entries = 64;  // a power of two (others are rounded up to one)
  std::size_t round_names = 4096;    // names in a full round
  std::size_t chunk_names = 128;     // names in a chunk
  bool without_idle_worker = false;  // share whether or not a worker is idle
  // The lister lets a helper come before it takes a chunk itself, so that a test sees helpers
  // take chunks (unless every worker is a lister waiting for one).
  bool wait_for_helper = false;
};

struct WalkOptions {
  ProgressBoard* progress = nullptr;        // counters, path slots and cancel byte, or none
  std::vector<std::string> excluded_names;  // entry names skipped wherever they occur
  std::vector<std::string> excluded_paths;  // folders and files skipped by full path
  std::uint64_t min_size = 0;               // smaller files are not listed
  std::uint64_t max_size = 0;               // larger files are not listed; 0: no maximum
  std::uint32_t threads = 0;                // 0: one worker per processor
  std::uint32_t listers = 0;                // most folders listed at once; 0: one per worker
  bool include_hidden = true;               // names starting with "." are walked
  bool skip_library_folders = false;        // application library folders are skipped
  bool skip_library_packages = false;       // media-library packages are skipped by name
  bool skip_cache_dirs = false;             // folders with a valid CACHEDIR.TAG are skipped
  bool same_volume = false;                 // folders on a volume no root is on are skipped
  bool skip_mount_points = false;           // with same_volume, bind mounts are skipped too
  bool analysis_mode = false;               // record skips, folders and links; mark same files
  bool merge_same_files = false;            // walk_collect keeps one entry per file identity
  WalkSharing sharing;
  // Every lister starts with the walk, as they do once a walk with more listers than workers
  // reads from storage (for tests: the listers then run before the root's listing is done).
  bool all_listers_at_start = false;
};

// A place the walk skipped (analysis mode).
struct WalkSkip {
  const char* path = nullptr;
  std::uint64_t path_len = 0;
  std::uint8_t reason = 0;  // SkipReason
  bool is_folder = false;
  std::string_view path_view() const { return {path, path_len}; }
};

// A folder the walk listed (analysis mode).
struct WalkFolder {
  const char* path = nullptr;
  std::uint64_t path_len = 0;
  std::uint32_t skipped_entries = 0;  // hidden, excluded, other-type entries, skipped subfolders
  bool incomplete = false;            // an entry or subfolder failed to be read
  std::uint64_t alloc_size = 0;       // the folder's own allocated bytes (0 when not reported)
  std::string_view path_view() const { return {path, path_len}; }
};

// A link the walk met (analysis mode); the target is the link's own text and is never walked.
struct WalkLink {
  const char* path = nullptr;
  std::uint64_t path_len = 0;
  const char* target = nullptr;
  std::uint64_t target_len = 0;
  std::string_view path_view() const { return {path, path_len}; }
  std::string_view target_view() const { return {target, target_len}; }
};

// A note for a parent folder's record, settled by walk_collect (analysis mode).
struct ParentMark {
  const char* path = nullptr;
  std::uint64_t path_len = 0;
  bool skipped = false;  // true: the parent's skipped entries go up; false: it is incomplete
};

// The record a walk runs on: options, the roots walked so far, and the merged results.
struct WalkState {
  WalkOptions options;
  std::vector<const char*> roots;           // root folders walked (their paths in the arenas)
  std::vector<std::uint64_t> root_volumes;  // their volumes (dev)
  std::uint64_t roots_walked = 0;           // roots that added anything: folders and files
  bool crossed_mount = false;  // a folder listed lies on another mount than the folder above it
  std::vector<WalkEntry> entries;
  std::vector<PathArena> arenas;  // own every path above; a caller may move them out
  std::vector<WalkSkip> skips;
  std::vector<WalkFolder> folders;
  std::vector<WalkLink> links;
  std::vector<ParentMark> parent_marks;  // pending until walk_collect
  std::uint64_t folders_listed = 0;
  std::uint64_t unreadable_entries = 0;
  std::uint64_t excluded_entries = 0;
  std::uint64_t same_file_entries = 0;
  std::uint64_t files = 0;  // set by walk_collect
  std::uint64_t bytes = 0;  // set by walk_collect
  bool collected = false;
  // What the walk did, for tests: the listers it had started when it ended, and the chunks of
  // shared folders that helpers, not the folders' listers, stat-ed.
  std::uint64_t listers_started = 0;
  std::uint64_t chunks_helped = 0;
};

// Walks one root into the state; may be called once per root. 0, or kPathTooLong,
// kStatFailed, kNotADirectory, kCannotOpenDirectory (the root failed; the state is unchanged),
// kCancelled or kOutOfMemory (the run should stop).
[[nodiscard]] ErrorCode walk_tree(WalkState& state, std::string_view root);

// Walks the roots into the state in their order, as walk_tree would one by one, with one set of
// workers for all of them; codes[i] receives root i's code. kCancelled or kOutOfMemory as soon as
// a root gives it (the later roots are not walked and their codes are left as they are), else 0.
[[nodiscard]] ErrorCode walk_roots(WalkState& state, std::span<const std::string> roots,
                                   std::span<ErrorCode> codes);

// Settles same-file entries, parent marks, and counts files and bytes, reading the entries in
// parts on up to the walk's number of workers (joined before it returns). Once; later calls do
// nothing. 0 or kOutOfMemory.
[[nodiscard]] ErrorCode walk_collect(WalkState& state);

// Frees every list and the arenas the state still owns.
void walk_state_deinit(WalkState& state);

struct PathMapValue {
  std::string path;  // full path
  std::uint64_t size = 0;
};
// Path relative to the walked root -> the file.
using PathMap = std::unordered_map<std::string, PathMapValue>;

// Walks one folder completely (no excluded names or paths, no identity merging) with the given
// options' sizes, progress, threads, hidden and volume settings, and maps each file's path
// relative to the root to its full path and size. A later file with the same key replaces the
// earlier one. The codes of walk_tree and walk_collect.
[[nodiscard]] Result<PathMap> walk_full(const WalkOptions& options, std::string_view root);
void path_map_deinit(PathMap& map);

// For each entry marked same_file (walk_collect in analysis mode), the entry standing for its
// file: the one of the same identity that is not marked. Empty when no entry is marked.
std::unordered_map<std::uint32_t, std::uint32_t> walk_representatives(
    std::span<const WalkEntry> entries);

// The workers a walk starts for the threads option: the processor count for 0, at most 64.
std::uint32_t walk_worker_count(std::uint32_t threads);

// The most folders a scan lists at once for the threads option: four times the processor count
// for 0, else the threads asked for; at most 64. A walk lists with one thread per worker and
// starts the others once it reads from storage: a folder listed from a cold cache waits on the
// disk for most of its time, and more listings in flight keep the disk busy, while from a warm
// cache they would only compete for the processors.
std::uint32_t walk_lister_count(std::uint32_t threads);

// Worker pools still alive, including those a cancelled walk left to finish a hung open. For tests
// that prove an abandoned walk frees everything once the open returns.
std::size_t walk_objects_alive_for_test();

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_CORE_WALKER_H_
