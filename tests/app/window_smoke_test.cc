// Smoke test of the real window (run under Xvfb): the embedded start page loads under its
// policy, its scripts run, and commands round-trip through the web view's message bridge.
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/app_core.h"
#include "platform/freedesktop/folders.h"
#include "platform/gtk/app_window.h"
#include "vorpane/engine.h"

namespace {

int failures = 0;

void expect(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
  if (!ok) ++failures;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vorpane;
  if (!platform::gtk_start(&argc, &argv)) {
    std::printf("FAILED: no display\n");
    return 1;
  }
  shell::ManagedStates states;
  platform::SystemServices services;
  const shell::ResultsEntries entries{};
  shell::AppCore core(shell::app_config(), shell::embedded_assets(), states, services, entries);

  char data_template[] = "/tmp/vorpane-window-XXXXXX";
  const std::string data = g_mkdtemp(data_template);
  platform::AppWindow window(core.bridge, core.assets, core.config, data, nullptr);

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
      platform::gtk_quit_loop();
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
  std::printf("%d passed, %d failed\n", failures == 0 ? 1 : 0, failures == 0 ? 0 : 1);
  return failures == 0 ? 0 : 1;
}
