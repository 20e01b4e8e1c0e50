// The clean-up that removes the installer files earlier updates left behind (an install starts
// the installer and ends the process, so its file outlives the process that wrote it).
#ifndef VORPANE_UPDATER_INSTALL_CLEANUP_H_
#define VORPANE_UPDATER_INSTALL_CLEANUP_H_

#include <string>
#include <string_view>

#include "updater/release/installer_file.h"

namespace vorpane::updater {

// Removes every plain file of the folder named like an installer of this application (or in
// the 19-character form "mw_update", 6 letters or digits, ".exe", ".msi" or ".deb"); never a folder
// and never a link (a link is removed neither itself nor through). Every failure is swallowed: a
// missing or refused folder ends the clean-up, a refused removal is logged and the next tried.
// The file named `spared` (the installer about to be started) is left, and so is every file a
// live InstallerFile of this process holds (a download kept for a later install).
void cleanup_stale_installer_in(const std::string& folder, std::string_view app_id,
                                std::string_view spared = {});

// The same in installer_folder().
void cleanup_stale_installer(std::string_view app_id);

}  // namespace vorpane::updater

#endif  // VORPANE_UPDATER_INSTALL_CLEANUP_H_
