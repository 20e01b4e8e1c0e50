// Origin keys and the masked origin.
#include "clean/git_origin.h"

#include "base/home_dir.h"
#include "platform/file_layer.h"
#include "platform/path_text.h"

namespace vorpane::engine {

namespace {

// Turns the origin text of a checkout into a comparable key and, separately, into a form for
// display. git_origin_normalize trims the text, then hands path-like origins and file URLs to
// git_origin_local_key, which resolves them on disk; remotes are cut into host and path by text
// alone. The order of these tests matters, since later ones rely on earlier ones having taken
// their cases. git_mask_origin works on the raw URL and never sees the key.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// Folds only A to Z by hand, so the result does not depend on the locale and other bytes must
// match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::optional<std::string> git_origin_local_key(std::string_view path, std::string_view base) {
  if (path.size() >= 7 && path.starts_with("file://")) path.remove_prefix(7);
  std::string candidate;
  if (path.empty() || (path.front() != '/' && path.front() != '~')) {
    candidate = platform::join_path(base, path);
  } else if (path.front() == '/') {
    candidate = std::string(path);
  } else {
    const char* home = home_dir();
    if (home == nullptr) return std::nullopt;
    candidate = std::string(home);
    candidate.append(path.substr(1));
  }
  // Resolving links lets two spellings of one folder meet in one key. A path that does not resolve
  // keeps the text built above, so a repository that is gone still gets a key.
  std::optional<std::string> real = platform::realpath_alloc_z(candidate);
  std::string resolved = real ? std::move(*real) : std::move(candidate);
  std::string_view trimmed = platform::trim_trailing_slashes(resolved);
  // A repository may be named by its .git folder: "/srv/app/.git/" gives "file:/srv/app". The
  // slash is part of the match, so "/srv/app.git" keeps its name.
  if (trimmed.size() >= 5 && trimmed.substr(trimmed.size() - 5) == "/.git") {
    trimmed.remove_suffix(5);
  }
  std::string key = "file:";
  key.append(trimmed);
  return key;
}

std::optional<std::string> git_origin_normalize(std::string_view origin, std::string_view base) {
  while (!origin.empty() && is_blank(origin.front())) origin.remove_prefix(1);
  while (!origin.empty() && is_blank(origin.back())) origin.remove_suffix(1);
  if (origin.empty()) return std::nullopt;
  if (origin.size() >= 7 && origin.starts_with("file://")) {
    return git_origin_local_key(origin.substr(7), base);
  }
  if (origin.front() == '.' || origin.front() == '/' || origin.front() == '~') {
    return git_origin_local_key(origin, base);
  }
  std::string_view authority;
  std::string_view path;
  if (std::size_t scheme = origin.find("://"); scheme != std::string_view::npos) {
    std::string_view rest = origin.substr(scheme + 3);
    std::size_t slash = rest.find('/');
    authority = rest.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  } else {
    std::size_t colon = origin.find(':');
    std::size_t slash = origin.find('/');
    if (colon == std::string_view::npos || colon == 0 || slash < colon) {
      return git_origin_local_key(origin, base);
    }
    authority = origin.substr(0, colon);
    path = origin.substr(colon + 1);
  }
  std::string_view host = authority;
  if (std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  // Drops the port but spares a bracketed IPv6 address: "[::1]:22" becomes "[::1]", whose own last
  // colon lies before the bracket.
  if (std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::size_t bracket = host.rfind(']');
    if (bracket == std::string_view::npos || bracket < colon) host = host.substr(0, colon);
  }
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.size() >= 4 && path.substr(path.size() - 4) == ".git") {
    path.remove_suffix(4);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  }
  if (path.empty() || host.empty()) return std::nullopt;
  std::string key = platform::join_path(host, path);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

std::string git_mask_origin(std::string_view url) {
  std::size_t scheme_end = url.find("://");
  if (url.size() < 3 || scheme_end == std::string_view::npos) return std::string(url);
  std::string_view scheme = url.substr(0, scheme_end);
  std::string_view rest = url.substr(scheme_end + 3);
  std::string_view authority = rest.substr(0, rest.find('/'));
  // The last "@" before the path counts, so a password holding "@" is hidden whole.
  std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string_view after = rest.substr(at + 1);
  std::string shown(scheme);
  shown.append("://");
  if (ascii_iequals(scheme, "http") || ascii_iequals(scheme, "https")) {
    shown.append(after);
    return shown;
  }
  std::string_view user_info = authority.substr(0, at);
  std::size_t colon = user_info.find(':');
  if (user_info.empty() || colon == std::string_view::npos) return std::string(url);
  shown.append(user_info.substr(0, colon));
  shown.append(":***@");
  shown.append(after);
  return shown;
}

}  // namespace vorpane::engine
