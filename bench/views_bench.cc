// Times the results views on a generated results file of 1,000,000 groups and 3,000,000 files:
// the first page by savings, a later page, a text filter, the summary (first and cached), and
// the folder views, facets and bulk plan where the engine has them.
//
//   views_bench [FILE]   (default: /tmp/vorpane-views-bench.vps; generated when missing)
#include <chrono>
#include <cstdio>
#include <string>

#include "million_groups.h"
#include "vorpane/engine.h"

namespace {

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void timed(ResultsSession* s, const char* what, const char* (*call)(ResultsSession*, const char*),
           const char* arg) {
  const auto t0 = std::chrono::steady_clock::now();
  const char* answer = call(s, arg);
  const double ms = ms_since(t0);
  std::printf("%-34s %10.2f ms  %s\n", what, ms, answer != nullptr ? "" : results_last_message(s));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "/tmp/vorpane-views-bench.vps";
  if (!vorpane::bench::ensure_million_groups(path)) return 1;
  ResultsSession* s = results_open(path.c_str(), "[\"/home/user\"]");
  if (s == nullptr) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    return 1;
  }
  auto summary = [](ResultsSession* ss, const char*) { return engine_results_summary(ss); };
  timed(s, "groups: first page by savings (fresh)", engine_get_groups, "{}");
  ResultsSession* fresh = results_open(path.c_str(), nullptr);
  if (fresh != nullptr) {
    timed(fresh, "summary (first, fresh session)", summary, nullptr);
    results_close(fresh);
  }
  results_close(s);
  s = results_open(path.c_str(), nullptr);
  if (s == nullptr) return 1;
  timed(s, "groups: first page by size", engine_get_groups, R"({"sort":"size"})");
  timed(s, "groups: first page by savings", engine_get_groups, "{}");
  timed(s, "groups: later page", engine_get_groups, R"({"offset":500000})");
  timed(s, "groups: text filter", engine_get_groups, R"({"filters":{"text":"sub042/file_00"}})");
  timed(s, "groups: text filter, next page", engine_get_groups,
        R"({"filters":{"text":"sub042/file_00"},"offset":50})");
  timed(s, "groups: first page by size", engine_get_groups, R"({"sort":"size"})");
  timed(s, "groups: first page by copies", engine_get_groups, R"({"sort":"count"})");
  timed(s, "groups: size floor 1 MB, by copies", engine_get_groups,
        R"({"sort":"count","filters":{"min_bytes":1000000}})");
  timed(s, "summary (first)", summary, nullptr);
  timed(s, "summary (cached)", summary, nullptr);
  timed(s, "facets: groups by location", engine_get_facets, "{}");
  timed(s, "facets: groups by type", engine_get_facets, R"({"by":"type"})");
  // Every file name of the generated file is unique: 3,000,000 keys, the worst case.
  timed(s, "facets: groups by name", engine_get_facets, R"({"by":"name"})");
  // A bulk selection is asked for from the groups view: its order is the one the page cached.
  timed(s, "groups: first page by savings again", engine_get_groups, "{}");
  timed(s, "bulk summary", engine_bulk_summary, "{}");
  timed(s, "bulk plan", engine_bulk_plan, R"({"filters":{}})");
  timed(s, "bulk plan, prefer a folder", engine_bulk_plan,
        R"({"filters":{},"keep":{"prefer_under":["/home/user/Backup"]}})");
  results_close(s);
  return 0;
}
