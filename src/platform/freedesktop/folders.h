// The application's folders under the XDG base directories, and the system services that
// commands use (profile folder, canonical paths; no dialogs or clipboard without a window).
#ifndef VORPANE_SHELL_PLATFORM_FREEDESKTOP_FOLDERS_H_
#define VORPANE_SHELL_PLATFORM_FREEDESKTOP_FOLDERS_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/services.h"

namespace vorpane::platform {

struct AppFolders {
  std::string config;     // $XDG_CONFIG_HOME/<identifier>
  std::string data;       // $XDG_DATA_HOME/<identifier>
  std::string cache;      // $XDG_CACHE_HOME/<identifier>
  std::string logs;       // <data>/logs
  std::string set_aside;  // <data>/set-aside: the journals of entries removals set aside
  // Set (and every folder above empty) when a folder would lie below the home folder and there
  // is none: the application's files are then never put anywhere else, such as a shared folder.
  std::string no_home;
};

// The folders of the application with this identifier (not created here).
AppFolders app_folders(const std::string& identifier);

// Creates one of the application's own folders and its missing parents, readable by its owner
// only (0700), and makes an existing one so; a link there or another user's folder is refused.
// False on failure.
bool make_folders(const std::string& path);

// At start: the application's folders (those that exist) and the files it keeps in them made
// readable by their owner only, as they are made when created. Answers what could not be.
std::vector<std::string> tighten_own_files(const AppFolders& folders);

// The home folder: HOME, else USERPROFILE, else the password database.
std::optional<std::string> home_folder();

// The services without a display (the --serve transport): no dialog can be shown and no
// clipboard reached, and both say so in plain words. The window's build overrides them.
class SystemServices : public shell::PlatformServices {
 public:
  SystemServices() = default;
  explicit SystemServices(AppFolders folders) : folders_(std::move(folders)) {}
  // Hands the engine's removers `trash` in place of the system's Trash (the end-to-end tests'
  // build only; nullptr keeps the system's).
  void replace_trash_callback(TrashCallback trash) { trash_ = trash; }
  std::optional<std::string> profile_folder() override;
  std::optional<std::string> final_path(const std::string& path) override;
  shell::SaveDialogChoice save_file_dialog(const shell::SaveDialogRequest& request) override;
  Result<Done, Failure> set_clipboard_text(const std::string& text) override;
  TrashCallback trash_callback() override;
  FolderLookup app_cache_folder() override;
  FolderLookup app_data_folder() override;
  shell::OpenDialogChoice open_dialog(const shell::OpenDialogRequest& request) override;
  shell::MessageBoxChoice message_box(const shell::MessageBoxRequest& request) override;
  // The file manager is reached over the session bus, so this works without a window too.
  Result<Done, Failure> reveal_items(const std::vector<std::string>& paths) override;
  shell::FileOps& file_ops() override;

 private:
  AppFolders folders_;
  TrashCallback trash_ = nullptr;
};

}  // namespace vorpane::platform

#endif  // VORPANE_SHELL_PLATFORM_FREEDESKTOP_FOLDERS_H_
