// XDG folders and the home folder.
#include "platform/freedesktop/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "engine/platform/path_text.h"
#include "platform/freedesktop/reveal.h"
#include "platform/freedesktop/trash.h"
#include "platform/posix/file_ops.h"

namespace vorpane::platform {

namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::string base(const char* variable, const char* below_home) {
  if (auto v = env(variable); v && v->front() == '/') return *v;
  return join_path(home_folder().value_or("/tmp"), below_home);
}

}  // namespace

std::optional<std::string> home_folder() {
  if (auto h = env("HOME")) return h;
  // Read as the engine reads it: "\\" separates only in a Windows form.
  if (auto p = env("USERPROFILE")) return dupe_path_slashes(*p);
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return std::string(pw->pw_dir);
  }
  return std::nullopt;
}

AppFolders app_folders(const std::string& identifier) {
  AppFolders f;
  f.config = join_path(base("XDG_CONFIG_HOME", ".config"), identifier);
  f.data = join_path(base("XDG_DATA_HOME", ".local/share"), identifier);
  f.cache = join_path(base("XDG_CACHE_HOME", ".cache"), identifier);
  f.logs = join_path(f.data, "logs");
  return f;
}

bool make_folders(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return !ec;
}

std::optional<std::string> SystemServices::profile_folder() { return home_folder(); }

std::optional<std::string> SystemServices::final_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

shell::SaveDialogChoice SystemServices::save_file_dialog(const shell::SaveDialogRequest&) {
  return {shell::SaveDialogChoice::Kind::kFailed,
          "No save dialog can be shown: vorpane is running without a window."};
}

Result<Done, Failure> SystemServices::set_clipboard_text(const std::string&) {
  return Failure{"The clipboard cannot be reached: vorpane is running without a window."};
}

TrashCallback SystemServices::trash_callback() {
  return trash_ != nullptr ? trash_ : &vorpane::platform::trash_callback;
}

SystemServices::FolderLookup SystemServices::app_cache_folder() {
  if (folders_.cache.empty()) return {false, "the application's folders are not known"};
  return {true, folders_.cache};
}

SystemServices::FolderLookup SystemServices::app_data_folder() {
  if (folders_.data.empty()) return {false, "the application's folders are not known"};
  return {true, folders_.data};
}

shell::OpenDialogChoice SystemServices::open_dialog(const shell::OpenDialogRequest&) {
  shell::OpenDialogChoice out;
  out.kind = shell::OpenDialogChoice::Kind::kFailed;
  out.error = "No folder or file chooser can be shown: vorpane is running without a window.";
  return out;
}

shell::MessageBoxChoice SystemServices::message_box(const shell::MessageBoxRequest&) {
  return {true, "No message box can be shown: vorpane is running without a window."};
}

shell::FileOps& SystemServices::file_ops() { return posix_file_ops(); }

Result<Done, Failure> SystemServices::reveal_items(const std::vector<std::string>& paths) {
  return platform::reveal_items(paths);
}

}  // namespace vorpane::platform
