// Smoke test of the real window (run under Xvfb): the embedded start page loads under its
// policy and shows the Home page, its scripts run, and commands round-trip through the web
// view's message bridge; the Duplicates page's drop-downs read clearly in every window style;
// the desktop services put text on GTK's clipboard and show the save dialog owned by the
// window, both asked for from another thread as the commands do. Screenshots of the two pages
// go to the folder given on the command line.
#include <glib.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "lib/app_core.h"
#include "platform/freedesktop/folders.h"
#include "platform/gtk/app_window.h"
#include "platform/gtk/desktop_services.h"
#include "vorpane/engine.h"
#include "window_child.h"

namespace {

int failures = 0;

// A folder removed with everything in it when it goes.
struct OwnFolder {
  std::string path;
  ~OwnFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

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

// Reads the Duplicates page's drop-downs in each window style: the colours the engine draws a
// select and its options with, and whether it draws a native face under them.
const char* kSelects = R"JS(
  for (const end = Date.now() + 60000; !document.querySelector('select') && Date.now() < end; ) {
    await new Promise((r) => setTimeout(r, 50));
  }
  const rgba = (text) => {
    const m = text.match(/rgba?\(([^)]+)\)/);
    if (!m) return null;
    const p = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
    return { r: p[0], g: p[1], b: p[2], a: p.length > 3 ? p[3] : 1 };
  };
  const lum = (c) => {
    const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * f(c.r) + 0.7152 * f(c.g) + 0.0722 * f(c.b);
  };
  const contrast = (fg, bg) => {
    if (!fg || !bg || bg.a < 1) return 0;
    const [hi, lo] = [lum(fg), lum(bg)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  const out = {};
  const root = document.documentElement;
  const style = root.dataset.window;
  for (const look of ['glass', 'translucent', 'solid']) {
    root.dataset.window = look;
    const select = document.querySelector('select');
    const option = select?.querySelector('option');
    if (!select || !option) return { missing: true };
    const s = getComputedStyle(select);
    const o = getComputedStyle(option);
    out[look] = {
      face: s.appearance || s.webkitAppearance,
      select: contrast(rgba(s.color), rgba(s.backgroundColor)),
      option: contrast(rgba(o.color), rgba(o.backgroundColor)),
      scheme: getComputedStyle(root).colorScheme
    };
  }
  root.dataset.window = style;
  return out;
)JS";

}  // namespace

int main(int argc, char** argv) {
  using namespace vorpane;
  if (argc < 2) {
    std::printf("usage: window_smoke_test <screenshot folder>\n");
    return 2;
  }
  const std::string shots = argv[1];
  g_mkdir_with_parents(shots.c_str(), 0755);
  // The web view's storage of this run. The window runs in a child; this process answers its
  // status once the web view's helpers are gone too, and then removes the folder.
  char data_template[] = "/tmp/vorpane-window-XXXXXX";
  const OwnFolder data{g_mkdtemp(data_template)};
  if (const std::optional<int> status = window_test::run_window_in_child()) return *status;
  if (!platform::gtk_start(&argc, &argv)) {
    std::printf("FAILED: no display\n");
    return 1;
  }
  shell::ManagedStates states;
  platform::DesktopServices services;
  const shell::ResultsEntries entries{};
  shell::AppCore core(shell::app_config(), shell::embedded_assets(), states, services, entries);

  platform::AppWindow window(core.bridge, core.assets, core.config, data.path, nullptr);
  services.set_window_lookup([&window](const std::string&) { return window.gtk_window(); });
  std::thread services_caller;

  const std::string version = std::string("\"") + engine_version() + "\"";
  // Waits for the interface to draw its status bar (its scripts ran and plugin:app|version
  // answered), then calls commands through the same client the pages use.
  const std::string script = R"JS(
    const until = async (test) => {
      for (const end = Date.now() + 60000; !test() && Date.now() < end; ) {
        await new Promise((r) => setTimeout(r, 50));
      }
    };
    await until(() => document.querySelector('[data-testid=app-version]'));
    let shown = '';
    await until(() => (shown = document.querySelector('[data-testid=app-version]')?.textContent ?? '').includes('1.0.10'));
    const version = await window.__vorpaneInvoke('get_version');
    let missing = '';
    try { await window.__vorpaneInvoke('no_such_command'); } catch (e) { missing = String(e); }
    let refused = '';
    try { await window.__vorpaneInvoke('plugin:clipboard-manager|write_text', {text: 'x'}); }
    catch (e) { refused = String(e); }
    // The page the window opens on: Home, with its heading and its line, not the error page.
    await until(() => document.querySelector('main h1, section h1'));
    const h1 = document.querySelector('h1');
    const home = {
      heading: h1?.getAttribute('aria-label') ?? h1?.textContent ?? '',
      error: document.querySelector('[data-testid=error-page]')?.textContent ?? '',
      page: document.querySelector('[data-testid=page-title]')?.textContent ?? '',
      line: document.body.textContent.includes('Find duplicate files, analyse disk usage and compare folders.')
    };
    return { shown, version, missing, refused, title: document.title, home };
  )JS";
  // The services, asked from a thread of their own as the commands do; the last step.
  auto run_services = [&] {
    services_caller = std::thread([&services, &window] {
      const std::string report = "Duplicates\n  \xC3\xA9 two\n";
      expect(services.set_clipboard_text(report).ok(), "the clipboard takes the text");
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
  };
  // Load 0 is the start page; load 1 the Duplicates page.
  int loads = 0;
  window.on_load_finished([&] {
    const int load = loads++;
    if (load == 1) {
      window.evaluate(kSelects, [&](bool ok, std::string result) {
        expect(ok, "the Duplicates page answered: " + result);
        if (ok) {
          auto r = nlohmann::json::parse(result);
          expect(!r.contains("missing"), "the Duplicates page shows its drop-downs");
          for (const char* look : {"glass", "translucent", "solid"}) {
            if (!r.contains(look)) continue;
            const auto& l = r[look];
            expect(l["face"] == "none", std::string(look) + ": no native face under a select");
            expect(l["select"].get<double>() >= 4.5 && l["option"].get<double>() >= 4.5,
                   std::string(look) + ": a select and its options contrast 4.5:1 or more (" +
                       l["select"].dump() + ", " + l["option"].dump() + ")");
            expect(l["scheme"] == "dark", std::string(look) + ": the page declares a dark scheme");
          }
        }
        const std::string path = shots + "/window-duplicates.png";
        window.snapshot_png(path, [&, path](bool saved, std::string why) {
          expect(saved, "snapshot written to " + path + " (" + why + ")");
          run_services();
        });
      });
      return;
    }
    if (load != 0) return;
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
        const auto& home = r["home"];
        expect(home["error"] == "",
               "the window does not open on an error page: " + home["error"].get<std::string>());
        expect(home["heading"] == "vorpane" && home["line"] == true,
               "the window opens on the Home page: " + home.dump());
        expect(home["page"] == "Home", "the status bar names the Home page");
      }
      const std::string path = shots + "/window-home.png";
      window.snapshot_png(path, [&, path](bool saved, std::string why) {
        expect(saved, "snapshot written to " + path + " (" + why + ")");
        window.evaluate("location.assign('/duplicates');", [](bool, std::string) {});
      });
    });
  });
  g_timeout_add_seconds(
      150,
      [](gpointer) -> gboolean {
        std::printf("FAILED: the page did not answer in time\n");
        std::fflush(stdout);
        std::_Exit(1);
      },
      nullptr);
  window.show();
  platform::gtk_run_loop();
  if (services_caller.joinable()) services_caller.join();
  std::printf("%d passed, %d failed\n", failures == 0 ? 1 : 0, failures == 0 ? 0 : 1);
  return failures == 0 ? 0 : 1;
}
