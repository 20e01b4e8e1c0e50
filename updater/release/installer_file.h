// The installer files of updates: the private folder they are written to, the prefix of their
// names, and the file a download streams an installer into.
//
// The folder is private to the user (0700), in the user's cache folder, which has room for a
// large installer (the runtime folder is often a small memory-backed one): $XDG_CACHE_HOME
// /mw-updater, else ~/.cache/mw-updater, else $TMPDIR (or /tmp) plus "/mw-updater-<uid>". It is
// used only when it is a real folder owned by this user.
#ifndef VORPANE_UPDATER_RELEASE_INSTALLER_FILE_H_
#define VORPANE_UPDATER_RELEASE_INSTALLER_FILE_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/platform/errors.h"
#include "updater/config/errors.h"

namespace vorpane::updater {

using platform::Done;
using platform::Result;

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
inline const std::string& error_message(const FolderFailure& failure) { return failure.message; }
Result<int, FolderFailure> open_installer_folder(const std::string& path, bool create);

// The next file name to try; none: the prefix, 6 random letters or digits, the extension.
using InstallerNames =
    std::function<std::string(int attempt, std::string_view prefix, std::string_view extension)>;

// Whether the file (by device and inode) is one a live InstallerFile of this process holds: a
// download kept for a later install, or the installer about to be started. A clean-up leaves it.
bool installer_file_held(dev_t device, ino_t inode);

// An installer file of its own: created exclusively (0600, never through a link) in the private
// installer folder, written as the bytes arrive, and removed when the object goes unless kept.
// Memory use does not grow with the file: its content is read through a read-only mapping.
class InstallerFile {
 public:
  // The new, empty file; TempDirNotCreated when the folder or no free name could be had.
  static Result<InstallerFile, UpdaterError> create(const std::string& folder,
                                                    std::string_view app_id,
                                                    std::string_view extension,
                                                    const InstallerNames& names = nullptr);
  InstallerFile(InstallerFile&& other) noexcept;
  InstallerFile& operator=(InstallerFile&& other) noexcept;
  InstallerFile(const InstallerFile&) = delete;
  InstallerFile& operator=(const InstallerFile&) = delete;
  ~InstallerFile();

  // Appends the bytes; Io with the system's reason when they could not all be written.
  Result<Done, UpdaterError> append(std::string_view bytes);
  // Flushes the file to the disk; Io with the reason.
  Result<Done, UpdaterError> flush();
  // Lets the owner run the file (0700): an installer that is started itself.
  Result<Done, UpdaterError> make_executable();
  // Ends the writing: the content stays readable through bytes() (views taken before are no
  // longer valid), and a program can be started from the file (the system refuses one that is
  // open for writing, also through a mapping).
  void close_for_writing();
  // The whole content as written, read-only; valid while the object lives and nothing is appended.
  std::string_view bytes() const;

  uint64_t size() const { return size_; }
  const std::string& path() const { return path_; }
  const std::string& name() const { return name_; }
  // Leaves the file in place when the object goes: an installer started from it uses it.
  void keep() { kept_ = true; }
  // Removes the file now: a package the package manager has installed is of no further use.
  void remove_now();

 private:
  InstallerFile() = default;
  void release();

  int dir_ = -1;
  int fd_ = -1;
  dev_t device_ = 0;  // the file's, as recorded among the held ones while the object owns it
  ino_t inode_ = 0;
  std::string name_;
  std::string path_;
  uint64_t size_ = 0;
  bool kept_ = false;
  mutable void* map_ = nullptr;
  mutable uint64_t mapped_ = 0;
};

}  // namespace vorpane::updater

#endif  // VORPANE_UPDATER_RELEASE_INSTALLER_FILE_H_
