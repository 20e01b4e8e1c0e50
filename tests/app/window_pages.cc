/*
 * Drives the real window through a list of pages and then a list of steps, counting checks on the
 * way. run_pages forks first, and the child builds the shell and the window and enters GTK's main
 * loop. From there callbacks carry the run: a finished load runs the page's script, its answer is
 * checked, a snapshot is taken, and only then is the next address opened. After the last page
 * StepRunner takes over and finally quits the loop. The tally lives in the child and reaches the
 * parent only as an exit status.
 */
#include "app/window_pages.h"

#include <glib.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "app/window_child.h"
#include "lib/app_core.h"
#include "platform/freedesktop/folders.h"
#include "platform/gtk/app_window.h"
#include "platform/gtk/desktop_services.h"

namespace vorpane::window_test {

namespace {

int failures = 0;
int passes = 0;

// _Exit runs no destructors and flushes no streams, hence the explicit flush. The private home is
// still removed, by the parent's own PrivateHome.
gboolean too_late(gpointer name) {
  std::printf("FAILED: the %s window did not answer in time\n", static_cast<const char*>(name));
  std::fflush(stdout);
  std::_Exit(1);
}

// Runs the steps from `next` on: each step's act until it answers true, then its script and check.
struct StepRunner {
  platform::AppWindow* window;
  const std::vector<WindowStep>* steps;
  size_t next = 0;
  std::function<void()> done;

  static gboolean tick(gpointer self) {
    auto* run = static_cast<StepRunner*>(self);
    const WindowStep& step = (*run->steps)[run->next];
    GtkWidget* view = gtk_bin_get_child(GTK_BIN(run->window->gtk_window()));
    // An act that never answers true is polled until too_late ends the run.
    if (!step.act(view)) return G_SOURCE_CONTINUE;
    run->window->evaluate(step.script, [run](bool ok, std::string result) {
      const WindowStep& current = (*run->steps)[run->next];
      expect(ok, "step " + std::to_string(run->next + 1) + " answered: " + result);
      const nlohmann::json answer = nlohmann::json::parse(result, nullptr, false);
      if (ok && answer.is_object()) current.check(answer);
      ++run->next;
      run->start();
    });
    // The timer goes before the script has answered, so a step cannot act twice; the callback
    // advances next and start() sets a new timer.
    return G_SOURCE_REMOVE;
  }

  void start() {
    // With no steps this calls done at once, which ends the run after the last page's snapshot.
    if (next >= steps->size()) {
      done();
      return;
    }
    g_timeout_add(50, tick, this);
  }
};

}  // namespace

bool press_keys(GtkWidget* view, const std::vector<std::string>& keys) {
  GtkWidget* top = gtk_widget_get_toplevel(view);
  GdkWindow* window = gtk_widget_get_window(top);
  GdkDisplay* display = gtk_widget_get_display(top);
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  gtk_widget_grab_focus(view);
  for (const std::string& key : keys) {
    std::string name = key;
    unsigned modifiers = 0;
    // Each prefix is tried once, in this order: "Shift+Control+a" sets both masks and leaves "a".
    // The size test keeps a bare "Shift+" from becoming an empty name.
    for (const auto& [prefix, mask] : {std::pair<const char*, unsigned>{"Shift+", GDK_SHIFT_MASK},
                                       {"Control+", GDK_CONTROL_MASK},
                                       {"Alt+", GDK_MOD1_MASK}}) {
      if (name.starts_with(prefix) && name.size() > std::string(prefix).size()) {
        modifiers |= mask;
        name = name.substr(std::string(prefix).size());
      }
    }
    const guint keyval = gdk_keyval_from_name(name.c_str());
    GdkKeymapKey* entries = nullptr;
    gint count = 0;
    // An unknown name gives GDK_KEY_VoidSymbol. Keys earlier in the list have already been sent
    // when this answers false.
    if (keyval == GDK_KEY_VoidSymbol ||
        !gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &entries,
                                           &count) ||
        count == 0) {
      g_free(entries);
      return false;
    }
    // A press and a release with the key's place on the keyboard, as the display reports them.
    for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      // gdk_event_free drops a reference to the window, so the event needs one of its own.
      event->key.window = GDK_WINDOW(g_object_ref(window));
      event->key.time = GDK_CURRENT_TIME;
      event->key.state = modifiers;
      event->key.keyval = keyval;
      event->key.hardware_keycode = static_cast<guint16>(entries[0].keycode);
      event->key.group = static_cast<guint8>(entries[0].group);
      gdk_event_set_device(event, keyboard);
      gtk_main_do_event(event);
      gdk_event_free(event);
    }
    g_free(entries);
  }
  return true;
}

void expect(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
  ++(ok ? passes : failures);
}

void put(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

PrivateHome::PrivateHome(const char* prefix) {
  // g_mkdtemp writes the chosen name over the X's, so it needs a writable buffer.
  std::string pattern = std::string("/tmp/") + prefix + "XXXXXX";
  root_ = g_mkdtemp(pattern.data());
  home_ = root_ / "home";
  std::filesystem::create_directories(home_);
  // GLib remembers these folders once asked, so a PrivateHome must exist before GTK starts; the
  // forked child inherits the variables.
  setenv("HOME", home_.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
}

PrivateHome::~PrivateHome() {
  std::error_code ignored;
  // After the fork both processes hold this object, so the parent may find the folder already gone
  // or partly refilled by the helpers.
  std::filesystem::remove_all(root_, ignored);
}

// The list of pages must not be empty, since the first load opens pages.front().
int run_pages(int argc, char** argv, const char* name, const std::vector<WindowPage>& pages,
              unsigned timeout_seconds, const std::vector<WindowStep>& steps) {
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
  // Only the child gets here; the parent has returned even for status 0, as the optional is tested
  // for holding a value. The fork comes first because a display connection cannot be shared across
  // it.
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
  // The window's own dialogs, as the application has them.
  platform::DesktopServices services(folders);
  shell::AppCore core(config, shell::embedded_assets(), states, services,
                      shell::engine_results_entries());
  platform::AppWindow window(core.bridge, core.assets, core.config, folders.data, nullptr);
  services.set_window_lookup([&window](const std::string&) { return window.gtk_window(); });

  const auto go = [&window](const std::string& address) {
    // dump() makes a quoted, escaped JavaScript string: /space becomes location.assign("/space").
    // The load this causes moves the run on.
    window.evaluate("location.assign(" + nlohmann::json(address).dump() + ");",
                    [](bool, std::string) {});
  };
  StepRunner stepper{&window, &steps, 0, [] { platform::gtk_quit_loop(); }};
  // Load 0 is the start page; load n shows pages[n - 1].
  size_t loads = 0;
  window.on_load_finished([&] {
    // With two pages, load 0 opens pages[0], load 1 checks it and opens pages[1], and load 2
    // checks that and starts the steps.
    const size_t load = loads++;
    if (load == 0) {
      go(pages.front().address);
      return;
    }
    // A step may itself load a page; such loads must not start the steps again.
    if (load > pages.size()) return;
    const WindowPage& page = pages[load - 1];
    window.evaluate(page.script, [&, load](bool ok, std::string result) {
      expect(ok, page.address + " answered: " + result);
      // Parsing without exceptions turns bad JSON into a discarded value, which is no object and
      // so never reaches check.
      const nlohmann::json answer = nlohmann::json::parse(result, nullptr, false);
      if (ok && answer.is_object()) {
        page.check(answer);
      } else if (ok) {
        expect(false, page.address + ": the answer is a JSON object");
      }
      const std::string path = folder + "/" + page.screenshot;
      // The next page waits for the snapshot, or the picture could show the wrong page.
      window.snapshot_png(path, [&, load, path](bool saved, std::string why) {
        expect(saved, "snapshot written to " + path + " (" + why + ")");
        if (load < pages.size()) {
          go(pages[load].address);
        } else {
          stepper.start();
        }
      });
    });
  });
  // One limit covers the start page, the pages and the steps together.
  g_timeout_add_seconds(timeout_seconds, too_late, const_cast<char*>(name));
  window.show();
  platform::gtk_run_loop();
  std::printf("%d passed, %d failed\n", passes, failures);
  return failures == 0 ? 0 : 1;
}

}  // namespace vorpane::window_test
