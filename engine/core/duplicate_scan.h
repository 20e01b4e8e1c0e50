// The duplicate scan pipeline: roots become duplicate groups (files with the same size and the
// same full-content digest), with the scan's summary counters and, when asked, the folder
// analysis. Each stage compares fewer files than the one before: a file whose size no other file
// has is never opened, and a file whose beginning (or samples) no other file of its size shares
// is never read in full.
//
// Stages and board phases: 1 walk, 2 size grouping, 3 quick hashes (files above the quick
// threshold), 4 full hashes (large same-size groups hashed together), 5 digest groups and folder
// analysis, 7 done. The walk, the hashing stages, the marking of the files the full stage hashes
// and the ordering of each group's members run on worker threads joined before they return;
// everything else runs on the caller's thread. The answer does not depend on the order in which
// the walk found files, nor on which worker did what: members, groups, sets and pairs are all
// sorted.
#ifndef VORPANE_ENGINE_CORE_DUPLICATE_SCAN_H_
#define VORPANE_ENGINE_CORE_DUPLICATE_SCAN_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "core/folder_analysis.h"
#include "core/handle.h"
#include "core/results_store.h"
#include "core/walk_entry.h"
#include "core/walker.h"

namespace vorpane::engine {

// Only files larger than this (or quick_bytes, when larger) are hashed by their beginning first.
inline constexpr std::uint64_t kQuickThreshold = 65536;
// Same-size candidates of at least this size are hashed together, as one group.
inline constexpr std::uint64_t kLargeGroupSize = std::uint64_t{1} << 26;  // 64 MiB
// Bit 31 of a link key: the storage also has links outside the scan.
inline constexpr std::uint32_t kLinkedOutsideBit = 0x80000000u;

// The scan's figures, in the order the results file and the reports carry them.
struct ScanSummary {
  std::uint64_t files_scanned = 0;
  std::uint64_t bytes_scanned = 0;
  std::uint64_t duplicate_groups = 0;
  std::uint64_t duplicate_files = 0;  // sum of (members - 1)
  std::uint64_t space_savings = 0;    // sum of bytes freed
  std::uint64_t scan_time_ns = 0;     // start to ordered groups; folder analysis not included
  std::uint64_t excluded_entries = 0;
  std::uint64_t overlapping_roots = 0;
  std::uint64_t empty_files = 0;
  std::uint64_t unique_size_files = 0;
  std::uint64_t size_groups = 0;      // sizes shared by two files or more
  std::uint64_t candidate_files = 0;  // files of those sizes
  std::uint64_t quick_hash_jobs = 0;
  std::uint64_t full_hash_jobs = 0;
  std::uint64_t dataless_skipped = 0;
  std::uint64_t dataless_bytes = 0;  // saturating
  std::uint64_t clone_hash_skips = 0;
};

struct GroupMember {
  const char* path = nullptr;  // into the scan's arenas
  std::int64_t mtime = 0;
  std::uint32_t path_len = 0;  // below 8,192, as every walked path
  // 0: storage of its own; members sharing one storage share a value numbered from 1 in member
  // order; kLinkedOutsideBit when that storage also has links outside the scan.
  std::uint32_t link_key = 0;
  std::string_view path_view() const { return {path, path_len}; }
};
static_assert(sizeof(GroupMember) <= 24, "a scan keeps one GroupMember per duplicate file");

struct DuplicateGroup {
  std::uint64_t size = 0;
  std::vector<GroupMember> members;  // oldest first, then by path bytes; they carry the paths
  std::uint64_t bytes_freed = 0;     // size * (storage units - max(1, units linked outside))
  std::uint64_t storage_units = 0;   // members with link key 0 plus distinct non-zero keys
  std::uint64_t units_linked_outside = 0;
  std::uint8_t digest[kDigestBytes] = {};
};

// One scan's settings (filled by the caller) and findings (filled by run_duplicate_scan).
struct ScanResult {
  ScanConfig config;  // progress_board may be none: no progress, no cancel
  // Every file the walk kept, in walk order. Only the folder analysis reads them once the groups
  // are built, so a scan without it gives them back then and leaves this list empty.
  std::vector<WalkEntry> entries;
  // Shared storage of the entries: empty (the walker finds none), or one record per entry.
  std::vector<EntryStorage> storage;
  // With analyze_dirs: the full digest of every entry that got one (the folder analysis reads
  // them); otherwise empty.
  FullDigests full_digests;
  std::vector<DuplicateGroup> groups;
  ScanSummary summary;
  std::uint64_t failed_paths = 0;  // roots whose walk failed
  FolderAnalysis folder_analysis;
  bool folder_analysis_present = false;
  std::vector<PathArena> arenas;    // own every entry path, and so every member path
  std::vector<WalkSkip> skips;      // the walk's skipped places (folder analysis only)
  std::vector<WalkFolder> folders;  // the folders the walk listed (folder analysis only)
};

// Runs the scan of roots into result, whose findings must be empty. 0; kCancelled (only with a
// board); kOutOfMemory; or the code of a stage that failed. The caller frees the result with
// scan_result_deinit in every case.
[[nodiscard]] ErrorCode run_duplicate_scan(ScanResult& result, std::span<const std::string> roots);

// The stages after the walk, over the entries already in result (with summary.files_scanned,
// bytes_scanned and the walk's counters set by the caller): size groups, hashes, digest groups,
// order, counters, and the folder analysis over folders and links when analyze_dirs is set.
// start_ns is the run's start (monotonic). Same answers as run_duplicate_scan.
[[nodiscard]] ErrorCode group_duplicates(ScanResult& result, std::span<const WalkFolder> folders,
                                         std::span<const WalkLink> links, std::uint64_t start_ns);

// Frees everything the result holds; safe after a run that failed at any step.
void scan_result_deinit(ScanResult& result);

// A finished scan in the form the results writer takes. Owns the copies it needs (group and
// folder records); the paths still point into the ScanResult, which must outlive it.
struct ScanStoreInput {
  std::vector<StoreGroup> groups;
  StoreFolderAnalysis folders;
  StoreCounters counters;
  std::uint64_t failed_paths = 0;
  bool has_folders = false;
  bool sha256 = false;

  // The writer's input, pointing into this object: valid while it is neither moved nor changed.
  StoreInput input() const;
};

// kOutOfMemory or the filled input.
[[nodiscard]] Result<ScanStoreInput> store_input_from_scan(const ScanResult& result);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_CORE_DUPLICATE_SCAN_H_
