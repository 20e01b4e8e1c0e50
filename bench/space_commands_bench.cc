// What the shell adds to a disk-space query: a space_children answer of several megabytes (a
// folder of the benchmarks' 10,000,000-file section listed to depth 3, 500 items, 60 per nested
// listing) through the command dispatcher (argument reading, the written query, the results
// lock, the runtime's worker, the copy of the answer) and through --serve (the loopback HTTP
// transport, with a keep-alive client), against the same engine call made directly. Beside them,
// one copy of an answer of that size, since the shell's goal is under 1 ms plus one copy. The
// calls of a round take turns at going first. Medians and 99th percentiles over warm calls.
//
// Run: build/release/bin/space_commands_bench [RESULTS_FILE] [CALLS] [FAN]
//   (default /tmp/vorpane-space-10m.vps, written by the engine's own section writer when missing
//   or of another layout, as space_query_bench does; 200 calls of each kind; FAN, default 100,
//   the folders per level of a file written anew: a smaller one checks the benchmark itself)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "call_figures.h"
#include "lib/app_core.h"
#include "lib/loop_queue.h"
#include "lib/results_api.h"
#include "platform/freedesktop/folders.h"
#include "platform/posix/http_server.h"
#include "serve_client.h"
#include "space_section.h"
#include "vorpane/engine.h"

namespace {

using vorpane::bench::Clock;

using vorpane::bench::Figures;
using vorpane::bench::figures;
using vorpane::bench::ms;

void print_row(const char* label, const std::vector<double>& calls, const Figures& direct) {
  const Figures f = figures(calls);
  std::printf("%-34s %10.3f %10.3f %14.3f\n", label, f.median, f.p99, f.median - direct.median);
}

// The query's arguments as the page sends them, and the text the shell writes for the engine.
constexpr const char* kArgs = R"({"query":{"node":1,"depth":3,"limit":500,"nested_limit":60}})";
constexpr const char* kEngineQuery =
    R"({"node":1,"path":null,"by":"folder","limit":500,"per_group":40,"depth":3,)"
    R"("nested_limit":60})";

}  // namespace

int main(int argc, char** argv) {
  using namespace vorpane;
  using namespace vorpane::shell;
  const std::string path = argc > 1 ? argv[1] : bench::kSpaceSectionFile;
  const int calls = argc > 2 ? std::atoi(argv[2]) : 200;
  const int fan_out = argc > 3 ? std::max(1, std::min(100, std::atoi(argv[3]))) : 100;
  if (calls < 1 || !bench::ensure_space_section(path, fan_out)) return 1;

  const ResultsEntries& entries = engine_results_entries();
  ResultsSession* direct = results_open(path.c_str(), R"(["/bench","/bench2"])");
  ResultsSession* installed = results_open(path.c_str(), nullptr);
  if (direct == nullptr || installed == nullptr) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    return 1;
  }
  ManagedStates states;
  *states.space->scan_state->results.lock() = ResultsHandle(installed, &entries);
  platform::SystemServices services;
  AppCore core(app_config(), embedded_assets(), states, services, entries);
  const CallContext context{&states, &services, &core.runtime, &entries, std::string("main")};
  const Json args = Json::parse(kArgs);

  LoopQueue loop;
  std::thread loop_thread([&] { loop.run(); });
  platform::HttpServer server(core.bridge, core.assets, loop);
  if (auto started = server.start(); !started) {
    std::fprintf(stderr, "serve failed: %s\n", error_message(started.error()).c_str());
    return 1;
  }
  bench::ServeClient client(server.port(), server.token());

  std::string expected;
  std::vector<double> engine_ms, shell_ms, serve_ms, copy_ms;
  for (int i = -3; i < calls; ++i) {  // three warm-up rounds: the first builds the index
    double engine_call = 0, shell_call = 0, serve_call = 0, copy_call = 0;
    auto engine_round = [&] {
      const auto t0 = Clock::now();
      const char* text = engine_space_children(direct, kEngineQuery);
      engine_call = ms(Clock::now() - t0);
      if (text == nullptr) {
        std::fprintf(stderr, "engine: %s\n", results_last_message(direct));
        std::exit(1);
      }
      expected = text;
    };
    auto shell_round = [&] {
      std::promise<Reply> answered;
      std::future<Reply> answer = answered.get_future();
      const auto t0 = Clock::now();
      core.table.dispatch(context, "space_children", args,
                          [&answered](Reply r) { answered.set_value(std::move(r)); });
      const Reply reply = answer.get();
      shell_call = ms(Clock::now() - t0);
      if (!reply.ok || reply.body != expected) {
        std::fprintf(stderr, "the dispatcher's answer differs: %.200s\n", reply.body.c_str());
        std::exit(1);
      }
    };
    auto serve_round = [&] {
      const auto t0 = Clock::now();
      client.call("space_children", kArgs);
      serve_call = ms(Clock::now() - t0);
      if (client.answer() != expected) {
        std::fprintf(stderr, "the --serve answer differs: %.200s\n",
                     std::string(client.answer().substr(0, 200)).c_str());
        std::exit(1);
      }
    };
    engine_round();  // first: the text the others are checked against
    const std::vector<std::function<void()>> order = {shell_round, serve_round};
    for (size_t k = 0; k < order.size(); ++k) order[(k + static_cast<size_t>(i + 3)) % 2]();
    {
      const auto t0 = Clock::now();
      std::string copy(expected.size(), '\0');
      std::memcpy(copy.data(), expected.data(), expected.size());
      copy_call = ms(Clock::now() - t0);
      if (copy.back() != expected.back()) return 1;
    }
    if (i >= 0) {
      engine_ms.push_back(engine_call);
      shell_ms.push_back(shell_call);
      serve_ms.push_back(serve_call);
      copy_ms.push_back(copy_call);
    }
  }
  loop.stop();
  loop_thread.join();

  const Figures e = figures(engine_ms);
  std::printf("space_children, depth 3, limit 500, nested_limit 60: answer %.2f MB\n",
              static_cast<double>(expected.size()) / 1e6);
  std::printf("%-34s %10s %10s %14s\n", "", "p50 (ms)", "p99 (ms)", "added p50 (ms)");
  print_row("engine call made directly", engine_ms, e);
  print_row("through the dispatcher", shell_ms, e);
  print_row("through --serve", serve_ms, e);
  const Figures c = figures(copy_ms);
  std::printf("%-34s %10.3f %10.3f\n", "one copy of the answer", c.median, c.p99);
  std::printf("(%d warm calls each; goal: the dispatcher adds under 1 ms plus one copy)\n", calls);
  results_close(direct);
  return 0;
}
