// The version-control inspection of a build-output scan on REPOS generated repositories of one to
// three projects each (every third with a pushed remote, every fifth with uncommitted changes,
// every seventh with an unpushed branch), side by side in one run:
//   - git_inspect_project for every project with one cache, as a scan does: total time, and the
//     git processes per project counted in a second, untimed pass through a logging wrapper,
//     with the largest number of "status" runs any one repository got (the goal is 1);
//   - the floor: one `git -C R status --porcelain=v1 -z` per repository through the same child
//     layer.
// Medians of RUNS rounds after one warming round. Goal: within 3 times the floor.
// Usage: git_inspect_bench [WORK_FOLDER] [REPOS] [RUNS]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "clean/project_git.h"
#include "platform/child_process.h"

namespace {

namespace eng = vorpane::engine;
namespace pf = vorpane::platform;

void run_shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

const char* const kGit =
    "git -c user.name=Bench -c user.email=bench@example.com -c init.defaultBranch=main";

// Makes the repositories and answers the project folders.
std::vector<std::string> make_repos(const std::string& work, int repos,
                                    std::vector<std::string>& tops) {
  std::vector<std::string> projects;
  run_shell("rm -rf '" + work + "' && mkdir -p '" + work + "'");
  for (int r = 0; r < repos; ++r) {
    const std::string top = work + "/repo" + std::to_string(r);
    const std::string g = std::string(kGit) + " -C '" + top + "' ";
    std::string script = std::string(kGit) + " init -q '" + top + "' && mkdir -p '" + top +
                         "/app' '" + top + "/lib' && ";
    for (int f = 0; f < 20; ++f) {
      script += "echo " + std::to_string(f) + " > '" + top + "/app/f" + std::to_string(f) + "' && ";
    }
    script += g + "add -A && " + g + "commit -q -m one";
    if (r % 3 == 0) {
      script += " && " + std::string(kGit) + " init -q --bare '" + top + ".git' && " + g +
                "remote add origin '" + top + ".git' && " + g + "push -q -u origin main";
    }
    if (r % 7 == 0) {
      script += " && " + g + "checkout -q -b topic && echo t > '" + top + "/t' && " + g +
                "add t && " + g + "commit -q -m t && " + g + "checkout -q main";
    }
    if (r % 5 == 0) script += " && echo dirty >> '" + top + "/app/f1'";
    run_shell(script + " >/dev/null 2>&1");
    tops.push_back(top);
    projects.push_back(top);
    if (r % 3 != 2) projects.push_back(top + "/app");
    if (r % 3 == 1) projects.push_back(top + "/lib");
  }
  return projects;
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

void inspect_all(const eng::GitRunner& runner, const std::vector<std::string>& projects) {
  eng::GitRepoCache cache;
  std::vector<eng::MainCheckout> catalogue;
  for (const std::string& project : projects) {
    eng::ProjectGit git;
    eng::git_inspect_project(git, runner, project, catalogue, cache);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string work = argc > 1 ? argv[1] : "/tmp/vorpane-git-bench";
  const int repos = argc > 2 ? std::atoi(argv[2]) : 200;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  std::vector<std::string> tops;
  const std::vector<std::string> projects = make_repos(work, repos, tops);

  eng::GitRunner runner;
  eng::git_runner_prepare(runner, "git", nullptr);
  if (!runner.resolved) {
    std::fprintf(stderr, "git not found\n");
    return 1;
  }
  const std::vector<std::string> env = eng::git_environment(pf::environment_entries());
  const pf::ChildLimits limits{eng::kGitStdoutCap, eng::kGitStderrCap, nullptr};
  auto floor = [&] {
    for (const std::string& top : tops) {
      const std::vector<std::string> argv_status = {"git", "-C", top, "status", "--porcelain=v1",
                                                    "-z"};
      pf::run_child(*runner.resolved, argv_status, env, limits);
    }
  };

  inspect_all(runner, projects);
  floor();
  std::vector<double> inspect_s;
  std::vector<double> floor_s;
  for (int i = 0; i < runs; ++i) {
    inspect_s.push_back(seconds_of([&] { inspect_all(runner, projects); }));
    floor_s.push_back(seconds_of(floor));
  }

  // The counted pass: a wrapper logs every command with its folder.
  const std::string log = work + "/git.log";
  const std::string wrapper = work + "/counted-git";
  std::ofstream(wrapper) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << log << "'\nexec "
                         << *runner.resolved << " \"$@\"\n";
  ::chmod(wrapper.c_str(), 0755);
  eng::GitRunner counted;
  eng::git_runner_prepare(counted, wrapper, nullptr);
  inspect_all(counted, projects);
  std::ifstream in(log);
  std::size_t processes = 0;
  std::map<std::string, int> status_runs;
  for (std::string line; std::getline(in, line);) {
    ++processes;
    const std::size_t at = line.find(" -C ");
    const std::size_t cmd = line.find(" status ");
    if (at != std::string::npos && cmd != std::string::npos) {
      ++status_runs[line.substr(at + 4, cmd - at - 4)];
    }
  }
  int most_status = 0;
  for (const auto& [folder, n] : status_runs) most_status = std::max(most_status, n);

  const double inspect = median(inspect_s);
  const double floor_median = median(floor_s);
  std::printf("repositories %d, projects %zu\n", repos, projects.size());
  std::printf("git processes: %zu in all, %.2f per project\n", processes,
              static_cast<double>(processes) / static_cast<double>(projects.size()));
  std::printf("most status runs for one repository: %d (goal 1)\n", most_status);
  std::printf("inspection   %8.3f s\n", inspect);
  std::printf("status floor %8.3f s\n", floor_median);
  std::printf("ratio        %8.2f (goal <= 3)\n", inspect / floor_median);
  return 0;
}
