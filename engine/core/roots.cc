// Root preparation (see roots.h).
#include "core/roots.h"

#include <new>
#include <optional>

#include "platform/file_layer.h"

namespace vorpane::engine {

// Reduces the given roots to those that need walking. Both overloads end in the one over views,
// which resolves every root first and then compares each with the others through path_inside. In
// that test the size check keeps the index in range, and the boundary byte keeps "/a/bc" from
// counting as inside "/a/b".
bool path_inside(std::string_view inner, std::string_view outer) {
  if (inner.size() <= outer.size() || !inner.starts_with(outer)) return false;
  return outer.ends_with('/') || inner[outer.size()] == '/';
}

Result<std::vector<std::string>> prepare_roots(std::span<const std::string_view> roots) {
  using Out = Result<std::vector<std::string>>;
  if (roots.size() >= (std::size_t{1} << 60)) return Out::failure(err::kOutOfMemory);
  try {
    std::vector<std::optional<std::string>> real;
    real.reserve(roots.size());
    // Resolved up front because a root can be dropped for a later one: of "/a/b", "/a", "/a" only
    // the middle one stays.
    for (const std::string_view root : roots) real.push_back(platform::realpath_alloc_z(root));

    std::vector<std::string> kept;
    for (std::size_t k = 0; k < roots.size(); ++k) {
      if (!real[k]) {
        kept.emplace_back(roots[k]);
        continue;
      }
      const std::string& r = *real[k];
      bool dropped = false;
      // Roots already dropped are compared against too, which is harmless: whatever covers one of
      // them also covers r.
      for (std::size_t i = 0; i < roots.size() && !dropped; ++i) {
        if (i == k || !real[i]) continue;
        const std::string& p = *real[i];
        // An equal root is dropped in favour of the earliest; a root inside another always goes.
        dropped = (r == p && i < k) || path_inside(r, p);
      }
      if (!dropped) kept.push_back(r);
    }
    return kept;
  } catch (const std::bad_alloc&) {
    return Out::failure(err::kOutOfMemory);
  }
}

Result<std::vector<std::string>> prepare_roots(std::span<const std::string> roots) {
  using Out = Result<std::vector<std::string>>;
  try {
    // The views borrow the caller's strings, which outlive this call.
    const std::vector<std::string_view> views(roots.begin(), roots.end());
    return prepare_roots(std::span<const std::string_view>(views));
  } catch (const std::bad_alloc&) {
    return Out::failure(err::kOutOfMemory);
  }
}

}  // namespace vorpane::engine
