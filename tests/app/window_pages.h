// What the tests of the real window (run under Xvfb) share: a tally of checks, fixture files, a
// private home, and the window over the real shell and engine loading pages one after another,
// each checked by a script run in it and recorded as a PNG file.
#ifndef VORPANE_TESTS_APP_WINDOW_PAGES_H_
#define VORPANE_TESTS_APP_WINDOW_PAGES_H_

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

struct _GtkWidget;

namespace vorpane::window_test {

// Prints the check and counts it.
void expect(bool ok, const std::string& what);

// Writes a file, making its folders.
void put(const std::filesystem::path& path, const std::string& content);

// A fresh folder under /tmp holding home/, config/, data/ and cache/, named by HOME,
// XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME while it lives: the Trash, the settings, the
// saved scans and the web view's storage of a run
// never meet the user's own, and the home folder holds only what the test puts there. Removed
// with everything in it when it goes.
class PrivateHome {
 public:
  explicit PrivateHome(const char* prefix);
  ~PrivateHome();
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;

  const std::filesystem::path& home() const { return home_; }

 private:
  std::filesystem::path root_;
  std::filesystem::path home_;
};

struct WindowPage {
  std::string address;  // loaded after the start page or the page before, e.g. "/space"
  std::string script;   // an async function body run once the page has loaded
  std::function<void(const nlohmann::json& answer)> check;  // given the script's answer
  std::string screenshot;  // the PNG file's name in the screenshot folder
};

// A step on the last page after its script: `act` runs on the window's main loop, given the web
// view, again every 50 ms until it answers true (it may wait for a dialog to show); then `script`
// (an async function body) runs in the page and its answer goes to `check`.
struct WindowStep {
  std::function<bool(_GtkWidget* view)> act;
  std::string script;
  std::function<void(const nlohmann::json& answer)> check;
};

// Presses and releases keys in the web view's window (the view given the window's keyboard focus
// first): each key goes through GTK's event dispatch as the display's keys do, with its place on
// the keyboard, so the window, the view and the page handle it as a user's. Each is a GDK key
// name ("Tab", "Down", "n", "Delete") with any "Shift+", "Control+" or "Alt+" before it. False
// when one is not on the keyboard.
bool press_keys(_GtkWidget* view, const std::vector<std::string>& keys);

// Opens the display and shows the window on the start page, then each page in turn: its script's
// answer goes to its check and the page is recorded; then the steps, on the last page.
// argv[1] names the screenshot folder. Ends after the last page, or fails when timeout_seconds
// pass first. Prints the tally and answers the exit status, once the web view's helper processes
// have ended too (the window runs in a child process: run_window_in_child).
int run_pages(int argc, char** argv, const char* name, const std::vector<WindowPage>& pages,
              unsigned timeout_seconds, const std::vector<WindowStep>& steps = {});

}  // namespace vorpane::window_test

#endif  // VORPANE_TESTS_APP_WINDOW_PAGES_H_
