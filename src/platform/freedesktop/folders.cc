// XDG folders and the home folder.
#include "platform/freedesktop/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "engine/platform/file_layer.h"
#include "engine/platform/os_error.h"
#include "engine/platform/path_text.h"
#include "engine/platform/private_files.h"
#include "platform/freedesktop/reveal.h"
#include "platform/freedesktop/trash.h"
#include "platform/posix/file_ops.h"

namespace vorpane::platform {

namespace {

// Derives the application's per-user folders from the environment, with the password database as
// the last source of a home folder, and narrows what already lies in them to the owner's access.
// app_folders either fills every folder or leaves all of them empty with a reason in no_home. The
// service methods then answer from the folders they were constructed with, from the system, or
// with a fixed refusal where a window would be needed.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// The base folder of the variable; nullopt when it must be below a home folder and there is none.
std::optional<std::string> base(const char* variable, const char* below_home) {
  // A relative value counts as unset: with XDG_CONFIG_HOME=conf and HOME=/home/u the base is
  // /home/u/.config.
  if (auto v = env(variable); v && v->front() == '/') return *v;
  const std::optional<std::string> home = home_folder();
  // A relative home is refused too, since folders built on it would move with the working
  // directory.
  if (!home || home->front() != '/') return std::nullopt;
  return join_path(*home, below_home);
}

}  // namespace

std::optional<std::string> home_folder() {
  if (auto h = env("HOME")) return h;
  // Read as the engine reads it: "\\" separates only in a Windows form.
  if (auto p = env("USERPROFILE")) return dupe_path_slashes(*p);
  // The record belongs to the C library and a later lookup may overwrite it, so pw_dir is copied
  // out at once.
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return std::string(pw->pw_dir);
  }
  return std::nullopt;
}

AppFolders app_folders(const std::string& identifier) {
  AppFolders f;
  const auto config = base("XDG_CONFIG_HOME", ".config");
  const auto data = base("XDG_DATA_HOME", ".local/share");
  const auto cache = base("XDG_CACHE_HOME", ".cache");
  // One missing base refuses all three. Without a home folder, each of the three variables must
  // therefore be absolute. Nothing has been assigned to f yet, so its folders are still empty.
  if (!config || !data || !cache) {
    f.no_home =
        "vorpane cannot keep its settings and results: there is no home folder (HOME is not set "
        "and the user has no entry in the password database). Set HOME to a folder of your own, "
        "or XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME to absolute folders of your own.";
    return f;
  }
  f.config = join_path(*config, identifier);
  f.data = join_path(*data, identifier);
  f.cache = join_path(*cache, identifier);
  // Built on the application's data folder, not on the base: for identifier "app" and HOME=/home/u
  // with no XDG variables this is /home/u/.local/share/app/logs.
  f.logs = join_path(f.data, "logs");
  f.set_aside = join_path(f.data, "set-aside");
  return f;
}

bool make_folders(const std::string& path) { return make_private_folder(path) == 0; }

std::vector<std::string> tighten_own_files(const AppFolders& folders) {
  std::vector<std::string> failed;
  const std::string scans = join_path(folders.cache, "scans");
  const std::string history = join_path(folders.data, "space-history");
  for (const std::string& folder : {folders.config, folders.data, folders.cache, folders.logs,
                                    folders.set_aside, scans, history}) {
    // make_private_folder would create a missing folder, so one that does not exist is passed over
    // first.
    if (folder.empty() || !posix_stat(folder.c_str(), false).ok) continue;
    if (make_private_folder(folder) != 0) {
      failed.push_back(folder + " (" + os_error_text(last_errno()) + ")");
      // The files of a folder that could not be narrowed are not tried; only the folder is
      // reported.
      continue;
    }
    DirStream* listing = dirstream_open(folder);
    if (listing == nullptr) continue;
    // Paths are gathered first and modes changed after the listing is closed, so no file is
    // altered while its folder is being read.
    std::vector<std::string> files;
    while (const char* name = posix_readdir(listing)) {
      const StatResult st = dirstream_stat(listing, name);
      // A file with other names is not the program's own: it is left as it is, and what
      // reads it takes it as it takes a link (the log opens a fresh file in its place).
      if (st.code == err::kOk && st.stat.is_file() && st.stat.nlink == 1 &&
          (st.stat.mode & 077) != 0) {
        // Mode 0644 masked with 077 leaves 044, so the file is taken; 0600 leaves 0 and needs no
        // change.
        files.push_back(join_path(folder, name));
      }
    }
    posix_closedir(listing);
    for (const std::string& file : files) {
      // EMLINK is not reported, in keeping with the listing above, which leaves files with several
      // names alone.
      if (make_owner_only_file(file) != 0 && last_errno() != errnum::kEMLINK) {
        failed.push_back(file + " (" + os_error_text(last_errno()) + ")");
      }
    }
  }
  return failed;
}

std::optional<std::string> SystemServices::profile_folder() { return home_folder(); }

std::optional<std::string> SystemServices::final_path(const std::string& path) {
  // Given a null buffer, realpath allocates the result, which must go back through free. It fails
  // when a part of the path does not exist, and the answer is then nullopt.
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
  // The full qualification is needed: inside the class the plain name means this method, not the
  // free function.
  return trash_ != nullptr ? trash_ : &vorpane::platform::trash_callback;
}

SystemServices::FolderLookup SystemServices::app_cache_folder() {
  // Empty after default construction, or when app_folders found no home.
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
  // Without the qualifier this would call the method itself and never end.
  return platform::reveal_items(paths);
}

}  // namespace vorpane::platform
