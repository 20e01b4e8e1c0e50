// Clean-up suggestions over a disk-space scan, below a chosen folder or in the whole scan: build
// output, the contents of cache folders, unfinished downloads and large files left unmodified for
// long. For each kind: how many items, their bytes together, and the largest of them. Reads the
// disk only to check a folder's cache tag; changes nothing.
#ifndef VORPANE_ENGINE_SPACE_SPACE_SUGGEST_H_
#define VORPANE_ENGINE_SPACE_SPACE_SUGGEST_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/space_requests.h"
#include "core/top_n.h"
#include "protection/build_rules.h"
#include "session/space_index.h"

namespace vorpane::engine {

inline constexpr std::uint64_t kSuggestLimitCap = 200;

// Reads a query text (one JSON object); any failure is an error code.
[[nodiscard]] Result<SpaceSuggestQuery> parse_space_suggest_query(std::string_view text);

// One kind of suggestion during a call: every qualifying item counted and summed, the largest
// kept as (size, tag) pairs; a tag is 2·folder for a folder and 2·file + 1 for a file.
struct SuggestionKind {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  TopNSelection items;
};

// Adds folder to the kind unless it was removed, holds nothing after removals, holds a skipped
// mount point or application library, or is protected. path is scratch. kOutOfRange for a folder
// outside the table, or the path builder's error.
[[nodiscard]] ErrorCode add_folder_suggestion(const SpaceView& view, SuggestionKind& kind,
                                              std::uint32_t folder, std::string& path);

// Whether the folder at path is build output, checked on disk: not found unless path is a real
// folder (a link at its last component is not followed) whose path fits in 4,096 bytes.
BuildDetection is_build_artifact_dir(std::string_view path);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_SPACE_SPACE_SUGGEST_H_
