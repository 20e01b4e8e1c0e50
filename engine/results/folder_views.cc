// The identical folder set and overlap views.
#include "results/folder_views.h"

#include <algorithm>

#include "base/c_guard.h"
#include "protection/protected.h"
#include "results/group_views.h"
#include "vorpane/engine.h"

namespace vorpane::engine {

namespace {

// A set of storage classes. Classes are arbitrary 32-bit values, so they are kept as a sorted
// list rather than a bit set sized by the largest one.
class ClassSet {
 public:
  // Adds c; true when it was not there yet.
  bool insert(std::uint32_t c) {
    // lower_bound gives the first element not below c, which serves both as the duplicate test and
    // as the place to insert, so the list stays ascending and without repeats. With 3, 9 stored,
    // adding 5 lands before 9, and adding 9 changes nothing.
    auto it = std::lower_bound(v_.begin(), v_.end(), c);
    if (it != v_.end() && *it == c) return false;
    v_.insert(it, c);
    return true;
  }
  // Binary search works only because insert keeps the order; nothing else writes to the list.
  bool contains(std::uint32_t c) const { return std::binary_search(v_.begin(), v_.end(), c); }

 private:
  std::vector<std::uint32_t> v_;
};

}  // namespace

// Checks the index and the folder range but not the folders themselves; those are checked one by
// one in set_live_members. The digest stays a pointer into the session's view rather than a copy.
Result<SetRef> read_set(const ResultsSession& s, std::uint64_t index) {
  const StoreHeader& h = s.header;
  if (index >= h.sets.count) return Result<SetRef>::failure(err::kOutOfRange);
  const std::uint8_t* r = s.view.data() + h.sets.offset + index * set_rec::kSize;
  SetRef set;
  set.digest = r + set_rec::kDigest;
  set.file_count = load_u64(r + set_rec::kFileCount);
  set.bytes = load_u64(r + set_rec::kBytes);
  set.first = load_u64(r + set_rec::kFirstFolder);
  set.count = load_u32(r + set_rec::kFolderCount);
  // Testing first before subtracting keeps the subtraction from wrapping, and avoids first +
  // count, which could overflow for a huge first. With 100 folders, first 98 and count 3 is
  // refused because 3 > 2.
  if (set.first > h.folders.count || set.count > h.folders.count - set.first) {
    return Result<SetRef>::failure(err::kOutOfRange);
  }
  return set;
}

// Refills one vector owned by the session, so a span from an earlier call must not be used after
// calling this again. Callers finish with one set before they load the next.
Result<std::span<const FolderMember>> set_live_members(ResultsSession& s, std::uint64_t first,
                                                       std::uint64_t count) {
  using Answer = Result<std::span<const FolderMember>>;
  const StoreHeader& h = s.header;
  std::vector<FolderMember>& out = s.views.members;
  out.clear();
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t at = first + i;
    // at < first catches an addition that wrapped past the largest 64-bit value, which the
    // comparison with the table size alone would let through.
    if (at < first || at >= h.folders.count) return Answer::failure(err::kOutOfRange);
    const std::uint8_t* r = s.view.data() + h.folders.offset + at * folder_rec::kSize;
    auto path = s.string_at(load_u64(r + folder_rec::kPath), load_u32(r + folder_rec::kPathLength));
    if (!path) return Answer::failure(err::kOutOfRange);
    // Removed folders are dropped here, so the span may be shorter than count, or empty. Every
    // figure and filter worked out from it therefore follows the present state rather than the
    // stored one.
    if (s.removed.contains(*path)) continue;
    FolderMember m;
    m.path = *path;
    m.newest_mtime = load_i64(r + folder_rec::kNewestMtime);
    m.skipped_entries = load_u64(r + folder_rec::kSkippedEntries);
    m.storage_class = load_u32(r + folder_rec::kStorageClass);
    // The exclusive bytes are a table parallel to the folder table, one 8-byte number at the same
    // index. Its presence is decided for the whole results file, so the members of one set either
    // all get the figure or all lack it.
    if (h.exclusive_bytes.count != 0) {
      m.exclusive_bytes = load_u64(s.view.data() + h.exclusive_bytes.offset + at * 8);
      m.has_exclusive_bytes = true;
    }
    out.push_back(m);
  }
  return std::span<const FolderMember>(out);
}

// Works from the exclusive figures when every member has one, otherwise from the number of
// distinct storages times the set size. Storage class 0 means no known sharing, so each such
// member counts as a storage of its own.
std::uint64_t set_reclaimable_bytes(std::uint64_t set_bytes, std::span<const FolderMember> m) {
  if (m.empty()) return 0;
  ClassSet seen;
  const bool all_exclusive =
      std::all_of(m.begin(), m.end(), [](const FolderMember& f) { return f.has_exclusive_bytes; });
  if (all_exclusive) {
    std::uint64_t sum = 0, largest = 0;
    for (const FolderMember& f : m) {
      std::uint64_t v = f.exclusive_bytes;
      // The class is recorded even when the member has an exclusive figure of its own, so a later
      // member of that class with a zero figure adds nothing.
      const bool is_new = f.storage_class != 0 && seen.insert(f.storage_class);
      // A zero figure with a storage class means the bytes are shared, so the first member seen of
      // the class stands for the whole copy and later ones for nothing. With a set of 100 bytes,
      // two class 7 members at 0 and a class 0 member at 100 give 100, 0 and 100; the sum 200 less
      // the largest is 100.
      if (v == 0 && f.storage_class != 0) v = is_new ? set_bytes : 0;
      sum = saturating_add(sum, v);
      largest = std::max(largest, v);
    }
    // The copy that is kept is taken to be the one with the largest figure, so the answer is the
    // lowest that any choice of kept copy gives. The sum is never below its largest term, even
    // when saturated, so this cannot wrap, and a lone member gives 0.
    return sum - largest;
  }
  std::uint64_t n = 0;
  for (const FolderMember& f : m) {
    // insert runs only for a nonzero class, so unshared members are always counted and each shared
    // class is counted once.
    if (f.storage_class == 0 || seen.insert(f.storage_class)) ++n;
  }
  // The first member always counts, so n is at least 1 and n - 1 cannot wrap. Classes 0, 5, 5, 0
  // with 100 bytes give n = 3 and 200 bytes freed.
  return saturating_mul(set_bytes, n - 1);
}

std::uint64_t set_deletable_bytes(ResultsSession& s, std::uint64_t set_bytes,
                                  std::span<const FolderMember> m) {
  std::vector<std::uint8_t>& locked = s.views.member_locked;
  // This scratch is reused between sets and may hold flags from an earlier one; the loop below
  // overwrites every element before any is read.
  locked.resize(m.size());
  const ProtectedContext ctx = s.protected_context();
  bool any = false;
  for (std::size_t i = 0; i < m.size(); ++i) {
    locked[i] = classify_protected_folder(ctx, m[i].path) ? 1 : 0;
    any = any || locked[i] != 0;
  }
  // With no protected member one copy still has to stay, so the figure is the same as the
  // reclaimable one. Once a member is protected, that member is the copy that stays, and the sum
  // below leaves no further copy out.
  if (!any) return set_reclaimable_bytes(set_bytes, m);
  ClassSet seen, locked_classes;
  // The protected classes are gathered in a pass of their own, because a protected member may come
  // after an unprotected one that shares its storage.
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (locked[i] && m[i].storage_class != 0) locked_classes.insert(m[i].storage_class);
  }
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < m.size(); ++i) {
    const FolderMember& f = m[i];
    const bool first = f.storage_class == 0 || seen.insert(f.storage_class);
    std::uint64_t v;
    if (f.has_exclusive_bytes) {
      // The condition covers the whole && chain: only the first member of a class with a zero
      // figure gets the full set size, and a later one keeps its zero.
      v = f.exclusive_bytes == 0 && f.storage_class != 0 && first ? set_bytes : f.exclusive_bytes;
    } else {
      v = first ? set_bytes : 0;
    }
    // Deleting a folder frees nothing while a protected folder holds the same storage, so the
    // whole class is left out. In a set of 100 bytes without exclusive figures, a protected class
    // 3 member, an unprotected class 3 member and an unprotected class 0 member give 100, from the
    // last alone.
    if (!locked[i] && (f.storage_class == 0 || !locked_classes.contains(f.storage_class))) {
      sum = saturating_add(sum, v);
    }
  }
  return sum;
}

// Both sides are checked here before a record is handed out, so read_overlap_row and read_side_row
// can use the relation and the list ranges without testing them again.
Result<OverlapRef> read_overlap(const ResultsSession& s, std::uint64_t index) {
  const StoreHeader& h = s.header;
  if (index >= h.overlaps.count) return Result<OverlapRef>::failure(err::kOutOfRange);
  const std::uint8_t* r = s.view.data() + h.overlaps.offset + index * overlap_rec::kSize;
  OverlapRef o;
  o.relation = load_u32(r + overlap_rec::kRelation);
  // The relation later indexes the table of names in read_overlap_row, so a value past the last
  // one must be refused here.
  if (o.relation > overlap_rec::kOverlap) return Result<OverlapRef>::failure(err::kInvalid);
  o.side[0] = r + overlap_rec::kSideA;
  o.side[1] = r + overlap_rec::kSideB;
  for (int k = 0; k < 2; ++k) {
    const std::uint8_t* sr = o.side[k];
    auto path = s.string_at(load_u64(sr + side_rec::kPath), load_u32(sr + side_rec::kPathLength));
    const std::uint64_t first = load_u64(sr + side_rec::kFirstOnly);
    const std::uint64_t listed = load_u32(sr + side_rec::kListedOnly);
    // The same wrap-free range test as in read_set. An empty list passes with first equal to the
    // table size.
    if (!path || first > h.only_paths.count || listed > h.only_paths.count - first) {
      return Result<OverlapRef>::failure(err::kOutOfRange);
    }
    o.path[k] = *path;
  }
  return o;
}

std::uint64_t overlap_shared_bytes(const OverlapRef& o) {
  return std::max(load_u64(o.side[0] + side_rec::kSharedBytes),
                  load_u64(o.side[1] + side_rec::kSharedBytes));
}

bool overlap_matches_filters(const ResultsSession& s, const PreparedFilters& f,
                             const OverlapRef& o) {
  if (s.removed.contains(o.path[0]) || s.removed.contains(o.path[1])) return false;
  if (f.redundant_only && o.relation == overlap_rec::kOverlap) return false;
  if (overlap_shared_bytes(o) < f.min_bytes) return false;
  // The path tests and the text are judged separately, so one side may satisfy the first and the
  // other side the second.
  if (f.has_path_tests() && !path_matches_filters(f, o.path[0]) &&
      !path_matches_filters(f, o.path[1])) {
    return false;
  }
  if (!f.text.empty() && !contains_lowered(o.path[0], f.text) &&
      !contains_lowered(o.path[1], f.text)) {
    return false;
  }
  return true;
}

bool set_matches_filters(const PreparedFilters& f, std::uint64_t set_bytes,
                         std::span<const FolderMember> m) {
  // A set with fewer than two live members no longer holds duplicates and drops out of the view.
  // min_bytes is compared with the size of one copy, not with the bytes that could be freed.
  if (m.size() < 2 || set_bytes < f.min_bytes) return false;
  auto any = [&](auto test) {
    return std::any_of(m.begin(), m.end(), [&](const FolderMember& x) { return test(x.path); });
  };
  // As with overlaps, the member that passes the path tests need not be the one that holds the
  // text.
  if (f.has_path_tests() && !any([&](std::string_view p) { return path_matches_filters(f, p); })) {
    return false;
  }
  if (!f.text.empty() && !any([&](std::string_view p) { return contains_lowered(p, f.text); })) {
    return false;
  }
  return true;
}

namespace {

// Brings the per-set figures up to date with both generations.
ErrorCode refresh_set_figures(ResultsSession& s) {
  SetFigureCache& c = s.views.sets;
  // The reclaimable figure depends on which folders are removed, the deletable one also on which
  // are protected, so the cache holds only while both generations match.
  if (c.valid && c.removed_generation == s.removed.generation &&
      c.protected_generation == s.protected_generation) {
    return err::kOk;
  }
  // The figures are built in local vectors and moved into the cache only at the end, so a set that
  // fails to read leaves the cache as it was and the next call tries again.
  std::vector<std::uint64_t> deletable, reclaimable;
  deletable.reserve(s.header.sets.count);
  reclaimable.reserve(s.header.sets.count);
  for (std::uint64_t k = 0; k < s.header.sets.count; ++k) {
    auto set = read_set(s, k);
    if (!set) return set.code();
    auto live = set_live_members(s, set->first, set->count);
    if (!live) return live.code();
    // Both calls use the same live span. set_deletable_bytes writes only the flag scratch, not the
    // member scratch, so the span is still good for the second call.
    deletable.push_back(set_deletable_bytes(s, set->bytes, live.value()));
    reclaimable.push_back(set_reclaimable_bytes(set->bytes, live.value()));
  }
  c.deletable = std::move(deletable);
  c.reclaimable = std::move(reclaimable);
  c.removed_generation = s.removed.generation;
  c.protected_generation = s.protected_generation;
  c.valid = true;
  return err::kOk;
}

}  // namespace

Result<FolderPage> select_sets(ResultsSession& s, const FolderQuery& q) {
  const PreparedFilters f = prepare_filters(q.filters);
  // Only the reclaim order needs figures for every set, so the other orders skip this cost.
  if (q.sort == FolderSort::kReclaim) {
    if (const ErrorCode e = refresh_set_figures(s)) return Result<FolderPage>::failure(e);
  }
  struct Row {
    std::uint64_t index, first, second;
  };
  std::vector<Row> rows;
  for (std::uint64_t k = 0; k < s.header.sets.count; ++k) {
    auto set = read_set(s, k);
    if (!set) return Result<FolderPage>::failure(set.code());
    auto live = set_live_members(s, set->first, set->count);
    if (!live) return Result<FolderPage>::failure(live.code());
    if (!set_matches_filters(f, set->bytes, live.value())) continue;
    switch (q.sort) {
      case FolderSort::kReclaim:
        // The cache holds an entry for every set, filtered or not, so it is indexed by the set's
        // number k and not by the row's position.
        rows.push_back({k, s.views.sets.deletable[k], s.views.sets.reclaimable[k]});
        break;
      case FolderSort::kSize:
        rows.push_back({k, set->bytes, 0});
        break;
      case FolderSort::kCount:
        rows.push_back({k, live->size(), 0});
        break;
    }
  }
  // Larger values come first, with second breaking ties: (50, 80) goes before (50, 60). The stable
  // sort leaves full ties in file order, so successive pages of an unchanged session neither
  // repeat nor skip a set.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second > b.second;
  });
  FolderPage page;
  // The total is taken before the page is cut, so it counts every match.
  page.total = rows.size();
  const auto [start, end] = page_bounds(rows.size(), q.offset, q.limit);
  for (std::uint64_t i = start; i < end; ++i) page.indices.push_back(rows[i].index);
  return page;
}

Result<FolderPage> select_overlaps(ResultsSession& s, const FolderQuery& q) {
  const PreparedFilters f = prepare_filters(q.filters);
  const std::uint64_t room = std::min<std::uint64_t>(q.limit, 200);
  FolderPage page;
  for (std::uint64_t m = 0; m < s.header.overlaps.count; ++m) {
    auto o = read_overlap(s, m);
    if (!o) return Result<FolderPage>::failure(o.code());
    if (!overlap_matches_filters(s, f, o.value())) continue;
    // Before it is raised, total is the zero-based rank of this match. With offset 2 and room 2
    // the matches ranked 2 and 3 are taken, and the loop runs on only to finish the count.
    if (page.total >= q.offset && page.indices.size() < room) page.indices.push_back(m);
    ++page.total;
  }
  return page;
}

void write_dir_entries(ResultsSession& s, JsonWriter& w, std::span<const FolderMember> members,
                       std::size_t how_many) {
  const ProtectedContext ctx = s.protected_context();
  w.begin_array();
  for (std::size_t i = 0; i < how_many && i < members.size(); ++i) {
    const FolderMember& m = members[i];
    w.begin_object();
    w.path_member("path", m.path);
    // The stored time is in seconds and the answer gives milliseconds; the number is signed
    // because times before 1970 are negative.
    w.key("newest_mtime").signed_number(seconds_to_ms(m.newest_mtime));
    w.key("skipped_entries").number(m.skipped_entries);
    w.key("locked").boolean(classify_protected_folder(ctx, m.path));
    w.key("storage_class").number(m.storage_class);
    w.end_object();
  }
  w.end_array();
}

ErrorCode visit_set_rows(ResultsSession& s, const FolderPage& page, const SetRowVisitor& visit) {
  for (const std::uint64_t k : page.indices) {
    auto set = read_set(s, k);
    if (!set) return set.code();
    // Each round overwrites the member scratch, so a visitor must copy what it wants to keep and
    // must not load another set's members while it still reads the row.
    auto live_r = set_live_members(s, set->first, set->count);
    if (!live_r) return live_r.code();
    const std::span<const FolderMember> live = live_r.value();
    SetRow row;
    row.index = k;
    row.digest = set->digest;
    row.members = live;
    row.file_count = set->file_count;
    row.bytes = set->bytes;
    // Worked out afresh rather than taken from the cache, which select_sets fills only for the
    // reclaim order.
    row.reclaimable = set_reclaimable_bytes(set->bytes, live);
    row.deletable = set_deletable_bytes(s, set->bytes, live);
    if (const ErrorCode e = visit(row)) return e;
  }
  return err::kOk;
}

ErrorCode write_sets_json(ResultsSession& s, JsonWriter& w, const FolderPage& page,
                          std::uint64_t offset) {
  std::string hex;
  w.begin_object().key("rows").begin_array();
  const ErrorCode e = visit_set_rows(s, page, [&](const SetRow& row) {
    std::optional<std::string> common;
    // Runs over all live members, although only the first few are listed, so the common parent
    // holds for the whole set.
    for (const FolderMember& m : row.members) widen_common_parent(common, m.path);
    hex.clear();
    append_digest_hex(hex, row.digest);
    w.begin_object();
    w.key("index").number(row.index);
    w.key("digest").string(hex);
    w.key("count").number(row.members.size());
    w.key("common_parent").string(common ? *common : std::string());
    w.key("file_count").number(row.file_count);
    w.key("bytes").number(row.bytes);
    w.key("reclaimable").number(row.reclaimable);
    w.key("deletable").number(row.deletable);
    w.key("dirs");
    write_dir_entries(s, w, row.members, kMembersPerSetRow);
    w.end_object();
    return err::kOk;
  });
  // The JSON is left unclosed on failure; folder_page then returns nullptr without finishing the
  // answer.
  if (e != err::kOk) return e;
  w.end_array().key("total").number(page.total).key("offset").number(offset).end_object();
  return err::kOk;
}

namespace {

ErrorCode read_side_row(const ResultsSession& s, const ProtectedContext& ctx,
                        const std::uint8_t* side, std::string_view path, OverlapSideRow& out) {
  out.path = path;
  out.locked = classify_protected_folder(ctx, path);
  out.files = load_u64(side + side_rec::kFiles);
  out.bytes = load_u64(side + side_rec::kBytes);
  out.newest_mtime = seconds_to_ms(load_i64(side + side_rec::kNewestMtime));
  out.skipped_entries = load_u64(side + side_rec::kSkippedEntries);
  // Only the exact value 1 counts as complete; any other number reads as false.
  out.complete = load_u32(side + side_rec::kComplete) == 1;
  out.identical_copies = load_u64(side + side_rec::kIdenticalCopies);
  out.shared_files = load_u64(side + side_rec::kSharedFiles);
  out.shared_bytes = load_u64(side + side_rec::kSharedBytes);
  out.only_count = load_u64(side + side_rec::kOnlyCount);
  out.only.clear();
  const std::uint64_t first = load_u64(side + side_rec::kFirstOnly);
  const std::uint64_t listed = load_u32(side + side_rec::kListedOnly);
  // The range carries no check here because read_overlap has already tested it, so side must come
  // from a record that passed through there. Each listed path is still looked up and may fail.
  for (std::uint64_t i = first; i < first + listed; ++i) {
    const std::uint8_t* r = s.view.data() + s.header.only_paths.offset + i * only_rec::kSize;
    auto p = s.string_at(load_u64(r + only_rec::kPath), load_u32(r + only_rec::kPathLength));
    if (!p) return err::kOutOfRange;
    out.only.push_back(*p);
  }
  return err::kOk;
}

void write_side_json(JsonWriter& w, const OverlapSideRow& side) {
  w.begin_object();
  w.path_member("path", side.path);
  w.key("locked").boolean(side.locked);
  w.key("files").number(side.files);
  w.key("bytes").number(side.bytes);
  w.key("newest_mtime").signed_number(side.newest_mtime);
  w.key("skipped_entries").number(side.skipped_entries);
  w.key("complete").boolean(side.complete);
  w.key("identical_copies").number(side.identical_copies);
  w.key("shared_files").number(side.shared_files);
  w.key("shared_bytes").number(side.shared_bytes);
  w.key("only_count").number(side.only_count);
  w.key("only").begin_array();
  for (const std::string_view p : side.only) w.string(p);
  w.end_array().end_object();
}

}  // namespace

Result<OverlapRow> read_overlap_row(ResultsSession& s, std::uint64_t index) {
  // The order of the names must match the stored relation numbers, since the number is used
  // directly as the index.
  static constexpr std::string_view kRelations[] = {"same_content", "a_in_b", "b_in_a", "overlap"};
  auto o = read_overlap(s, index);
  if (!o) return Result<OverlapRow>::failure(o.code());
  const ProtectedContext ctx = s.protected_context();
  OverlapRow row;
  row.relation = kRelations[o->relation];
  if (const ErrorCode e = read_side_row(s, ctx, o->side[0], o->path[0], row.a)) {
    return Result<OverlapRow>::failure(e);
  }
  if (const ErrorCode e = read_side_row(s, ctx, o->side[1], o->path[1], row.b)) {
    return Result<OverlapRow>::failure(e);
  }
  return row;
}

ErrorCode write_overlaps_json(ResultsSession& s, JsonWriter& w, const FolderPage& page,
                              std::uint64_t offset) {
  w.begin_object().key("rows").begin_array();
  for (const std::uint64_t m : page.indices) {
    auto row = read_overlap_row(s, m);
    if (!row) return row.code();
    w.begin_object().key("relation").string(row->relation);
    w.key("a");
    write_side_json(w, row->a);
    w.key("b");
    write_side_json(w, row->b);
    w.end_object();
  }
  w.end_array().key("total").number(page.total).key("offset").number(offset).end_object();
  return err::kOk;
}

namespace {

using Selector = Result<FolderPage> (*)(ResultsSession&, const FolderQuery&);
using Writer = ErrorCode (*)(ResultsSession&, JsonWriter&, const FolderPage&, std::uint64_t);

const char* folder_page(ResultsSession& s, const char* text, std::string_view query_error,
                        Selector select, Writer write) {
  s.begin_call();
  auto q = parse_page_query(text);
  if (!q) {
    set_query_refusal(s.message, q.code(), query_error);
    return nullptr;
  }
  // Selection ends before writing begins, and the page carries only indices. That matters because
  // for sets both steps reuse the same member scratch.
  auto page = select(s, q.value());
  if (!page) {
    s.message.set_from_error(page.code());
    return nullptr;
  }
  JsonWriter w(s.answer);
  if (const ErrorCode e = write(s, w, page.value(), q->offset)) {
    s.message.set_from_error(e);
    return nullptr;
  }
  return s.finish_answer();
}

const char* set_members(ResultsSession& s, std::uint64_t index) {
  s.begin_call();
  auto set = read_set(s, index);
  if (!set) {
    s.message.set_from_error(set.code());
    return nullptr;
  }
  auto live = set_live_members(s, set->first, set->count);
  if (!live) {
    s.message.set_from_error(live.code());
    return nullptr;
  }
  JsonWriter w(s.answer);
  // Passes the full live count, so this call lists every member, where a row of the set view stops
  // at kMembersPerSetRow.
  write_dir_entries(s, w, live.value(), live->size());
  return s.finish_answer();
}

}  // namespace
}  // namespace vorpane::engine

extern "C" {

const char* engine_get_identical_sets(ResultsSession* session, const char* query) {
  using namespace vorpane::engine;
  // Without a session there is nowhere to put a message, so the null answer stands alone; a null
  // query is answered the same way and leaves the session untouched.
  if (session == nullptr || query == nullptr) return nullptr;
  return guarded<const char*>(nullptr, &session->message, [&] {
    return folder_page(*session, query, "set query is not valid JSON", select_sets,
                       write_sets_json);
  });
}

const char* engine_get_set_members(ResultsSession* session, uint64_t index) {
  if (session == nullptr) return nullptr;
  // The index goes on unchecked, since read_set refuses one past the table and set_members turns
  // that into a message.
  return vorpane::engine::guarded<const char*>(
      nullptr, &session->message, [&] { return vorpane::engine::set_members(*session, index); });
}

const char* engine_get_overlaps(ResultsSession* session, const char* query) {
  using namespace vorpane::engine;
  if (session == nullptr || query == nullptr) return nullptr;
  // Shares folder_page with the set view; only the selector, the writer and the text for a
  // malformed query differ.
  return guarded<const char*>(nullptr, &session->message, [&] {
    return folder_page(*session, query, "overlap query is not valid JSON", select_overlaps,
                       write_overlaps_json);
  });
}

}  // extern "C"
