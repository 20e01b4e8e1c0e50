// The bulk summary and the bulk plan: before a bulk removal, how many groups match a filter,
// how many files and bytes the keep rules would remove, and which folders those removals come
// from. Both only count; the removal applies the same selection and keeper choice.
#ifndef VORPANE_ENGINE_RESULTS_BULK_H_
#define VORPANE_ENGINE_RESULTS_BULK_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "session/query_records.h"
#include "session/view_state.h"

namespace vorpane::engine {

// Reads a whole plan query text (one object), or the reader's error.
[[nodiscard]] Result<PlanQuery> parse_plan_query(std::string_view text);

// Bytes freed by removing the flagged files of a group: a file of its own frees its size; a set
// of hard links frees it once, and only when every live link is flagged and none lies outside the
// scan. Saturates. link_keys is scratch.
std::uint64_t target_freed_bytes(std::vector<std::pair<std::uint32_t, std::uint8_t>>& link_keys,
                                 std::uint64_t size, std::span<const LiveFile> files,
                                 std::span<const std::uint8_t> flags);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_RESULTS_BULK_H_
