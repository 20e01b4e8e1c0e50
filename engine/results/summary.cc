// The results summary and the removed status.
#include "results/summary.h"

#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/c_guard.h"
#include "platform/path_text.h"
#include "protection/protected.h"
#include "results/group_views.h"
#include "vorpane/engine.h"

namespace vorpane::engine {

namespace {

// Computes the totals of a results session and writes them as JSON for the C entry points at the
// end. summary_figures takes most numbers straight from the store header, checks and counts the
// overlap records, and runs sets_reclaim_total twice, once ignoring protected folders and once
// respecting them. The figures that depend on protection are kept in the session's summary cache
// until the protected generation moves. A corrupted record ends the whole summary with an error
// code rather than a partial answer.
struct Candidate {
  std::string_view path;
  std::uint64_t bytes;
};

// Checks every overlap record and counts those that are not partial overlaps.
Result<std::uint64_t> redundant_pairs(const ResultsSession& s) {
  const StoreHeader& h = s.header;
  std::uint64_t count = 0;
  for (std::uint64_t i = 0; i < h.overlaps.count; ++i) {
    const std::uint8_t* r = s.view.data() + h.overlaps.offset + i * overlap_rec::kSize;
    const std::uint32_t relation = load_u32(r + overlap_rec::kRelation);
    // kOverlap is the highest relation accepted, so a larger value marks a corrupted record. Both
    // sides are checked as well, even for partial overlaps that are not counted.
    if (relation > overlap_rec::kOverlap) return Result<std::uint64_t>::failure(err::kInvalid);
    for (const std::size_t side : {overlap_rec::kSideA, overlap_rec::kSideB}) {
      const std::uint8_t* sr = r + side;
      const std::uint64_t first = load_u64(sr + side_rec::kFirstOnly);
      const std::uint64_t listed = load_u32(sr + side_rec::kListedOnly);
      // The listed count is compared with what remains after first, because first + listed could
      // wrap around and pass. The first > count test must come before it, or the subtraction
      // itself would wrap.
      if (!s.string_at(load_u64(sr + side_rec::kPath), load_u32(sr + side_rec::kPathLength)) ||
          first > h.only_paths.count || listed > h.only_paths.count - first) {
        return Result<std::uint64_t>::failure(err::kOutOfRange);
      }
    }
    if (relation != overlap_rec::kOverlap) ++count;
  }
  return count;
}

}  // namespace

// Works in two passes: the first gathers every removable folder of every set, the second adds up
// their bytes while skipping folders nested in other removable ones. The second pass needs the
// complete path set, since a parent may belong to a later set than its child.
Result<std::uint64_t> sets_reclaim_total(ResultsSession& s, bool protect) {
  const StoreHeader& h = s.header;
  const bool has_exclusive = h.exclusive_bytes.count != 0;
  const ProtectedContext ctx = s.protected_context();
  std::vector<Candidate> candidates;
  std::unordered_set<std::string_view> candidate_paths;
  struct Member {
    std::string_view path;
    std::uint64_t bytes;
    std::uint32_t storage_class;
    bool locked;
  };
  std::vector<Member> members;
  for (std::uint64_t i = 0; i < h.sets.count; ++i) {
    const std::uint8_t* r = s.view.data() + h.sets.offset + i * set_rec::kSize;
    const std::uint64_t set_bytes = load_u64(r + set_rec::kBytes);
    const std::uint64_t first = load_u64(r + set_rec::kFirstFolder);
    const std::uint64_t count = load_u32(r + set_rec::kFolderCount);
    if (first > h.folders.count || count > h.folders.count - first) {
      return Result<std::uint64_t>::failure(err::kOutOfRange);
    }
    members.clear();
    std::uint32_t largest_class = 0;
    bool any_locked = false;
    for (std::uint64_t k = 0; k < count; ++k) {
      const std::uint8_t* f = s.view.data() + h.folders.offset + (first + k) * folder_rec::kSize;
      auto path =
          s.string_at(load_u64(f + folder_rec::kPath), load_u32(f + folder_rec::kPathLength));
      if (!path) return Result<std::uint64_t>::failure(err::kOutOfRange);
      const std::uint32_t cls = load_u32(f + folder_rec::kStorageClass);
      std::uint64_t bytes;
      if (has_exclusive) {
        // The table is addressed by folder index, 8 bytes each, so it has to run parallel to the
        // folder table.
        bytes = load_u64(s.view.data() + h.exclusive_bytes.offset + (first + k) * 8);
      } else {
        // Without exclusive figures, the first folder of each storage class carries the set's
        // bytes and later ones of that class carry 0; class 0 shares with nothing. Classes 0, 1,
        // 1, 2 in a set of 100 bytes give 100, 100, 0, 100. Comparing with the largest class so
        // far works only if classes are numbered in order of first appearance.
        bytes = cls >= 1 && cls <= largest_class ? 0 : set_bytes;
      }
      if (cls > largest_class) largest_class = cls;
      // With protect false no folder is locked, so the first folder of each set is the one that
      // stays.
      const bool locked = protect && classify_protected_folder(ctx, *path);
      any_locked = any_locked || locked;
      members.push_back({*path, bytes, cls, locked});
    }
    for (std::size_t k = 0; k < members.size(); ++k) {
      const Member& m = members[k];
      // One copy has to stay. If a folder is locked, it is that copy and the first folder becomes
      // removable too: with the second of three locked, the first and third are candidates; with
      // none locked, the second and third are.
      if (m.locked || (k == 0 && !any_locked)) continue;
      bool shares_locked = false;
      if (m.storage_class != 0) {
        for (const Member& o : members) {
          // Storage shared with a locked folder stays in use after the removal, so such a
          // candidate counts 0 bytes. It still joins the candidate paths, and so still covers
          // folders nested in it.
          shares_locked = shares_locked || (o.locked && o.storage_class == m.storage_class);
        }
      }
      candidates.push_back({m.path, shares_locked ? 0 : m.bytes});
      candidate_paths.insert(m.path);
    }
  }
  std::uint64_t total = 0;
  for (const Candidate& c : candidates) {
    bool inside = false;
    // Climbs through the ancestors until one is itself a candidate, whose bytes already include
    // this folder. Candidates /a/x with 100 bytes and /a/x/y with 40 add up to 100, not 140.
    for (auto parent = platform::parent_folder(c.path); parent && !inside;
         parent = platform::parent_folder(*parent)) {
      inside = candidate_paths.count(*parent) != 0;
    }
    if (!inside) total = saturating_add(total, c.bytes);
  }
  return total;
}

Result<SummaryFigures> summary_figures(ResultsSession& s) {
  using R = Result<SummaryFigures>;
  const StoreHeader& h = s.header;
  auto reclaimable = sets_reclaim_total(s, false);
  if (!reclaimable) return R::failure(reclaimable.code());
  auto redundant = redundant_pairs(s);
  if (!redundant) return R::failure(redundant.code());
  SummaryCache& cache = s.views.summary;
  // Only the two deletable figures are cached. The reclaim total without protection and the
  // redundant pairs are worked out on each call, which also repeats their table checks.
  if (!cache.valid || cache.protected_generation != s.protected_generation) {
    std::vector<std::uint64_t> figures;
    // Removed files are included, so these figures do not change as files are deleted and the
    // cache needs no key but the protected generation.
    if (const ErrorCode e = deletable_figures(s, /*include_removed=*/true, figures)) {
      return R::failure(e);
    }
    std::uint64_t savings = 0;
    for (const std::uint64_t f : figures) savings = saturating_add(savings, f);
    auto deletable_reclaimable = sets_reclaim_total(s, true);
    if (!deletable_reclaimable) return R::failure(deletable_reclaimable.code());
    // The cache is written only after both computations have succeeded. A failure before this
    // point leaves the old generation in place, so the next call computes again.
    cache.deletable_savings = savings;
    cache.deletable_reclaimable = deletable_reclaimable.value();
    cache.protected_generation = s.protected_generation;
    cache.valid = true;
  }
  SummaryFigures f;
  f.generated_at = seconds_to_ms(h.generated_at);
  f.files_scanned = h.files_scanned;
  f.bytes_scanned = h.bytes_scanned;
  f.duplicate_groups = h.duplicate_groups;
  f.duplicate_files = h.duplicate_files;
  f.space_savings = h.space_savings;
  f.scan_time_ns = h.scan_time_ns;
  f.excluded_entries = h.excluded_entries;
  f.overlapping_roots = h.overlapping_roots;
  f.failed_paths = h.failed_paths;
  f.dataless_skipped = h.dataless_skipped;
  f.dataless_bytes = h.dataless_bytes;
  f.clone_hash_skips = h.clone_hash_skips;
  f.has_directories = (h.flags & kFlagFolderAnalysis) != 0;
  f.dirs_analyzed = h.dirs_analyzed;
  f.dirs_incomplete = h.dirs_incomplete;
  // The set and overlap counts come from the table sizes, while the file and group totals are the
  // ones stored in the header.
  f.identical_sets = h.sets.count;
  f.overlaps = h.overlaps.count;
  f.overlaps_capped = (h.flags & kFlagOverlapsCapped) != 0;
  f.redundant_pairs = redundant.value();
  f.reclaimable = reclaimable.value();
  f.deletable_savings = cache.deletable_savings;
  f.deletable_reclaimable = cache.deletable_reclaimable;
  return f;
}

// Everything but the roots comes from f, so the figures must be complete before this is called; no
// error can be reported from here.
void write_summary_json(const ResultsSession& s, const SummaryFigures& f, JsonWriter& w) {
  w.begin_object().key("roots").begin_array();
  for (const std::string& root : s.roots) w.string(root);
  w.end_array();
  w.key("generated_at").signed_number(f.generated_at);
  w.key("files_scanned").number(f.files_scanned);
  w.key("bytes_scanned").number(f.bytes_scanned);
  w.key("duplicate_groups").number(f.duplicate_groups);
  w.key("duplicate_files").number(f.duplicate_files);
  w.key("space_savings").number(f.space_savings);
  w.key("scan_time_ns").number(f.scan_time_ns);
  w.key("excluded_entries").number(f.excluded_entries);
  w.key("overlapping_roots").number(f.overlapping_roots);
  w.key("failed_paths").number(f.failed_paths);
  w.key("dataless_skipped").number(f.dataless_skipped);
  w.key("dataless_bytes").number(f.dataless_bytes);
  w.key("clone_hash_skips").number(f.clone_hash_skips);
  w.key("has_directories").boolean(f.has_directories);
  w.key("dirs_analyzed").number(f.dirs_analyzed);
  w.key("dirs_incomplete").number(f.dirs_incomplete);
  w.key("identical_sets").number(f.identical_sets);
  w.key("overlaps").number(f.overlaps);
  w.key("overlaps_capped").boolean(f.overlaps_capped);
  w.key("redundant_pairs").number(f.redundant_pairs);
  w.key("reclaimable").number(f.reclaimable);
  w.key("deletable_savings").number(f.deletable_savings);
  w.key("deletable_reclaimable").number(f.deletable_reclaimable);
  w.end_object();
}

namespace {

const char* results_summary(ResultsSession& s) {
  s.begin_call();
  auto figures = summary_figures(s);
  // The figures are finished before a writer is opened on the session's answer, so a failure gives
  // null and a message, with no half-written JSON.
  if (!figures) {
    s.message.set_from_error(figures.code());
    return nullptr;
  }
  JsonWriter w(s.answer);
  write_summary_json(s, figures.value(), w);
  return s.finish_answer();
}

// Reads only the session's removed list, not the results tables, so a corrupted store cannot make
// it fail. needs_rescan passes on the list's overflow flag.
const char* removed_status(ResultsSession& s) {
  s.begin_call();
  JsonWriter w(s.answer);
  w.begin_object()
      .key("count")
      .number(s.removed.paths.size())
      .key("needs_rescan")
      .boolean(s.removed.overflowed)
      .end_object();
  return s.finish_answer();
}

}  // namespace
}  // namespace vorpane::engine

extern "C" {

const char* engine_results_summary(ResultsSession* session) {
  // The null test has to come first, because the guarded call already takes the address of the
  // session's message. With no session there is nowhere to put a message, so the caller gets only
  // null.
  if (session == nullptr) return nullptr;
  return vorpane::engine::guarded<const char*>(
      nullptr, &session->message, [&] { return vorpane::engine::results_summary(*session); });
}

const char* engine_removed_status(ResultsSession* session) {
  if (session == nullptr) return nullptr;
  return vorpane::engine::guarded<const char*>(
      nullptr, &session->message, [&] { return vorpane::engine::removed_status(*session); });
}

}  // extern "C"
