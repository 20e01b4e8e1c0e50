// Path roots and parents as text: the few path rules the platform layer needs itself. A root is
// "/", a drive ("C:/") or a share ("//server/share/"); base/paths.h has the rest of the engine's
// path helpers.
#ifndef VORPANE_ENGINE_PLATFORM_PATH_TEXT_H_
#define VORPANE_ENGINE_PLATFORM_PATH_TEXT_H_

#include <cstddef>
#include <optional>
#include <string_view>

namespace vorpane::platform {

// Length of the path's root; 0 for a relative path.
std::size_t path_root_len(std::string_view path);

// The folder holding path: up to its last "/", never shorter than its root; nullopt when the path
// is no longer than its root or holds no "/".
std::optional<std::string_view> parent_folder(std::string_view path);

// Removes trailing "/" while the path is longer than its root.
std::string_view trim_trailing_slashes(std::string_view path);

}  // namespace vorpane::platform

#endif  // VORPANE_ENGINE_PLATFORM_PATH_TEXT_H_
