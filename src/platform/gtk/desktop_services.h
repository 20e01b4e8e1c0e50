// The services of the desktop build: the system services plus GTK's save, folder and file
// dialogs (GtkFileChooserNative, which goes through the desktop portal where there is one),
// GTK's message box and GTK's clipboard. All run on the GTK main thread; the calling thread
// waits for them.
#ifndef VORPANE_SHELL_PLATFORM_GTK_DESKTOP_SERVICES_H_
#define VORPANE_SHELL_PLATFORM_GTK_DESKTOP_SERVICES_H_

#include <functional>
#include <optional>
#include <string>

#include "platform/freedesktop/folders.h"

struct _GtkWindow;

namespace vorpane::platform {

class DesktopServices : public SystemServices {
 public:
  using SystemServices::SystemServices;

  // Finds the GTK window of a window label, or nullptr. Runs on the GTK main thread.
  using WindowLookup = std::function<_GtkWindow*(const std::string& label)>;

  // REQUIRES: set before the first command can arrive; lookup outlives every dialog.
  void set_window_lookup(WindowLookup lookup) { lookup_ = std::move(lookup); }

  shell::SaveDialogChoice save_file_dialog(const shell::SaveDialogRequest& request) override;
  Result<Done, Failure> set_clipboard_text(const std::string& text) override;
  shell::OpenDialogChoice open_dialog(const shell::OpenDialogRequest& request) override;
  shell::MessageBoxChoice message_box(const shell::MessageBoxRequest& request) override;
  // gdk_screen_is_composited for the window's screen, asked on the GTK main thread.
  std::optional<bool> window_screen_composited(const std::string& window_label) override;

 private:
  WindowLookup lookup_;
};

}  // namespace vorpane::platform

#endif  // VORPANE_SHELL_PLATFORM_GTK_DESKTOP_SERVICES_H_
