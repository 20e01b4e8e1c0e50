// Start-up of the vorpane executable.
#include "platform/run.h"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "lib/app_core.h"
#include "lib/logging.h"
#include "lib/loop_queue.h"
#include "platform/freedesktop/folders.h"
#include "platform/gtk/app_window.h"
#include "platform/gtk/desktop_services.h"
#include "platform/posix/http_server.h"
#include "platform/posix/thread.h"

namespace vorpane::platform {

namespace {

constexpr size_t kContextStack = 8u * 1024 * 1024;
constexpr int kFatalExit = 101;

// Ends the process at once: no static destructors run while command jobs may still be using
// what they would destroy.
[[noreturn]] void end_process(int code) {
  shell::flush_logs();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  end_process(kFatalExit);
}

// Logging is the first plugin to be set up, configured before anything else runs. The opener,
// dialog and clipboard reach commands through the platform services, and the updater arrives
// with its own commands.
void register_plugins(const AppFolders& folders) {
  const bool have_logs = make_folders(folders.logs);
  shell::setup_logging(have_logs ? folders.logs : std::string());
}

}  // namespace

void run(int argc, char** argv) {
  bool serve = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--serve") == 0) serve = true;
  }

  // Everything below lives until the process ends and is never freed.
  const AppFolders folders = app_folders("com.marrowind.vorpane");
  register_plugins(folders);

  auto* states = new shell::ManagedStates;
  // Without a window there is no dialog to show and no clipboard to reach.
  DesktopServices* desktop = serve ? nullptr : new DesktopServices(folders);
  SystemServices* services = serve ? new SystemServices(folders) : desktop;
  const shell::ResultsEntries& kResultsEntries = shell::engine_results_entries();

  // The application context is built on a thread with a large stack of its own.
  shell::AppCore* core = nullptr;
  std::string context_error;
  const auto thread_error = run_on_thread_with_stack(kContextStack, "gen-ctx-create", [&] {
    try {
      core = new shell::AppCore(shell::app_config(), shell::embedded_assets(), *states, *services,
                                kResultsEntries);
    } catch (const std::exception& e) {
      context_error = e.what();
    }
  });
  if (thread_error) fatal("unable to create thread with 8MiB stack: " + *thread_error);
  if (core == nullptr) {
    fatal("the generated application context failed during its creation: " + context_error);
  }
  shell::Bridge* bridge = &core->bridge;
  const shell::AssetServer* assets = &core->assets;
  const shell::AppConfig* config = &core->config;

  if (serve) {
    auto* loop = new shell::LoopQueue;
    auto* server = new HttpServer(*bridge, *assets, *loop);
    if (auto error = server->start()) fatal("running the application failed: " + *error);
    bridge->set_event_sink([server](const std::string& event, const std::string& payload) {
      server->broadcast(event, payload);
    });
    spdlog::info("serving on 127.0.0.1:{}", server->port());
    std::printf("vorpane is serving its interface; open this address in a browser:\n%s\n",
                server->entry_url().c_str());
    std::fflush(stdout);
    loop->run();
    end_process(0);
  }

  if (!gtk_start(&argc, &argv)) {
    fatal(
        "running the application failed: no display could be opened (set DISPLAY, or start "
        "vorpane with --serve)");
  }
  make_folders(folders.data);
  auto* window = new AppWindow(*bridge, *assets, *config, folders.data, [] { end_process(0); });
  desktop->set_window_lookup([window, config](const std::string& label) -> _GtkWindow* {
    return label == config->window.label ? window->gtk_window() : nullptr;
  });
  bridge->set_event_sink([window](const std::string& event, const std::string& payload) {
    window->emit(event, payload);
  });
  window->show();
  gtk_run_loop();
  end_process(0);
}

}  // namespace vorpane::platform
