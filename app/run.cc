// Start-up of the vorpane executable.
#include "app/run.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/app_update.h"
#include "commands/scan_session.h"
#include "commands/set_aside.h"
#include "commands/settings.h"
#include "engine/platform/child_process.h"
#include "engine/platform/file_layer.h"
#include "engine/platform/os_error.h"
#include "engine/platform/path_text.h"
#include "lib/app_core.h"
#include "lib/loop_queue.h"
#include "platform/freedesktop/folders.h"
#include "platform/freedesktop/serve_page.h"
#include "platform/gtk/app_window.h"
#include "platform/gtk/desktop_services.h"
#include "platform/posix/http_server.h"
#include "platform/posix/thread.h"
#include "updater/plugin/plugin.h"
#include "updater/release/http.h"
#include "util/logging.h"
#include "vorpane/engine.h"

namespace vorpane::platform {

namespace {

constexpr size_t kContextStack = 8u * 1024 * 1024;
constexpr int kFatalExit = 101;

// How long a served run keeps its address once it told its pages that it ends (their event
// streams end, and every request is answered 503, a proof too): time for a page to learn it
// before another program could bind the address and be sent what the page sends next.
constexpr std::chrono::milliseconds kServedEndGrace{500};
std::atomic<HttpServer*> g_served{nullptr};

// The end of a served run: the pages are told, the commands still running are answered 503 (a
// browser would send them again, to whatever binds the address next), and the page written for
// the user goes.
void end_serving() {
  if (HttpServer* server = g_served.exchange(nullptr)) {
    if (server->begin_ending()) std::this_thread::sleep_for(kServedEndGrace);
    server->cut_unanswered();
  }
  remove_serve_page();
}

// Ends the process at once: no static destructors run while command jobs may still be using
// what they would destroy.
[[noreturn]] void end_process(int code) {
  end_serving();
  shell::flush_logs();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

// How long the end of the process waits for running removals to finish or put back the item
// each is on. A removal cut short even so is put back at the next start from its journal.
constexpr std::chrono::milliseconds kRemovalStopBound{5000};

// Stops the running removals (each finishes or puts back its item and logs what it did) and
// waits for them, at most for the bound.
void stop_removals() {
  if (!shell::stop_removals_and_wait(kRemovalStopBound)) {
    spdlog::warn(
        "a removal did not stop in time; what it set aside goes back under its name at the next "
        "start");
  }
}

[[noreturn]] void end_after_removals(int code) {
  stop_removals();
  end_process(code);
}

int g_stop_pipe[2] = {-1, -1};

extern "C" void on_stop_signal(int signal) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t n = ::write(g_stop_pipe[1], &byte, 1);
  errno = saved;
}

// SIGTERM and SIGINT (a service stop, a logout, Ctrl+C) end the process as the signal would,
// once the running removals have stopped safely. Handlers fall back to the default in the
// programs the process starts.
void watch_stop_signals() {
  if (::pipe2(g_stop_pipe, O_CLOEXEC) != 0) return;
  std::thread([] {
    unsigned char signal = 0;
    while (::read(g_stop_pipe[0], &signal, 1) < 0 && errno == EINTR) {
    }
    spdlog::info("ending on signal {}", static_cast<int>(signal));
    stop_removals();
    end_serving();
    shell::flush_logs();
    std::fflush(stdout);
    std::fflush(stderr);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    ::_exit(128 + signal);
  }).detach();
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  // A closed terminal too, unless the process was started to ignore it (nohup).
  struct sigaction hangup {};
  if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN) {
    sigaction(SIGHUP, &action, nullptr);
  }
}

[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  end_process(kFatalExit);
}

// The path of the running executable, for the updater's builder.
updater::Result<std::string, updater::Failure> executable_path() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n < 0) {
    return updater::Failure{"the path of the running executable is unknown: " +
                            platform::os_error_text(errno)};
  }
  if (static_cast<size_t>(n) == path.size()) {
    return updater::Failure{"the path of the running executable is too long"};
  }
  path.resize(static_cast<size_t>(n));
  return path;
}

// Logging is the first plugin to be set up, configured before anything else runs. The opener,
// dialog and clipboard reach commands through the platform services. The updater comes last,
// registered with the process's record (its arguments, its data folder, the executable, the
// clean-up before exit) and set up while the application is built.
updater::UpdaterPlugin* register_plugins(const AppFolders& folders, int argc, char** argv) {
  const bool have_logs = make_folders(folders.logs);
  shell::setup_logging(have_logs ? folders.logs : std::string());
  updater::http_global_init();

  updater::AppHandle app;
  app.data_folder = folders.data;
  app.process_args.assign(argv, argv + argc);
  app.executable_path = executable_path;
  app.before_exit = [] { shell::flush_logs(); };
  return new updater::UpdaterPlugin(std::move(app));
}

}  // namespace

void run(int argc, char** argv, const RunOverrides& overrides) {
  bool serve = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--serve") == 0) serve = true;
  }

  // Everything below lives until the process ends and is never freed.
  const AppFolders folders = app_folders("com.marrowind.vorpane");
  // Never anywhere but the user's own folders: another user could have made a shared one first.
  if (!folders.no_home.empty()) fatal(folders.no_home);
  updater::set_running_installer_kind(updater::installer_kind_from_name(overrides.package_kind));
  updater::UpdaterPlugin* updater_plugin = register_plugins(folders, argc, argv);
  watch_stop_signals();
  // Each removal records what it sets aside among the program's own files; what one that did not
  // finish left set aside goes back under its name before anything scans or removes.
  engine_set_aside_journal(folders.set_aside.c_str());
  shell::put_back_set_aside();

  // Folders and files of earlier versions, made when they were not yet private, are made so.
  for (const std::string& open_to_others : tighten_own_files(folders)) {
    spdlog::warn("could not make {} readable by its owner only",
                 shell::log_safe_text(open_to_others));
  }
  auto* states = new shell::ManagedStates;
  // The settings record is the application's, shared by the window and the served page; the
  // protections it holds are in force from here on.
  if (!make_folders(folders.config)) {
    spdlog::warn("could not make the settings folder {}: {}", shell::log_safe_text(folders.config),
                 platform::os_error_text(platform::last_errno()));
  }
  states->settings->path = join_path(folders.config, "settings.json");
  shell::install_stored_settings(*states);
  // Without a window there is no dialog to show and no clipboard to reach.
  DesktopServices* desktop = serve ? nullptr : new DesktopServices(folders);
  SystemServices* services = serve ? new SystemServices(folders) : desktop;
  services->replace_trash_callback(overrides.trash_callback);
  // Temporary files that saves of an instance that ended left behind go before anything saves.
  shell::remove_stale_saves(*services);
  const shell::ResultsEntries& kResultsEntries = shell::engine_results_entries();

  // The update commands install for good: the process ends once the installer started, after
  // the running removals have stopped safely.
  auto* install = new updater::InstallEnvironment;
  install->exit = [](int code) { end_after_removals(code); };
  install->relaunch_program = overrides.relaunch_program;
  install->prompt_asks = overrides.prompt_asks;
  // VORPANE_PKEXEC names the pkexec to ask through (an absolute path), or, empty, none: what a
  // test or a packager arranges in place of the search of PATH and /usr/bin.
  if (const char* named = std::getenv("VORPANE_PKEXEC")) install->pkexec = std::string(named);

  // The application context is built on a thread with a large stack of its own.
  shell::AppCore* core = nullptr;
  std::string context_error;
  Result<Done, Failure> plugin_set_up = Done{};
  const auto thread_error = run_on_thread_with_stack(kContextStack, "gen-ctx-create", [&] {
    try {
      shell::AppConfig config = shell::app_config();
      if (overrides.version) config.version = *overrides.version;
      core = new shell::AppCore(std::move(config), shell::embedded_assets(), *states, *services,
                                kResultsEntries);
    } catch (const std::exception& e) {
      context_error = e.what();
      return;
    }
    const shell::AppConfig& c = core->config;
    shell::Json plugins = c.plugins;
    if (overrides.updater_section) plugins[updater::kPluginName] = *overrides.updater_section;
    plugin_set_up = updater::updater_plugin_init(
        *updater_plugin, {c.identifier, c.package_name, c.version}, plugins);
    const auto emit = [bridge = &core->bridge](const std::string& event,
                                               const shell::Json& payload) {
      bridge->emit(event, payload);
    };
    updater::add_update_commands(core->table, *updater_plugin, emit, *install);
    // The plugin's own commands are granted to no page of this application.
    if (plugin_set_up.ok())
      updater_plugin->open_commands({new shell::WebViewResources, emit, install});
    core->bridge.add_plugin(
        updater::kPluginName,
        [updater_plugin](const shell::CallContext& context, std::string_view command,
                         const shell::Json& args, const shell::Responder& respond) {
          return updater::updater_plugin_dispatch(*updater_plugin, context, command, args, respond);
        });
  });
  if (!thread_error.ok()) {
    fatal("unable to create thread with 8MiB stack: " + error_message(thread_error.error()));
  }
  if (core == nullptr) {
    fatal("the generated application context failed during its creation: " + context_error);
  }
  if (!plugin_set_up.ok()) {
    fatal(std::string("running the application failed: initializing the plugin \"") +
          updater::kPluginName + "\" failed: " + error_message(plugin_set_up.error()));
  }
  shell::Bridge* bridge = &core->bridge;
  const shell::AssetServer* assets = &core->assets;
  const shell::AppConfig* config = &core->config;

  if (serve) {
    auto* loop = new shell::LoopQueue;
    auto* server = new HttpServer(*bridge, *assets, *loop);
    // Installing an update starts vorpane again, which takes over the address and token; once
    // it serves and the page has its answer, this process lets go of the page's connections and
    // waits for the new one, whose end it ends with: the shell's job, and with it the terminal's
    // foreground, stays theirs while the new one runs.
    // The page for the user to open, in a folder of the user's alone; removed at the end. The
    // process that takes over after an update writes it again and removes it at its own end.
    const auto write_page = [server, own = folders.data] {
      std::string name = "vorpane-" + server->host() + ".html";
      name[name.rfind(':')] = '-';
      const std::string folder = serve_page_folder(own);
      if (folder.empty()) return Result<std::string, Failure>(Failure{"no folder of this user's"});
      return write_serve_page(folder, name, server->file_page());
    };
    install->relaunch = [server, write_page](const updater::InstallerCommand& command) {
      auto handed = server->hand_over(command.program, command.args);
      if (!handed.ok()) (void)write_page();  // a new process that ended may have taken it
      return handed;
    };
    install->exit = [server](int code) {
      // A running removal is a command still running: it is stopped first (it finishes or puts
      // back its item) rather than waited for to the end.
      stop_removals();
      server->end_after_answers([server, code] {
        stop_removals();  // one started meanwhile
        const int successor = server->successor();
        if (successor < 0) end_process(code);
        // The page is the new process's now.
        hand_over_serve_page();
        server->let_go();
        shell::flush_logs();
        const int ended = wait_child(successor);
        end_process(ended < 0 ? 1 : ended);
      });
    };
    // A process started again after an update serves where the one it replaces served, with
    // its token: the open page goes on.
    if (auto started = server->start(take_serve_handover(), overrides.serve_endpoint);
        !started.ok()) {
      fatal("running the application failed: " + error_message(started.error()));
    }
    bridge->set_event_sink([server](const std::string& event, const std::string& payload) {
      server->broadcast(event, payload);
    });
    g_served.store(server);
    spdlog::info("serving on {}", server->host());
    // The page's file:// address first, as the one to open (its name holds no secret); the
    // address with the token second, for pasting into a browser that is already open.
    if (auto page = write_page(); page.ok()) {
      std::printf("vorpane is serving its interface; open this page in a browser:\n%s\n",
                  file_url(page.value()).c_str());
    } else {
      spdlog::warn("serve: the page to open could not be written: {}", error_message(page.error()));
      std::printf("vorpane is serving its interface (the page to open could not be written: %s)\n",
                  error_message(page.error()).c_str());
    }
    std::printf(
        "or paste this address into a browser that is already open (never give it to a program on "
        "its command line, where every user of this machine can read it):\n%s\n",
        server->entry_url().c_str());
    std::fflush(stdout);
    loop->run();
    end_after_removals(0);
  }

  if (!gtk_start(&argc, &argv)) {
    fatal(
        "running the application failed: no display could be opened (set DISPLAY, or start "
        "vorpane with --serve)");
  }
  make_folders(folders.data);
  auto* window =
      new AppWindow(*bridge, *assets, *config, folders.data, [] { end_after_removals(0); });
  desktop->set_window_lookup([window, config](const std::string& label) -> _GtkWindow* {
    return label == config->window.label ? window->gtk_window() : nullptr;
  });
  bridge->set_event_sink([window](const std::string& event, const std::string& payload) {
    window->emit(event, payload);
  });
  window->show();
  gtk_run_loop();
  end_after_removals(0);
}

}  // namespace vorpane::platform
