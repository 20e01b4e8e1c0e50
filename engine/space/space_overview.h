// The disk-space overview: the scanned roots and when, the volume's figures, the whole scan's
// totals less what was removed since, what the scan skipped and why, and the bytes and files per
// file type.
#ifndef VORPANE_ENGINE_SPACE_SPACE_OVERVIEW_H_
#define VORPANE_ENGINE_SPACE_SPACE_OVERVIEW_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/json.h"
#include "session/space_index.h"

namespace vorpane::engine {

// Writes the overview object. generated_at in milliseconds, scan_time_ns as stored.
[[nodiscard]] ErrorCode write_space_overview(const SpaceView& view, JsonWriter& w,
                                             const std::vector<std::string>& roots,
                                             std::int64_t generated_at, std::uint64_t scan_time_ns);

// Whole seconds to milliseconds, limited to the signed 64-bit range.
std::int64_t seconds_to_ms_clamped(std::int64_t seconds);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_SPACE_SPACE_OVERVIEW_H_
