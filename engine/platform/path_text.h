// Paths as text: the one set of path rules of the engine, the shell and the updater (roots,
// parents, last components, joins), and the one reading of a path taken from outside.
//
// The engine path form is UTF-8 (on this platform: any bytes but NUL) in which only "/" separates
// components; "\" is an ordinary name byte. A root is "/", a drive ("C:/") or a share
// ("//server/share/"). A path in a Windows form ("C:\x", "\\server\share") becomes engine form
// once, through dupe_path_slashes, before any rule here reads it. Trimming never cuts into a
// path's root.
#ifndef VORPANE_ENGINE_PLATFORM_PATH_TEXT_H_
#define VORPANE_ENGINE_PLATFORM_PATH_TEXT_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors.h"

namespace vorpane::platform {

inline constexpr std::size_t kPathBufSize = 4096;

// Length of the path's root; 0 for a relative path.
std::size_t path_root_len(std::string_view path);

// Removes trailing "/" while the path is longer than its root.
std::string_view trim_trailing_slashes(std::string_view path);

// The folder holding path: up to its last "/", never shorter than its root; nullopt when the path
// is no longer than its root or holds no "/". Trailing "/" are not trimmed first ("/a/b/" gives
// "/a/b"): trim_trailing_slashes first for the folder of the item a path ending in "/" names.
std::optional<std::string_view> parent_folder(std::string_view path);

// A path's holding folder (parent_folder) and what follows its last "/" (empty when the path
// ends in "/").
struct PathSplit {
  std::string_view folder;
  std::string_view name;
};
// nullopt when the path has no holding folder.
std::optional<PathSplit> split_path(std::string_view path);

// The last component: the text after the last "/" once trailing "/" are set aside, or the whole
// path without one; "" for "/" and for an empty path, "C:" for "C:/", bytes as they are. Inline:
// scans take one per entry.
inline std::string_view last_path_component(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos && slash + 1 == path.size()) {
    // Trailing "/" (rare: stored paths have none) are set aside before the name is taken.
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    slash = path.rfind('/');
  }
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Appends name to path as its last component: a "/" first unless path is empty or already ends
// in "/" (a root such as "/" or "C:/"). A path ending in "\" has "/" added. Inline, for any
// string type: listings build one path per entry with it.
template <class String>
void append_path_component(String& path, std::string_view name) {
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append(name);
}

// folder with name appended as above: "/" + "x" is "/x", "/a" + "x" is "/a/x", "" + "x" is "x".
std::string join_path(std::string_view folder, std::string_view name);

// Copies path and a NUL into buf. kNoSpaceLeft when the path is kPathBufSize bytes or longer.
[[nodiscard]] ErrorCode join_path_buf(char (&buf)[kPathBufSize], std::string_view path);

// Whether the path is in a Windows form: a drive letter and colon, or two leading "\". Only such a
// path has "\" read as a separator, and only by dupe_path_slashes (and the shell's display of a
// path as the user wrote it).
bool is_windows_form(std::string_view path);

// The path in engine form, the one rule every path taken from outside goes through. A path that
// begins with "/" (and any other path not in a Windows form) keeps every byte: "\" is an ordinary
// name character there. Only a Windows form (a drive letter and colon, or two leading "\") has
// every "\" turned into "/" and a lower-case drive letter upper-cased. Trailing "/" are removed
// while the path is longer than its root.
std::string dupe_path_slashes(std::string_view path);

}  // namespace vorpane::platform

#endif  // VORPANE_ENGINE_PLATFORM_PATH_TEXT_H_
