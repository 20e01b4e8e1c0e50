// The build-output scan (engine_clean_scan) on one generated warm workspace: PROJECTS projects,
// each with a package.json and a Cargo.toml, a node_modules tree and a target tree, about FILES
// files in all, the first ten node_modules trees identical. In one run, side by side:
//   - the whole scan, and each of its stages (walk and rules, measuring scan, eligibility
//     checks, git) with the peak resident memory at its end;
//   - `fdfind` and GNU `find` listing the same build folders by name, pruning them (the floor
//     of finding them);
//   - `find ... -prune -exec du -s {} +` (finding and sizing them);
//   - `vorpane-engine report --analyze-dirs` over the folders found (the measuring scan alone).
// Medians of RUNS rounds after one warming round. Goals: the walk and the rules no slower than
// fdfind; everything beyond the measuring scan under 30% of it.
// Usage: clean_scan_bench [WORK_FOLDER] [FILES] [RUNS]
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "clean/clean_find.h"
#include "vorpane/engine.h"

namespace {

namespace eng = vorpane::engine;
using Clock = std::chrono::steady_clock;

constexpr int kProjects = 50;
constexpr int kIdenticalCopies = 10;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

long peak_rss_kib() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void write_file(const std::string& path, std::string_view contents) {
  if (FILE* f = std::fopen(path.c_str(), "w")) {
    std::fwrite(contents.data(), 1, contents.size(), f);
    std::fclose(f);
  }
}

void mkdirs(const std::string& path) {
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
  }
}

// A tree of packages of 40 files (lib/, dist/, package.json) until count files exist. tag makes
// the contents differ between trees; equal tags give identical trees.
void make_packages(const std::string& dir, int count, const std::string& tag) {
  int made = 0;
  for (int p = 0; made < count; ++p) {
    const std::string pkg = dir + "/pkg" + std::to_string(p);
    mkdirs(pkg + "/lib");
    mkdirs(pkg + "/dist");
    for (int f = 0; f < 40 && made < count; ++f, ++made) {
      const std::string name = f == 0   ? "/package.json"
                               : f < 20 ? "/lib/f" + std::to_string(f) + ".js"
                                        : "/dist/f" + std::to_string(f) + ".js";
      write_file(pkg + name, "module.exports = '" + tag + "/" + std::to_string(made) + "';\n");
    }
  }
}

void make_workspace(const std::string& root, int files) {
  const std::string marker = root + "/.made-" + std::to_string(files);
  if (std::ifstream(marker).good()) return;
  std::fprintf(stderr, "making the workspace in %s ...\n", root.c_str());
  const int per_project = files / kProjects;
  for (int p = 0; p < kProjects; ++p) {
    const std::string proj = root + "/p" + std::to_string(p);
    mkdirs(proj + "/src");
    write_file(proj + "/package.json", "{}\n");
    write_file(proj + "/Cargo.toml", "[package]\n");
    write_file(proj + "/src/main.rs", "fn main() {}\n");
    const std::string modules_tag = p < kIdenticalCopies ? "shared" : "p" + std::to_string(p);
    make_packages(proj + "/node_modules", per_project * 4 / 5, modules_tag);
    make_packages(proj + "/target/debug", per_project / 5, "t" + std::to_string(p));
  }
  write_file(marker, "");
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double time_command(const std::string& command) {
  const Clock::time_point t = Clock::now();
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
  }
  return seconds_since(t);
}

struct StageMarks {
  Clock::time_point walk{}, measure{}, eligibility{}, git{};
  long rss_walk = 0, rss_measure = 0, rss_eligibility = 0, rss_git = 0;
};
StageMarks g_marks;

void mark_stage(eng::CleanStage stage, std::string_view) {
  const Clock::time_point now = Clock::now();
  switch (stage) {
    case eng::CleanStage::kWalk:
      g_marks.walk = now;
      break;
    case eng::CleanStage::kMeasure:
      g_marks.measure = now;
      g_marks.rss_walk = peak_rss_kib();
      break;
    case eng::CleanStage::kEligibility:
      if (g_marks.eligibility == Clock::time_point{}) {
        g_marks.eligibility = now;
        g_marks.rss_measure = peak_rss_kib();
      }
      break;
    case eng::CleanStage::kGit:
      if (g_marks.git == Clock::time_point{}) {
        g_marks.git = now;
        g_marks.rss_eligibility = peak_rss_kib();
      }
      break;
  }
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

}  // namespace

int main(int argc, char** argv) {
  const std::string root = argc > 1 ? argv[1] : "/tmp/vorpane-clean-scan-bench";
  const int files = argc > 2 ? std::atoi(argv[2]) : 500000;
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  mkdirs(root);
  make_workspace(root, files);

  nlohmann::json q;
  q["roots"] = {root};
  const std::string query = q.dump();
  eng::set_clean_stage_hook_for_test(mark_stage);
  std::vector<double> whole, walk, measure, eligibility, git;
  std::vector<std::string> found;
  for (int r = 0; r <= runs; ++r) {
    EngineHandle* h = engine_handle_new();
    g_marks = {};
    const Clock::time_point t = Clock::now();
    const char* report = engine_clean_scan(h, query.c_str());
    const Clock::time_point end = Clock::now();
    if (report == nullptr) {
      std::fprintf(stderr, "scan failed: %s\n", engine_last_message(h));
      return 1;
    }
    g_marks.rss_git = peak_rss_kib();
    if (r == 0) {
      const nlohmann::json j = nlohmann::json::parse(report);
      for (const auto& d : j["build_dirs"]) found.push_back(d["path"].get<std::string>());
      std::printf("build folders %zu, identical sets %zu, projects %zu\n", found.size(),
                  j["duplicate_sets"].size(), j["projects"].size());
    } else {
      using D = std::chrono::duration<double>;
      whole.push_back(D(end - t).count());
      walk.push_back(D(g_marks.measure - g_marks.walk).count());
      measure.push_back(D(g_marks.eligibility - g_marks.measure).count());
      eligibility.push_back(D(g_marks.git - g_marks.eligibility).count());
      git.push_back(D(end - g_marks.git).count());
    }
    engine_handle_free(h);
  }
  eng::set_clean_stage_hook_for_test(nullptr);

  const std::string names = "\\( -name node_modules -o -name target \\)";
  std::vector<double> fd, find, du, report_alone;
  std::string dirs;
  for (const std::string& d : found) dirs += " " + quoted(d);
  for (int r = 0; r <= runs; ++r) {
    const double a = time_command(
        "fdfind --hidden --no-ignore --type d --prune "
        "'^(node_modules|target)$' " +
        quoted(root));
    const double b = time_command("find " + quoted(root) + " -type d " + names + " -prune -print");
    const double c =
        time_command("find " + quoted(root) + " -type d " + names + " -prune -exec du -s {} +");
    const double d =
        time_command(std::string(VORPANE_ENGINE_TOOL) + " report --analyze-dirs" + dirs);
    if (r == 0) continue;
    fd.push_back(a);
    find.push_back(b);
    du.push_back(c);
    report_alone.push_back(d);
  }

  std::printf("\n%d files in %d projects, medians of %d runs (seconds)\n", files, kProjects, runs);
  std::printf("  whole scan                     %8.3f   peak RSS %ld KiB\n", median(whole),
              g_marks.rss_git);
  std::printf("    walk and rules               %8.3f   peak RSS %ld KiB\n", median(walk),
              g_marks.rss_walk);
  std::printf("    measuring scan               %8.3f   peak RSS %ld KiB\n", median(measure),
              g_marks.rss_measure);
  std::printf("    eligibility checks           %8.3f   peak RSS %ld KiB\n", median(eligibility),
              g_marks.rss_eligibility);
  std::printf("    git                          %8.3f   peak RSS %ld KiB\n", median(git),
              g_marks.rss_git);
  std::printf("  fdfind, pruned                 %8.3f\n", median(fd));
  std::printf("  find, pruned                   %8.3f\n", median(find));
  std::printf("  find -prune -exec du -s        %8.3f\n", median(du));
  std::printf("  vorpane-engine report --analyze-dirs over the folders  %8.3f\n",
              median(report_alone));
  const double beyond = median(whole) - median(measure);
  std::printf("\nwalk and rules / fdfind: %.2f (goal: at most 1)\n", median(walk) / median(fd));
  std::printf("everything beyond the measuring scan / measuring scan: %.2f (goal: under 0.30)\n",
              beyond / median(measure));
  return 0;
}
