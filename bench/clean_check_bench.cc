// The checks before a build folder goes to the Trash, on one warm node_modules-like tree of
// COUNT files (packages of 50 files in lib/, dist/ and test/ folders, with .bin links), side by
// side in one run:
//   - the eligibility walk (clean_check_eligible: every entry's modification and status-change
//     times, no link followed) beside `find DIR -printf '%T@ %C@\n'`, the floor of that walk;
//   - the in-use test (clean_in_use_programs: the tree's identities, then the process table read
//     once) beside `lsof +D DIR`, with this machine's processes.
// Medians of RUNS rounds after one warming round. Goals: the walk within 1.5 times find, the
// in-use test faster than lsof.
// Usage: clean_check_bench [WORK_FOLDER] [COUNT] [RUNS]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "clean/eligibility.h"
#include "platform/file_layer.h"

namespace {

namespace eng = vorpane::engine;
namespace pf = vorpane::platform;

void write_file(const std::string& path, int i) {
  if (FILE* f = std::fopen(path.c_str(), "w")) {
    std::fprintf(f, "module.exports = %d;\n", i);
    std::fclose(f);
  }
}

// Packages of 50 files each until count files exist.
void make_tree(const std::string& dir, int count) {
  ::mkdir(dir.c_str(), 0755);
  ::mkdir((dir + "/.bin").c_str(), 0755);
  int made = 0;
  for (int p = 0; made < count; ++p) {
    const std::string pkg = dir + "/pkg" + std::to_string(p);
    ::mkdir(pkg.c_str(), 0755);
    for (const char* sub : {"/lib", "/dist", "/test"}) ::mkdir((pkg + sub).c_str(), 0755);
    for (int f = 0; f < 50 && made < count; ++f, ++made) {
      std::string path;
      if (f < 4) {
        static const char* const kTop[] = {"/package.json", "/index.js", "/README.md", "/LICENSE"};
        path = pkg + kTop[f];
      } else if (f < 24) {
        path = pkg + "/lib/f" + std::to_string(f) + ".js";
      } else if (f < 44) {
        path = pkg + "/dist/f" + std::to_string(f) + ".js";
      } else {
        path = pkg + "/test/t" + std::to_string(f) + ".js";
      }
      write_file(path, made);
    }
    if (p % 10 == 0) {
      const std::string target = "../pkg" + std::to_string(p) + "/index.js";
      ::symlink(target.c_str(), (dir + "/.bin/pkg" + std::to_string(p)).c_str());
    }
  }
}

double seconds_of(const std::function<void()>& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void run_shell(const std::string& command) {
  // lsof answers 1 when no process uses the tree: not a failure here.
  const int rc = std::system(command.c_str());
  if (rc != 0 && rc != 256) std::fprintf(stderr, "failed (%d): %s\n", rc, command.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string work = argc > 1 ? argv[1] : "/tmp/vorpane-clean-check-bench";
  const int count = argc > 2 ? std::atoi(argv[2]) : 100000;
  const int runs = std::max(1, argc > 3 ? std::atoi(argv[3]) : 5);
  std::system(("rm -rf '" + work + "'").c_str());
  ::mkdir(work.c_str(), 0755);
  const std::string tree = work + "/node_modules";
  make_tree(tree, count);
  std::printf("tree: %d files in %s\n", count, tree.c_str());

  eng::BuildDir dir;
  dir.path = tree;
  const pf::FileStat st = pf::posix_stat(tree.c_str(), false);
  dir.device = st.dev;
  dir.inode = st.ino;
  dir.complete = 1;
  eng::CleanConfig config;
  config.older_s = 0;
  config.is_protected = eng::clean_is_protected;

  const std::string find = "find '" + tree + "' -printf '%T@ %C@\\n' >/dev/null";
  const std::string lsof = "lsof +D '" + tree + "' >/dev/null 2>&1";
  std::vector<double> walk, floor, in_use, peer;
  eng::CleanCheck check;
  eng::InUseAnswer answer;
  for (int round = 0; round <= runs; ++round) {
    const double w = seconds_of([&] {
      eng::clean_check_eligible(check, std::pmr::new_delete_resource(), config, std::time(nullptr),
                                dir);
    });
    const double f = seconds_of([&] { run_shell(find); });
    const double u = seconds_of(
        [&] { eng::clean_in_use_programs(answer, std::pmr::new_delete_resource(), tree); });
    const double l = seconds_of([&] { run_shell(lsof); });
    if (round == 0) continue;  // warming round
    walk.push_back(w);
    floor.push_back(f);
    in_use.push_back(u);
    peer.push_back(l);
  }
  std::printf("eligibility: %s (newest change %lld)\n",
              check.eligible ? "eligible" : std::string(check.refusal).c_str(),
              static_cast<long long>(check.newest_change.value_or(0)));
  std::printf("in use: outcome %u\n", answer.outcome);
  const double mw = median(walk), mf = median(floor), mu = median(in_use), ml = median(peer);
  std::printf("eligibility walk %.3f s, find -printf %.3f s, ratio %.2f (goal <= 1.50)\n", mw, mf,
              mw / mf);
  std::printf("in-use test %.3f s, lsof +D %.3f s, ratio %.2f (goal < 1.00)\n", mu, ml, mu / ml);
  std::system(("rm -rf '" + work + "'").c_str());
  return 0;
}
