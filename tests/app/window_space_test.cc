// The Disk Space page in the real window (run under Xvfb): "Scan Home Folder" scans a private home
// holding a fixture tree with the real engine, the map draws it as nested bubbles with their
// glows and labels, the results come back on a new visit, and the treemap frames the type groups.
// Both looks are recorded as PNG files in the folder given on the command line.
#include <string>

#include "app/window_pages.h"

namespace {

// What every script starts with: a wait for a condition, and a button found by its text.
const std::string kHelpers = R"JS(
  const wait = async (test) => {
    for (const end = Date.now() + 120000; !test() && Date.now() < end; ) {
      await new Promise((r) => setTimeout(r, 50));
    }
    return test();
  };
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())));
  const button = (label) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === label);
  const map = () => document.querySelector('[data-testid=disk-map]');
  // The drawing is in the map's shadow root.
  const drawing = () => map()?.shadowRoot;
  const items = () => [...(drawing()?.querySelectorAll('.item') ?? [])];
)JS";

// Scans the home folder and reports the map it draws.
const std::string kScan = kHelpers + R"JS(
  await wait(() => button('Scan Home Folder'));
  button('Scan Home Folder').click();
  // The whole map: a large one draws its top levels first, busy meanwhile.
  await wait(() => items().length > 0 && map().getAttribute('aria-busy') !== 'true' && document.querySelector('[data-testid=overview-text]'));
  await document.fonts.ready;
  // The snapshot shows the map.
  map().scrollIntoView({ block: 'end' });
  await frames();
  return {
    style: map().dataset.style,
    label: drawing().querySelector('svg').getAttribute('aria-label'),
    names: items().map((g) => g.getAttribute('aria-label').split(',')[0]),
    open: [...drawing().querySelectorAll('text.open-label')].map((t) => t.textContent),
    halos: drawing().querySelectorAll('circle.halo').length,
    width: map().getBoundingClientRect().width,
    overview: document.querySelector('[data-testid=overview-text]').textContent.replace(/\s+/g, ' ').trim()
  };
)JS";

// On a new visit: the restored map as a treemap grouped by type.
const std::string kTreemap = kHelpers + R"JS(
  await wait(() => items().length > 0);
  button('Treemap').click();
  await wait(() => map().dataset.style === 'treemap' && drawing().querySelector('rect.cell'));
  button('Type').click();
  await wait(() => drawing().querySelectorAll('rect.frame').length > 1 && map().getAttribute('aria-busy') !== 'true');
  map().scrollIntoView({ block: 'end' });
  await frames();
  return {
    style: map().dataset.style,
    cells: drawing().querySelectorAll('rect.cell').length,
    frames: [...drawing().querySelectorAll('text.frame-label')].map((t) => t.textContent)
  };
)JS";

bool has(const nlohmann::json& list, const std::string& text) {
  for (const auto& entry : list) {
    if (entry.get<std::string>().starts_with(text)) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vorpane::window_test;
  const PrivateHome home("vorpane-space-window-");
  const std::filesystem::path h = home.home();
  const std::string mib(1 << 20, 'x');
  put(h / "Music" / "song.ogg", mib + mib + mib);
  put(h / "Music" / "live.flac", mib + mib);
  put(h / "Videos" / "clip.mp4", mib + mib + mib + mib + mib);
  put(h / "Documents" / "report.pdf", mib);
  put(h / "Documents" / "notes.txt", std::string(20000, 'n'));
  put(h / "Projects" / "app" / "main.c", std::string(300000, 'c'));
  put(h / "archive.zip", mib + mib);

  const WindowPage bubbles{
      "/space", kScan,
      [](const nlohmann::json& r) {
        expect(r["style"] == "bubbles" && r["label"] == "Disk usage map",
               "the map is drawn as bubbles");
        for (const char* name :
             {"Music", "Videos", "Documents", "Projects", "archive.zip", "song.ogg", "clip.mp4"}) {
          expect(has(r["names"], name), std::string("the map draws ") + name);
        }
        expect(has(r["open"], "Music · 5.00 MB"),
               "an open folder is labelled with its size: " + r["open"].dump());
        expect(r["halos"].get<int>() >= 1, "folders at the top glow");
        expect(r["width"].get<double>() > 400, "the map fills its card");
        expect(r["overview"].get<std::string>().starts_with("Scanned ") &&
                   r["overview"].get<std::string>().find("under ~.") != std::string::npos,
               "the overview names the home folder: " + r["overview"].dump());
      },
      "window-space-bubbles.png"};
  const WindowPage treemap{
      "/space", kTreemap,
      [](const nlohmann::json& r) {
        expect(r["style"] == "treemap" && r["cells"].get<int>() >= 7,
               "the restored results draw as a treemap");
        expect(has(r["frames"], "Media ·") && has(r["frames"], "Documents ·"),
               "grouped by type, the groups are framed and named: " + r["frames"].dump());
      },
      "window-space-treemap.png"};
  return run_pages(argc, argv, "space", {bubbles, treemap}, 180);
}
