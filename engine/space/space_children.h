// The folder contents listing: for one folder or the whole scan, its own node, the trail from its
// scan root, and its contents, either the folders and files directly inside it (largest first,
// a page at a time, optionally with one or two further levels) or every file of its subtree
// grouped by type or by size band. Items removed since the scan are left out everywhere.
#ifndef VORPANE_ENGINE_SPACE_SPACE_CHILDREN_H_
#define VORPANE_ENGINE_SPACE_SPACE_CHILDREN_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/json.h"
#include "base/space_requests.h"
#include "session/space_index.h"
#include "space/space_records.h"

struct ResultsSession;

namespace vorpane::engine {

// Reads a query text (one JSON object); any failure is an error code.
[[nodiscard]] Result<SpaceChildrenQuery> parse_space_children_query(std::string_view text);

inline constexpr std::uint64_t kListingLimitCap = 500;
inline constexpr std::uint64_t kPerGroupCap = 200;
inline constexpr std::uint64_t kNestedLimitCap = 60;
inline constexpr std::uint64_t kNestedBudget = 3000;

// The node a listing is about: a folder with its totals less removed items, or the whole scan.
struct ListedNode {
  std::optional<std::uint64_t> folder;  // none: the whole scan
  SpaceTotals totals;
};

struct ListingTally {
  std::uint64_t written = 0;
  std::uint64_t written_bytes = 0;
  std::uint64_t total = 0;  // child folders and own files, removed ones left out
  std::uint64_t skipped = 0;
  std::uint64_t skipped_bytes = 0;
};

// Gathers the node's child folders and own files, merged largest first (a folder before a file of
// equal bytes), into items: the first offset items are only counted, then at most limit are
// gathered, each listed folder with the nesting asked for.
[[nodiscard]] Result<ListingTally> gather_children_listing(
    const SpaceView& view, const ListedNode& node, std::uint64_t offset, std::uint64_t limit,
    const ChildNesting& nesting, std::vector<SpaceNodeRow>& items);

// The same listing written as elements of the open array.
[[nodiscard]] Result<ListingTally> write_children_listing(const SpaceView& view, JsonWriter& w,
                                                          const ListedNode& node,
                                                          std::uint64_t offset, std::uint64_t limit,
                                                          const ChildNesting& nesting);

// What a query's answer is written from: the node, its trail from its scan root, and the one
// group of the folder grouping. The type and size groups are written from the section as they
// are selected, over the node's files [first_file, file_end).
struct SpaceChildrenRows {
  ListedNode listed;
  SpaceNodeRow node;
  std::vector<std::pair<std::uint64_t, std::string_view>> trail;  // {folder, name}, root first
  std::vector<SpaceNodeRow> items;
  CountBytes rest;
  std::uint64_t first_file = 0;
  std::uint64_t file_end = 0;
};

[[nodiscard]] Result<SpaceChildrenRows> gather_space_children(const SpaceView& view,
                                                              const SpaceChildrenQuery& query);

// Writes the whole answer object for a query: {node, types, trail, by, groups}.
[[nodiscard]] ErrorCode write_space_children(const SpaceView& view, JsonWriter& w,
                                             const SpaceChildrenQuery& query);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_SPACE_SPACE_CHILDREN_H_
