// The largest items of a disk-space scan below a chosen folder or in the whole scan: its largest
// files (optionally of one type), or its largest folders, leaving out a folder whose bytes come
// almost all from one subfolder so that a chain of nested folders holding one large thing shows
// once. Items removed since the scan are left out.
#ifndef VORPANE_ENGINE_SPACE_SPACE_LARGEST_H_
#define VORPANE_ENGINE_SPACE_SPACE_LARGEST_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/json.h"
#include "base/space_requests.h"
#include "session/space_index.h"
#include "space/space_records.h"

namespace vorpane::engine {

inline constexpr std::uint64_t kLargestLimitCap = 200;

// Reads a query text (one JSON object); any failure is an error code.
[[nodiscard]] Result<SpaceLargestQuery> parse_space_largest_query(std::string_view text);

// The items of the query's answer, largest first, selecting its folder itself.
[[nodiscard]] Result<std::vector<SpaceNodeRow>> gather_space_largest(
    const SpaceView& view, const SpaceLargestQuery& query);

// Writes the whole answer object {kind, items} for the query.
[[nodiscard]] ErrorCode write_space_largest(const SpaceView& view, JsonWriter& w,
                                            const SpaceLargestQuery& query);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_SPACE_SPACE_LARGEST_H_
