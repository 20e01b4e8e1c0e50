// The byte-exact path tests the results views share: a path under a folder, a file's name and
// extension, and the case-folded text search. Every comparison is case-sensitive except the
// extension's and the text's, which fold only ASCII A-Z.
#ifndef VORPANE_ENGINE_RESULTS_PATH_MATCH_H_
#define VORPANE_ENGINE_RESULTS_PATH_MATCH_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/query_records.h"

namespace vorpane::engine {

// Whether path lies under folder: one trailing "/" of a folder longer than one byte is ignored;
// the folder "/" holds every non-empty path that begins with "/"; otherwise the path equals the
// folder or continues it with "/".
bool path_under(std::string_view path, std::string_view folder);
// Whether path lies under one of the folders; false for an empty list.
bool path_under_any(std::string_view path, const std::vector<std::string>& folders);

// The extension of the path's base name, from its last "." on; empty when the base name has no
// ".", or when that "." is its first or its last byte.
std::string_view path_extension(std::string_view path);
// Equal length and equal bytes with ASCII A-Z folded.
bool ascii_iequal(std::string_view a, std::string_view b);
// Trims spaces, tabs, carriage returns and line feeds and lowers ASCII A-Z.
std::string prepare_text(std::string_view text);
// Whether path, lowered byte by byte, holds lowered_text (non-empty) as a contiguous substring.
bool contains_lowered(std::string_view path, std::string_view lowered_text);

// A Filters record made ready for matching: its text trimmed and lowered.
struct PreparedFilters {
  std::string text;  // empty: no text test
  std::uint64_t min_bytes = 0;
  std::optional<std::string> under;
  std::optional<std::string> name;
  std::optional<std::string> ext;
  bool redundant_only = false;
  bool present = false;  // as the bulk filters of a page: whether any were given

  bool has_path_tests() const { return under || name || ext; }
};

PreparedFilters prepare_filters(const Filters& filters);

// The per-path tests: every one of under, name and ext that is given holds for this path.
bool path_matches_filters(const PreparedFilters& f, std::string_view path);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_RESULTS_PATH_MATCH_H_
