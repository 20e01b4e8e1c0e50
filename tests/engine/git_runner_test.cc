// The git runner against a stand-in git: the argument vector, the trimming of both streams, the
// caps, exit codes, a program that is not there, the cancel byte, and what the child inherits.
#include "clean/git_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "support/temp_tree.h"

namespace vorpane::engine {
namespace {

using vorpane::testing::TempTree;

GitRunner fake_runner(const std::atomic<std::uint8_t>* cancel = nullptr) {
  GitRunner runner;
  git_runner_prepare(runner, VORPANE_FAKE_GIT, cancel);
  return runner;
}

// No child of this process is left, running or unreaped.
bool no_child_left() {
  int status = 0;
  return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

TEST(GitRunnerTest, BuildsTheFixedPrefixAndPassesItUnchanged) {
  GitRunner runner = fake_runner();
  std::vector<std::string_view> version = {"--version"};
  EXPECT_EQ(git_argv(runner, std::nullopt, version, {}),
            (std::vector<std::string>{VORPANE_FAKE_GIT, "--no-optional-locks", "-c",
                                      "core.fsmonitor=false", "--version"}));

  // In a folder: hooks and credential helpers off and the repository's filter overrides before
  // "-C"; the folder and the arguments reach the program byte for byte.
  std::vector<std::string> overrides = {"-c", "filter.x.clean="};
  std::vector<std::string_view> args = {"args", ":(top)a*\\b"};
  GitOutput out;
  git_run(out, runner, "/tmp/odd dir\\x", args, overrides);
  ASSERT_TRUE(out.ran);
  EXPECT_EQ(
      out.stdout_bytes,
      std::string(VORPANE_FAKE_GIT) +
          "\n--no-optional-locks\n-c\ncore.fsmonitor=false\n-c\ncore.hooksPath=/dev/null\n"
          "-c\ncredential.helper=\n-c\nfilter.x.clean=\n-C\n/tmp/odd dir\\x\nargs\n:(top)a*\\b");

  std::optional<std::string> probe = git_probe(runner);
  ASSERT_TRUE(probe.has_value());
  EXPECT_EQ(*probe, "git version 0.0.fake");
}

TEST(GitRunnerTest, TrimsBothStreamsAndKeepsTheExitCode) {
  struct Case {
    const char* name;
    const char* out;
    const char* err;
    const char* code;
    const char* want_out;
    const char* want_err;
  };
  const Case cases[] = {
      {"two final LF", "abc\n\n", "", "0", "abc", ""},
      {"a lone LF", "\n", "", "0", "", ""},
      {"CR before LF stays", "abc\r\n", "", "0", "abc\r", ""},
      {"leading LF of output stays", "\nabc", "", "0", "\nabc", ""},
      {"error trimmed at both ends", "", " \n fatal: no\nmore \n", "0", "", "fatal: no\nmore"},
      {"exit 128 keeps its error", "", "fatal: not a git repository\n", "128", "",
       "fatal: not a git repository"},
  };
  GitRunner runner = fake_runner();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GitOutput out;
    git_run(out, runner, std::nullopt, {"echo", c.out, c.err, c.code});
    ASSERT_TRUE(out.ran);
    EXPECT_EQ(out.stdout_bytes, c.want_out);
    EXPECT_EQ(out.stderr_bytes, c.want_err);
    ASSERT_TRUE(out.exit_code.has_value());
    EXPECT_EQ(*out.exit_code, std::atoi(c.code));
    EXPECT_EQ(out.exited_ok, std::atoi(c.code) == 0);
  }
}

TEST(GitRunnerTest, AcceptsExactlyTheCapsAndAbandonsOneByteMore) {
  // The stand-in writes all of its standard error before any standard output: a runner that read
  // standard output to its end first would wait for ever.
  struct Case {
    const char* name;
    std::size_t out;
    std::size_t err;
    bool ran;
  };
  const Case cases[] = {
      {"output at the cap", kGitStdoutCap, 0, true},
      {"output one over", kGitStdoutCap + 1, 0, false},
      {"errors at the cap", 10, kGitStderrCap, true},
      {"errors one over", 10, kGitStderrCap + 1, false},
  };
  GitRunner runner = fake_runner();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out_n = std::to_string(c.out);
    std::string err_n = std::to_string(c.err);
    GitOutput out;
    git_run(out, runner, std::nullopt, {"fill", out_n, err_n});
    EXPECT_EQ(out.ran, c.ran);
    if (c.ran) {
      EXPECT_EQ(out.stdout_bytes.size(), c.out);
      EXPECT_EQ(out.stderr_bytes.size(), c.err);
    } else {
      EXPECT_TRUE(out.stdout_bytes.empty());
      EXPECT_TRUE(out.stderr_bytes.empty());
      EXPECT_FALSE(out.exit_code.has_value());
    }
    EXPECT_TRUE(no_child_left());
  }
}

TEST(GitRunnerTest, AProgramThatCannotBeFoundDoesNotRun) {
  TempTree tree;
  // A copy of the stand-in in the current folder is reachable only through a relative or empty
  // PATH entry, which the search passes over.
  std::string local = tree.path("vpgit");
  {
    std::ifstream from(VORPANE_FAKE_GIT, std::ios::binary);
    std::ofstream to(local, std::ios::binary);
    to << from.rdbuf();
  }
  ASSERT_EQ(::chmod(local.c_str(), 0755), 0);
  char saved_cwd[4096];
  ASSERT_NE(::getcwd(saved_cwd, sizeof saved_cwd), nullptr);
  std::string saved_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ASSERT_EQ(::chdir(tree.root().c_str()), 0);
  ::setenv("PATH", ":.:bin", 1);
  EXPECT_FALSE(platform::find_program("vpgit").has_value());
  ::setenv("PATH", (":/nonexistent:" + tree.root()).c_str(), 1);
  EXPECT_EQ(platform::find_program("vpgit"), local);
  EXPECT_FALSE(platform::find_program("./vpgit").has_value());
  ::setenv("PATH", saved_path.c_str(), 1);
  ASSERT_EQ(::chdir(saved_cwd), 0);

  for (const char* program : {"/nonexistent/git", "vorpane-no-such-git"}) {
    SCOPED_TRACE(program);
    GitRunner runner;
    git_runner_prepare(runner, program, nullptr);
    GitOutput out;
    git_run(out, runner, std::nullopt, {"--version"});
    EXPECT_FALSE(out.ran);
    EXPECT_FALSE(out.exited_ok);
    EXPECT_FALSE(git_probe(runner).has_value());
  }
}

TEST(GitRunnerTest, TheCancelByteEndsASleepingChild) {
  TempTree tree;
  std::string pid_file = tree.path("pid");
  std::atomic<std::uint8_t> cancel{0};
  GitRunner runner = fake_runner(&cancel);
  // The cancel comes once the child is surely running (it has written its number).
  std::thread canceller([&] {
    while (::access(pid_file.c_str(), F_OK) != 0) std::this_thread::yield();
    cancel.store(1);
  });
  GitOutput out;
  git_run(out, runner, std::nullopt, {"sleep", pid_file});
  canceller.join();
  EXPECT_FALSE(out.ran);
  std::ifstream in(pid_file);
  int pid = 0;
  in >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::kill(pid, 0), -1);  // killed and reaped: the number names no process
  EXPECT_TRUE(no_child_left());
}

TEST(GitRunnerTest, TheChildHoldsOnlyItsStandardDescriptors) {
  // A descriptor opened without close-on-exec, as the shell's log file is.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  GitRunner runner = fake_runner();
  GitOutput out;
  git_run(out, runner, std::nullopt, {"fds"});
  ::close(leaky);
  ASSERT_TRUE(out.ran);
  EXPECT_EQ(out.stdout_bytes, "0\n1\n2");
}

TEST(GitRunnerTest, TheEnvironmentLosesEveryGitVariableAndForcesTheCLocale) {
  std::vector<std::string> inherited = {
      "GIT_DIR=/elsewhere", "PATH=/usr/bin",         "LC_ALL=de_DE.UTF-8",
      "LANGUAGE=de",        "LANG=de_DE.UTF-8",      "GIT_CONFIG_PARAMETERS='core.x=y'",
      "HOME=/home/u",       "GIT_EXEC_PATH=/tmp/ex", "MY_GIT_DIR=kept"};
  EXPECT_EQ(git_environment(inherited),
            (std::vector<std::string>{"PATH=/usr/bin", "LANG=de_DE.UTF-8", "HOME=/home/u",
                                      "MY_GIT_DIR=kept", "LC_ALL=C", "GIT_TERMINAL_PROMPT=0",
                                      "GIT_ALLOW_PROTOCOL=(none)", "GIT_NO_LAZY_FETCH=1"}));
}

TEST(GitRunnerTest, ReadsOnlyPlainCountsAndFullCommitIds) {
  EXPECT_EQ(git_read_count("0"), 0u);
  EXPECT_EQ(git_read_count("18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"", "18446744073709551616", "-1", "1 ", "0x1", "12a"}) {
    EXPECT_FALSE(git_read_count(bad).has_value()) << bad;
  }
  EXPECT_TRUE(git_is_commit_id(std::string(40, 'a')));
  EXPECT_TRUE(git_is_commit_id(std::string(64, '0')));
  for (const std::string& bad :
       {std::string(39, 'a'), std::string(40, 'A'), std::string(41, 'a'),
        std::string("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaag"), std::string("--all")}) {
    EXPECT_FALSE(git_is_commit_id(bad)) << bad;
  }
}

}  // namespace
}  // namespace vorpane::engine
