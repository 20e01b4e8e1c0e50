// The folder contents listing and its entry.
#include "space/space_children.h"

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

#include "core/top_n.h"
#include "session/query_records.h"
#include "session/session.h"
#include "space/space_entry.h"
#include "vorpane/engine.h"

namespace vorpane::engine {

namespace {

// Answers a query about one folder, or the whole scan, as a JSON object holding the node, its
// trail and its contents. The C entry hands the parse and write functions to the shared entry
// template; the writer first gathers the node, trail and file range, and only then starts the
// object. Folder grouping merges child folders with the node's own files into rows, while type and
// size grouping walk the file table of the whole subtree. Offsets there are resolved by a
// selection over repeated walks, so memory stays bounded. Totals and listings both leave out
// removed items, and each rest figure is what remains after the passed and listed items.
constexpr std::string_view kGroupingNames[] = {"folder", "type", "size"};

// The order is that of the indexes size_band returns, largest band first, and the size grouping is
// written in this order.
constexpr std::string_view kSizeBandNames[] = {"over_1g", "100m_1g", "10m_100m", "1m_10m",
                                               "under_1m"};
constexpr std::size_t kSizeBandCount = std::size(kSizeBandNames);
constexpr std::uint64_t kMiB = 1048576;

// Each lower bound is inclusive and in binary units: 104857600 bytes (100 MiB) gives band 1, one
// byte less gives band 2.
std::size_t size_band(std::uint64_t bytes) {
  if (bytes >= 1024 * kMiB) return 0;
  if (bytes >= 100 * kMiB) return 1;
  if (bytes >= 10 * kMiB) return 2;
  if (bytes >= kMiB) return 3;
  return 4;
}

std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// The folders from the node's scan root down to the node, as {folder, name}.
ErrorCode gather_trail(const SpaceView& view, std::optional<std::uint64_t> node,
                       std::vector<std::pair<std::uint64_t, std::string_view>>& trail) {
  const SpaceSection& sec = view.section;
  // No node means kNoParent at once, so the whole scan has an empty trail.
  for (std::uint64_t f = node.value_or(space_node_rec::kNoParent);
       f != space_node_rec::kNoParent;) {
    if (f >= sec.folder_count()) return err::kOutOfRange;
    // A chain of distinct folders cannot be longer than the folder table, so reaching that length
    // means the parents form a loop; without this check the walk would not end.
    if (trail.size() >= sec.folder_count()) return err::kInvalid;
    const SpaceFolder rec = sec.folder(f);
    auto name = sec.name(rec.name_offset, rec.name_length);
    if (!name) return err::kOutOfRange;
    trail.emplace_back(f, *name);
    f = rec.parent;
  }
  std::reverse(trail.begin(), trail.end());
  return err::kOk;
}

struct FileGroup {
  std::string_view key;
  bool listed = false;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t largest = 0;
  std::vector<TopNPair> room;
  // Its entries pointer refers to the storage of room, so room must not be resized once sel is set
  // up.
  TopNSelection sel;
  // What an offset passes over, without holding it: every file of more than `cut` bytes, and
  // the first `cut_ties` files (in index order) of exactly `cut` bytes; their bytes added up.
  std::uint64_t cut = 0;
  std::uint64_t cut_ties = 0;
  std::uint64_t passed_bytes = 0;
};

// Sets the cut of every listed group that holds more than skip files: the file at place skip
// in reading order (bytes largest first, then lower file index) is the last one passed over. A
// radix selection on the bytes finds it in passes over the files, one byte per pass from the
// top byte of the group's largest file, with 256 counters per group, so its memory does not
// depend on skip. walk(visit) calls visit(group, bytes) for every file, in index order.
template <typename Walk>
void find_cuts(std::vector<FileGroup>& groups, std::uint64_t skip, const Walk& walk) {
  // With files of 700, 300, 300, 300 and 5 bytes and skip 3, shift starts at 16 and rank at 2. The
  // first pass finds digit 1 with rank 1, the second digit 44, so the cut is 1 * 256 + 44 = 300
  // with 2 ties: the 700 and the first two 300s are passed over.
  struct Search {
    unsigned shift = 0;        // the bits below the known ones; 0 once the cut is known
    std::uint64_t prefix = 0;  // the cut's bits above shift
    std::uint64_t rank = 0;    // the cut's place among the files that share the prefix
    std::array<std::uint64_t, 256> counts{};
  };
  std::vector<Search> search(groups.size());
  bool searching = false;
  for (std::size_t k = 0; k < groups.size(); ++k) {
    if (!groups[k].listed || groups[k].files <= skip) continue;
    // The width of the largest size is rounded up to whole bytes, so no file of the group has bits
    // above shift and the prefix can start at 0. A group of empty files gets shift 0 and needs no
    // pass: its cut is 0 bytes with skip ties.
    search[k].shift = (static_cast<unsigned>(std::bit_width(groups[k].largest)) + 7) / 8 * 8;
    // The rank counts from 0, so skip must be at least 1; the caller searches only when it is.
    search[k].rank = skip - 1;
    searching = searching || search[k].shift > 0;
  }
  while (searching) {
    walk([&](std::size_t k, std::uint64_t bytes) {
      Search& s = search[k];
      // Shifting a 64-bit value by 64 is undefined, so the prefix test is left out at that width,
      // where no bits are known yet and every file belongs.
      if (s.shift == 0 || (s.shift < 64 && (bytes >> s.shift) != s.prefix)) return;
      ++s.counts[(bytes >> (s.shift - 8)) & 0xFF];
    });
    searching = false;
    for (Search& s : search) {
      if (s.shift == 0) continue;
      // Digits are tried from the largest down, as larger files come first. The rank is below the
      // number of files counted, so the loop stops before digit runs under 0, provided each walk
      // visits the same files.
      std::size_t digit = 255;
      while (s.rank >= s.counts[digit]) s.rank -= s.counts[digit--];
      s.prefix = (s.prefix << 8) | digit;
      s.shift -= 8;
      s.counts.fill(0);
      searching = searching || s.shift > 0;
    }
  }
  for (std::size_t k = 0; k < groups.size(); ++k) {
    // Groups that were not searched get values here too, but the caller never uses them: it tests
    // for unlisted groups and for files <= skip first.
    groups[k].cut = search[k].prefix;
    groups[k].cut_ties = search[k].rank + 1;
  }
}

// Every file of the node's subtree, grouped by type or size band, each group's largest listed
// from the offset on. Each group holds at most a page of files, whatever the offset.
ErrorCode write_file_groups(const SpaceView& view, JsonWriter& w, const SpaceChildrenQuery& q,
                            std::uint64_t first, std::uint64_t end) {
  const SpaceSection& sec = view.section;
  const bool by_type = q.by == ChildrenGrouping::kType;
  const std::size_t count = by_type ? kTypeCategoryCount : kSizeBandCount;
  // No group can hold more than end - first files, so a larger offset passes over nothing further.
  const std::uint64_t skip = std::min(q.offset, end - first);
  std::vector<FileGroup> groups(count);
  for (std::size_t k = 0; k < count; ++k) {
    FileGroup& g = groups[k];
    g.key = by_type ? space_type_name(static_cast<std::uint8_t>(k)) : kSizeBandNames[k];
    g.listed = !q.group || *q.group == g.key;
    // The cap bounds the memory per group. An unlisted group keeps a capacity of 0, yet is still
    // offered files when skip is 0.
    if (g.listed) g.room.resize(std::min(q.per_group, kPerGroupCap));
    g.sel.entries = g.room.data();
    g.sel.capacity = g.room.size();
  }
  // Must come before the first walk, which reads records by raw offset without a check of its own.
  if (end > sec.file_count()) return err::kOutOfRange;
  // Passes over the live runs of the mapped file table, reading only what the groups need.
  const std::uint8_t* table = sec.base + sec.header.files.offset;
  auto walk = [&](const auto& visit) {
    view.index->for_each_live_run(first, end, [&](std::uint64_t a, std::uint64_t b) {
      for (std::uint64_t f = a; f < b; ++f) {
        const std::uint8_t* rec = table + f * space_file_rec::kSize;
        const std::uint64_t bytes = load_u64(rec + space_file_rec::kBytes);
        // A type code beyond the known categories counts as the last one, which keeps the index
        // inside groups.
        visit(by_type ? std::min<std::size_t>(rec[space_file_rec::kType], kTypeCategoryCount - 1)
                      : size_band(bytes),
              bytes, f);
      }
    });
  };
  const std::uint64_t folder_count = sec.folder_count();
  bool corrupted = false;
  walk([&](std::size_t k, std::uint64_t bytes, std::uint64_t f) {
    const std::uint8_t* rec = table + f * space_file_rec::kSize;
    // The visitor cannot stop the walk, so a bad folder index is only noted here and refused
    // afterwards, before any group is written.
    corrupted = corrupted || load_u32(rec + space_file_rec::kFolder) >= folder_count;
    FileGroup& g = groups[k];
    ++g.files;
    g.bytes = sat_add(g.bytes, bytes);
    g.largest = std::max(g.largest, bytes);
    // Without an offset this one walk both counts and selects; with one, the cut must be known
    // before files can be offered.
    if (skip == 0) top_n_offer(g.sel, bytes, f);
  });
  if (corrupted) return err::kOutOfRange;
  if (skip > 0) {
    find_cuts(groups, skip, [&](const auto& visit) {
      walk([&](std::size_t k, std::uint64_t bytes, std::uint64_t) { visit(k, bytes); });
    });
    std::vector<std::uint64_t> ties(count, 0);
    walk([&](std::size_t k, std::uint64_t bytes, std::uint64_t f) {
      FileGroup& g = groups[k];
      if (!g.listed) return;
      // The tie counter advances only for files of exactly cut bytes, so index order decides which
      // of them are passed over. Exactly min(files, skip) files of a listed group end up here.
      if (g.files <= skip || bytes > g.cut || (bytes == g.cut && ties[k]++ < g.cut_ties)) {
        g.passed_bytes = sat_add(g.passed_bytes, bytes);
      } else {
        top_n_offer(g.sel, bytes, f);
      }
    });
  }
  std::vector<std::size_t> order(count);
  for (std::size_t k = 0; k < count; ++k) order[k] = k;
  if (by_type) {
    // The stable sort leaves types of equal bytes in category order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return groups[a].bytes > groups[b].bytes;
    });
  }
  for (const std::size_t k : order) {
    FileGroup& g = groups[k];
    // A requested group that is empty or unknown yields no object, not an empty one.
    if (g.files == 0 || !g.listed) continue;
    top_n_sort(g.sel);
    w.begin_object();
    w.key("key").string(g.key);
    w.key("bytes").number(g.bytes);
    w.key("files").number(g.files);
    w.key("items").begin_array();
    std::uint64_t held_bytes = g.passed_bytes;
    for (std::size_t i = 0; i < g.sel.count; ++i) {
      const TopNPair& p = g.sel.entries[i];
      held_bytes = sat_add(held_bytes, p.key);
      if (const ErrorCode e = write_space_file_node(view, w, p.tie, sec.file(p.tie))) return e;
    }
    w.end_array();
    // For files of 700, 300, 300, 300 and 5 bytes with skip 3 and one item listed, the rest is 5 -
    // 3 - 1 = 1 file of 1605 - 1600 = 5 bytes.
    write_count_bytes(w, "rest", g.files - std::min(g.files, skip) - g.sel.count,
                      sat_sub(g.bytes, held_bytes));
    w.end_object();
  }
  return err::kOk;
}

struct KeptFolder {
  std::uint64_t id;
  std::uint64_t bytes;
};

}  // namespace

Result<SpaceChildrenQuery> parse_space_children_query(std::string_view text) {
  return read_query<SpaceChildrenQuery>(text);
}

Result<ListingTally> gather_children_listing(const SpaceView& view, const ListedNode& node,
                                             std::uint64_t offset, std::uint64_t limit,
                                             const ChildNesting& nesting,
                                             std::vector<SpaceNodeRow>& items) {
  using R = Result<ListingTally>;
  const SpaceSection& sec = view.section;
  const SpaceIndex& index = *view.index;
  // These defaults are the whole scan: its children are the root folders, and it has no files of
  // its own.
  std::uint64_t start = 0, stop = sec.folder_count(), file = 0, file_end = 0;
  if (node.folder) {
    if (*node.folder >= sec.folder_count()) return R::failure(err::kOutOfRange);
    const SpaceFolder rec = sec.folder(*node.folder);
    start = *node.folder + 1;
    stop = rec.subtree_end;
    file = rec.first_file;
    file_end = rec.first_file + rec.direct_files;
    if (file_end > sec.file_count()) return R::failure(err::kOutOfRange);
  }
  std::vector<KeptFolder> folders;
  // A folder's descendants follow it directly in the table, so subtree_end leads to the next
  // sibling. For folder 4 ending at 10, child 5 ending at 8 is followed by child 8.
  for (std::uint64_t c = start; c < stop;) {
    const SpaceFolder rec = sec.folder(c);
    if (!index.folder_removed(c)) folders.push_back({c, space_dir_totals(index, c, rec).bytes});
    c = rec.subtree_end;
  }
  // Equal sizes fall back to the id because std::sort is not stable, and pages at different
  // offsets must see the same order.
  std::sort(folders.begin(), folders.end(), [](const KeptFolder& a, const KeptFolder& b) {
    return a.bytes != b.bytes ? a.bytes > b.bytes : a.id < b.id;
  });
  ListingTally tally;
  tally.total = folders.size() + (file_end - file) - index.removed_files_in(file, file_end);
  // Only total is set in this case; skipped stays 0 whatever the offset.
  if (limit == 0) return tally;
  std::size_t next_folder = 0;
  file = index.next_live_file(file);
  while (tally.written < limit) {
    const bool have_folder = next_folder < folders.size();
    const bool have_file = file < file_end;
    if (!have_folder && !have_file) break;
    std::uint64_t bytes = 0;
    // Only the heads of the two sequences are compared, so the order holds only if the table keeps
    // a folder's own files largest first. The tests for presence come first, as neither head may
    // be read past its end.
    const bool take_folder =
        have_folder && (!have_file || folders[next_folder].bytes >= sec.file(file).bytes);
    if (take_folder) {
      const KeptFolder& k = folders[next_folder++];
      bytes = k.bytes;
      if (tally.skipped >= offset) {
        const SpaceFolder rec = sec.folder(k.id);
        // Totals are worked out again only for folders on the page; the sorted list keeps just id
        // and bytes for each child.
        const SpaceTotals t = space_dir_totals(index, k.id, rec);
        if (const ErrorCode e = space_dir_row(view, k.id, rec, t, nesting, items.emplace_back())) {
          return R::failure(e);
        }
      }
    } else {
      const SpaceFile f = sec.file(file);
      bytes = f.bytes;
      if (tally.skipped >= offset) {
        if (const ErrorCode e = space_file_row(view, file, f, items.emplace_back())) {
          return R::failure(e);
        }
      }
      file = index.next_live_file(file + 1);
    }
    // This follows the row step because that step reads skipped as it was before this item. With
    // offset 2, two items are counted and the third is the first to get a row.
    if (tally.skipped < offset) {
      ++tally.skipped;
      tally.skipped_bytes = sat_add(tally.skipped_bytes, bytes);
    } else {
      ++tally.written;
      tally.written_bytes = sat_add(tally.written_bytes, bytes);
    }
  }
  return tally;
}

Result<ListingTally> write_children_listing(const SpaceView& view, JsonWriter& w,
                                            const ListedNode& node, std::uint64_t offset,
                                            std::uint64_t limit, const ChildNesting& nesting) {
  std::vector<SpaceNodeRow> items;
  auto tally = gather_children_listing(view, node, offset, limit, nesting, items);
  // Rows are written only after all were gathered, so a failure adds nothing to the open array.
  if (tally) {
    for (const SpaceNodeRow& row : items) write_space_node(w, row);
  }
  return tally;
}

Result<SpaceChildrenRows> gather_space_children(const SpaceView& view,
                                                const SpaceChildrenQuery& q) {
  using R = Result<SpaceChildrenRows>;
  const SpaceSection& sec = view.section;
  const SpaceSelection chosen = space_select_folder(view, q.node, q.path);
  if (chosen.error != err::kOk) return R::failure(chosen.error);
  SpaceChildrenRows rows;
  rows.file_end = sec.file_count();
  if (chosen.selected) {
    const SpaceFolder record = sec.folder(chosen.folder);
    rows.listed.folder = chosen.folder;
    rows.listed.totals = space_dir_totals(*view.index, chosen.folder, record);
    rows.first_file = record.first_file;
    // The range covers the files of all descendants, unlike the folder listing, which takes only
    // direct files.
    rows.file_end = sec.subtree_file_end(record.subtree_end);
    if (const ErrorCode e = space_dir_row(view, chosen.folder, record, rows.listed.totals,
                                          ChildNesting{}, rows.node)) {
      return R::failure(e);
    }
  } else {
    rows.listed.totals = space_scan_totals(view);
    rows.node = space_scan_row(view, rows.listed.totals);
  }
  if (const ErrorCode e = gather_trail(view, rows.listed.folder, rows.trail)) {
    return R::failure(e);
  }
  if (q.by == ChildrenGrouping::kFolder) {
    std::uint64_t budget = kNestedBudget;
    // The budget is shared through a pointer by all rows of the page; 500 rows with 60 nested
    // entries each could otherwise reach 30,000 on the first nested level alone. It lives in this
    // block, so nesting must not be kept beyond it.
    const ChildNesting nesting{std::min(q.nested_limit, kNestedLimitCap), &budget,
                               static_cast<std::uint8_t>(std::clamp<int>(q.depth, 1, 3)), true};
    auto tally = gather_children_listing(view, rows.listed, q.offset,
                                         std::min(q.limit, kListingLimitCap), nesting, rows.items);
    if (!tally) return R::failure(tally.code());
    const SpaceTotals& t = rows.listed.totals;
    // With 120 children, offset 50 and limit 50, the rest is 120 - 50 - 50 = 20.
    rows.rest = {sat_sub(sat_sub(tally->total, tally->skipped), tally->written),
                 sat_sub(sat_sub(t.bytes, tally->skipped_bytes), tally->written_bytes)};
  }
  return rows;
}

ErrorCode write_space_children(const SpaceView& view, JsonWriter& w, const SpaceChildrenQuery& q) {
  // Gathering comes before begin_object, so its errors leave the writer untouched. An error from
  // the file groups comes later and leaves the object unclosed, so the output is usable only when
  // kOk is returned.
  auto rows = gather_space_children(view, q);
  if (!rows) return rows.code();
  const SpaceTotals& totals = rows->listed.totals;
  w.begin_object();
  w.key("node");
  write_space_node(w, rows->node);
  w.key("types");
  write_space_types(w, totals, nullptr);
  w.key("trail").begin_array();
  for (const auto& [id, name] : rows->trail) {
    w.begin_object().key("id").number(id).key("name").string(name).end_object();
  }
  w.end_array();
  // The enum value is the index, so kGroupingNames must keep the order of ChildrenGrouping.
  w.key("by").string(kGroupingNames[static_cast<std::size_t>(q.by)]);
  w.key("groups").begin_array();
  // The folder grouping is written as a single group with the same members as a type or size
  // group, so a reader handles one shape.
  if (q.by == ChildrenGrouping::kFolder) {
    w.begin_object();
    w.key("key").string("all");
    w.key("bytes").number(totals.bytes);
    w.key("files").number(totals.files);
    w.key("items");
    write_space_nodes(w, rows->items);
    write_count_bytes(w, "rest", rows->rest.count, rows->rest.bytes);
    w.end_object();
  } else if (const ErrorCode e = write_file_groups(view, w, q, rows->first_file, rows->file_end)) {
    return e;
  }
  w.end_array();
  w.end_object();
  return err::kOk;
}

}  // namespace vorpane::engine

extern "C" {

const char* engine_space_children(ResultsSession* session, const char* query) {
  using namespace vorpane::engine;
  // The query is parsed before the view is obtained, so a malformed one is refused with this text
  // without asking for the index.
  return space_query_entry(session, query, parse_space_children_query,
                           "disk-space query is not valid JSON", write_space_children);
}

}  // extern "C"
