// Naming and removing installer files, relative to a descriptor of their folder.
#include "updater/install/cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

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
  if (ext != ".exe" && ext != ".msi") return false;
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

std::string installer_file_prefix(std::string_view app_id) {
  std::string out = "mw_update_";
  for (size_t i = 0; i < app_id.size(); ++i) {
    const char c = app_id[i];
    if (ascii_alnum(c) || c == '-' || c == '.') {
      out += c;
      continue;
    }
    out += '_';
    // A character of several bytes gives one "_": skip its continuation bytes.
    while (i + 1 < app_id.size() && (static_cast<unsigned char>(app_id[i + 1]) & 0xC0) == 0x80 &&
           static_cast<unsigned char>(c) >= 0xC0) {
      ++i;
    }
  }
  return out + "_";
}

std::string installer_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/mw-updater";
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/mw-updater-" + std::to_string(::geteuid());
}

Result<int, FolderFailure> open_installer_folder(const std::string& path, bool create) {
  if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return FolderFailure{"the installer folder " + path +
                         " cannot be made: " + std::generic_category().message(errno)};
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT)
      return FolderFailure{"the installer folder " + path + " does not exist", true};
    if (err == ELOOP || err == ENOTDIR) {
      return FolderFailure{"the installer folder " + path + " is a link or not a folder"};
    }
    return FolderFailure{"the installer folder " + path +
                         " cannot be opened: " + std::generic_category().message(err)};
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
    ::close(fd);
    return FolderFailure{"the installer folder " + path + " belongs to another user"};
  }
  return fd;
}

void cleanup_stale_installer_in(const std::string& folder, std::string_view app_id) {
  const std::string prefix = installer_file_prefix(app_id);
  auto opened = open_installer_folder(folder, false);
  if (!opened) {
    if (!opened.error().missing) log_debug(opened.error().message + "; it is not cleaned");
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
    if (!stale_installer_name(name, prefix)) continue;
    struct stat st {};
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) continue;
    // unlinkat never follows a link: should the entry have been swapped for one since, the link
    // itself goes, not what it points to.
    if (::unlinkat(fd, entry->d_name, 0) == 0) {
      log_debug("removed the installer an earlier update left: " + std::string(name));
    } else {
      log_debug("left the installer " + std::string(name) +
                " in place: " + std::generic_category().message(errno));
    }
  }
  ::closedir(dir);
  ::close(fd);
}

void cleanup_stale_installer(std::string_view app_id) {
  cleanup_stale_installer_in(installer_folder(), app_id);
}

}  // namespace vorpane::updater
