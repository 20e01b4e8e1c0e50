// The installer files of updates: the private folder they are written to, the prefix of their
// names, and the clean-up that removes the ones earlier updates left behind (an install starts
// the installer and ends the process, so its file outlives the process that wrote it).
//
// The folder is private to the user, not the shared temporary folder, where another user could
// plant or swap a file: $XDG_RUNTIME_DIR/mw-updater, else $TMPDIR (or /tmp) plus
// "/mw-updater-<uid>". It is used only when it is a real folder owned by this user.
#ifndef VORPANE_UPDATER_INSTALL_CLEANUP_H_
#define VORPANE_UPDATER_INSTALL_CLEANUP_H_

#include <string>
#include <string_view>

#include "updater/config/result.h"

namespace vorpane::updater {

// "mw_update_", the application id with every character other than an ASCII letter or digit,
// "-" or "." replaced by one "_" (one per character, also one that is not ASCII), then "_".
std::string installer_file_prefix(std::string_view app_id);

// Where the installer files of this user live (not created here).
std::string installer_folder();

// Opens the installer folder for work inside it, without following a link: creates it (mode
// 0700) first when `create` is set, then refuses it when it is a link, not a folder, or owned by
// another user. Answers the open descriptor; the failure's message names the folder and why.
// A folder that does not exist (and is not to be made) fails with `missing` set.
struct FolderFailure {
  std::string message;
  bool missing = false;
};
Result<int, FolderFailure> open_installer_folder(const std::string& path, bool create);

// Removes every plain file of the folder named like an installer of this application (or in
// the 19-character form "mw_update", 6 letters or digits, ".exe" or ".msi"); never a folder and
// never a link (a link is removed neither itself nor through). Every failure is swallowed: a
// missing or refused folder ends the clean-up, a refused removal is logged and the next tried.
void cleanup_stale_installer_in(const std::string& folder, std::string_view app_id);

// The same in installer_folder().
void cleanup_stale_installer(std::string_view app_id);

}  // namespace vorpane::updater

#endif  // VORPANE_UPDATER_INSTALL_CLEANUP_H_
