// Round trips of a small command through the --serve transport and through the window's
// message bridge, and the delivery of a 5 MB answer, as medians and 99th percentiles.
//
// Run: build/release/bin/shell_bench            (the loopback transport only)
//      xvfb-run -a env WEBKIT_DISABLE_COMPOSITING_MODE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1
//        build/release/bin/shell_bench          (and the window bridge)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "lib/app_core.h"
#include "lib/loop_queue.h"
#include "platform/freedesktop/folders.h"
#include "platform/gtk/app_window.h"
#include "platform/posix/http_server.h"
#include "serve_client.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kBlobBytes = 5 * 1000 * 1000;

// Takes the samples by value, so sorting leaves the caller's list in call order. The list must not
// be empty, since both indexes assume at least one element. With 5,000 samples the median is
// element 2,500 and the p99 element 4,950; with 40 samples 40 * 99 / 100 gives 39, so the p99 is
// simply the slowest call.
void report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2];
  const double p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  std::printf("%-44s n=%-5zu median %8.3f ms   p99 %8.3f ms\n", what, ms.size(), median, p99);
}

// A 5 MB JSON answer: a list of path-like texts.
std::string make_blob() {
  std::string out = "[";
  size_t i = 0;
  // Stops at the first entry that reaches the limit, so the text runs slightly over it: each entry
  // is 47 characters plus a comma, which gives 104,167 entries and 5,000,017 bytes with both
  // brackets.
  while (out.size() < kBlobBytes) {
    if (i++ > 0) out += ',';
    out += "\"/home/user/photos/2024/holiday/IMG_" + std::to_string(100000 + i) + ".jpg\"";
  }
  return out + "]";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vorpane;
  // Declared before the core because the bench_blob handler below keeps a reference to it, and
  // locals are destroyed in reverse order.
  const std::string blob = make_blob();
  shell::ManagedStates states;
  platform::SystemServices services;
  const shell::ResultsEntries entries{};
  shell::AppCore core(shell::app_config(), shell::embedded_assets(), states, services, entries);
  // Stands for a large result page: the answer is engine JSON passed on unchanged.
  core.table.add({"bench_blob", shell::CommandKind::kAsync,
                  [&blob](const shell::CallContext&, const shell::Args&) {
                    return shell::Reply::json_text(blob);
                  }});
  shell::Bridge& bridge = core.bridge;
  const shell::AppConfig& config = core.config;
  const shell::AssetServer& assets = core.assets;

  // --serve: the event loop on its own thread, a keep-alive client here.
  shell::LoopQueue loop;
  // The client below blocks this thread in recv, so the server's loop needs a thread of its own to
  // answer it.
  std::thread loop_thread([&] { loop.run(); });
  platform::HttpServer server(bridge, assets, loop);
  if (auto started = server.start(); !started) {
    std::printf("serve failed: %s\n", error_message(started.error()).c_str());
    return 1;
  }
  {
    vorpane::bench::ServeClient client(server.port(), server.token());
    // Warm-up calls, left out of the figures.
    for (int i = 0; i < 200; ++i) client.call("get_version");
    std::vector<double> small, async_small, big;
    for (int i = 0; i < 5000; ++i) {
      const auto t0 = Clock::now();
      client.call("get_version");
      small.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    for (int i = 0; i < 2000; ++i) {
      const auto t0 = Clock::now();
      // The command goes into the request path as written, so its '|' has to be percent-encoded
      // here.
      client.call("plugin:app%7Cversion");
      async_small.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    for (int i = 0; i < 40; ++i) {
      const auto t0 = Clock::now();
      // Compares the answer's Content-Length with the blob's size; the content itself is not
      // compared.
      if (client.call("bench_blob") != blob.size()) return 1;
      big.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    report("--serve: get_version (synchronous)", small);
    report("--serve: plugin:app|version", async_small);
    report("--serve: 5 MB answer (asynchronous command)", big);
  }
  // By now the client's scope has ended and its connection is closed. The stop must come before
  // the join, which waits for run() to return.
  loop.stop();
  loop_thread.join();

  // Without a display the transport figures are already printed, so the run still counts as a
  // success.
  if (!platform::gtk_start(&argc, &argv)) {
    std::printf("window bridge: no display (run under xvfb-run to measure it)\n");
    return 0;
  }
  // A writable array, because mkdtemp replaces the X characters in place.
  char data_template[] = "/tmp/vorpane-bench-XXXXXX";
  const std::string data = ::mkdtemp(data_template);
  platform::AppWindow window(bridge, assets, config, data, nullptr);
  // Uses await and return at its top level, so it has to run as the body of an async function.
  // Averaging hides single slow calls: one 25 ms stall raises its batch's mean by only about 1 ms,
  // and the p99 is taken over the 160 means.
  const std::string script = R"JS(
    while (!window.__vorpaneInvoke) await new Promise((r) => setTimeout(r, 20));
    for (let i = 0; i < 200; i++) await window.__vorpaneInvoke('get_version');
    // The page's clock is coarse (1 ms): time batches of 25 calls and take each batch's mean.
    const small = [];
    for (let b = 0; b < 160; b++) {
      const t0 = performance.now();
      for (let i = 0; i < 25; i++) await window.__vorpaneInvoke('get_version');
      small.push((performance.now() - t0) / 25);
    }
    const big = [];
    for (let i = 0; i < 30; i++) {
      const t0 = performance.now();
      const answer = await window.__vorpaneInvoke('bench_blob');
      if (answer.length < 1000) throw new Error('short answer');
      big.push(performance.now() - t0);
    }
    // The page's own share: parsing an answer of the same size.
    const text = JSON.stringify(await window.__vorpaneInvoke('bench_blob'));
    const parse = [];
    for (let i = 0; i < 10; i++) {
      const t0 = performance.now();
      JSON.parse(text);
      parse.push(performance.now() - t0);
    }
    return { small, big, parse };
  )JS";
  bool started = false;
  window.on_load_finished([&] {
    // A further load event must not start a second measurement beside the first.
    if (started) return;
    started = true;
    window.evaluate(script, [&](bool ok, std::string result) {
      if (!ok) {
        std::printf("window bridge failed: %s\n", result.c_str());
      } else {
        auto r = nlohmann::json::parse(result);
        report("window bridge: get_version (page to page, 25-call means)",
               r["small"].get<std::vector<double>>());
        report("window bridge: 5 MB answer parsed in the page",
               r["big"].get<std::vector<double>>());
        report("  of which JSON.parse of 5 MB in the page", r["parse"].get<std::vector<double>>());
      }
      // Reached after success and failure alike; without it gtk_run_loop below would not return.
      platform::gtk_quit_loop();
    });
  });
  window.show();
  // Blocks until the script's callback quits the loop, which keeps the locals captured by
  // reference above alive while the callbacks can run.
  platform::gtk_run_loop();
  return 0;
}
