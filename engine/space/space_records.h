// The records every disk-space answer shares: the folder node (with nested contents when a
// folder listing asks for them), the file node, the breakdown by file type and the {count, bytes}
// member. Answers are compact JSON; names and paths are shown repaired to valid UTF-8 while the
// protection tests see the stored bytes.
#ifndef VORPANE_ENGINE_SPACE_SPACE_RECORDS_H_
#define VORPANE_ENGINE_SPACE_SPACE_RECORDS_H_

#include <cstdint>
#include <string_view>

#include "base/errors.h"
#include "base/json.h"
#include "core/skip_rules.h"
#include "session/space_index.h"

namespace vorpane::engine {

// The nesting a folder listing asks of the folders it writes. The budget is shared by one whole
// answer and lowered by the number of children each nested listing asks for.
struct ChildNesting {
  std::uint64_t limit = 0;  // children per nested listing
  std::uint64_t* budget = nullptr;
  std::uint8_t depth = 0;  // folder levels still to list, this one included
  bool present = false;
};

// The skip reasons' names, by code.
inline constexpr std::string_view kSkipReasonNames[kSkipReasonCount] = {
    "unreadable",  "denied",      "privacy",  "partial", "other_volume",
    "app_library", "credentials", "excluded", "trash"};

// The type name of a stored type code ("other" for any code above the table).
std::string_view space_type_name(std::uint8_t type);
// The type with the most bytes: media first, ties to the lower code, "other" without bytes.
std::uint8_t space_dominant_type(const SpaceTotals& totals);

[[nodiscard]] ErrorCode write_space_dir_node(const SpaceView& view, JsonWriter& w,
                                             std::uint64_t folder, const SpaceFolder& record,
                                             const SpaceTotals& totals,
                                             const ChildNesting& nesting);
[[nodiscard]] ErrorCode write_space_file_node(const SpaceView& view, JsonWriter& w,
                                              std::uint64_t file, const SpaceFile& record);
// Seven objects {type, bytes[, files]} in code order; files only when counts are given.
void write_space_types(JsonWriter& w, const SpaceTotals& totals, const std::uint64_t* counts);
void write_count_bytes(JsonWriter& w, std::string_view key, std::uint64_t count,
                       std::uint64_t bytes);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_SPACE_SPACE_RECORDS_H_
