// The duplicate group views and the group machinery the other views and the removal's delete
// share: the live files of a group, the bytes removing copies frees (hard links counted once,
// protected copies respected), the filtered and ordered selection of groups (cached in the
// session), and the paged group rows.
#ifndef VORPANE_ENGINE_RESULTS_GROUP_VIEWS_H_
#define VORPANE_ENGINE_RESULTS_GROUP_VIEWS_H_

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "base/errors.h"
#include "base/json.h"
#include "core/store_format.h"
#include "results/path_match.h"
#include "session/query_records.h"
#include "session/session.h"

namespace vorpane::engine {

inline constexpr std::uint64_t kU64Max = ~std::uint64_t{0};

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > kU64Max - b ? kU64Max : a + b;
}
inline std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > kU64Max / b ? kU64Max : a * b;
}
// Seconds to milliseconds, clamped to the signed 64-bit range.
inline std::int64_t seconds_to_ms(std::int64_t s) {
  constexpr std::int64_t kMax = 9223372036854775807LL;
  if (s > kMax / 1000) return kMax;
  if (s < (-kMax - 1) / 1000) return -kMax - 1;
  return s * 1000;
}

// A group record as read from the results file.
struct GroupRef {
  const std::uint8_t* digest = nullptr;  // 32 bytes
  std::uint64_t size = 0;                // bytes of one copy
  std::uint64_t first = 0;               // first file in the group file table
  std::uint32_t count = 0;
  std::uint32_t linked_copies = 0;
};

// The group at index: kOutOfRange (31) when the index or its file range lies outside the tables.
[[nodiscard]] Result<GroupRef> read_group(const ResultsSession& s, std::uint64_t index);

// The file at position pos of the group, removed or not: 31 when it lies outside the tables.
[[nodiscard]] Result<LiveFile> group_file_at(const ResultsSession& s, const GroupRef& g,
                                             std::uint32_t pos);

// The work of a delete for one group: its index and the positions (within the group) of the
// files to remove, each once, in the order they are dealt with. record is the group as read when
// the targets were chosen (its digest null when it was not read then).
struct GroupTargets {
  std::uint32_t group = 0;
  std::vector<std::uint32_t> targets;
  GroupRef record{};
};

// The group of gt: its record, or when that was not read, the group read now (31 as read_group).
[[nodiscard]] inline Result<GroupRef> read_group(const ResultsSession& s, const GroupTargets& gt) {
  if (gt.record.digest != nullptr) return gt.record;
  return read_group(s, gt.group);
}

// The group's files that have not been removed (all stored files with include_removed), in
// stored order. Borrows the session's live-file scratch: valid until the next call. 31 when a
// file's path lies outside the string area.
[[nodiscard]] Result<std::span<const LiveFile>> group_live_files(ResultsSession& s,
                                                                 const GroupRef& g,
                                                                 bool include_removed = false);

// The same into a caller's list (which is emptied first).
[[nodiscard]] ErrorCode collect_live_files(const ResultsSession& s, const GroupRef& g,
                                           bool include_removed, std::vector<LiveFile>& out);

// Bytes freed by removing every unlocked copy but one, hard links counted once; locked: one flag
// per file, or empty for none locked. Saturates. link_keys is scratch.
std::uint64_t freeable_bytes(std::vector<std::pair<std::uint32_t, std::uint8_t>>& link_keys,
                             std::uint64_t size, std::span<const LiveFile> files,
                             std::span<const std::uint8_t> locked = {});
inline std::uint64_t freeable_bytes(ViewState& v, std::uint64_t size,
                                    std::span<const LiveFile> files,
                                    std::span<const std::uint8_t> locked = {}) {
  return freeable_bytes(v.link_keys, size, files, locked);
}

// freeable_bytes with each file locked as the protected-location test says; 0 below two files.
std::uint64_t group_deletable_bytes(ResultsSession& s, std::uint64_t size,
                                    std::span<const LiveFile> files);

// Workers for a pass over chunks of groups: threads (0: one per processor), at most 64 and at
// most one per chunk.
unsigned worker_count(unsigned threads, std::uint64_t chunks);

// Runs work on up to threads engine workers (platform::run_workers; the calling thread for one),
// each taking chunks from a shared counter until none are left, so the pass completes with
// however many workers could be started; when no worker could be set up at all, work runs on the
// calling thread. Every worker is joined before this returns.
void run_chunk_workers(unsigned threads, const std::function<void()>& work);

// Groups per chunk of a parallel pass over the groups, and the pass's chunk count (at least 1).
inline constexpr std::uint64_t kGroupChunk = 16384;
inline std::uint64_t group_chunks(const ResultsSession& s) {
  return std::max<std::uint64_t>(1, (s.header.groups.count + kGroupChunk - 1) / kGroupChunk);
}

// Calls visit(worker, chunk, index, group, live files) for every group, on workers (see
// worker_count) that take chunks of kGroupChunk groups in turn, and chunk_end(worker, chunk)
// after each chunk; worker numbers run from 0 below workers, so callers can keep scratch per
// worker. The session is only read. The first failure (31 for a corrupted group) stops the pass.
// Without with_files the live files are not read and the visitor gets an empty list.
using GroupVisitor = std::function<void(unsigned, std::uint64_t, std::uint64_t, const GroupRef&,
                                        std::span<const LiveFile>)>;
[[nodiscard]] ErrorCode visit_groups(const ResultsSession& s, unsigned workers,
                                     const GroupVisitor& visit,
                                     const std::function<void(unsigned, std::uint64_t)>& chunk_end,
                                     bool with_files = true);

// Classifies every stored group file (protected or not) into out, by its index in the group
// file table. Runs on up to threads workers (0: one per processor), each with a folder-kind cache
// of its own; the flags do not depend on the number. 31 for a corrupted group.
[[nodiscard]] ErrorCode classify_group_files(ResultsSession& s, unsigned threads,
                                             std::vector<std::uint8_t>& out);

// The session's flags of every stored group file, classified again only when the protected
// generation has moved. Borrowed from the session: valid until the next call that may refresh it.
[[nodiscard]] Result<const std::uint8_t*> group_file_locks(ResultsSession& s);

// group_deletable_bytes of every group, in file order, of its live files (of all its stored files
// with include_removed), from the session's file flags. 31 for a corrupted group.
[[nodiscard]] ErrorCode deletable_figures(ResultsSession& s, bool include_removed,
                                          std::vector<std::uint64_t>& out);

// Whether a group with these live files matches the filters.
bool group_matches(const PreparedFilters& f, std::uint64_t size, std::span<const LiveFile> files);

// The indices of the groups matching the filters, ordered by sort (stable: ties keep file order).
// The orders of all groups by every sort are built together when one is first needed for the
// removed and protected generations, and kept; filters read them on up to threads workers (0: one
// per processor), and the order does not depend on the number. Borrows the session's cached orders:
// valid until the next select_groups, free_view_cache, or the session closes. 31 for a corrupted
// group; a failure keeps the sort orders built before.
[[nodiscard]] Result<std::span<const std::uint32_t>> select_groups(ResultsSession& s,
                                                                   GroupSort sort,
                                                                   const Filters& filters,
                                                                   unsigned threads = 0);

// Drops the cached group orders.
void free_view_cache(ResultsSession& s);

// The query text of the group view, or the reader's error.
[[nodiscard]] Result<GroupQuery> parse_group_query(std::string_view text);

// One row of the group view. The spans borrow the session's scratch: valid while the visitor
// that gets the row runs.
struct GroupRow {
  const std::uint8_t* digest = nullptr;  // 32 bytes
  std::uint64_t size = 0;
  std::uint64_t savings = 0;              // every copy but one removed, hard links counted once
  std::uint64_t deletable = 0;            // the same with the protected copies kept
  std::span<const LiveFile> files;        // every live file, in stored order
  std::optional<std::uint64_t> keeper;    // index into files
  std::span<const std::uint8_t> locked;   // one flag per file
  std::span<const std::uint8_t> targets;  // one flag per file
  bool bulk = false;                      // the group matches the bulk filters
};

// The row shows the first kFilesPerGroupRow files.
inline constexpr std::size_t kFilesPerGroupRow = 50;

// The number that marks file k as one of a set of hard links in its group: its link key (without
// the outside bit) when another live file shares the key, else 0.
std::uint32_t clone_number(std::span<const LiveFile> files, std::size_t k);
// Whether the file has links outside the scan.
inline bool linked_elsewhere(const LiveFile& f) {
  return (f.link_key & group_file_rec::kLinkedOutsideBit) != 0;
}

// Calls visit with the row of each group of the page of order that q names (see page_bounds); a
// failure of visit stops the page and is answered. 31 for a corrupted group.
using GroupRowVisitor = std::function<ErrorCode(const GroupRow&)>;
[[nodiscard]] ErrorCode visit_group_rows(ResultsSession& s, std::span<const std::uint32_t> order,
                                         const GroupQuery& q, const PreparedFilters& bulk,
                                         const GroupRowVisitor& visit);

// Writes one page of group rows: {"rows":[...],"total":T,"offset":O}.
[[nodiscard]] ErrorCode write_groups_json(ResultsSession& s, JsonWriter& w,
                                          std::span<const std::uint32_t> order, const GroupQuery& q,
                                          const PreparedFilters& bulk);

// Appends the 32 bytes as 64 lowercase hexadecimal digits.
void append_digest_hex(std::string& out, const std::uint8_t* digest);

// The page [start, end) of a selection of total items.
inline std::pair<std::uint64_t, std::uint64_t> page_bounds(std::uint64_t total,
                                                           std::uint64_t offset,
                                                           std::uint64_t limit) {
  const std::uint64_t start = offset < total ? offset : total;
  const std::uint64_t want = limit < 200 ? limit : 200;
  const std::uint64_t end = saturating_add(start, want);
  return {start, end < total ? end : total};
}

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_RESULTS_GROUP_VIEWS_H_
