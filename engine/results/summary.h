// The results summary (the scan's figures from the header plus the redundant overlaps and the
// bytes deleting duplicates and redundant folders would free) and the removed status.
#ifndef VORPANE_ENGINE_RESULTS_SUMMARY_H_
#define VORPANE_ENGINE_RESULTS_SUMMARY_H_

#include <cstdint>

#include "base/errors.h"
#include "base/json.h"
#include "session/session.h"

namespace vorpane::engine {

// Bytes freed by deleting, in every identical folder set, every copy but the kept one (with
// protect: every copy outside a protected location), folders sharing storage counted once and a
// folder inside another counted folder left out. 31 for a corrupted set.
[[nodiscard]] Result<std::uint64_t> sets_reclaim_total(ResultsSession& s, bool protect);

// The figures of the results summary: the scan's from the header, and the ones worked out from
// the tables (redundant pairs, reclaimable bytes, and the bytes deletes would free).
struct SummaryFigures {
  std::int64_t generated_at = 0;  // milliseconds since 1970 UTC
  std::uint64_t files_scanned = 0, bytes_scanned = 0, duplicate_groups = 0, duplicate_files = 0,
                space_savings = 0, scan_time_ns = 0, excluded_entries = 0, overlapping_roots = 0,
                failed_paths = 0, dataless_skipped = 0, dataless_bytes = 0, clone_hash_skips = 0,
                dirs_analyzed = 0, dirs_incomplete = 0, identical_sets = 0, overlaps = 0,
                redundant_pairs = 0, reclaimable = 0, deletable_savings = 0,
                deletable_reclaimable = 0;
  bool has_directories = false;
  bool overlaps_capped = false;
};

// The summary's figures (the roots are the session's). 30 or 31 for a damaged file.
[[nodiscard]] Result<SummaryFigures> summary_figures(ResultsSession& s);

// Writes the summary object of the session's roots and the figures.
void write_summary_json(const ResultsSession& s, const SummaryFigures& f, JsonWriter& w);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_RESULTS_SUMMARY_H_
