// The disk-space scan: turns one finished walk of the chosen roots into the size tree of a
// disk-space run. Folders become nodes in pre-order (every folder right before its subtree),
// each file is given to the folder that holds it, each folder's files are ordered largest first,
// folders and files are classified, figures are rolled up from the leaves to the roots, and the
// largest files, the skipped places and the figures of the first root's volume are kept.
//
// The scan measures nothing itself: every size, time, flag and count comes from the walk. Its
// result borrows the walk's arrays (paths and names are views into them, never copies), so the
// walk must stay alive and unchanged until the result has been saved and released.
#ifndef VORPANE_ENGINE_CORE_SPACE_SCAN_H_
#define VORPANE_ENGINE_CORE_SPACE_SCAN_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "core/file_types.h"
#include "core/skip_rules.h"
#include "core/walk_entry.h"
#include "core/walker.h"

namespace vorpane::engine {

inline constexpr std::uint32_t kNoNode = 0xFFFFFFFFu;
inline constexpr std::uint64_t kMaxSpaceFolders = 4294967294ULL;
inline constexpr std::uint64_t kMaxSpaceFiles = 4294967294ULL;
inline constexpr std::size_t kKeptSkipsPerReason = 1000;
inline constexpr std::size_t kLargestFiles = 1000;

// What a finished walk hands to the scan, read only.
struct WalkResult {
  std::span<const WalkEntry> entries;   // one per file identity; later names flagged same_file
  std::span<const WalkFolder> folders;  // every folder entered, roots included, any order
  std::span<const WalkSkip> skips;
  std::uint64_t excluded = 0;  // entries the walk excluded
  std::uint64_t errors = 0;    // entries the walk could not read
  std::optional<std::string_view> first_root;
  std::uint32_t threads = 1;  // workers for the scan's and the save's parallel steps
};

// The result view of a collected walk state and the run's first prepared root.
WalkResult walk_result_of(const WalkState& state, std::optional<std::string_view> first_root);

// A file's bytes on disk: its allocated size when reported (0 for a file that is all holes),
// 0 for a dataless placeholder, else its size.
inline std::uint64_t space_file_bytes(const WalkEntry& e) {
  if (e.alloc_size != 0 || e.alloc_known) return e.alloc_size;
  return e.dataless ? 0 : e.size;
}

// Adds without wrapping: sums stop at 2^64 - 1.
inline std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Figures of a folder: its own files while the tree is built, its whole subtree afterwards.
struct SpaceTotals {
  std::uint64_t files = 0;
  std::uint64_t dirs = 0;  // folders below (the folder itself not counted)
  std::uint64_t bytes = 0;
  std::uint64_t logical = 0;
  std::uint64_t dataless = 0;
  std::uint64_t type_bytes[kTypeCategoryCount] = {};
};

struct SpaceNode {
  std::uint64_t first_file = 0;  // its own files are the records first_file .. + direct_files
  SpaceTotals totals;
  std::uint32_t folder_record = 0;  // index of its WalkFolder
  std::uint32_t parent = kNoNode;
  std::uint32_t subtree_end = 0;  // exclusive end of its subtree in node order
  std::uint32_t child_folders = 0;
  std::uint32_t direct_files = 0;
  std::uint32_t name_start = 0;  // where its name begins in its path (0 for a root)
  std::uint32_t skipped_entries = 0;
  FolderClass folder_class = FolderClass::kNone;  // not saved
  std::uint8_t read_error = 0;
  std::uint8_t incomplete = 0;  // read_error here or anywhere below
  std::uint8_t holds_mount_or_library = 0;
};

struct SkippedEntry {
  std::string_view name;    // after the place's last "/"; empty for a partial folder
  std::uint32_t node = 0;   // the folder holding the place (for partial, the folder itself)
  std::uint8_t reason = 0;  // SkipReason
  std::uint8_t is_folder = 0;
};

struct SpaceScanResult {
  std::span<const WalkEntry> entries;          // borrowed from the walk
  std::span<const WalkFolder> folder_records;  // borrowed from the walk
  std::vector<SpaceNode> nodes;
  std::vector<std::uint32_t> file_entry;        // per file record: its WalkEntry
  std::vector<std::uint32_t> file_folder;       // per file record: its node
  std::vector<std::uint8_t> file_type;          // per file record: its TypeCategory
  std::vector<std::uint32_t> file_name_length;  // per file record: bytes after its last "/"
  std::vector<std::uint32_t> largest;           // file records, largest first, at most 1,000
  std::vector<SkippedEntry> skipped;            // at most 1,000 per reason, by (node, reason, name)
  std::uint64_t skip_counts[kSkipReasonCount] = {};  // all skipped places, kept or not
  std::uint64_t files = 0;
  std::uint64_t dirs = 0;
  std::uint64_t bytes = 0;
  std::uint64_t logical = 0;
  std::uint64_t dataless_files = 0;
  std::uint64_t dataless_logical = 0;
  std::uint64_t hard_links = 0;  // later names of files already placed
  std::uint64_t excluded = 0;
  std::uint64_t errors = 0;
  std::uint64_t incomplete_dirs = 0;
  std::uint64_t type_files[kTypeCategoryCount] = {};
  std::optional<std::string> mount;  // the first root's volume, engine path form
  std::uint64_t volume_total = 0;
  std::uint64_t volume_free = 0;
  std::uint64_t volume_available = 0;
  std::uint32_t threads = 1;  // the walk's, used again when the result is saved

  // The path of a node's folder and its name (from name_start on).
  std::string_view node_path(const SpaceNode& n) const {
    return folder_records[n.folder_record].path_view();
  }
  std::string_view node_name(const SpaceNode& n) const { return node_path(n).substr(n.name_start); }
  const WalkEntry& file(std::size_t record) const { return entries[file_entry[record]]; }
  std::string_view file_name(std::size_t record) const {
    const WalkEntry& e = file(record);
    return {e.path + (e.path_len - file_name_length[record]), file_name_length[record]};
  }
};

// Builds the size tree. kOutOfMemory, kTooManyFolders (more than 4,294,967,294 folders) or
// kTooManyFiles (4,294,967,295 or more placed files); on failure nothing is left to release.
// Touches no progress board and no cancel byte: the caller checks the cancel byte afterwards.
[[nodiscard]] Result<SpaceScanResult> space_scan(const WalkResult& walk);

// The disk-space order of paths: byte by byte, "/" below every other byte, a prefix first.
bool space_path_less(std::string_view a, std::string_view b);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_CORE_SPACE_SCAN_H_
