// Naming and removing installer files, relative to a descriptor of their folder.
#include "updater/install/cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "engine/platform/os_error.h"
#include "util/logging.h"
#include "util/utf8.h"

namespace vorpane::updater {

namespace {

bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether the name is one of an installer of this application: the prefix, anything, and the
// extension; or the 19-character form of any application.
bool stale_installer_name(std::string_view name, std::string_view prefix) {
  if (name.size() < 4) return false;
  const std::string_view ext = name.substr(name.size() - 4);
  if (ext != ".exe" && ext != ".msi" && ext != ".deb") return false;
  if (name.starts_with(prefix)) return true;
  if (name.size() != 19 || !name.starts_with("mw_update")) return false;
  for (char c : name.substr(9, 6)) {
    if (!ascii_alnum(c)) return false;
  }
  return true;
}

void log_debug(std::string_view text) {
  if (auto logger = spdlog::get(shell::kUpdaterLogger)) logger->debug("{}", text);
}

}  // namespace

void cleanup_stale_installer_in(const std::string& folder, std::string_view app_id,
                                std::string_view spared) {
  const std::string prefix = installer_file_prefix(app_id);
  auto opened = open_installer_folder(folder, false);
  if (!opened) {
    if (!opened.error().missing) log_debug(error_message(opened.error()) + "; it is not cleaned");
    return;
  }
  const int fd = opened.value();
  const int list_fd = ::dup(fd);
  DIR* dir = list_fd < 0 ? nullptr : ::fdopendir(list_fd);
  if (dir == nullptr) {
    if (list_fd >= 0) ::close(list_fd);
    ::close(fd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (shell::repair_utf8(name) != name) continue;
    if (name == spared || !stale_installer_name(name, prefix)) continue;
    struct stat st {};
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) continue;
    if (installer_file_held(st.st_dev, st.st_ino)) continue;
    // unlinkat never follows a link: should the entry have been swapped for one since, the link
    // itself goes, not what it points to.
    if (::unlinkat(fd, entry->d_name, 0) == 0) {
      log_debug("removed the installer an earlier update left: " + std::string(name));
    } else {
      log_debug("left the installer " + std::string(name) +
                " in place: " + platform::os_error_text(errno));
    }
  }
  ::closedir(dir);
  ::close(fd);
}

void cleanup_stale_installer(std::string_view app_id) {
  cleanup_stale_installer_in(installer_folder(), app_id);
}

}  // namespace vorpane::updater
