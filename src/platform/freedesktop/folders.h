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
  std::string config;  // $XDG_CONFIG_HOME/<identifier>
  std::string data;    // $XDG_DATA_HOME/<identifier>
  std::string cache;   // $XDG_CACHE_HOME/<identifier>
  std::string logs;    // <data>/logs
};

// The folders of the application with this identifier (not created here).
AppFolders app_folders(const std::string& identifier);

// Creates a folder and its parents; false on failure.
bool make_folders(const std::string& path);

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
