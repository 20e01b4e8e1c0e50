// What the shell adds to a look for build output, and how fast its progress poll answers while a
// look runs, on one warm generated workspace of PROJECTS projects (each with a node_modules
// folder of small packages and a Cargo target folder; a git repository each unless --no-git):
//   - clean_scan through the command dispatcher (argument reading, the written request, the
//     busy lock, the slots, the runtime's worker and the copy of the report) beside
//     engine_clean_scan called directly on a fresh handle, the floor. They run in pairs, taking
//     turns at going first, and the median of the pairs' differences (with the interval that
//     holds it at about 95% confidence) is the shell's cost as the looks show it; a look's own
//     spread is far larger than the shell, so a smaller workspace (fewer PROJECTS) and more
//     LOOKS narrow that interval. The copy of the report and the freeing
//     of a look's handle (which the shell does for the findings it replaces) are timed too.
//   - the same clean_scan answered by a look that returns the real report at once: the shell's
//     own cost without the look's spread, beside a copy of that report.
//   - clean_progress asked every millisecond while looks run back to back on another thread:
//     every poll that met a running look is timed.
// Medians and 99th percentiles of warm calls; the load average before and after. Goals: the
// shell adds under 1 ms beyond the report's copy; the poll under 1 ms median and never waits
// for the look.
//
//   clean_commands_bench [WORK_FOLDER] [PROJECTS] [LOOKS] [--no-git]
//     (default: a fresh folder under /tmp, removed at the end; 40 projects; 30 looks. A folder
//     given is made once and reused; it must hold a workspace of the same size and kind.)
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "call_figures.h"
#include "lib/clean_api.h"
#include "lib/dispatcher.h"
#include "lib/runtime.h"
#include "lib/states.h"
#include "platform/freedesktop/folders.h"
#include "vorpane/engine.h"

namespace {

namespace fs = std::filesystem;
using vorpane::bench::Clock;
using vorpane::bench::Figures;
using vorpane::bench::figures;
using vorpane::bench::ms;
using vorpane::shell::Json;

constexpr int kInstantCalls = 2000;

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// PROJECTS projects, each with a manifest, a node_modules folder of 20 packages of 10 files and
// a target folder of 50 files; with git, each a repository with its manifests committed.
bool make_workspace(const fs::path& root, int projects, bool with_git) {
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
    if (!with_git) continue;
    const std::string git =
        "git -c user.name=Bench -c user.email=bench@example.com -c init.defaultBranch=main -C '" +
        project.string() + "' ";
    if (!run(git + "init -q") || !run(git + "add -A") || !run(git + "commit -q -m start")) {
      return false;
    }
  }
  return true;
}

// Whether root holds the workspace these arguments make.
bool workspace_matches(const fs::path& root, int projects, bool with_git) {
  return fs::exists(root / ("project" + std::to_string(projects - 1))) &&
         !fs::exists(root / ("project" + std::to_string(projects))) &&
         fs::exists(root / "project0" / ".git") == with_git;
}

std::string load_average() {
  double l[3] = {0, 0, 0};
  if (::getloadavg(l, 3) != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", l[0], l[1], l[2]);
  return text;
}

// The real report, answered at once by the stand-in look of the instant rows.
std::string g_instant_report;
const char* instant_clean_scan(EngineHandle*, const char*) { return g_instant_report.c_str(); }

void print_row(const char* label, const Figures& f) {
  std::printf("  %-40s %10.3f %10.3f\n", label, f.median, f.p99);
}

// The bounds that hold the median of the population the values were drawn from with about 95%
// confidence, from the order statistics alone (no assumption about the spread's shape).
std::pair<double, double> median_interval(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const double n = static_cast<double>(v.size());
  const double half = 0.98 * std::sqrt(n);
  const auto low = static_cast<size_t>(std::max(0.0, std::floor(n / 2 - half)));
  const auto high = static_cast<size_t>(std::min(n - 1, std::ceil(n / 2 + half)));
  return {v[low], v[high]};
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vorpane::shell;
  std::vector<std::string> positional;
  bool with_git = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-git") == 0) {
      with_git = false;
    } else {
      positional.emplace_back(argv[i]);
    }
  }
  const bool own_folder = positional.empty();
  fs::path root;
  if (own_folder) {
    char name[] = "/tmp/vorpane-clean-bench-XXXXXX";
    if (::mkdtemp(name) == nullptr) return 1;
    root = name;
  } else {
    root = positional[0];
  }
  const int projects = positional.size() > 1 ? std::atoi(positional[1].c_str()) : 40;
  const int looks = positional.size() > 2 ? std::atoi(positional[2].c_str()) : 30;
  if (projects < 1 || looks < 1) return 1;
  if (!fs::exists(root / "project0")) {
    if (!make_workspace(root, projects, with_git)) {
      std::fprintf(stderr, "could not make the workspace in %s\n", root.c_str());
      return 1;
    }
  } else if (!workspace_matches(root, projects, with_git)) {
    std::fprintf(stderr, "%s holds a workspace of another size or kind; give another folder\n",
                 root.c_str());
    return 1;
  }
  const std::string load_before = load_average();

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
  auto dispatch_in = [&](const CallContext& in, const char* name, const Json& call_args) {
    std::promise<Reply> answered;
    std::future<Reply> answer = answered.get_future();
    table.dispatch(in, name, call_args, [&answered](Reply r) { answered.set_value(std::move(r)); });
    return answer.get();
  };
  auto dispatch = [&](const char* name, const Json& call_args) {
    return dispatch_in(context, name, call_args);
  };

  // 1. clean_scan beside engine_clean_scan, in pairs.
  std::vector<double> engine_ms;
  std::vector<double> shell_ms;
  std::vector<double> paired_ms;
  std::vector<double> copy_ms;
  std::vector<double> free_ms;
  for (int i = -2; i < looks; ++i) {  // two warm-up pairs
    double engine_call = 0;
    double copy = 0;
    double freeing = 0;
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
        g_instant_report = std::move(copied);
      } else {
        std::fprintf(stderr, "engine: %s\n", engine_last_message(handle));
      }
      const auto f0 = Clock::now();
      engine_handle_free(handle);
      freeing = ms(Clock::now() - f0);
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
      paired_ms.push_back(shell_call - engine_call);
      copy_ms.push_back(copy);
      free_ms.push_back(freeing);
    }
  }
  const size_t report_bytes = g_instant_report.size();

  // 2. The same command answered by a look that takes no time.
  CleanEntries instant = engine_clean_entries();
  instant.clean_scan = instant_clean_scan;
  CallContext instant_context = context;
  instant_context.clean_entries = &instant;
  std::vector<double> instant_ms;
  std::vector<double> instant_copy_ms;
  for (int i = -20; i < kInstantCalls; ++i) {
    const auto t0 = Clock::now();
    const Reply reply = dispatch_in(instant_context, "clean_scan", args);
    const double took = ms(Clock::now() - t0);
    if (!reply.ok || reply.body != g_instant_report) {
      std::fprintf(stderr, "clean_scan on the instant look answered otherwise: %.200s\n",
                   reply.body.c_str());
      return 1;
    }
    const auto c0 = Clock::now();
    const std::string copied(g_instant_report.c_str(), report_bytes);
    const double copy = ms(Clock::now() - c0);
    if (i >= 0) {
      instant_ms.push_back(took);
      instant_copy_ms.push_back(copy);
    }
  }

  std::printf("clean_scan on %d projects (%s; a report of %zu kB), %d pairs of warm looks\n",
              projects, with_git ? "git repositories" : "no git", report_bytes / 1024, looks);
  std::printf("  %-40s %10s %10s\n", "", "p50 ms", "p99 ms");
  print_row("engine_clean_scan directly", figures(engine_ms));
  print_row("clean_scan through the shell", figures(shell_ms));
  print_row("shell - direct, paired", figures(paired_ms));
  const auto [paired_low, paired_high] = median_interval(paired_ms);
  std::printf("  %-40s %10.3f %10.3f\n", "  95% interval of its median", paired_low, paired_high);
  const Figures copy = figures(copy_ms);
  print_row("copy of the report", copy);
  print_row("freeing a look's handle", figures(free_ms));
  const Figures paired = figures(paired_ms);
  std::printf("  %-40s %10.3f\n", "paired difference - copy", paired.median - copy.median);
  std::printf("clean_scan answered by an instant look with the same report, %d calls\n",
              kInstantCalls);
  const Figures instant_f = figures(instant_ms);
  const Figures instant_copy = figures(instant_copy_ms);
  print_row("clean_scan through the shell", instant_f);
  print_row("copy of the report", instant_copy);
  std::printf("  %-40s %10.3f\n", "shell - copy", instant_f.median - instant_copy.median);

  // 3. clean_progress while looks run back to back.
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
    if (reply.body.rfind(R"({"phase":0,)", 0) != 0) {  // not between two looks
      poll_ms.push_back(took);
      slowest = std::max(slowest, took);
    }
    // As a page polls: now and then, not in a loop that takes a processor from the looks.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  looker.join();
  std::printf("clean_progress while %d looks run\n", looks);
  std::printf("  %-40s %10s %10s %10s %10s\n", "", "polls", "p50 ms", "p99 ms", "max ms");
  if (poll_ms.empty()) {
    std::printf("  %-40s %10d\n", "during a look", 0);
  } else {
    const Figures poll = figures(poll_ms);
    std::printf("  %-40s %10zu %10.4f %10.4f %10.4f\n", "during a look", poll_ms.size(),
                poll.median, poll.p99, slowest);
  }
  std::printf("load average before %s, after %s\n", load_before.c_str(), load_average().c_str());
  std::printf(
      "(goals: the shell adds under 1 ms beyond the copy of the report; the poll under 1 ms "
      "median)\n");
  if (own_folder) fs::remove_all(root);
  return 0;
}
