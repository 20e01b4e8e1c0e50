// What commands need of the operating system and the desktop, given to them at start-up.
// The desktop build passes the real services (src/platform/); tests pass fakes, so every
// command runs without a display.
#ifndef VORPANE_SHELL_LIB_SERVICES_H_
#define VORPANE_SHELL_LIB_SERVICES_H_

#include <optional>
#include <string>
#include <vector>

#include "lib/file_ops.h"
#include "vorpane/engine.h"

namespace vorpane::shell {

// What a save-file dialog is asked to show.
struct SaveDialogRequest {
  std::string owner_window;                    // label of the window the dialog is modal to
  std::string suggested_name;                  // filled in as the file's name
  std::string filter_name;                     // the one file-type filter, e.g. "Text"
  std::vector<std::string> filter_extensions;  // its extensions without the dot, e.g. "txt"
};

// How a save-file dialog closed.
struct SaveDialogChoice {
  enum class Kind { kChosen, kCancelled, kFailed };
  Kind kind = Kind::kCancelled;
  std::string text;  // kChosen: the chosen path as the dialog gave it; kFailed: why, in words
};

// What a folder or file chooser is asked to show.
struct OpenDialogRequest {
  std::string owner_window;  // label of the window the dialog is modal to
  std::string title;         // empty: the system's own title
  bool directory = false;    // choose folders rather than files
  bool multiple = false;     // allow more than one choice
};

// How a folder or file chooser closed.
struct OpenDialogChoice {
  enum class Kind { kChosen, kCancelled, kFailed };
  Kind kind = Kind::kCancelled;
  std::vector<std::string> paths;  // kChosen: at least one path, as the dialog gave them
  std::string error;               // kFailed: why, in words
};

// What a message box is asked to show. It has the OK button and, when cancel_label is set,
// a cancel button.
struct MessageBoxRequest {
  enum class Kind { kInfo, kWarning, kError };
  std::string owner_window;
  std::string title;
  std::string message;
  Kind kind = Kind::kInfo;
  std::string ok_label = "Ok";
  std::optional<std::string> cancel_label;
};

// How a message box closed: the label of the button pressed (closing the box counts as the
// cancel button, or as OK when there is none), or why it could not be shown.
struct MessageBoxChoice {
  bool failed = false;
  std::string text;  // the label pressed; failed: why, in words
};

class PlatformServices {
 public:
  virtual ~PlatformServices() = default;

  // The user's profile (home) folder as the system names it, or nothing when it cannot.
  virtual std::optional<std::string> profile_folder() = 0;

  // The final, canonical form of an existing path (links resolved), or nothing on failure.
  virtual std::optional<std::string> final_path(const std::string& path) = 0;

  // Shows a save-file dialog and waits until the user has closed it.
  // REQUIRES: called on a thread of the pool for blocking work, never on the thread that runs
  // the windows (which shows the dialog meanwhile).
  virtual SaveDialogChoice save_file_dialog(const SaveDialogRequest& request) = 0;

  // Replaces what the system clipboard holds with text. Nothing on success, else the reason.
  virtual Result<Done, Failure> set_clipboard_text(const std::string& text) = 0;
  // The function that moves paths to the Trash, handed to the engine's removers.
  virtual TrashCallback trash_callback() = 0;
  // The application's own cache folder (it may not exist yet): ok with its path, or not ok with
  // the reason the system cannot name it.
  struct FolderLookup {
    bool ok = false;
    std::string text;
  };
  virtual FolderLookup app_cache_folder() = 0;
  // The application's own data folder (it may not exist yet), in the same form.
  virtual FolderLookup app_data_folder() = 0;

  // Shows a folder or file chooser, or a message box, and waits until the user has closed it.
  // REQUIRES: as for save_file_dialog.
  virtual OpenDialogChoice open_dialog(const OpenDialogRequest& request) = 0;
  virtual MessageBoxChoice message_box(const MessageBoxRequest& request) = 0;

  // Shows the items in the system file manager, selected in their folder. Nothing on success,
  // else the reason. May block briefly (it asks the desktop over its message bus).
  virtual Result<Done, Failure> reveal_items(const std::vector<std::string>& paths) = 0;

  // The file system as the file browser's commands reach it.
  virtual FileOps& file_ops() = 0;

  // Whether the screen of the window with this label is composited (so that what lies behind a
  // translucent window can show through it), or nothing when there is no such window on a
  // display, as without a window (the --serve transport).
  virtual std::optional<bool> window_screen_composited(const std::string& /*window_label*/) {
    return std::nullopt;
  }
};

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_LIB_SERVICES_H_
