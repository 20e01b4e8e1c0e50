// Root preparation: the roots a scan was given become the roots it walks. Each root is replaced
// by its real path (links resolved), and a root that names the same folder as an earlier root,
// or lies inside another root, is dropped, so no file is walked twice because the user picked
// overlapping folders. A root that cannot be resolved is kept as given: its walk fails and is
// counted as a failed root, not as an overlap.
#ifndef VORPANE_ENGINE_CORE_ROOTS_H_
#define VORPANE_ENGINE_CORE_ROOTS_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"

namespace vorpane::engine {

// The kept roots, in input order. The number dropped (the scan's overlapping roots) is the
// input count minus the output count. kOutOfMemory is the only failure.
[[nodiscard]] Result<std::vector<std::string>> prepare_roots(
    std::span<const std::string_view> roots);
[[nodiscard]] Result<std::vector<std::string>> prepare_roots(std::span<const std::string> roots);

// Whether inner lies strictly inside outer (both real paths): longer, starting with outer's
// bytes, and either outer ends with "/" (a volume root) or the next byte of inner is "/".
bool path_inside(std::string_view inner, std::string_view outer);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_CORE_ROOTS_H_
