// The walker's skip rules (see skip_rules.h).
#include "core/skip_rules.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include "base/space_requests.h"
#include "core/handle.h"
#include "platform/file_layer.h"
#include "platform/path_text.h"

namespace vorpane::engine {

namespace {

// The keys are the disk-space records' (base/space_requests.h).
const auto& kReasonKeys = kSkipReasonNames;
// The table is indexed by SkipReason value, so a reason added without its key stops the build
// here.
static_assert(kSkipReasonNameCount == kSkipReasonCount);

// The leading "/" makes a suffix match whole path components: "/data/steamapps" matches,
// "/data/mysteamapps" does not.
constexpr std::array<std::string_view, 5> kAppLibrarySuffixes = {
    "/steamapps", "/.local/share/Steam", "/.steam", "/.var/app/com.valvesoftware.Steam",
    "/Library/Application Support/Steam"};

// Entries must be lowercase, since only the tested name is lowered, and must end in "y" to get
// past the first test in is_media_library_package.
constexpr std::array<std::string_view, 6> kPackageSuffixes = {
    ".photoslibrary", ".migratedphotolibrary", ".photolibrary",
    ".aplibrary",     ".musiclibrary",         ".tvlibrary"};

// Changes only A to Z, whatever the locale, so the bytes of multibyte UTF-8 characters pass
// through unchanged.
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

// The code is a stored byte rather than the enum, hence the range test before indexing.
std::string_view skip_reason_key(std::uint8_t code) {
  return code < kSkipReasonNameCount ? kReasonKeys[code] : std::string_view();
}

bool is_app_library_path(std::string_view path) {
  for (const std::string_view suffix : kAppLibrarySuffixes) {
    if (path.ends_with(suffix)) return true;
  }
  return false;
}

// "Trip.PhotosLibrary" passes the last-letter test, then its 14-byte tail equals ".photoslibrary"
// once lowered. The size test also keeps back() off an empty name.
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

bool is_trash_folder(std::span<const std::string> sorted_trash, std::string_view path) {
  if (sorted_trash.empty()) return false;
  // Every Trash folder is named "Trash", ".Trash-<uid>" or "<uid>" (below ".Trash").
  const std::string_view name = platform::last_path_component(path);
  // A name of digits alone is only a candidate: a folder called "2024" gets this far and is then
  // refused unless its full path is listed. The empty test is needed because find_first_not_of
  // answers npos for an empty name too.
  const bool candidate =
      name == "Trash" || name.starts_with(".Trash-") ||
      (!name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos);
  if (!candidate) return false;
  // Needs the list in ascending byte order; std::less<> compares strings with the view without
  // building a temporary string.
  return std::binary_search(sorted_trash.begin(), sorted_trash.end(), path, std::less<>());
}

// Needs no order in the list; a path below a listed one does not match.
bool path_in_list(std::span<const std::string> list, std::string_view path) {
  for (const std::string& entry : list) {
    if (entry == path) return true;
  }
  return false;
}

}  // namespace vorpane::engine
