// The largest items and their entry.
#include "space/space_largest.h"

#include <algorithm>
#include <vector>

#include "core/file_types.h"
#include "core/top_n.h"
#include "session/query_records.h"
#include "session/session.h"
#include "space/space_entry.h"
#include "space/space_records.h"
#include "vorpane/engine.h"

namespace vorpane::engine {

namespace {

// Answers a query for the largest files or largest folders of a scan, as JSON. The entry hands the
// query text to the parser and then the writer, which gathers finished rows before it writes.
// Files of the whole scan come from a stored table when that suffices, and otherwise from one pass
// over the live file records; folders are ranked in two passes over a range of folder numbers.
// Files and folders are both picked by number first, and rows are built just for the winners.
constexpr std::string_view kKindNames[] = {"files", "folders"};

}  // namespace

namespace {

// Gathers the selection's pairs (tie: the file index) as file rows, largest first.
ErrorCode gather_file_selection(const SpaceView& view, TopNSelection& sel,
                                std::vector<SpaceNodeRow>& rows) {
  top_n_sort(sel);
  for (std::size_t i = 0; i < sel.count; ++i) {
    const std::uint64_t f = sel.entries[i].tie;
    // The new row is in rows before space_file_row fills it, so a failure leaves an unfinished row
    // behind; gather_space_largest then returns the error and drops rows.
    if (const ErrorCode e = space_file_row(view, f, view.section.file(f), rows.emplace_back())) {
      return e;
    }
  }
  return err::kOk;
}

// The whole scan's largest files from the stored table: true when the table answered (n files
// collected, or a table short enough to hold every file), false when removals thinned a full
// table below n and the files must be walked.
Result<bool> gather_stored_largest(const SpaceView& view, std::uint64_t n,
                                   std::vector<SpaceNodeRow>& rows) {
  const SpaceSection& sec = view.section;
  const std::uint64_t stored = sec.header.file_index.count;
  if (n == 0 || stored == 0) return true;
  const std::uint8_t* table = sec.base + sec.header.file_index.offset;
  std::vector<std::uint64_t> kept;
  kept.reserve(static_cast<std::size_t>(std::min(n, stored)));
  // The table lists file numbers as 8-byte values, largest file first, so the first n that are
  // still live are the answer and the scan can stop there.
  for (std::uint64_t i = 0; i < stored && kept.size() < n; ++i) {
    const std::uint64_t f = load_u64(table + 8 * i);
    if (f >= sec.file_count()) return Result<bool>::failure(err::kOutOfRange);
    if (view.index->next_live_file(f) == f) kept.push_back(f);
  }
  // A table with fewer than kLargestFiles entries holds every file, so a short result is complete.
  // A full one may have left out files that now belong in the answer. Rows are added only after
  // this test, so the walk that follows false starts with rows empty.
  if (kept.size() < n && stored >= kLargestFiles) return false;
  for (const std::uint64_t f : kept) {
    if (const ErrorCode e = space_file_row(view, f, sec.file(f), rows.emplace_back())) {
      return Result<bool>::failure(e);
    }
  }
  return true;
}

// The largest files of [first, end), of one type when asked, in one pass over the live runs.
ErrorCode gather_walked_largest(const SpaceView& view, std::uint64_t n, std::uint64_t first,
                                std::uint64_t end, std::optional<std::uint8_t> type,
                                std::vector<SpaceNodeRow>& rows) {
  const SpaceSection& sec = view.section;
  if (n == 0) return err::kOk;
  if (end > sec.file_count()) return err::kOutOfRange;
  std::vector<TopNPair> room(n);
  TopNSelection sel{room.data(), room.size(), 0};
  const std::uint8_t* table = sec.base + sec.header.files.offset;
  const std::uint64_t folder_count = sec.folder_count();
  ErrorCode error = err::kOk;
  view.index->for_each_live_run(first, end, [&](std::uint64_t a, std::uint64_t b) {
    // The callback cannot stop the walk over the runs, so after an error this condition makes the
    // remaining runs do nothing.
    for (std::uint64_t f = a; f < b && error == err::kOk; ++f) {
      const std::uint8_t* rec = table + f * space_file_rec::kSize;
      // Tested ahead of the type filter, so a folder number out of range fails the query even when
      // the file is of another type.
      if (load_u32(rec + space_file_rec::kFolder) >= folder_count) error = err::kOutOfRange;
      // A stored type past the last category counts as the last one, so asking for that category
      // also finds such files.
      if (type &&
          std::min<std::uint8_t>(rec[space_file_rec::kType], kTypeCategoryCount - 1) != *type) {
        continue;
      }
      top_n_offer(sel, load_u64(rec + space_file_rec::kBytes), f);
    }
  });
  if (error != err::kOk) return error;
  return gather_file_selection(view, sel, rows);
}

// The largest folders strictly below the chosen one (or of the whole scan), each holding at most
// nine tenths of its bytes in its largest subfolder.
ErrorCode gather_largest_folders(const SpaceView& view, std::uint64_t n, std::uint64_t start,
                                 std::uint64_t end, std::vector<SpaceNodeRow>& rows) {
  const SpaceSection& sec = view.section;
  const SpaceIndex& index = *view.index;
  if (n == 0 || start >= end) return err::kOk;
  if (end > sec.folder_count()) return err::kOutOfRange;
  // The three arrays cover just [start, end) and are indexed by f - start: with start 40, folder
  // 42 uses slot 2.
  std::vector<std::uint64_t> bytes(end - start, 0), largest_child(end - start, 0);
  std::vector<std::uint32_t> parent(end - start, space_node_rec::kNoParent);
  for (std::uint64_t f = start; f < end;) {
    if (index.folder_removed(f)) {  // the folder and its subtree keep 0 bytes
      // Jumps over the whole removed subtree; the f + 1 keeps the loop moving forward even if the
      // stored subtree_end is not past f.
      f = std::max<std::uint64_t>(sec.folder(f).subtree_end, f + 1);
      continue;
    }
    const SpaceFolder rec = sec.folder(f);
    const std::uint64_t b = space_dir_totals(index, f, rec).bytes;
    bytes[f - start] = b;
    parent[f - start] = rec.parent;
    // Direct children of the chosen folder have a parent just before start, which has no slot
    // here, so they update nothing.
    if (rec.parent >= start && rec.parent < end) {
      std::uint64_t& c = largest_child[rec.parent - start];
      c = std::max(c, b);
    }
    ++f;
  }
  std::vector<TopNPair> room(n);
  TopNSelection sel{room.data(), room.size(), 0};
  for (std::uint64_t f = start; f < end; ++f) {
    const std::uint64_t b = bytes[f - start];
    // Besides empty and removed folders, this leaves out a folder whose record has no parent, so
    // the top of a scan is not listed as its own largest folder.
    if (b == 0 || parent[f - start] == space_node_rec::kNoParent) continue;
    // This needs the finished largest_child values, hence a second pass. A folder of 100 bytes is
    // kept when its largest subfolder holds 89 and left out at 90, since the comparison is strict.
    if (static_cast<double>(largest_child[f - start]) / static_cast<double>(b) < 0.9) {
      top_n_offer(sel, b, f);
    }
  }
  top_n_sort(sel);
  for (std::size_t i = 0; i < sel.count; ++i) {
    const std::uint64_t f = sel.entries[i].tie;
    const SpaceFolder rec = sec.folder(f);
    if (const ErrorCode e = space_dir_row(view, f, rec, space_dir_totals(index, f, rec),
                                          ChildNesting{}, rows.emplace_back())) {
      return e;
    }
  }
  return err::kOk;
}

}  // namespace

Result<SpaceLargestQuery> parse_space_largest_query(std::string_view text) {
  return read_query<SpaceLargestQuery>(text);
}

Result<std::vector<SpaceNodeRow>> gather_space_largest(const SpaceView& view,
                                                       const SpaceLargestQuery& q) {
  using R = Result<std::vector<SpaceNodeRow>>;
  const SpaceSection& sec = view.section;
  const SpaceSelection chosen = space_select_folder(view, q.node, q.path);
  if (chosen.error != err::kOk) return R::failure(chosen.error);
  // The cap also bounds the selection buffers, which are allocated with n slots up front.
  const std::uint64_t n = std::min(q.limit, kLargestLimitCap);
  std::vector<SpaceNodeRow> rows;
  if (q.kind == LargestKind::kFolders) {
    std::uint64_t start = 0, end = sec.folder_count();
    if (chosen.selected) {
      // A subtree is a contiguous run of folder numbers beginning with the folder itself, so + 1
      // leaves the chosen folder out; one without subfolders gives an empty range and no rows.
      start = std::uint64_t{chosen.folder} + 1;
      end = sec.folder(chosen.folder).subtree_end;
    }
    if (const ErrorCode e = gather_largest_folders(view, n, start, end, rows)) {
      return R::failure(e);
    }
  } else {
    bool answered = false;
    // The stored table ranks files of the whole scan with no regard to type, so a type or a chosen
    // folder needs the walk.
    if (!q.type && !chosen.selected) {
      auto stored = gather_stored_largest(view, n, rows);
      if (!stored) return R::failure(stored.code());
      answered = stored.value();
    }
    if (!answered) {
      std::uint64_t first = 0, end = sec.file_count();
      if (chosen.selected) {
        const SpaceFolder rec = sec.folder(chosen.folder);
        first = rec.first_file;
        // The files of a subtree are contiguous too, from the chosen folder's first file to the
        // end of its last descendant's.
        end = sec.subtree_file_end(rec.subtree_end);
      }
      if (const ErrorCode e = gather_walked_largest(view, n, first, end, q.type, rows)) {
        return R::failure(e);
      }
    }
  }
  return rows;
}

ErrorCode write_space_largest(const SpaceView& view, JsonWriter& w, const SpaceLargestQuery& q) {
  auto rows = gather_space_largest(view, q);
  if (!rows) return rows.code();
  w.begin_object();
  // The enum's value is the index into kKindNames, so both must keep the same order.
  w.key("kind").string(kKindNames[static_cast<std::size_t>(q.kind)]);
  w.key("items");
  write_space_nodes(w, rows.value());
  w.end_object();
  return err::kOk;
}

}  // namespace vorpane::engine

extern "C" {

const char* engine_space_largest(ResultsSession* session, const char* query) {
  using namespace vorpane::engine;
  return space_query_entry(session, query, parse_space_largest_query,
                           "largest-items query is not valid JSON", write_space_largest);
}

}  // extern "C"
