// The walker's skip rules (see skip_rules.h).
#include "core/skip_rules.h"

#include <array>
#include <cstring>

#include "core/handle.h"
#include "core/paths.h"
#include "platform/file_layer.h"

namespace vorpane::engine {

namespace {

constexpr std::array<std::string_view, kSkipReasonCount> kReasonKeys = {
    "unreadable",   "denied",      "privacy",     "partial",
    "other_volume", "app_library", "credentials", "excluded"};

constexpr std::array<std::string_view, 5> kAppLibrarySuffixes = {
    "/steamapps", "/.local/share/Steam", "/.steam", "/.var/app/com.valvesoftware.Steam",
    "/Library/Application Support/Steam"};

constexpr std::array<std::string_view, 6> kPackageSuffixes = {
    ".photoslibrary", ".migratedphotolibrary", ".photolibrary",
    ".aplibrary",     ".musiclibrary",         ".tvlibrary"};

constexpr std::string_view kCacheDirSignature = "Signature: 8a477f597d28d172789f06886806bc55";

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with_ignoring_case(std::string_view text, std::string_view lower_suffix) {
  if (text.size() < lower_suffix.size()) return false;
  const std::string_view tail = text.substr(text.size() - lower_suffix.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (ascii_lower(tail[i]) != lower_suffix[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view skip_reason_key(std::uint8_t code) {
  return code < kReasonKeys.size() ? kReasonKeys[code] : std::string_view();
}

bool is_app_library_path(std::string_view path) {
  for (const std::string_view suffix : kAppLibrarySuffixes) {
    if (path.ends_with(suffix)) return true;
  }
  return false;
}

bool is_media_library_package(std::string_view name) {
  // Every suffix ends in "library": a cheap first test for the common case.
  if (name.size() < 9 || ascii_lower(name.back()) != 'y') return false;
  for (const std::string_view suffix : kPackageSuffixes) {
    if (ends_with_ignoring_case(name, suffix)) return true;
  }
  return false;
}

bool is_credential_name(std::string_view name) {
  for (const char* credential : kCredentialStoreNames) {
    if (name == credential) return true;
  }
  return false;
}

bool path_in_list(std::span<const std::string> list, std::string_view path) {
  for (const std::string& entry : list) {
    if (entry == path) return true;
  }
  return false;
}

bool has_cachedir_tag(int folder_fd) {
  namespace pf = vorpane::platform;
  const int fd = pf::posix_openat(folder_fd, "CACHEDIR.TAG", pf::kORdOnly | pf::kONoFollow);
  if (fd < 0) return false;
  bool valid = false;
  if (pf::posix_fstat(fd).is_file()) {
    char bytes[kCacheDirSignature.size()];
    std::size_t have = 0;
    while (have < sizeof bytes) {
      // posix_read retries EINTR itself; 0 is the end of the file, -1 a failure.
      const std::int64_t n = pf::posix_read(fd, bytes + have, sizeof bytes - have);
      if (n <= 0) break;
      have += static_cast<std::size_t>(n);
    }
    valid = have == sizeof bytes && std::string_view(bytes, have) == kCacheDirSignature;
  }
  pf::posix_close(fd);
  return valid;
}

std::string_view parent_folder(std::string_view path) {
  const std::size_t root = path_root_len(path);
  if (path.size() <= root) return {};
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  const std::size_t end = slash < root ? root : slash;
  if (end == 0) return {};
  return path.substr(0, end);
}

}  // namespace vorpane::engine
