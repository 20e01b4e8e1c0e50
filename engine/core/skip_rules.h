// The walker's skip rules: which folders and entries a walk passes over, and the reason code a
// skipped place is reported with. The rules here are pure tests on paths, names and folder
// contents; the walker applies them in its fixed order and does the counting and recording.
#ifndef VORPANE_ENGINE_CORE_SKIP_RULES_H_
#define VORPANE_ENGINE_CORE_SKIP_RULES_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/cachedir_tag.h"

namespace vorpane::engine {

// Why a place was skipped; stored as one byte with each skip record.
enum class SkipReason : std::uint8_t {
  kUnreadable = 0,   // cannot be opened (not for lack of rights), stat-ed or read; path too long
  kDenied = 1,       // opening the folder failed with EPERM or EACCES
  kPrivacy = 2,      // never given by the walker
  kPartial = 3,      // never given by the walker
  kOtherVolume = 4,  // on a volume no root is on, or a kernel virtual file system
  kAppLibrary = 5,   // an application library folder or a media-library package
  kCredentials = 6,  // an excluded name that is one of the credential-store names
  kExcluded = 7,     // any other excluded name or path, or a tagged cache folder
  kTrash = 8,        // the user's Trash folder of a volume (what was thrown away)
};

inline constexpr std::uint8_t kSkipReasonCount = 9;

// The reason's key ("unreadable", "denied", ...); empty for a code outside the table.
std::string_view skip_reason_key(std::uint8_t code);

// Whether the path ends with one of the application (game) library folder suffixes.
bool is_app_library_path(std::string_view path);

// Whether the name ends, ASCII case ignored, with a media-library package extension.
bool is_media_library_package(std::string_view name);

// Whether the name is one of the credential-store names.
bool is_credential_name(std::string_view name);

// Whether the folder path is one of the sorted Trash folders (platform::trash_folders); a quick
// look at the folder's name first, so that most folders cost no search.
bool is_trash_folder(std::span<const std::string> sorted_trash, std::string_view path);

// Whether the path equals one of the list's paths byte for byte.
bool path_in_list(std::span<const std::string> list, std::string_view path);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_CORE_SKIP_RULES_H_
