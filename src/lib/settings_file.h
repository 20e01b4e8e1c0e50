// The user's settings record, kept by the application in its configuration folder so that the
// window and the served page (whose browser origin changes with every port) share one record
// that outlives a restart. The record is the page's own JSON object, stored as it is; the shell
// reads only what it enforces itself (the protected folders).
//
// The file is read only when it is a regular file of the user's own with no other name, reached
// without a link (a protectedFolders that is not a list makes it damaged too), and written whole
// through a temporary file, a flush and a rename, never through a link or over anything but a
// regular file. Each save also keeps the record as the last good one beside it
// ("settings.json.good"): when the file cannot be read, that record stays in force, and with
// none, no removal is made until the user decides. A file that cannot be read is never written
// over: the save the user makes once told of it first moves it aside under a name of its own.
//
// Every stored state has a revision; a save names the revision it was based on and is refused
// when the stored one has changed since (another page or instance saved meanwhile), so that no
// write carries a stale copy of another's change.
#ifndef VORPANE_SHELL_LIB_SETTINGS_FILE_H_
#define VORPANE_SHELL_LIB_SETTINGS_FILE_H_

#include <atomic>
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

// The last good record is kept under the file's name with this ending.
inline constexpr const char* kLastGoodSuffix = ".good";

// Where the record lives. An empty path keeps no record (every read finds none, every write is
// refused). Writes are taken one at a time.
struct SettingsState {
  std::string path;
  std::mutex writing;
  // Set, as last read, while the file cannot be read and no last good record is kept: the
  // folders the user protected are not known, so every removal is refused until the user
  // decides. Each removal reads the files again (removal_gate).
  std::atomic<bool> removals_refused{false};
};

// What one file holds: nothing yet, a record (a JSON object), or something that cannot be read
// as one (then `reason` says why; the file is left as it is).
struct StoredSettings {
  enum class Kind { kNone, kRecord, kUnreadable };
  Kind kind = Kind::kNone;
  Json record;
  std::string reason;
  std::string revision;  // of a record: names the text it was read from
};

StoredSettings read_settings_record(const std::string& path);

// The record in force and what the page is told about it.
struct SettingsInForce {
  bool stored = false;  // a record is kept (the file, or its last good copy)
  Json record;          // null when there is none in force
  std::string revision;
  // When the file cannot be read: why (empty when it can, or when there is none).
  std::string problem;
  bool last_good = false;  // record is the last good copy, in force while the file is damaged
};

// Reads the file, and its last good copy where the file is missing or cannot be read.
SettingsInForce settings_in_force(const std::string& path);

// Whether removals must wait for the user: the file cannot be read and no good record is kept.
inline bool refuses_removals(const SettingsInForce& s) {
  return !s.problem.empty() && s.record.is_null();
}

// The outcome of a save.
struct SettingsSaved {
  bool stale = false;    // the stored record changed since `base`; nothing was written
  std::string revision;  // the stored revision now
  std::string kept_as;   // where a damaged file was moved before the record replaced it
};

// Saves the record (a JSON object of at most kSettingsMaxBytes as compact text whose
// protectedFolders, when present, is a list), readable by its owner only, when the stored
// revision is still `base` (nullopt: only when nothing is stored yet). The last good copy is
// written first and the file then, so that a save answered as saved has written both; when either
// fails, the state before the save stays in force and the failure is answered. A last good copy
// that is not a regular file of the user's own is never written through or over. A damaged file
// is moved aside first; with no good record to have based the change on, only when
// `replace_damaged` (the user's decision) is set. Two instances save one at a time.
Result<SettingsSaved, Failure> save_settings(SettingsState& state, const Json& record,
                                             const std::optional<std::string>& base,
                                             bool replace_damaged);

// The protected folders of a record: its `protectedFolders` texts that are not empty.
std::vector<std::string> protected_folders_of(const Json& record);

// The refusal every removal answers while SettingsState::removals_refused is set.
std::string removals_refused_text(const std::string& path);

// What the stored record allows a removal that starts now.
struct RemovalGate {
  // Set while removals wait for the user's decision: the refusal every removal answers.
  std::optional<std::string> refusal;
  // The protected folders of the record in force (the file's, or its last good copy's).
  std::vector<std::string> protected_folders;
};

// Reads the stored record as it is now, so that a hand edit or another instance's save is in
// force at the next removal, and sets state.removals_refused to match.
RemovalGate removal_gate(SettingsState& state);

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_LIB_SETTINGS_FILE_H_
