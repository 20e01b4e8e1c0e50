// The disk-space queries on a generated section of 10,000,000 files in 1,010,101 folders below
// "/bench" and a one-file second root (written once by the engine's own section writer, then
// reused): the overview, a depth-3 folder listing (also at a large offset), the listings by type
// and by size (also at large offsets) beside a bare loop that sums the mapped file table per
// type, the largest items, the skipped entries of a deep folder and the suggestions beside bare
// loops over the file and folder tables, and the index rebuild after 1,000 and after 100,000
// removals; the Disk Space Report of the whole scan and of a folder beside the four answers it
// reads back, asked for directly; and the history of a scan with a full history file (30 entries
// of 3,000 folders), new and repeated, beside one pass over the folder table plus reading and
// writing that file once. Each measurement runs in its own child process, which reports its wall
// time; the parent adds the child's peak memory (maximum resident set).
//
// Run: build/release/bin/space_query_bench [RESULTS_FILE] [FAN]
//   (default /tmp/vorpane-space-10m.vps; FAN, default 100, is the number of folders per level: a
//   smaller one makes a small file for a quick check of the benchmark itself)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/replace_file.h"
#include "core/results_store.h"
#include "core/space_store.h"
#include "core/top_n.h"
#include "platform/clock.h"
#include "platform/file_layer.h"
#include "protection/removal_log.h"
#include "session/session.h"
#include "space/space_history.h"
#include "space_section.h"
#include "vorpane/engine.h"

namespace {

using namespace vorpane::engine;
namespace pf = vorpane::platform;

int fan_out = 100;  // folders per level, three levels below the root
double now_ms() { return static_cast<double>(pf::monotonic_ns()) / 1e6; }

// Runs body in a child process and prints its wall time (milliseconds, as the child measured
// it) and the child's peak memory.
void measure(const char* label, const std::function<double()>& body) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const double ms = body();
    if (write(fds[1], &ms, sizeof ms) != sizeof ms) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  double ms = -1;
  if (read(fds[0], &ms, sizeof ms) != sizeof ms) ms = -1;
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  std::printf("%-44s %10.3f ms   peak %8.1f MiB\n", label, ms,
              static_cast<double>(usage.ru_maxrss) / 1024.0);
  std::fflush(stdout);
}

ResultsSession* open_fresh(const std::string& path) {
  ResultsSession* s = results_open(path.c_str(), "[\"/bench\"]");  // a fresh removed-path log
  if (s == nullptr) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    _exit(1);
  }
  return s;
}

using Entry = const char* (*)(ResultsSession*, const char*);

// Opens the file, runs the query once to build the index, then times the next run.
double timed_query(const std::string& path, const char* query,
                   Entry entry = engine_space_children) {
  ResultsSession* s = open_fresh(path);
  auto run = [&] {
    const char* a = query == nullptr ? engine_space_overview(s) : entry(s, query);
    if (a == nullptr) {
      std::fprintf(stderr, "%s: %s\n", query ? query : "overview", results_last_message(s));
      _exit(1);
    }
  };
  run();
  const double start = now_ms();
  run();
  return now_ms() - start;
}

// The floor of a grouping: one pass over the mapped file table summing bytes per type (the
// second pass is timed, as the queries' second run is).
double bare_loop(const std::string& path) {
  ResultsSession* s = open_fresh(path);
  const std::uint8_t* base = s->view.data() + s->header.space.offset + s->space_header.files.offset;
  volatile std::uint64_t sink = 0;
  double ms = 0;
  for (int pass = 0; pass < 2; ++pass) {
    const double start = now_ms();
    std::uint64_t sums[8] = {};
    for (std::uint64_t i = 0; i < s->space_header.files.count; ++i) {
      const std::uint8_t* rec = base + i * space_file_rec::kSize;
      sums[rec[space_file_rec::kType] & 7] += load_u64(rec + space_file_rec::kBytes);
    }
    ms = now_ms() - start;
    for (const std::uint64_t v : sums) sink = sink + v;
  }
  return ms;
}

// The floor of the folder queries: one pass over the mapped folder table summing the bytes.
double bare_folder_loop(const std::string& path) {
  ResultsSession* s = open_fresh(path);
  const std::uint8_t* base = s->view.data() + s->header.space.offset + s->space_header.nodes.offset;
  volatile std::uint64_t sink = 0;
  double ms = 0;
  for (int pass = 0; pass < 2; ++pass) {
    const double start = now_ms();
    std::uint64_t sum = 0;
    for (std::uint64_t i = 0; i < s->space_header.nodes.count; ++i) {
      sum += load_u64(base + i * space_node_rec::kSize + space_node_rec::kTotals + 16);
    }
    ms = now_ms() - start;
    sink = sink + sum;
  }
  return ms;
}

// Books count removed leaf folders (one in every 1,000,000 / count) and times the rebuild.
double rebuild_after(const std::string& path, std::uint64_t count) {
  ResultsSession* s = open_fresh(path);
  std::vector<std::string> paths;
  const std::uint64_t leaves = static_cast<std::uint64_t>(fan_out) * fan_out * fan_out;
  for (std::uint64_t k = 0; k < count; ++k) {
    const std::uint64_t leaf = k * leaves / count;
    paths.push_back("/bench/d" + std::to_string(100 + leaf / (fan_out * fan_out)) + "/d" +
                    std::to_string(100 + leaf / fan_out % fan_out) + "/d" +
                    std::to_string(100 + leaf % fan_out));
  }
  std::vector<std::string_view> views(paths.begin(), paths.end());
  append_removal_log(s->removed, views);
  const double start = now_ms();
  if (engine_space_overview(s) == nullptr) _exit(1);
  return now_ms() - start;
}

// The four answers the report reads back, asked for as the page asks, for a folder (or none).
double report_answers(const std::string& path, const std::string& folder) {
  ResultsSession* s = open_fresh(path);
  const std::string children = "{" + folder + "\"limit\":50,\"per_group\":40,\"nested_limit\":16}";
  const std::string folders = "{" + folder + "\"kind\":\"folders\",\"limit\":50}";
  const std::string files = "{" + folder + "\"kind\":\"files\",\"limit\":100}";
  auto run = [&] {
    if (engine_space_overview(s) == nullptr ||
        engine_space_children(s, children.c_str()) == nullptr ||
        engine_space_largest(s, folders.c_str()) == nullptr ||
        engine_space_largest(s, files.c_str()) == nullptr) {
      std::fprintf(stderr, "answers: %s\n", results_last_message(s));
      _exit(1);
    }
  };
  run();
  const double start = now_ms();
  run();
  return now_ms() - start;
}

// A history file of 30 earlier scans of "/bench", each with 3,000 folders, in folder; with
// repeat, the newest entry is the open scan itself.
std::string write_full_history(const std::string& folder, ResultsSession* s, bool repeat) {
  HistoryFile file;
  for (std::size_t e = 0; e < kHistoryEntries; ++e) {
    HistoryEntry entry;
    entry.generated_at = static_cast<std::int64_t>(e) * 1000;
    if (repeat && e + 1 == kHistoryEntries) {
      entry.generated_at = s->header.generated_at * 1000;
    }
    entry.roots = {"/bench"};
    for (std::size_t f = 0; f < kHistoryFolders; ++f) {
      entry.folders.push_back(
          {"/bench/d" + std::to_string(100 + f % 100) + "/d" + std::to_string(100 + f / 100),
           (kHistoryFolders - f) * 1000000 + e});
    }
    file.entries.push_back(std::move(entry));
  }
  const std::string target = history_file_path(folder, "");
  if (replace_file(target, history_file_text(file)) != err::kOk) _exit(1);
  return target;
}

double timed_history(const std::string& path, bool repeat) {
  ResultsSession* s = open_fresh(path);
  const std::string folder = "/tmp/vorpane-space-history-bench";
  ::mkdir(folder.c_str(), 0755);
  write_full_history(folder, s, repeat);
  const double start = now_ms();
  if (engine_space_history(s, folder.c_str()) == nullptr) {
    std::fprintf(stderr, "history: %s\n", results_last_message(s));
    _exit(1);
  }
  return now_ms() - start;
}

// The floor of a history call: one pass over the folder table, then the full file read and
// written once.
double history_floor(const std::string& path) {
  ResultsSession* s = open_fresh(path);
  const std::string folder = "/tmp/vorpane-space-history-bench";
  ::mkdir(folder.c_str(), 0755);
  const std::string target = write_full_history(folder, s, false);
  const std::uint8_t* base = s->view.data() + s->header.space.offset + s->space_header.nodes.offset;
  volatile std::uint64_t sink = 0;
  const double start = now_ms();
  std::uint64_t sum = 0;
  for (std::uint64_t i = 0; i < s->space_header.nodes.count; ++i) {
    sum += load_u64(base + i * space_node_rec::kSize + space_node_rec::kTotals + 16);
  }
  sink = sink + sum;
  auto bytes = pf::read_file_capped(target.c_str(), kHistoryFileCap);
  if (!bytes || replace_file(target, bytes.value()) != err::kOk) _exit(1);
  return now_ms() - start;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "/tmp/vorpane-space-10m.vps";
  if (argc > 2) fan_out = std::max(1, std::min(100, std::atoi(argv[2])));
  if (!vorpane::bench::ensure_space_section(path, fan_out)) return 1;
  measure("overview", [&] { return timed_query(path, nullptr); });
  measure("folder listing, depth 3", [&] {
    return timed_query(path, R"({"node":1,"depth":3,"limit":500,"nested_limit":60})");
  });
  measure("folder listing, offset 90,000",
          [&] { return timed_query(path, R"({"node":1,"offset":90000,"limit":500})"); });
  measure("by type, whole scan", [&] { return timed_query(path, R"({"by":"type"})"); });
  measure("by size, whole scan", [&] { return timed_query(path, R"({"by":"size"})"); });
  // Past every file of the scan: the peak must stay that of offset 0.
  measure("by type, offset 10,000,000",
          [&] { return timed_query(path, R"({"by":"type","offset":10000000})"); });
  measure("by size, offset 5,000,000",
          [&] { return timed_query(path, R"({"by":"size","offset":5000000})"); });
  measure("bare loop over the file table", [&] { return bare_loop(path); });
  measure("largest files, whole scan (stored)",
          [&] { return timed_query(path, R"({"limit":200})", engine_space_largest); });
  measure("largest files of one type", [&] {
    return timed_query(path, R"({"type":"code","limit":200})", engine_space_largest);
  });
  measure("largest folders of the root", [&] {
    return timed_query(path, R"({"kind":"folders","node":0,"limit":200})", engine_space_largest);
  });
  measure("skipped entries of a deep folder",
          [&] { return timed_query(path, R"({"node":3})", engine_space_skipped); });
  // Every file was last written at 1,700,000,000: at that moment none is stale; a year and
  // more later every large file of a stale type is, and each needs its path and protection test.
  measure("suggestions, whole scan, nothing stale",
          [&] { return timed_query(path, R"({"now":1700000000})", engine_space_suggest); });
  measure("suggestions, whole scan, large files stale",
          [&] { return timed_query(path, R"({"now":1800000000})", engine_space_suggest); });
  measure("bare loop over the folder table", [&] { return bare_folder_loop(path); });
  measure("index rebuild after 1,000 removals", [&] { return rebuild_after(path, 1000); });
  measure("index rebuild after 100,000 removals", [&] { return rebuild_after(path, 100000); });
  measure("report, whole scan", [&] { return timed_query(path, "{}", engine_space_report); });
  measure("its four answers", [&] { return report_answers(path, ""); });
  measure("report of a folder",
          [&] { return timed_query(path, R"({"node":2})", engine_space_report); });
  measure("its four answers ", [&] { return report_answers(path, "\"node\":2,"); });
  measure("history, new scan, full file", [&] { return timed_history(path, false); });
  measure("history, repeated scan, full file", [&] { return timed_history(path, true); });
  measure("folder table pass + file read and written", [&] { return history_floor(path); });
  return 0;
}
