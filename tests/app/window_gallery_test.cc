// The design system in the real window (run under Xvfb): the developer gallery of every component
// is shown in the glass and the solid window style, checked for its theme and its components, and
// recorded as PNG files in the folder given on the command line.
#include <string>
#include <vector>

#include "app/window_pages.h"

namespace {

struct Look {
  const char* query;
  const char* file;
  const char* accent;  // the accent colour the page must compute
};

const std::vector<Look> kLooks = {
    {"window=glass&bg=instrument&accent=mint", "window-gallery-glass.png", "#22d3a7"},
    {"window=solid&bg=graphite&accent=amber", "window-gallery-solid.png", "#f59e0b"},
};

// Waits for the gallery and for its fonts, and in the glass style for the lens to start (or to
// say it cannot) and for its image, then reports what the page computed.
const char* kInspect = R"JS(
  const until = async (test) => {
    for (const end = Date.now() + 120000; !test() && Date.now() < end; ) {
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  await until(() => document.querySelector('[data-testid=gallery]'));
  await document.fonts.ready;
  const root = document.documentElement;
  const lensState = () => document.querySelector('[data-testid=lens-state]')?.textContent ?? '';
  if (new URLSearchParams(location.search).get('window') === 'glass') {
    await until(() => lensState() !== 'off');
    await until(() => lensState() !== 'on' || root.dataset.lens === 'on');
  }
  const card = document.querySelector('.instrument-card');
  // The glass backdrop: one opaque canvas the viewport's size in device pixels.
  const canvas = document.querySelector('canvas[data-ambient]');
  const middle = canvas?.getContext('2d')?.getImageData(canvas.width >> 1, canvas.height >> 1, 1, 1).data;
  return {
    backdrop: canvas ? `${canvas.width}x${canvas.height} alpha ${middle?.[3]}` : '',
    view: `${Math.round(root.clientWidth * devicePixelRatio)}x${Math.round(root.clientHeight * devicePixelRatio)}`,
    image: root.dataset.lens ?? '',
    window: root.dataset.window ?? '',
    accent: getComputedStyle(root).getPropertyValue('--color-accent').trim(),
    radius: card ? getComputedStyle(card).borderTopLeftRadius : '',
    readouts: document.querySelectorAll('[data-testid=glyphs] [role=img]').length,
    icons: document.querySelectorAll('[data-testid=icons] svg[role=img]').length,
    meters: document.querySelectorAll('[role=meter]').length,
    lens: lensState(),
    font: document.fonts.check('300 16px "Encode Sans Variable"')
  };
)JS";

}  // namespace

int main(int argc, char** argv) {
  using namespace vorpane::window_test;
  const PrivateHome home("vorpane-window-");
  std::vector<WindowPage> pages;
  for (const Look& l : kLooks) {
    pages.push_back(
        {std::string("/dev/gallery?") + l.query, kInspect,
         [l](const nlohmann::json& r) {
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
             expect(r["lens"] != "on" || r["image"] == "on", "a running lens shows its image");
             const std::string backdrop = r["backdrop"];
             expect(backdrop == r["view"].get<std::string>() + " alpha 255",
                    "the backdrop is one opaque canvas the viewport's size: " + backdrop);
           }
         },
         l.file});
  }
  return run_pages(argc, argv, "gallery", pages, 360);
}
