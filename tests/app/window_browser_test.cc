// The Browser page in the real window (run under Xvfb): a fixture folder opened by the page's
// address lists in the left pane as the shell answers it (folders first, a name written like
// markup shown as text), the keys move the cursor and select, a folder expands in place, and the
// page is recorded as a PNG file in the folder given on the command line.
#include <glib.h>

#include <string>

#include "app/window_pages.h"

namespace {

// Waits for the left pane's rows, then drives it with keys and reports what it shows.
const char* kDrive = R"JS(
  const pane = () => document.querySelector('[data-testid=left-pane]');
  const wait = async (test) => {
    for (const end = Date.now() + 60000; !test() && Date.now() < end; ) {
      await new Promise((r) => setTimeout(r, 50));
    }
    return test();
  };
  const rows = () => [...pane().querySelectorAll('button[role=option]')].map((b) => b.dataset.path.split('/').slice(-2).join('/'));
  const key = (k, shift = false) => window.dispatchEvent(new KeyboardEvent('keydown', { key: k, shiftKey: shift, bubbles: true, cancelable: true }));
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  await wait(() => pane() && pane().querySelectorAll('button[role=option]').length >= 4);
  await document.fonts.ready;
  const listed = rows();
  const markup = [...pane().querySelectorAll('.name')].map((n) => n.textContent).find((t) => t.startsWith('<img')) ?? '';
  const images = pane().querySelectorAll('img').length;
  key('ArrowRight');
  await wait(() => rows().length > listed.length);
  const expanded = rows();
  key('j');
  key('j', true);
  key('j', true);
  await frame();
  const cursor = pane().querySelector('button.cursor')?.dataset.path.split('/').slice(-2).join('/') ?? '';
  const selected = [...pane().querySelectorAll('button[aria-selected=true]')].map((b) => b.dataset.path.split('/').pop());
  // The footer counts the selection, and the right pane lists the home folder as the shell answers.
  const footer = () => document.querySelector('[data-testid=left-footer]')?.textContent.replace(/\s+/g, ' ').trim() ?? '';
  await wait(() => footer().includes('selected') && document.querySelector('[data-testid=right-pane] button[role=option]'));
  return {
    listed,
    expanded,
    markup,
    images,
    cursor,
    selected,
    crumb: pane().querySelector('nav .last')?.textContent ?? '',
    footer: footer(),
    right: document.querySelectorAll('[data-testid=right-pane] button[role=option]').length
  };
)JS";

}  // namespace

int main(int argc, char** argv) {
  using namespace vorpane::window_test;
  const PrivateHome home("vorpane-browser-window-");
  const std::filesystem::path tree = home.home() / "tree";
  put(tree / "photos" / "beach.jpg", std::string(3000, 'b'));
  put(tree / "photos" / "city.png", std::string(2000, 'c'));
  put(tree / "notes.txt", "notes");
  put(tree / "<img src=x onerror=alert(1)>.txt", "markup");
  put(tree / "song.ogg", std::string(4000, 's'));
  put(tree / "archive.zip", std::string(1000, 'z'));

  char* escaped = g_uri_escape_string(tree.c_str(), nullptr, FALSE);
  const std::string address = std::string("/browser?path=") + escaped;
  g_free(escaped);
  const WindowPage page{
      address, kDrive,
      [](const nlohmann::json& r) {
        const nlohmann::json listed = {"tree/photos", "tree/<img src=x onerror=alert(1)>.txt",
                                       "tree/archive.zip", "tree/notes.txt", "tree/song.ogg"};
        expect(r["listed"] == listed, "the left pane lists the folder, folders first");
        expect(r["markup"] == "<img src=x onerror=alert(1)>.txt" && r["images"] == 0,
               "a name written like markup is shown as text");
        expect(r["expanded"].size() == 7 && r["expanded"][1] == "photos/beach.jpg",
               "Right expands the folder under the cursor in place");
        expect(r["cursor"] == "tree/<img src=x onerror=alert(1)>.txt",
               "the keys move the cursor: " + r["cursor"].dump());
        expect(r["selected"] ==
                   nlohmann::json({"beach.jpg", "city.png", "<img src=x onerror=alert(1)>.txt"}),
               "Shift with a key extends the selection: " + r["selected"].dump());
        expect(r["crumb"] == "tree", "the breadcrumb ends with the open folder");
        expect(r["footer"].get<std::string>().starts_with("5 items 3 selected"),
               "the footer counts the items and the selection: " + r["footer"].dump());
        expect(r["right"].get<int>() >= 1, "the right pane lists the home folder");
      },
      "window-browser.png"};
  return run_pages(argc, argv, "browser", {page}, 120);
}
