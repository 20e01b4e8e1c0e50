// The shared ground of every disk-space query over a reopened results file: a read-only view of
// the validated disk-space section, the per-session index of what was removed since the scan
// (kept as sorted ranges and keyed deltas with prefix sums, never applied to the section), the
// totals of a folder or of the whole scan less removed items, path lookup and path building, and
// the choice of the folder a query is about.
#ifndef VORPANE_ENGINE_SESSION_SPACE_INDEX_H_
#define VORPANE_ENGINE_SESSION_SPACE_INDEX_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "core/space_scan.h"
#include "core/store_format.h"
#include "protection/protected.h"

struct ResultsSession;

namespace vorpane::engine {

struct RemovedSet;

// A folder record of the section, decoded.
struct SpaceFolder {
  std::uint64_t name_offset = 0;
  std::uint64_t first_file = 0;
  SpaceTotals totals;
  std::uint32_t name_length = 0;
  std::uint32_t parent = space_node_rec::kNoParent;
  std::uint32_t subtree_end = 0;
  std::uint32_t direct_files = 0;
  std::uint32_t flags = 0;
};

// A file record of the section, decoded.
struct SpaceFile {
  std::uint64_t name_offset = 0;
  std::uint64_t bytes = 0;
  std::uint64_t logical = 0;
  std::int64_t mtime = 0;
  std::uint32_t folder = 0;
  std::uint16_t name_length = 0;
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
};

// The validated section as mapped: its bytes and the table places validate_space_section found.
// Table bounds are checked at open; names, the mount and the files' folder indexes are not, so
// name() checks each range against the pool.
struct SpaceSection {
  const std::uint8_t* base = nullptr;
  SpaceSectionHeader header;

  std::uint64_t folder_count() const { return header.nodes.count; }
  std::uint64_t file_count() const { return header.files.count; }
  // REQUIRES: i < folder_count().
  SpaceFolder folder(std::uint64_t i) const;
  // REQUIRES: i < file_count().
  SpaceFile file(std::uint64_t i) const;
  // A header figure at a byte offset of the section header (below its size).
  std::uint64_t header_u64(std::size_t at) const { return load_u64(base + at); }
  // The pool bytes [offset, offset + length), or nullopt when they lie outside the pool.
  std::optional<std::string_view> name(std::uint64_t offset, std::uint64_t length) const;
  // The first file past the subtree that ends before folder end (the file count at the end).
  std::uint64_t subtree_file_end(std::uint64_t end) const;
};

// The section of a session that holds one; nullopt after a duplicate scan.
std::optional<SpaceSection> space_section_of(const ResultsSession& s);

struct RemovedRange {
  std::uint64_t first = 0;
  std::uint64_t end = 0;  // exclusive
};

struct RemovalDelta {
  std::uint64_t key = 0;  // 2·f for a removed folder f, 2·p + 1 for a removed file in folder p
  SpaceTotals totals;
};

// What was removed since the scan, for one session, rebuilt when the removed-path set changes.
struct SpaceIndex {
  std::uint64_t generation = UINT64_MAX;      // of the removed-path set it was built from
  std::vector<RemovedRange> removed_folders;  // outermost removed folders' ranges, ascending
  std::vector<RemovedRange> removed_files;    // disjoint file ranges that are gone, by first
  std::vector<RemovalDelta> deltas;           // by key
  std::vector<SpaceTotals> prefix;            // deltas.size() + 1 running sums
  std::uint64_t removed_by_type[kTypeCategoryCount] = {};
  std::uint64_t builds = 0;  // rebuilds so far; tests read it to see that the index is reused

  bool folder_removed(std::uint64_t f) const;
  // The first file at or after g that is not removed.
  std::uint64_t next_live_file(std::uint64_t g) const;
  // Files of [first, end) that are removed.
  std::uint64_t removed_files_in(std::uint64_t first, std::uint64_t end) const;
  // Calls fn(run_first, run_end) for each run of files in [first, end) that are not removed, in
  // order.
  template <typename Fn>
  void for_each_live_run(std::uint64_t first, std::uint64_t end, Fn&& fn) const {
    std::size_t k = first_removed_ending_after(first);
    while (first < end) {
      if (k < removed_files.size() && removed_files[k].first <= first) {
        first = removed_files[k++].end;
        continue;
      }
      const std::uint64_t stop =
          k < removed_files.size() && removed_files[k].first < end ? removed_files[k].first : end;
      fn(first, stop);
      first = stop;
    }
  }

 private:
  std::size_t first_removed_ending_after(std::uint64_t g) const;
};

// What a disk-space query reads: the section, the index and the protection context. It borrows
// everything from the session for one call.
struct SpaceView {
  SpaceSection section;
  const SpaceIndex* index = nullptr;
  ProtectedContext protection;
  std::uint64_t incomplete_dirs = 0;
};

// Brings the index up to date for the set (nothing to do when its generation is current). On a
// failure (kOutOfRange for a record outside its table) the index keeps its old generation, so
// the next query builds again.
[[nodiscard]] ErrorCode space_index_build(SpaceIndex& index, const SpaceSection& section,
                                          const RemovedSet& removed);

// The view for a query, or nullopt with the session's last message set ("these results are not a
// disk-space scan", "out of memory", "scan results file is corrupted").
std::optional<SpaceView> space_index_get(ResultsSession& s);

SpaceTotals totals_sub(const SpaceTotals& a, const SpaceTotals& b);
SpaceTotals totals_add(const SpaceTotals& a, const SpaceTotals& b);

// A folder's subtree totals less everything removed strictly inside it.
SpaceTotals space_dir_totals(const SpaceIndex& index, std::uint64_t folder,
                             const SpaceFolder& record);
// The whole scan less removed items, each root counted as a folder.
SpaceTotals space_scan_totals(const SpaceView& view);

struct SpaceFound {
  std::uint64_t index = 0;
  bool is_file = false;
  bool found = false;
  ErrorCode error = err::kOk;
};

// The folder or file record whose full path is path, byte for byte.
SpaceFound space_find_path(const SpaceSection& section, std::string_view path);

struct SpaceSelection {
  std::uint32_t folder = 0;
  bool selected = false;  // false: the whole scan
  ErrorCode error = err::kOk;
};

// The folder a query is about: node wins over path; with neither, the single root or the whole
// scan. kNotFound for a node or path naming no folder, a file, or a removed folder.
SpaceSelection space_select_folder(const SpaceView& view, std::optional<std::uint32_t> node,
                                   const std::optional<std::string>& path);

// A folder's full path as stored (raw bytes): kOutOfRange for an index or name outside its table
// or pool, kInvalid for a parent chain longer than the folder count.
[[nodiscard]] ErrorCode space_dir_path(const SpaceSection& section, std::uint64_t folder,
                                       std::string& out);
[[nodiscard]] ErrorCode space_file_path(const SpaceSection& section, std::uint64_t file,
                                        std::string& out);

// Sets the session's last message for a failed disk-space query.
void set_space_query_error(ResultsSession& s, ErrorCode code);

// Ends a disk-space query whose answer was written into the session's answer: the answer, or on
// an error code nullptr with the partial text dropped and the last message set.
const char* finish_space_query(ResultsSession& s, ErrorCode code);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_SESSION_SPACE_INDEX_H_
