// Smoke test of the real window (run under Xvfb): the embedded start page loads under its
// policy, its scripts run, and commands round-trip through the web view's message bridge; the
// desktop services put text on GTK's clipboard and show the save dialog owned by the window,
// both asked for from another thread as the commands do.
#include <glib.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "lib/app_core.h"
#include "platform/freedesktop/folders.h"
#include "platform/gtk/app_window.h"
#include "platform/gtk/desktop_services.h"
#include "vorpane/engine.h"

namespace {

int failures = 0;

void expect(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
  if (!ok) ++failures;
}

// The file chooser that the save dialog opened and that was not answered yet, or nullptr.
GtkWidget* open_file_chooser() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)) &&
        g_object_get_data(G_OBJECT(w->data), "answered") == nullptr) {
      found = GTK_WIDGET(w->data);
    }
  }
  g_list_free(windows);
  return found;
}

// Closes the save dialog with Cancel once it is shown.
gboolean drive_dialog(gpointer data) {
  auto* window = static_cast<vorpane::platform::AppWindow*>(data);
  GtkWidget* chooser = open_file_chooser();
  if (chooser == nullptr) return G_SOURCE_CONTINUE;
  g_object_set_data(G_OBJECT(chooser), "answered", chooser);
  expect(gtk_window_get_transient_for(GTK_WINDOW(chooser)) == window->gtk_window(),
         "the save dialog belongs to the window");
  char* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser));
  expect(name != nullptr && std::string(name) == "report.txt", "the suggested name is filled in");
  g_free(name);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vorpane;
  if (!platform::gtk_start(&argc, &argv)) {
    std::printf("FAILED: no display\n");
    return 1;
  }
  shell::ManagedStates states;
  platform::DesktopServices services;
  const shell::ResultsEntries entries{};
  shell::AppCore core(shell::app_config(), shell::embedded_assets(), states, services, entries);

  char data_template[] = "/tmp/vorpane-window-XXXXXX";
  const std::string data = g_mkdtemp(data_template);
  platform::AppWindow window(core.bridge, core.assets, core.config, data, nullptr);
  services.set_window_lookup([&window](const std::string&) { return window.gtk_window(); });
  std::thread services_caller;

  const std::string version = std::string("\"") + engine_version() + "\"";
  // Waits for the interface to draw its status bar (its scripts ran and plugin:app|version
  // answered), then calls commands through the same client the pages use.
  const std::string script = R"JS(
    for (let i = 0; i < 200 && !document.querySelector('[data-testid=app-version]'); i++) {
      await new Promise((r) => setTimeout(r, 50));
    }
    let shown = '';
    for (let i = 0; i < 100; i++) {
      shown = document.querySelector('[data-testid=app-version]')?.textContent ?? '';
      if (shown.includes('1.0.10')) break;
      await new Promise((r) => setTimeout(r, 50));
    }
    const version = await window.__vorpaneInvoke('get_version');
    let missing = '';
    try { await window.__vorpaneInvoke('no_such_command'); } catch (e) { missing = String(e); }
    let refused = '';
    try { await window.__vorpaneInvoke('plugin:clipboard-manager|write_text', {text: 'x'}); }
    catch (e) { refused = String(e); }
    return { shown, version, missing, refused, title: document.title };
  )JS";
  bool loaded = false;
  window.on_load_finished([&] {
    if (loaded) return;
    loaded = true;
    window.evaluate(script, [&](bool ok, std::string result) {
      expect(ok, "the page answered: " + result);
      if (ok) {
        auto r = nlohmann::json::parse(result);
        expect(r["title"] == "vorpane", "title is vorpane");
        expect(r["shown"] == "vorpane v1.0.10", "status bar shows the version from the shell");
        expect(r["version"].dump() == version, "get_version round-trips: " + r["version"].dump());
        expect(r["missing"] == "Command no_such_command not found", "unknown command refused");
        expect(r["refused"].get<std::string>().find("not allowed") != std::string::npos,
               "ungranted plugin command refused");
      }
      // The commands ask for the clipboard and the dialog from a thread of their own.
      services_caller = std::thread([&services, &window] {
        const std::string report = "Duplicates\n  \xC3\xA9 two\n";
        expect(!services.set_clipboard_text(report), "the clipboard takes the text");
        g_timeout_add(50, drive_dialog, &window);
        const auto closed = services.save_file_dialog({"main", "report.txt", "Text", {"txt"}});
        expect(closed.kind == shell::SaveDialogChoice::Kind::kCancelled,
               "Cancel closes the dialog with nothing chosen");
        platform::post_to_main([report] {
          char* held = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
          expect(held != nullptr && std::string(held) == report, "the clipboard holds the text");
          g_free(held);
          platform::gtk_quit_loop();
        });
      });
    });
  });
  g_timeout_add_seconds(
      90,
      [](gpointer) -> gboolean {
        std::printf("FAILED: the page did not answer in time\n");
        std::_Exit(1);
      },
      nullptr);
  window.show();
  platform::gtk_run_loop();
  if (services_caller.joinable()) services_caller.join();
  std::printf("%d passed, %d failed\n", failures == 0 ? 1 : 0, failures == 0 ? 0 : 1);
  return failures == 0 ? 0 : 1;
}
