// The disk-space overview: the scanned roots and when, the volume's figures, the whole scan's
// totals less what was removed since, what the scan skipped and why, and the bytes and files per
// file type.
#ifndef VORPANE_ENGINE_SPACE_SPACE_OVERVIEW_H_
#define VORPANE_ENGINE_SPACE_SPACE_OVERVIEW_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/json.h"
#include "core/skip_rules.h"
#include "session/space_index.h"

namespace vorpane::engine {

// What the overview is written from. The roots and the mount borrow the session and the mapped
// results; the mount holds the stored bytes (the writer repairs it).
struct SpaceOverview {
  std::span<const std::string> roots;
  std::int64_t generated_at = 0;  // milliseconds
  std::uint64_t scan_time_ns = 0;
  std::string_view mount;
  std::uint64_t volume_total = 0;
  std::uint64_t volume_free = 0;
  std::uint64_t volume_available = 0;
  SpaceTotals totals;  // the whole scan less what was removed since
  std::uint64_t type_files[kTypeCategoryCount] = {};
  std::uint64_t dataless_logical = 0;
  std::uint64_t hard_links = 0;
  std::uint64_t excluded = 0;
  std::uint64_t errors = 0;
  std::uint64_t incomplete_dirs = 0;
  std::uint64_t removed_count = 0;
  std::uint64_t removed_bytes = 0;
  bool recorded = false;                         // the scan recorded why it skipped items
  std::uint64_t skipped[kSkipReasonCount] = {};  // by reason; 0 when not recorded
};

// generated_at in milliseconds, scan_time_ns as stored.
[[nodiscard]] Result<SpaceOverview> gather_space_overview(const SpaceView& view,
                                                          const std::vector<std::string>& roots,
                                                          std::int64_t generated_at,
                                                          std::uint64_t scan_time_ns);

// Writes the overview object.
[[nodiscard]] ErrorCode write_space_overview(const SpaceView& view, JsonWriter& w,
                                             const std::vector<std::string>& roots,
                                             std::int64_t generated_at, std::uint64_t scan_time_ns);

// Whole seconds to milliseconds, limited to the signed 64-bit range.
std::int64_t seconds_to_ms_clamped(std::int64_t seconds);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_SPACE_SPACE_OVERVIEW_H_
