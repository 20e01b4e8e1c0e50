// Folder analysis of a duplicate scan: every completely read folder gets a digest of its names and
// contents, folders with equal digests form identical folder sets, and pairs of folders that
// share most of their content without being identical are reported as overlaps.
//
// The analysis runs on the caller's thread after every hashing worker has finished; it reads the
// entries without locks and starts no workers. Its answer does not depend on the order in which
// the walk listed folders or files: folders are numbered in path order and every list it reports
// is sorted.
#ifndef VORPANE_ENGINE_CORE_FOLDER_ANALYSIS_H_
#define VORPANE_ENGINE_CORE_FOLDER_ANALYSIS_H_

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "core/blake3_pieces.h"
#include "core/walk_entry.h"
#include "core/walker.h"

namespace vorpane::engine {

struct FolderAnalysisOptions {
  double min_share = 0.5;                 // share of the smaller folder's files a pair must hold
  std::uint64_t min_shared_files = 2;     // files a reported pair must share at least
  std::uint64_t max_only_paths = 100;     // paths listed per side as found only there
  std::uint64_t max_overlaps = 500;       // pairs reported; twice as many are examined
  std::uint64_t max_copies = 32;          // contents held by more files take no part in counting
  std::span<const WalkSkip> skips;        // the walk's skipped places
  const FullDigests* digests = nullptr;   // the entries' full digests, or none
  std::span<const EntryStorage> storage;  // parallel to the entries, or empty: no shared storage
  std::uint64_t max_pairs = 2'000'000;    // folder pairs counted at most
};

struct FolderSetMember {
  std::string_view path;  // in the analysis's arena
  std::int64_t newest_mtime = 0;
  std::uint64_t skipped_entries = 0;
  std::uint64_t exclusive_bytes = 0;  // bytes removing this member alone would free
  std::uint32_t storage_class = 0;    // members sharing storage share a class; 0: linked outside
};

// Folders with the same digest; files and bytes are those of one member.
struct FolderSet {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t reclaimable = 0;         // sum of exclusive bytes minus the largest
  std::vector<FolderSetMember> members;  // by path
  std::uint8_t digest[kDigestBytes] = {};
};

struct OverlapSide {
  std::string_view path;  // in the analysis's arena
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::int64_t newest_mtime = 0;
  std::uint64_t skipped_entries = 0;
  std::uint64_t identical_copies = 1;
  std::uint64_t shared_files = 0;
  std::uint64_t shared_bytes = 0;
  std::uint64_t only_count = 0;              // files whose content the other side lacks
  std::vector<std::string_view> only_paths;  // the first of them by relative path, capped
  bool complete = false;
};

enum class OverlapRelation : std::uint8_t { kSameContent = 0, kAInB = 1, kBInA = 2, kOverlap = 3 };

struct FolderOverlap {
  OverlapSide a;  // the side with the smaller path
  OverlapSide b;
  OverlapRelation relation = OverlapRelation::kOverlap;
};

struct FolderAnalysis {
  std::uint64_t dirs_analyzed = 0;    // folders the walk listed
  std::uint64_t dirs_incomplete = 0;  // folders without a digest
  std::vector<FolderSet> sets;        // by reclaimable bytes, then first member's path
  std::vector<FolderOverlap> overlaps;
  bool overlaps_capped = false;  // more pairs were found than examined or reported
  ErrorCode status = err::kOk;
  PathArena arena;  // owns every path above
};

// Fills analysis (which must be empty) and answers its status: 0; kTooManyEntries when entries,
// folders or links number more than 4,294,967,294 (nothing done); kOutOfMemory (everything
// released, the lists empty). options.digests carries the full digests of the scan; sha256 picks
// the digest of the folders, the same algorithm as the files'.
[[nodiscard]] ErrorCode compute_dir_signatures(FolderAnalysis& analysis,
                                               std::span<const WalkEntry> entries,
                                               std::span<const WalkFolder> folders,
                                               std::span<const WalkLink> links, bool sha256,
                                               const FolderAnalysisOptions& options);

// The digest of empty input with the chosen algorithm.
Digest empty_digest(bool sha256);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_CORE_FOLDER_ANALYSIS_H_
