// What the shell adds to a result query: a get_groups page through the command dispatcher
// (argument reading, the written query, the results lock, the runtime's worker and the copy of
// the answer) against the same engine call made directly, on a results file of 1,000,000
// groups. Pages of 50 rows (the page's own size) and of 200 rows (the engine's largest page,
// passed on without being parsed). The two calls of a round take turns at going first, since the
// second finds the same rows of the file in the caches. Medians and 99th percentiles over warm
// calls.
//
//   query_commands_bench [FILE] [CALLS]   (default: /tmp/vorpane-views-bench.vps, generated when
//                                          missing; 1,000 calls of each kind)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "call_figures.h"
#include "lib/dispatcher.h"
#include "lib/results_api.h"
#include "lib/runtime.h"
#include "lib/states.h"
#include "million_groups.h"
#include "platform/freedesktop/folders.h"
#include "util/record_reader.h"
#include "vorpane/engine.h"

namespace {

using vorpane::bench::Clock;
using vorpane::shell::Json;

using vorpane::bench::Figures;
using vorpane::bench::figures;
using vorpane::bench::ms;

}  // namespace

int main(int argc, char** argv) {
  using namespace vorpane::shell;
  const std::string path = argc > 1 ? argv[1] : "/tmp/vorpane-views-bench.vps";
  const int calls = argc > 2 ? std::atoi(argv[2]) : 1000;
  if (calls < 1 || !vorpane::bench::ensure_million_groups(path)) return 1;

  static const ResultsEntries kEntries{results_last_message, results_close, engine_delete_progress,
                                       engine_cancel_delete};
  ResultsSession* direct = results_open(path.c_str(), R"(["/home/user"])");
  ResultsSession* installed = results_open(path.c_str(), nullptr);
  if (direct == nullptr || installed == nullptr) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    return 1;
  }
  ManagedStates states;
  *states.scan->results.lock() = ResultsHandle(installed, &kEntries);
  vorpane::platform::SystemServices services;
  Runtime runtime;
  const CommandTable table = build_command_table();
  const CallContext context{&states, &services, &runtime, &kEntries, std::string("main")};

  auto through_dispatcher = [&](const Json& args) {
    std::promise<Reply> answered;
    std::future<Reply> answer = answered.get_future();
    table.dispatch(context, "get_groups", args,
                   [&answered](Reply r) { answered.set_value(std::move(r)); });
    return answer.get();
  };

  std::printf("%-28s %12s %12s %12s %12s %14s\n", "get_groups page", "direct p50", "shell p50",
              "direct p99", "shell p99", "added p50 (ms)");
  for (const uint64_t limit : {uint64_t{50}, uint64_t{200}}) {
    std::vector<double> engine_ms;
    std::vector<double> shell_ms;
    size_t answer_bytes = 0;
    for (int i = -3; i < calls; ++i) {  // three warm-up rounds: the first sorts the groups
      const uint64_t offset = static_cast<uint64_t>(i < 0 ? 0 : i) * 997 % 900000;
      const Json args = {{"query", {{"offset", offset}, {"limit", limit}, {"sort", "savings"}}}};
      const std::string query = compact_json(args["query"]);  // as the command hands it on

      double engine_call = 0;
      const char* text = nullptr;
      auto engine_round = [&] {
        const auto t0 = Clock::now();
        text = engine_get_groups(direct, query.c_str());
        engine_call = ms(Clock::now() - t0);
      };
      double shell_call = 0;
      Reply reply;
      auto shell_round = [&] {
        const auto t0 = Clock::now();
        reply = through_dispatcher(args);
        shell_call = ms(Clock::now() - t0);
      };
      if (i % 2 == 0) {
        engine_round();
        shell_round();
      } else {
        shell_round();
        engine_round();
      }
      if (text == nullptr) {
        std::fprintf(stderr, "engine: %s\n", results_last_message(direct));
        return 1;
      }
      if (!reply.ok || reply.body != text) {
        std::fprintf(stderr, "the dispatcher's answer differs: %.200s\n", reply.body.c_str());
        return 1;
      }
      answer_bytes = reply.body.size();
      if (i >= 0) {
        engine_ms.push_back(engine_call);
        shell_ms.push_back(shell_call);
      }
    }
    const Figures e = figures(engine_ms);
    const Figures s = figures(shell_ms);
    char label[64];
    std::snprintf(label, sizeof label, "limit %llu (%zu kB)",
                  static_cast<unsigned long long>(limit), answer_bytes / 1024);
    std::printf("%-28s %12.3f %12.3f %12.3f %12.3f %14.3f\n", label, e.median, s.median, e.p99,
                s.p99, s.median - e.median);
  }
  std::printf("(%d warm calls each; goal: the shell adds under 1 ms)\n", calls);
  results_close(direct);
  return 0;
}
