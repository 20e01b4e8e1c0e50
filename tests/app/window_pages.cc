#include "app/window_pages.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "app/window_child.h"
#include "lib/app_core.h"
#include "platform/freedesktop/folders.h"
#include "platform/gtk/app_window.h"

namespace vorpane::window_test {

namespace {

int failures = 0;
int passes = 0;

gboolean too_late(gpointer name) {
  std::printf("FAILED: the %s window did not answer in time\n", static_cast<const char*>(name));
  std::fflush(stdout);
  std::_Exit(1);
}

}  // namespace

void expect(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
  ++(ok ? passes : failures);
}

void put(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

PrivateHome::PrivateHome(const char* prefix) {
  std::string pattern = std::string("/tmp/") + prefix + "XXXXXX";
  root_ = g_mkdtemp(pattern.data());
  home_ = root_ / "home";
  std::filesystem::create_directories(home_);
  setenv("HOME", home_.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
}

PrivateHome::~PrivateHome() {
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

int run_pages(int argc, char** argv, const char* name, const std::vector<WindowPage>& pages,
              unsigned timeout_seconds) {
  using namespace vorpane;
  if (argc < 2) {
    std::printf("usage: window_%s_test <screenshot folder>\n", name);
    return 2;
  }
  const std::string folder = argv[1];
  g_mkdir_with_parents(folder.c_str(), 0755);
  // The window runs in a child; this process answers its status once the web view's helpers
  // are gone too, so that the private home is removed after the last write there.
  if (const std::optional<int> status = run_window_in_child()) return *status;
  if (!platform::gtk_start(&argc, &argv)) {
    std::printf("FAILED: no display\n");
    return 1;
  }
  const shell::AppConfig config = shell::app_config();
  const platform::AppFolders folders = platform::app_folders(config.identifier);
  shell::ManagedStates states;
  // The settings are kept as the application keeps them, in the private configuration folder.
  platform::make_folders(folders.config);
  states.settings->path = folders.config + "/settings.json";
  platform::SystemServices services(folders);
  shell::AppCore core(config, shell::embedded_assets(), states, services,
                      shell::engine_results_entries());
  platform::AppWindow window(core.bridge, core.assets, core.config, folders.data, nullptr);

  const auto go = [&window](const std::string& address) {
    window.evaluate("location.assign(" + nlohmann::json(address).dump() + ");",
                    [](bool, std::string) {});
  };
  // Load 0 is the start page; load n shows pages[n - 1].
  size_t loads = 0;
  window.on_load_finished([&] {
    const size_t load = loads++;
    if (load == 0) {
      go(pages.front().address);
      return;
    }
    if (load > pages.size()) return;
    const WindowPage& page = pages[load - 1];
    window.evaluate(page.script, [&, load](bool ok, std::string result) {
      expect(ok, page.address + " answered: " + result);
      const nlohmann::json answer = nlohmann::json::parse(result, nullptr, false);
      if (ok && answer.is_object()) {
        page.check(answer);
      } else if (ok) {
        expect(false, page.address + ": the answer is a JSON object");
      }
      const std::string path = folder + "/" + page.screenshot;
      window.snapshot_png(path, [&, load, path](bool saved, std::string why) {
        expect(saved, "snapshot written to " + path + " (" + why + ")");
        if (load < pages.size()) {
          go(pages[load].address);
        } else {
          platform::gtk_quit_loop();
        }
      });
    });
  });
  g_timeout_add_seconds(timeout_seconds, too_late, const_cast<char*>(name));
  window.show();
  platform::gtk_run_loop();
  std::printf("%d passed, %d failed\n", passes, failures);
  return failures == 0 ? 0 : 1;
}

}  // namespace vorpane::window_test
