// The skipped entries of a disk-space scan below a chosen folder or in the whole scan: what the
// scan could not or would not measure, with its reason and where it was met, a page at a time.
// Records of folders removed since the scan are left out.
#ifndef VORPANE_ENGINE_SPACE_SPACE_SKIPPED_H_
#define VORPANE_ENGINE_SPACE_SPACE_SKIPPED_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/json.h"
#include "base/space_requests.h"
#include "session/space_index.h"

namespace vorpane::engine {

inline constexpr std::uint64_t kSkippedLimitCap = 500;

// Reads a query text (one JSON object); any failure is an error code.
[[nodiscard]] Result<SpaceSkippedQuery> parse_space_skipped_query(std::string_view text);

// Writes the whole answer object {items, total, offset} for the query.
[[nodiscard]] ErrorCode write_space_skipped(const SpaceView& view, JsonWriter& w,
                                            const SpaceSkippedQuery& query);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_SPACE_SPACE_SKIPPED_H_
