// The Browser page in the real window for bench/ui_browser_bench.mjs (run under Xvfb): opens the
// page at the home folder, runs the in-page script read from the file given first (the body of
// an async function), prints its answer as one line "RESULT <json>", and saves a screenshot to
// the path given second. A third file, when given, is a script run on the first page before the
// Browser page opens (the settings of a window look, say).
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/app_core.h"
#include "platform/freedesktop/folders.h"
#include "platform/gtk/app_window.h"

int main(int argc, char** argv) {
  using namespace vorpane;
  if (argc < 3) {
    std::printf("usage: ui_browser_window <script file> <screenshot.png> [<setup script file>]\n");
    return 2;
  }
  const auto read = [](const char* path, std::string& text) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    text = all.str();
    if (!in) std::printf("could not read %s\n", path);
    return static_cast<bool>(in);
  };
  std::string script;
  std::string setup;
  if (!read(argv[1], script) || (argc > 3 && !read(argv[3], setup))) return 2;
  const std::string shot = argv[2];
  if (!platform::gtk_start(&argc, &argv)) {
    std::printf("no display\n");
    return 1;
  }
  shell::ManagedStates states;
  platform::SystemServices services;
  const shell::ResultsEntries entries{};
  shell::AppCore core(shell::app_config(), shell::embedded_assets(), states, services, entries);
  char data_template[] = "/tmp/vorpane-browser-window-XXXXXX";
  const std::string data = g_mkdtemp(data_template);
  platform::AppWindow window(core.bridge, core.assets, core.config, data, nullptr);

  int status = 1;
  size_t loads = 0;
  window.on_load_finished([&] {
    const size_t load = loads++;
    if (load == 0) {
      window.evaluate(setup + "\nlocation.assign('/browser');", [](bool, std::string) {});
      return;
    }
    if (load > 1) return;
    window.evaluate(script, [&](bool ok, std::string result) {
      if (ok) {
        std::printf("RESULT %s\n", result.c_str());
        status = 0;
      } else {
        std::printf("the script failed: %s\n", result.c_str());
      }
      std::fflush(stdout);
      window.snapshot_png(shot, [](bool, std::string) { platform::gtk_quit_loop(); });
    });
  });
  g_timeout_add_seconds(
      540,
      [](gpointer) -> gboolean {
        std::printf("the Browser page did not answer in time\n");
        std::_Exit(1);
      },
      nullptr);
  window.show();
  platform::gtk_run_loop();
  return status;
}
