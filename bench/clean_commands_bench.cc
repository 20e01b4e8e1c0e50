// What the shell adds to a look for build output, and how fast its progress poll answers while a
// look runs, on one warm generated workspace of PROJECTS projects (a git repository each, with
// a node_modules folder of small packages and a Cargo target folder):
//   - clean_scan through the command dispatcher (argument reading, the written request, the
//     busy lock, the slots, the runtime's worker and the copy of the report) beside
//     engine_clean_scan called directly on a fresh handle, the floor; the two take turns at
//     going first. The copy of a report of the same size is timed too, since the shell's one
//     allowed cost is that copy.
//   - clean_progress answered while looks run back to back on another thread: every poll that
//     met a running look is timed.
// Medians and 99th percentiles of warm calls. Goals: the shell adds under 1 ms beyond the
// report's copy; the poll under 1 ms median and never waits for the look.
//
//   clean_commands_bench [WORK_FOLDER] [PROJECTS] [LOOKS]
//     (default: a fresh folder under /tmp, removed at the end; 40 projects; 30 looks)
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "lib/dispatcher.h"
#include "platform/freedesktop/folders.h"
#include "vorpane/engine.h"

namespace {

namespace fs = std::filesystem;
using vorpane::shell::Json;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
  double median = 0;
  double p99 = 0;
};

Figures figures(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// PROJECTS projects, each a git repository with a manifest committed, a node_modules folder of
// 20 packages of 10 files, and a target folder of 50 files.
bool make_workspace(const fs::path& root, int projects) {
  for (int p = 0; p < projects; ++p) {
    const fs::path project = root / ("project" + std::to_string(p));
    write_file(project / "package.json", "{\"name\": \"p" + std::to_string(p) + "\"}\n");
    write_file(project / "Cargo.toml", "[package]\nname = \"p" + std::to_string(p) + "\"\n");
    write_file(project / ".gitignore", "node_modules/\ntarget/\n");
    for (int k = 0; k < 20; ++k) {
      for (int f = 0; f < 10; ++f) {
        write_file(project / "node_modules" / ("pkg" + std::to_string(k)) /
                       ("f" + std::to_string(f) + ".js"),
                   "module.exports = " + std::to_string(p * 1000 + k * 10 + f) + ";\n");
      }
    }
    for (int f = 0; f < 50; ++f) {
      write_file(project / "target" / "debug" / ("o" + std::to_string(f) + ".rlib"),
                 std::string(1000 + f * 37, static_cast<char>('a' + (p + f) % 26)));
    }
    const std::string git =
        "git -c user.name=Bench -c user.email=bench@example.com -c init.defaultBranch=main -C '" +
        project.string() + "' ";
    if (!run(git + "init -q") || !run(git + "add -A") || !run(git + "commit -q -m start")) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vorpane::shell;
  const bool own_folder = argc <= 1;
  fs::path root;
  if (own_folder) {
    char name[] = "/tmp/vorpane-clean-bench-XXXXXX";
    if (::mkdtemp(name) == nullptr) return 1;
    root = name;
  } else {
    root = argv[1];
  }
  const int projects = argc > 2 ? std::atoi(argv[2]) : 40;
  const int looks = argc > 3 ? std::atoi(argv[3]) : 30;
  if (projects < 1 || looks < 1) return 1;
  if (!fs::exists(root / "project0") && !make_workspace(root, projects)) {
    std::fprintf(stderr, "could not make the workspace in %s\n", root.c_str());
    return 1;
  }

  ManagedStates states;
  vorpane::platform::SystemServices services;
  Runtime runtime;
  const CommandTable table = build_command_table();
  CallContext context;
  context.states = &states;
  context.services = &services;
  context.runtime = &runtime;

  const Json args = {{"query", {{"roots", {root.string()}}}}};
  const std::string request = R"({"roots":[)" + Json(root.string()).dump() +
                              R"(],"main_roots":[],"older_s":86400,)"
                              R"("threads":0})";
  auto dispatch = [&](const char* name, const Json& call_args) {
    std::promise<Reply> answered;
    std::future<Reply> answer = answered.get_future();
    table.dispatch(context, name, call_args,
                   [&answered](Reply r) { answered.set_value(std::move(r)); });
    return answer.get();
  };

  // 1. clean_scan beside engine_clean_scan.
  std::vector<double> engine_ms;
  std::vector<double> shell_ms;
  std::vector<double> copy_ms;
  size_t report_bytes = 0;
  for (int i = -2; i < looks; ++i) {  // two warm-up rounds
    double engine_call = 0;
    double copy = 0;
    bool engine_ok = true;
    auto engine_round = [&] {
      EngineHandle* handle = engine_handle_new();
      const auto t0 = Clock::now();
      const char* report = engine_clean_scan(handle, request.c_str());
      engine_call = ms(Clock::now() - t0);
      engine_ok = report != nullptr;
      if (engine_ok) {
        const auto c0 = Clock::now();
        std::string copied(report, std::strlen(report));
        copy = ms(Clock::now() - c0);
        report_bytes = copied.size();
      } else {
        std::fprintf(stderr, "engine: %s\n", engine_last_message(handle));
      }
      engine_handle_free(handle);
    };
    double shell_call = 0;
    Reply reply;
    auto shell_round = [&] {
      const auto t0 = Clock::now();
      reply = dispatch("clean_scan", args);
      shell_call = ms(Clock::now() - t0);
    };
    if (i % 2 == 0) {
      engine_round();
      shell_round();
    } else {
      shell_round();
      engine_round();
    }
    if (!engine_ok) return 1;
    if (!reply.ok) {
      std::fprintf(stderr, "clean_scan: %s\n", reply.body.c_str());
      return 1;
    }
    if (i >= 0) {
      engine_ms.push_back(engine_call);
      shell_ms.push_back(shell_call);
      copy_ms.push_back(copy);
    }
  }
  const Figures e = figures(engine_ms);
  const Figures s = figures(shell_ms);
  const Figures c = figures(copy_ms);
  std::printf("%-22s %12s %12s %12s %12s %12s %16s\n", "clean_scan", "direct p50", "shell p50",
              "direct p99", "shell p99", "copy p50", "added-copy p50");
  char label[64];
  std::snprintf(label, sizeof label, "%d projects (%zu kB)", projects, report_bytes / 1024);
  std::printf("%-22s %12.3f %12.3f %12.3f %12.3f %12.3f %16.3f\n", label, e.median, s.median, e.p99,
              s.p99, c.median, s.median - e.median - c.median);

  // 2. clean_progress while looks run back to back.
  std::atomic<bool> looking{true};
  std::thread looker([&] {
    for (int i = 0; i < looks; ++i) dispatch("clean_scan", args);
    looking.store(false);
  });
  std::vector<double> poll_ms;
  double slowest = 0;
  while (looking.load()) {
    const auto t0 = Clock::now();
    const Reply reply = dispatch("clean_progress", Json::object());
    const double took = ms(Clock::now() - t0);
    if (reply.body.rfind(R"({"phase":0,)", 0) == 0) continue;  // between two looks
    poll_ms.push_back(took);
    slowest = std::max(slowest, took);
  }
  looker.join();
  const Figures poll = figures(poll_ms);
  std::printf("%-22s %12s %12s %12s %12s\n", "clean_progress", "polls", "p50", "p99", "max");
  std::printf("%-22s %12zu %12.4f %12.4f %12.4f\n", "during a look", poll_ms.size(), poll.median,
              poll.p99, slowest);
  std::printf(
      "(%d warm looks each; goals: the shell adds under 1 ms beyond the copy, the poll "
      "under 1 ms median)\n",
      looks);
  if (own_folder) fs::remove_all(root);
  return 0;
}
