// The results summary (the scan's figures from the header plus the redundant overlaps and the
// bytes deleting duplicates and redundant folders would free) and the removed status.
#ifndef VORPANE_ENGINE_RESULTS_SUMMARY_H_
#define VORPANE_ENGINE_RESULTS_SUMMARY_H_

#include <cstdint>

#include "core/errors.h"
#include "core/json.h"
#include "results/session.h"

namespace vorpane::engine {

// Bytes freed by deleting, in every identical folder set, every copy but the kept one (with
// protect: every copy outside a protected location), folders sharing storage counted once and a
// folder inside another counted folder left out. 31 for a corrupted set.
[[nodiscard]] Result<std::uint64_t> sets_reclaim_total(ResultsSession& s, bool protect);

// Writes the summary object. 30 or 31 for a damaged file.
[[nodiscard]] ErrorCode write_summary_json(ResultsSession& s, JsonWriter& w);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_RESULTS_SUMMARY_H_
