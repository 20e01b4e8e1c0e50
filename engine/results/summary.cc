// The results summary and the removed status.
#include "results/summary.h"

#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/c_guard.h"
#include "core/paths.h"
#include "removal/protected.h"
#include "results/group_views.h"
#include "vorpane/engine.h"

namespace vorpane::engine {

namespace {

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
    if (relation > overlap_rec::kOverlap) return Result<std::uint64_t>::failure(err::kInvalid);
    for (const std::size_t side : {overlap_rec::kSideA, overlap_rec::kSideB}) {
      const std::uint8_t* sr = r + side;
      const std::uint64_t first = load_u64(sr + side_rec::kFirstOnly);
      const std::uint64_t listed = load_u32(sr + side_rec::kListedOnly);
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
        bytes = load_u64(s.view.data() + h.exclusive_bytes.offset + (first + k) * 8);
      } else {
        bytes = cls >= 1 && cls <= largest_class ? 0 : set_bytes;
      }
      if (cls > largest_class) largest_class = cls;
      const bool locked = protect && classify_protected_folder(ctx, *path);
      any_locked = any_locked || locked;
      members.push_back({*path, bytes, cls, locked});
    }
    for (std::size_t k = 0; k < members.size(); ++k) {
      const Member& m = members[k];
      if (m.locked || (k == 0 && !any_locked)) continue;
      bool shares_locked = false;
      if (m.storage_class != 0) {
        for (const Member& o : members) {
          shares_locked = shares_locked || (o.locked && o.storage_class == m.storage_class);
        }
      }
      candidates.push_back({m.path, shares_locked ? 0 : m.bytes});
      candidate_paths.insert(m.path);
    }
  }
  std::uint64_t total = 0;
  for (const Candidate& c : candidates) {
    const std::size_t root = path_root_len(c.path);
    bool inside = false;
    if (c.path.size() > root) {
      std::string_view at = c.path;
      for (;;) {
        const std::size_t slash = at.rfind('/');
        if (slash == std::string_view::npos) break;
        std::string_view parent = at.substr(0, slash);
        if (parent.size() < root) parent = c.path.substr(0, root);
        if (parent.empty() || parent.size() >= at.size()) break;
        if (candidate_paths.count(parent) != 0) {
          inside = true;
          break;
        }
        if (parent.size() <= root) break;
        at = parent;
      }
    }
    if (!inside) total = saturating_add(total, c.bytes);
  }
  return total;
}

ErrorCode write_summary_json(ResultsSession& s, JsonWriter& w) {
  const StoreHeader& h = s.header;
  auto reclaimable = sets_reclaim_total(s, false);
  if (!reclaimable) return reclaimable.code();
  auto redundant = redundant_pairs(s);
  if (!redundant) return redundant.code();
  SummaryCache& cache = s.views.summary;
  if (!cache.valid || cache.protected_generation != s.protected_generation) {
    std::vector<std::uint64_t> figures;
    if (const ErrorCode e = deletable_figures(s, /*include_removed=*/true, figures)) return e;
    std::uint64_t savings = 0;
    for (const std::uint64_t f : figures) savings = saturating_add(savings, f);
    auto deletable_reclaimable = sets_reclaim_total(s, true);
    if (!deletable_reclaimable) return deletable_reclaimable.code();
    cache.deletable_savings = savings;
    cache.deletable_reclaimable = deletable_reclaimable.value();
    cache.protected_generation = s.protected_generation;
    cache.valid = true;
  }
  w.begin_object().key("roots").begin_array();
  for (const std::string& root : s.roots) w.string(root);
  w.end_array();
  w.key("generated_at").signed_number(seconds_to_ms(h.generated_at));
  w.key("files_scanned").number(h.files_scanned);
  w.key("bytes_scanned").number(h.bytes_scanned);
  w.key("duplicate_groups").number(h.duplicate_groups);
  w.key("duplicate_files").number(h.duplicate_files);
  w.key("space_savings").number(h.space_savings);
  w.key("scan_time_ns").number(h.scan_time_ns);
  w.key("excluded_entries").number(h.excluded_entries);
  w.key("overlapping_roots").number(h.overlapping_roots);
  w.key("failed_paths").number(h.failed_paths);
  w.key("dataless_skipped").number(h.dataless_skipped);
  w.key("dataless_bytes").number(h.dataless_bytes);
  w.key("clone_hash_skips").number(h.clone_hash_skips);
  w.key("has_directories").boolean((h.flags & kFlagFolderAnalysis) != 0);
  w.key("dirs_analyzed").number(h.dirs_analyzed);
  w.key("dirs_incomplete").number(h.dirs_incomplete);
  w.key("identical_sets").number(h.sets.count);
  w.key("overlaps").number(h.overlaps.count);
  w.key("overlaps_capped").boolean((h.flags & kFlagOverlapsCapped) != 0);
  w.key("redundant_pairs").number(redundant.value());
  w.key("reclaimable").number(reclaimable.value());
  w.key("deletable_savings").number(cache.deletable_savings);
  w.key("deletable_reclaimable").number(cache.deletable_reclaimable);
  w.end_object();
  return err::kOk;
}

namespace {

const char* results_summary(ResultsSession& s) {
  s.begin_call();
  JsonWriter w(s.answer);
  if (const ErrorCode e = write_summary_json(s, w)) {
    s.message.set_from_error(e);
    return nullptr;
  }
  return s.finish_answer();
}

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
