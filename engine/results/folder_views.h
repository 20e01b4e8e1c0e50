// The views of a scan's folder analysis: pages of identical folder sets with their figures, the
// member folders of one set, and pages of overlapping folder pairs; with the folder machinery
// the facets share (live members, reclaimable and deletable bytes, overlap filters).
#ifndef VORPANE_ENGINE_RESULTS_FOLDER_VIEWS_H_
#define VORPANE_ENGINE_RESULTS_FOLDER_VIEWS_H_

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/json.h"
#include "results/path_match.h"
#include "session/query_records.h"
#include "session/session.h"

namespace vorpane::engine {

// A folder set record as read from the results file.
struct SetRef {
  const std::uint8_t* digest = nullptr;  // 32 bytes
  std::uint64_t file_count = 0;
  std::uint64_t bytes = 0;  // one copy
  std::uint64_t first = 0;  // first folder in the folder table
  std::uint32_t count = 0;
};

// The set at index: 31 when the index or its folder range lies outside the tables.
[[nodiscard]] Result<SetRef> read_set(const ResultsSession& s, std::uint64_t index);

// The set's member folders that have not been removed, in stored order. Borrows the session's
// member scratch: valid until the next call. 31 when a folder or its path lies outside.
[[nodiscard]] Result<std::span<const FolderMember>> set_live_members(ResultsSession& s,
                                                                     std::uint64_t first,
                                                                     std::uint64_t count);

// Bytes freed by keeping one copy and deleting the others, members sharing storage counted once.
std::uint64_t set_reclaimable_bytes(std::uint64_t set_bytes, std::span<const FolderMember> m);
// Bytes freed by deleting every member outside a protected location.
std::uint64_t set_deletable_bytes(ResultsSession& s, std::uint64_t set_bytes,
                                  std::span<const FolderMember> m);

// An overlap record, checked: 30 for a relation above 3, 31 for a path or only-path list outside
// its table.
struct OverlapRef {
  std::uint32_t relation = 0;
  const std::uint8_t* side[2] = {nullptr, nullptr};
  std::string_view path[2];
};
[[nodiscard]] Result<OverlapRef> read_overlap(const ResultsSession& s, std::uint64_t index);

// The larger shared_bytes of the two sides.
std::uint64_t overlap_shared_bytes(const OverlapRef& o);

// Whether the pair passes the filters: neither path removed, no partial overlap with
// redundant_only, enough shared bytes, one path passing the path tests and one holding the text.
bool overlap_matches_filters(const ResultsSession& s, const PreparedFilters& f,
                             const OverlapRef& o);

// Whether a set with these live members passes the filters.
bool set_matches_filters(const PreparedFilters& f, std::uint64_t set_bytes,
                         std::span<const FolderMember> m);

// One page of a folder view: the indices of its rows and how many items match in all.
struct FolderPage {
  std::vector<std::uint64_t> indices;
  std::uint64_t total = 0;
};

// The identical sets matching q's filters in q's order, the page [offset, offset + limit) of them
// (at most 200). 31 for a corrupted set.
[[nodiscard]] Result<FolderPage> select_sets(ResultsSession& s, const FolderQuery& q);
// The overlapping pairs matching q's filters in file order, the page of them as above.
[[nodiscard]] Result<FolderPage> select_overlaps(ResultsSession& s, const FolderQuery& q);

// One row of the set view. members borrows the session's member scratch: valid while the
// visitor that gets the row runs.
struct SetRow {
  std::uint64_t index = 0;
  const std::uint8_t* digest = nullptr;   // 32 bytes
  std::span<const FolderMember> members;  // every live member, in stored order
  std::uint64_t file_count = 0;
  std::uint64_t bytes = 0;
  std::uint64_t reclaimable = 0;
  std::uint64_t deletable = 0;
};

// The row shows the first kMembersPerSetRow members.
inline constexpr std::size_t kMembersPerSetRow = 8;

// Calls visit with the row of each set of the page; a failure of visit stops the page and is
// answered. 31 for a corrupted set.
using SetRowVisitor = std::function<ErrorCode(const SetRow&)>;
[[nodiscard]] ErrorCode visit_set_rows(ResultsSession& s, const FolderPage& page,
                                       const SetRowVisitor& visit);

// One side of an overlapping pair. The strings borrow the mapped results file.
struct OverlapSideRow {
  std::string_view path;
  bool locked = false;  // in a protected location
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::int64_t newest_mtime = 0;  // milliseconds since 1970 UTC
  std::uint64_t skipped_entries = 0;
  bool complete = false;
  std::uint64_t identical_copies = 0;
  std::uint64_t shared_files = 0;
  std::uint64_t shared_bytes = 0;
  std::uint64_t only_count = 0;        // paths found only on this side
  std::vector<std::string_view> only;  // the ones listed
};

// One row of the overlap view.
struct OverlapRow {
  std::string_view relation;  // "same_content", "a_in_b", "b_in_a" or "overlap"
  OverlapSideRow a, b;
};

// The row of the overlap at index: 30 or 31 as read_overlap, 31 for a listed path outside.
[[nodiscard]] Result<OverlapRow> read_overlap_row(ResultsSession& s, std::uint64_t index);

// The folder entries of the first how_many members (a JSON array), each with its protected flag.
void write_dir_entries(ResultsSession& s, JsonWriter& w, std::span<const FolderMember> members,
                       std::size_t how_many);
// {"rows":[...],"total":T,"offset":O} of the set view and of the overlap view.
[[nodiscard]] ErrorCode write_sets_json(ResultsSession& s, JsonWriter& w, const FolderPage& page,
                                        std::uint64_t offset);
[[nodiscard]] ErrorCode write_overlaps_json(ResultsSession& s, JsonWriter& w,
                                            const FolderPage& page, std::uint64_t offset);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_RESULTS_FOLDER_VIEWS_H_
