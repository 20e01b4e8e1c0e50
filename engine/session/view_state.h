// The results views' per-session state: scratch lists reused from call to call and the cached
// figures and orders that make paging through a large result cheap. Every cache remembers the
// removed-set generation and the protected generation it was built for, and is rebuilt only when
// one of them has moved.
#ifndef VORPANE_ENGINE_SESSION_VIEW_STATE_H_
#define VORPANE_ENGINE_SESSION_VIEW_STATE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "session/query_records.h"

namespace vorpane::engine {

// One file of a duplicate group that has not been removed since the scan.
struct LiveFile {
  std::string_view path;  // borrowed from the session's copy of the file
  std::int64_t mtime = 0;
  std::uint32_t index = 0;  // position among the group's stored files (removed ones count)
  std::uint32_t link_key = 0;
};

// One file as the keeper choice sees it.
struct KeepItem {
  std::string_view path;
  std::int64_t mtime = 0;
  bool locked = false;  // the path lies in a protected location
};

// One member folder of an identical folder set that has not been removed since the scan.
struct FolderMember {
  std::string_view path;  // borrowed from the session's copy of the file
  std::int64_t newest_mtime = 0;
  std::uint64_t skipped_entries = 0;
  std::uint64_t exclusive_bytes = 0;
  bool has_exclusive_bytes = false;
  std::uint32_t storage_class = 0;
};

// The groups that have two live files or more, in one sort order: what every filtered selection
// in that order is read from.
struct GroupBaseOrder {
  bool valid = false;
  std::uint64_t removed_generation = 0;
  std::uint64_t protected_generation = 0;
  std::vector<std::uint32_t> order;
};

struct GroupViewCache {
  bool valid = false;
  GroupSort sort = GroupSort::kSavings;
  Filters filters;  // own copies; an absent string and an empty one differ
  std::uint64_t removed_generation = 0;
  std::uint64_t protected_generation = 0;
  std::vector<std::uint32_t> order;   // keeps its memory when the filters change
  std::vector<std::uint8_t> matches;  // scratch of the filtering, one flag per group
  GroupBaseOrder bases[3];            // by GroupSort
};

struct DeletableCache {
  bool valid = false;
  std::uint64_t removed_generation = 0;
  std::uint64_t protected_generation = 0;
  std::vector<std::uint64_t> figures;  // one per group, in file order
};

// Whether each stored group file lies in a protected location, by its index in the group file
// table; what the keeper choice of many groups at once reads instead of classifying again.
struct FileLockCache {
  bool valid = false;
  std::uint64_t protected_generation = 0;
  std::vector<std::uint8_t> flags;
};

struct SummaryCache {
  bool valid = false;
  std::uint64_t protected_generation = 0;
  std::uint64_t deletable_savings = 0;
  std::uint64_t deletable_reclaimable = 0;
};

struct SetFigureCache {
  bool valid = false;
  std::uint64_t removed_generation = 0;
  std::uint64_t protected_generation = 0;
  std::vector<std::uint64_t> deletable;    // one per set, in file order
  std::vector<std::uint64_t> reclaimable;  // one per set, in file order
};

struct ViewState {
  // Scratch: valid until the next call of the function that fills it.
  std::vector<LiveFile> live;
  std::vector<std::uint8_t> locked;
  std::vector<std::pair<std::uint32_t, std::uint8_t>> link_keys;
  std::vector<KeepItem> keep_items;
  std::vector<std::uint8_t> kept;
  std::vector<std::uint8_t> targets;
  std::vector<FolderMember> members;
  std::vector<std::uint8_t> member_locked;

  GroupViewCache groups;
  DeletableCache deletable;
  FileLockCache file_locks;
  SummaryCache summary;
  SetFigureCache sets;

  // Frees the cached group orders (the other caches follow their generations).
  void free_view_cache() { groups = GroupViewCache(); }
  // Frees every cached order and figure.
  void drop_all() {
    groups = GroupViewCache();
    deletable = DeletableCache();
    sets = SetFigureCache();
  }
};

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_SESSION_VIEW_STATE_H_
