// The user's settings record, kept by the application in its configuration folder so that the
// window and the served page (whose browser origin changes with every port) share one record
// that outlives a restart. The record is the page's own JSON object, stored as it is; the shell
// reads only what it enforces itself (the protected folders).
//
// The file is read only when it is a regular file reached without a link, and written whole
// through a temporary file, a flush and a rename, never through a link or over anything but a
// regular file.
#ifndef VORPANE_SHELL_LIB_SETTINGS_FILE_H_
#define VORPANE_SHELL_LIB_SETTINGS_FILE_H_

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/platform/errors.h"
#include "util/json.h"

namespace vorpane::shell {

using platform::Done;
using platform::Failure;
using platform::Result;

// The largest record kept, as compact JSON text: far above any record the page writes.
inline constexpr size_t kSettingsMaxBytes = 1048576;

// Where the record lives. An empty path keeps no record (every read finds none, every write is
// refused). Writes are taken one at a time.
struct SettingsState {
  std::string path;
  std::mutex writing;
};

// What the file holds: nothing yet, a record (a JSON object), or something that cannot be read
// as one (then `reason` says why; the file is left as it is).
struct StoredSettings {
  enum class Kind { kNone, kRecord, kUnreadable };
  Kind kind = Kind::kNone;
  Json record;
  std::string reason;
};

StoredSettings read_settings_record(const std::string& path);

// Replaces the file with the record (a JSON object of at most kSettingsMaxBytes as compact
// text), readable by its owner only. Nothing, or the reason it was not written (the file then
// keeps its previous record).
Result<Done, Failure> write_settings_record(const std::string& path, const Json& record);

// The protected folders of a record: its `protectedFolders` texts that are not empty.
std::vector<std::string> protected_folders_of(const Json& record);

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_LIB_SETTINGS_FILE_H_
