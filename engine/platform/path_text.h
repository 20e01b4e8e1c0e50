// Path roots and parents as text: the few path rules the platform layer needs itself. A root is
// "/", a drive ("C:/") or a share ("//server/share/"); base/paths.h has the rest of the engine's
// path helpers.
#ifndef VORPANE_ENGINE_PLATFORM_PATH_TEXT_H_
#define VORPANE_ENGINE_PLATFORM_PATH_TEXT_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vorpane::platform {

// Length of the path's root; 0 for a relative path.
std::size_t path_root_len(std::string_view path);

// The folder holding path: up to its last "/", never shorter than its root; nullopt when the path
// is no longer than its root or holds no "/".
std::optional<std::string_view> parent_folder(std::string_view path);

// The text after the path's last "/", or the whole path without one. Only "/" separates: this is
// the name of a stored path's last entry, bytes as they are. Inline: scans take one per entry.
inline std::string_view name_after_last_slash(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A path's holding folder (parent_folder) and what follows its last "/" (empty when the path
// ends in "/").
struct PathSplit {
  std::string_view folder;
  std::string_view name;
};
// nullopt when the path has no holding folder.
std::optional<PathSplit> split_path(std::string_view path);

// Removes trailing "/" while the path is longer than its root.
std::string_view trim_trailing_slashes(std::string_view path);

// Appends name to path as its last component: a "/" first unless path is empty or already ends
// in "/" (a root such as "/" or "C:/"). Only "/" counts: a path ending in "\" has "/" added.
// Inline, for any string type: listings build one path per entry with it.
template <class String>
void append_path_component(String& path, std::string_view name) {
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append(name);
}

// folder with name appended as above.
std::string child_path(std::string_view folder, std::string_view name);

}  // namespace vorpane::platform

#endif  // VORPANE_ENGINE_PLATFORM_PATH_TEXT_H_
