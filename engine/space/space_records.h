// The records every disk-space answer shares: the folder node (with nested contents when a
// folder listing asks for them), the file node, the breakdown by file type and the {count, bytes}
// member. A node is gathered into a typed row, then written from it. Answers are compact JSON;
// names and paths are shown repaired to valid UTF-8 while the protection tests see the stored
// bytes.
#ifndef VORPANE_ENGINE_SPACE_SPACE_RECORDS_H_
#define VORPANE_ENGINE_SPACE_SPACE_RECORDS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/json.h"
#include "base/space_requests.h"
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

struct CountBytes {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
};

enum class SpaceNodeKind : std::uint8_t { kDir = 0, kFile = 1, kAll = 2 };

// "dir", "file" or "all".
std::string_view space_node_kind_name(SpaceNodeKind kind);

// One node of an answer: a folder, a file, or the whole scan. The name borrows the mapped
// results; name and path hold the stored bytes (the writer repairs them).
struct SpaceNodeRow {
  SpaceNodeKind kind = SpaceNodeKind::kDir;
  std::uint64_t id = 0;  // none for the whole scan
  std::string_view name;
  std::string path;
  std::uint64_t bytes = 0;
  std::uint64_t logical = 0;
  std::uint64_t files = 0;
  std::uint64_t dirs = 0;
  std::uint8_t type = 0;   // the dominant type of a folder
  std::int64_t mtime = 0;  // milliseconds; 0 for a folder
  bool incomplete = false;
  std::uint64_t dataless = 0;
  bool hard_linked = false;
  bool is_protected = false;
  bool root = false;
  // A folder's nested listing, when the listing that holds it asked for one.
  bool nested = false;
  std::vector<SpaceNodeRow> children;
  CountBytes children_rest;
};

// The type name of a stored type code ("other" for any code above the table).
std::string_view space_type_name(std::uint8_t type);
// The type with the most bytes: media first, ties to the lower code, "other" without bytes.
std::uint8_t space_dominant_type(const SpaceTotals& totals);

// Fill row with the folder's node, and its nested listing when nesting asks for one.
[[nodiscard]] ErrorCode space_dir_row(const SpaceView& view, std::uint64_t folder,
                                      const SpaceFolder& record, const SpaceTotals& totals,
                                      const ChildNesting& nesting, SpaceNodeRow& row);
[[nodiscard]] ErrorCode space_file_row(const SpaceView& view, std::uint64_t file,
                                       const SpaceFile& record, SpaceNodeRow& row);
// The node that stands for the whole scan when no single folder is chosen.
SpaceNodeRow space_scan_row(const SpaceView& view, const SpaceTotals& totals);
void write_space_node(JsonWriter& w, const SpaceNodeRow& row);
void write_space_nodes(JsonWriter& w, const std::vector<SpaceNodeRow>& rows);

// A node gathered and written at once.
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
