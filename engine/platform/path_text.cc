// Paths as text: pure string work.
#include "platform/path_text.h"

#include <algorithm>
#include <cstring>

namespace vorpane::platform {
namespace {

// Applies the path rules to plain text without touching the file system. path_root_len decides how
// much of a path is root, and trimming and parent_folder never cut below that length. It knows
// only "/", so dupe_path_slashes converts Windows forms before trimming.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool is_windows_form(std::string_view p) {
  return p.size() >= 2 &&
         ((is_ascii_letter(p[0]) && p[1] == ':') || (p[0] == '\\' && p[1] == '\\'));
}

std::size_t path_root_len(std::string_view p) {
  const std::size_t n = p.size();
  if (n == 0) return 0;
  if (n >= 3 && is_ascii_letter(p[0]) && p[1] == ':' && p[2] == '/') return 3;
  if (n >= 2 && p[0] == '/' && p[1] == '/') {
    if (n == 2) return 2;
    const std::size_t first = p.find('/', 2);
    // A share with no name after the server is all root; "//server/share/x" has the 15 bytes of
    // "//server/share/" as root.
    if (first == std::string_view::npos || first == n - 1) return n;
    const std::size_t second = p.find('/', first + 1);
    return second == std::string_view::npos ? n : second + 1;
  }
  if (p[0] == '/') return 1;
  return 0;
}

std::string_view trim_trailing_slashes(std::string_view path) {
  const std::size_t root = path_root_len(path);
  while (path.size() > root && path.back() == '/') path.remove_suffix(1);
  return path;
}

std::optional<std::string_view> parent_folder(std::string_view path) {
  const std::size_t root = path_root_len(path);
  const std::size_t slash = path.rfind('/');
  if (path.size() <= root || slash == std::string_view::npos) return std::nullopt;
  // Directly under a root the last "/" belongs to the root, so the longer length wins: "C:/x" has
  // slash 2 and root 3, giving "C:/".
  return path.substr(0, std::max(slash, root));
}

std::optional<PathSplit> split_path(std::string_view path) {
  const std::optional<std::string_view> folder = parent_folder(path);
  if (!folder) return std::nullopt;
  return PathSplit{*folder, path.substr(path.rfind('/') + 1)};
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out.append(folder);
  append_path_component(out, name);
  return out;
}

ErrorCode join_path_buf(char (&buf)[kPathBufSize], std::string_view path) {
  // A path of 4095 bytes is the longest that leaves room for the NUL.
  if (path.size() >= kPathBufSize) return err::kNoSpaceLeft;
  std::memcpy(buf, path.data(), path.size());
  buf[path.size()] = '\0';
  return err::kOk;
}

std::string dupe_path_slashes(std::string_view path) {
  std::string out(path);
  if (is_windows_form(out)) {
    std::replace(out.begin(), out.end(), '\\', '/');
    if (out[1] == ':' && out[0] >= 'a' && out[0] <= 'z') out[0] -= 'a' - 'A';
  }
  // The trimmed view is a prefix of out, so its length alone is enough: "c:\x\" ends as "C:/x".
  out.resize(trim_trailing_slashes(out).size());
  out.shrink_to_fit();
  return out;
}

}  // namespace vorpane::platform
