// The application's one window: a GTK window holding a WebKitGTK web view that shows the
// compiled-in interface from the "vorpane" URI scheme and carries commands through a script
// message handler with replies.
//
// Only the application's own pages (vorpane://app/...) are ever shown: any other navigation
// is refused, and a command is answered only while the view shows our origin.
// REQUIRES: everything here runs on the GTK main thread, except emit() and post_to_main().
#ifndef VORPANE_SHELL_PLATFORM_GTK_APP_WINDOW_H_
#define VORPANE_SHELL_PLATFORM_GTK_APP_WINDOW_H_

#include <functional>
#include <memory>
#include <string>

#include "lib/app_config.h"
#include "lib/assets.h"
#include "lib/bridge.h"

struct _GtkWindow;

namespace vorpane::platform {

inline constexpr const char* kAppScheme = "vorpane";
inline constexpr const char* kAppOrigin = "vorpane://app";

// Opens the display; false when there is none.
bool gtk_start(int* argc, char*** argv);
void gtk_run_loop();
void gtk_quit_loop();
// Runs fn on the GTK main thread. Any thread.
void post_to_main(std::function<void()> fn);

class AppWindow {
 public:
  AppWindow(shell::Bridge& bridge, const shell::AssetServer& assets, const shell::AppConfig& config,
            const std::string& data_folder, std::function<void()> on_closed);
  ~AppWindow();
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  // Shows the window on the start page.
  void show();

  // Called once each time a page has finished loading.
  void on_load_finished(std::function<void()> fn);

  // Runs an async function body in the page (it may await) and hands back its result as JSON
  // text, or the exception's text.
  void evaluate(const std::string& body, std::function<void(bool ok, std::string)> done);

  // Delivers an event to the page. Any thread.
  void emit(const std::string& event, const std::string& payload_json);

  // The GTK window, the owner of the dialogs it calls for; nullptr once it is closed.
  _GtkWindow* gtk_window() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorpane::platform

#endif  // VORPANE_SHELL_PLATFORM_GTK_APP_WINDOW_H_
