// The path tests of the results views.
#include "results/path_match.h"

#include <algorithm>

#include "platform/path_text.h"

namespace vorpane::engine {

namespace {
// Answers questions about paths from their bytes alone, without asking the file system.
// prepare_filters turns the filters of a query into a record once, with the text trimmed and
// lowered, so that path_matches_filters and contains_lowered can run over many paths cheaply. The
// text, size and redundancy filters are only carried in that record; path_matches_filters tests
// just the folder, name and extension.
inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
}  // namespace

bool path_under(std::string_view path, std::string_view folder) {
  if (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  if (folder == "/") return !path.empty() && path.front() == '/';
  if (path.size() < folder.size() || path.substr(0, folder.size()) != folder) return false;
  // The byte after the prefix decides: for folder /a/b, /a/b/c passes because index 4 holds "/",
  // while the sibling /a/bc fails.
  return path.size() == folder.size() || path[folder.size()] == '/';
}

bool path_under_any(std::string_view path, const std::vector<std::string>& folders) {
  for (const std::string& f : folders) {
    if (path_under(path, f)) return true;
  }
  return false;
}

std::string_view path_extension(std::string_view path) {
  const std::string_view name = platform::last_path_component(path);
  const std::size_t dot = name.rfind('.');
  // With the last dot taken, a.tar.gz yields .gz; .profile and "name." yield nothing.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  return name.substr(dot);
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string prepare_text(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

bool contains_lowered(std::string_view path, std::string_view lowered_text) {
  const std::size_t n = lowered_text.size();
  if (n > path.size()) return false;
  // front() needs a non-empty text, so a caller must skip this search when the prepared text is
  // empty.
  const char first = lowered_text.front();
  for (std::size_t i = 0; i + n <= path.size(); ++i) {
    if (lower(path[i]) != first) continue;
    std::size_t k = 1;
    while (k < n && lower(path[i + k]) == lowered_text[k]) ++k;
    if (k == n) return true;
  }
  return false;
}

PreparedFilters prepare_filters(const Filters& filters) {
  PreparedFilters p;
  p.text = prepare_text(filters.text);
  p.min_bytes = filters.min_bytes;
  p.under = filters.under;
  p.name = filters.name;
  p.ext = filters.ext;
  p.redundant_only = filters.redundant_only;
  // Set even when no filter holds a value; a default-constructed record stays absent.
  p.present = true;
  return p;
}

bool path_matches_filters(const PreparedFilters& f, std::string_view path) {
  if (f.under && !path_under(path, *f.under)) return false;
  if (f.name && platform::last_path_component(path) != *f.name) return false;
  if (f.ext && !ascii_iequal(path_extension(path), *f.ext)) return false;
  return true;
}

}  // namespace vorpane::engine
