// The design system in the real window (run under Xvfb): the developer gallery of every component
// is shown in the glass and the solid window style, checked for its theme and its components, and
// recorded as PNG files in the folder given on the command line.
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/app_core.h"
#include "platform/freedesktop/folders.h"
#include "platform/gtk/app_window.h"

namespace {

int failures = 0;
int passes = 0;

void expect(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
  ++(ok ? passes : failures);
}

struct Look {
  const char* query;
  const char* file;
  const char* accent;  // the accent colour the page must compute
};

const std::vector<Look> kLooks = {
    {"window=glass&bg=instrument&accent=mint", "window-gallery-glass.png", "#22d3a7"},
    {"window=solid&bg=graphite&accent=amber", "window-gallery-solid.png", "#f59e0b"},
};

// Waits for the gallery and for its fonts, then reports what the page computed.
const char* kInspect = R"JS(
  for (let i = 0; i < 200 && !document.querySelector('[data-testid=gallery]'); i++) {
    await new Promise((r) => setTimeout(r, 50));
  }
  await document.fonts.ready;
  // Give the lens its start and settle time when it can run.
  await new Promise((r) => setTimeout(r, 1500));
  const root = document.documentElement;
  const card = document.querySelector('.instrument-card');
  return {
    window: root.dataset.window ?? '',
    accent: getComputedStyle(root).getPropertyValue('--color-accent').trim(),
    radius: card ? getComputedStyle(card).borderTopLeftRadius : '',
    readouts: document.querySelectorAll('[data-testid=glyphs] [role=img]').length,
    icons: document.querySelectorAll('[data-testid=icons] svg[role=img]').length,
    meters: document.querySelectorAll('[role=meter]').length,
    lens: document.querySelector('[data-testid=lens-state]')?.textContent ?? '',
    font: document.fonts.check('300 16px "Encode Sans Variable"')
  };
)JS";

}  // namespace

int main(int argc, char** argv) {
  using namespace vorpane;
  if (argc < 2) {
    std::printf("usage: window_gallery_test <screenshot folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  g_mkdir_with_parents(folder.c_str(), 0755);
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

  // Load 0 is the start page; each later load is one look of the gallery.
  size_t loads = 0;
  window.on_load_finished([&] {
    const size_t look = loads++;
    if (look == 0) {
      window.evaluate(std::string("location.assign('/dev/gallery?") + kLooks[0].query + "');",
                      [](bool, std::string) {});
      return;
    }
    if (look > kLooks.size()) return;
    const Look& l = kLooks[look - 1];
    window.evaluate(kInspect, [&, look, l](bool ok, std::string result) {
      expect(ok, std::string(l.query) + ": the gallery answered: " + result);
      if (ok) {
        auto r = nlohmann::json::parse(result);
        const std::string style = std::string(l.query).substr(7, 5);
        expect(r["accent"] == l.accent, "the accent colour follows data-accent");
        expect(r["window"].get<std::string>().starts_with(style), "data-window is set");
        expect(r["readouts"] == 4 && r["icons"] == 24 && r["meters"] == 9,
               "every readout, icon and meter is drawn");
        expect(r["font"] == true, "the bundled instrument face is loaded");
        if (style == "glass") {
          expect(r["radius"] == "18px", "glass panels have an 18 px radius");
          expect(r["lens"] == "on" || r["lens"] == "unavailable",
                 "the lens runs or says it is unavailable: " + r["lens"].get<std::string>());
        }
      }
      const std::string path = folder + "/" + l.file;
      window.snapshot_png(path, [&, look, path](bool saved, std::string why) {
        expect(saved, "snapshot written to " + path + " (" + why + ")");
        if (look < kLooks.size()) {
          window.evaluate(
              std::string("location.assign('/dev/gallery?") + kLooks[look].query + "');",
              [](bool, std::string) {});
        } else {
          platform::gtk_quit_loop();
        }
      });
    });
  });
  g_timeout_add_seconds(
      360,
      [](gpointer) -> gboolean {
        std::printf("FAILED: the gallery did not answer in time\n");
        std::_Exit(1);
      },
      nullptr);
  window.show();
  platform::gtk_run_loop();
  std::printf("%d passed, %d failed\n", passes, failures);
  return failures == 0 ? 0 : 1;
}
