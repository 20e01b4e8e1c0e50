// Times the results views on a generated results file of 1,000,000 groups and 3,000,000 files:
// the first page by savings, a later page, a text filter, the summary (first and cached), and
// the folder views, facets and bulk plan where the engine has them.
//
//   views_bench [FILE]   (default: /tmp/vorpane-views-bench.vps; generated when missing)
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/results_store.h"
#include "platform/file_layer.h"
#include "vorpane/engine.h"

namespace {

using vorpane::engine::StoreFile;
using vorpane::engine::StoreGroup;
using vorpane::engine::StoreInput;

constexpr std::size_t kGroups = 1000000;

// Deterministic 64-bit generator.
std::uint64_t next(std::uint64_t& s) {
  s += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = s;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

bool generate(const std::string& path) {
  static const char* kExt[] = {".jpg", ".png", ".txt", ".pdf", ".mp3", ".dll", ""};
  std::vector<std::string> paths;
  paths.reserve(kGroups * 3);
  std::vector<StoreGroup> groups(kGroups);
  std::uint64_t seed = 42;
  for (std::size_t g = 0; g < kGroups; ++g) {
    StoreGroup& sg = groups[g];
    for (std::size_t b = 0; b < 32; b += 8) {
      const std::uint64_t v = next(seed);
      for (std::size_t k = 0; k < 8; ++k) sg.digest[b + k] = static_cast<std::uint8_t>(v >> 8 * k);
    }
    sg.size = 1 + next(seed) % (64ull << 20);
    const char* ext = kExt[next(seed) % 7];
    sg.storage_units = 3;
    for (int c = 0; c < 3; ++c) {
      char buf[160];
      std::snprintf(buf, sizeof buf, "/home/user/%s/dir%03u/sub%03u/File_%07zu_%d%s",
                    c == 0   ? "Photos"
                    : c == 1 ? "Backup"
                             : "Downloads",
                    static_cast<unsigned>(next(seed) % 500),
                    static_cast<unsigned>(next(seed) % 200), g, c, ext);
      paths.emplace_back(buf);
    }
  }
  for (std::size_t g = 0; g < kGroups; ++g) {
    for (int c = 0; c < 3; ++c) {
      groups[g].files.push_back({paths[g * 3 + c],
                                 static_cast<std::int64_t>(1600000000 + next(seed) % 100000000),
                                 g % 10 == 0 && c > 0 ? 7u : 0u});
    }
    if (g % 10 == 0) groups[g].storage_units = 2;
  }
  StoreInput in;
  in.groups = &groups;
  return vorpane::engine::results_store_write(path, in) == 0;
}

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
  if (!vorpane::platform::posix_stat(path.c_str(), true).ok) {
    std::printf("generating %s ...\n", path.c_str());
    const auto t0 = std::chrono::steady_clock::now();
    if (!generate(path)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("generated in %.0f ms\n", ms_since(t0));
  }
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
