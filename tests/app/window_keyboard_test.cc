// The keyboard in the real window (run under Xvfb): keys pressed on the X server's keyboard (its
// test extension, as a user's keys arrive) move through the Browser page: Tab reaches a pane and
// leaves it, the pane's own keys move its current row, and the window's own message box, asked
// for by Delete, opens on Cancel and gives the focus back to the pane. Then the menu drawer: it
// opens on its close button and keeps Tab and Shift+Tab inside it with the page behind inert,
// Escape gives the focus back to the menu button, and a header link moves the focus to the new
// page's heading and names the page in the window's title. After each step the page reports
// which element has the focus (never the body) and the role and name its markup gives it (WebKit
// offers the page no reading of its accessibility tree; the end-to-end test in Chromium reads the
// tree itself).
#include <gtk/gtk.h>

#include <filesystem>
#include <string>

#include "app/window_pages.h"

namespace {

// What the page says of its focus: role and name from the markup (an explicit role, else the
// element's own), and the current row a list names through aria-activedescendant. `until(test)`
// waits for the focus to pass the test (keys arrive from the X server in their own time).
const char* kTold = R"JS(
  const nameOf = (el) =>
    el.getAttribute('aria-label') ??
    (el.getAttribute('aria-labelledby')?.split(/\s+/).map((id) => document.getElementById(id)?.textContent ?? '').join(' ') ||
      el.textContent.replace(/\s+/g, ' ').trim());
  const own = { BUTTON: 'button', A: 'link', H1: 'heading', H2: 'heading', SELECT: 'combobox', TEXTAREA: 'textbox' };
  const describe = () => {
    let el = document.activeElement;
    while (el?.shadowRoot?.activeElement) el = el.shadowRoot.activeElement;
    if (!el || el === document.body) return { body: true, role: '', name: '', current: null };
    const role = el.getAttribute('role') ?? own[el.tagName] ?? (el.tagName === 'INPUT' ? (el.type === 'checkbox' ? 'checkbox' : 'textbox') : el.tagName.toLowerCase());
    const id = el.getAttribute('aria-activedescendant');
    const row = id ? document.getElementById(id) : null;
    const modal = el.closest('[aria-modal=true]') !== null;
    const inert = document.getElementById('main-content')?.closest('[inert]') !== null;
    return { body: false, role, name: nameOf(el), current: row ? nameOf(row) : null, modal, inert, title: document.title };
  };
  const until = async (test) => {
    for (let i = 0; i < 200; i++) {
      const d = describe();
      if (test(d)) return d;
      await new Promise((r) => setTimeout(r, 50));
    }
    return describe();
  };
)JS";

// Waits for the left pane's rows, then puts the focus on the last part of its breadcrumb.
const char* kReady = R"JS(
  const pane = () => document.querySelector('[data-testid=left-pane]');
  for (let i = 0; i < 300 && !(pane() && pane().querySelectorAll('button[role=option]').length >= 4); i++) await new Promise((r) => setTimeout(r, 50));
  pane().querySelector('nav .crumb.last').focus();
  return { focused: document.activeElement?.textContent ?? '' };
)JS";

using vorpane::window_test::expect;
using vorpane::window_test::press_keys;
using vorpane::window_test::WindowStep;

// A step: the keys, then the focus waited for and checked: `until` is the test (over `d`, what
// the page says), `what` says what it asks.
WindowStep keys(std::vector<std::string> pressed, const std::string& until, std::string what) {
  return WindowStep{[pressed](GtkWidget* view) {
                      expect(press_keys(view, pressed), "the keys were sent");
                      return true;
                    },
                    std::string(kTold) + "const d = await until((d) => " + until +
                        "); return { ...d, ok: Boolean(" + until + ") };",
                    [what](const nlohmann::json& d) {
                      expect(d.value("ok", false) && !d.value("body", true),
                             what + ": the focus is on " + d.value("role", "?") + " \"" +
                                 d.value("name", "?") + "\" at " +
                                 d.value("current", nlohmann::json()).dump());
                    }};
}

// The window's message box on the screen, once it is shown.
GtkWidget* shown_message_box() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data))) {
      found = GTK_WIDGET(w->data);
    }
  }
  g_list_free(windows);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vorpane::window_test;
  const PrivateHome home("vorpane-keyboard-window-");
  const std::filesystem::path tree = home.home() / "tree";
  put(tree / "photos" / "beach.jpg", std::string(3000, 'b'));
  put(tree / "archive.zip", std::string(1000, 'z'));
  put(tree / "notes.txt", "notes");
  put(tree / "song.ogg", std::string(4000, 's'));

  char* escaped = g_uri_escape_string(tree.c_str(), nullptr, FALSE);
  const std::string address = std::string("/browser?path=") + escaped;
  g_free(escaped);
  const WindowPage page{address, kReady,
                        [](const nlohmann::json& r) {
                          expect(r["focused"] == "tree",
                                 "the breadcrumb's last part has the focus");
                        },
                        "window-keyboard.png"};

  std::string box_focus;
  const std::vector<WindowStep> steps = {
      keys({"Tab"},
           "d.role === 'listbox' && d.current?.startsWith('photos, ') && "
           "d.current.endsWith(', folder')",
           "Tab from the breadcrumb reaches the pane's list"),
      keys({"Down"}, "d.role === 'listbox' && d.current?.startsWith('archive.zip')",
           "Down moves the current row"),
      keys({"End"}, "d.current?.startsWith('song.ogg')", "End goes to the last row"),
      keys({"n"}, "d.current?.startsWith('notes.txt')", "a typed letter finds the name"),
      keys({"Tab"}, "d.role === 'button' && d.name === 'Go up'", "Tab leaves the pane"),
      keys({"Shift+Tab"}, "d.role === 'listbox' && d.current?.startsWith('notes.txt')",
           "Shift+Tab comes back to the pane, on its row"),
      keys({"space", "Delete"}, "d.role === 'listbox'", "Space selects, Delete asks"),
      // The window's message box: the focus on Cancel; Escape closes it as Cancel does.
      WindowStep{[&box_focus](GtkWidget*) {
                   GtkWidget* box = shown_message_box();
                   if (box == nullptr) return false;
                   // The button with the focus, and the one Enter presses.
                   const auto label = [](GtkWidget* w) -> std::string {
                     return w != nullptr && GTK_IS_BUTTON(w) ? gtk_button_get_label(GTK_BUTTON(w))
                                                             : "(not a button)";
                   };
                   GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(box));
                   box_focus = label(focus) + ", Enter presses " +
                               label(gtk_window_get_default_widget(GTK_WINDOW(box)));
                   expect(press_keys(focus != nullptr ? focus : box, {"Escape"}),
                          "Escape was sent to the message box");
                   return true;
                 },
                 std::string(kTold) + "const d = await until((d) => d.role === 'listbox' && "
                                      "d.current?.startsWith('notes.txt')); return d;",
                 [&box_focus, tree](const nlohmann::json& d) {
                   expect(box_focus == "Cancel, Enter presses Cancel",
                          "the window's message box opens on Cancel (" + box_focus + ")");
                   const nlohmann::json current = d.value("current", nlohmann::json());
                   expect(!d.value("body", true) && d.value("role", "") == "listbox" &&
                              current.is_string() &&
                              current.get<std::string>().starts_with("notes.txt"),
                          "closed, it gives the focus back to the pane, on its row: " + d.dump());
                   expect(std::filesystem::exists(tree / "notes.txt"), "and nothing was moved");
                 }},
      // The menu drawer, from its button (put in the focus by the page: the way there by Tab is
      // the Chromium test's).
      WindowStep{[](GtkWidget*) { return true; },
                 std::string(kTold) +
                     "document.querySelector('button[aria-label=\"Open menu\"]').focus(); "
                     "return describe();",
                 [](const nlohmann::json& d) {
                   expect(d.value("name", "") == "Open menu", "the menu button has the focus");
                 }},
      keys({"Return"}, "d.name === 'Close menu' && d.modal && d.inert",
           "Enter opens the drawer on its close button, the page behind inert"),
      keys({"Shift+Tab"}, "d.role === 'link' && d.name.startsWith('Settings') && d.modal",
           "Shift+Tab from the close button goes round to the drawer's last entry"),
      keys({"Tab"}, "d.name === 'Close menu' && d.modal", "Tab goes round to the close button"),
      keys({"Escape"}, "d.name === 'Open menu' && !d.modal && !d.inert",
           "Escape closes it, the focus back on the menu button"),
      keys({"Tab", "Tab", "Tab", "Return"},
           "d.role === 'heading' && d.name === 'Duplicates' && d.title === 'Duplicates — vorpane'",
           "the header's Duplicates link: the focus on the page's heading, the title names it")};
  return run_pages(argc, argv, "keyboard", {page}, 180, steps);
}
