// Child processes through the platform layer: where a program is found, what a child that is
// waited for may keep of its output and why it did not start, and what a detached child gets.
#include "platform/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_tree.h"

namespace vorpane::platform {
namespace {

using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

// A folder holding an executable "tool", a file "plain" that is not executable, and a folder
// named "dir".
struct Programs {
  Programs() {
    tree.add({TreeEntry::text("bin/tool", "#!/bin/sh\nexit 0\n"), TreeEntry::text("bin/plain", ""),
              TreeEntry::dir("bin/dir"), TreeEntry::dir("empty")});
    EXPECT_EQ(::chmod(tree.path("bin/tool").c_str(), 0755), 0);
    EXPECT_EQ(::chmod(tree.path("bin/dir").c_str(), 0755), 0);
  }
  std::string bin() const { return tree.path("bin"); }
  TempTree tree;
};

TEST(FindProgram, LooksOnlyInAbsoluteFoldersOfTheSearchList) {
  Programs p;
  const struct {
    std::string name;
    std::string search;
    std::optional<std::string> found;
  } cases[] = {
      {"tool", p.bin() + ":/usr/bin", p.bin() + "/tool"},
      {"tool", p.tree.path("empty") + "::" + p.bin(), p.bin() + "/tool"},
      {"tool", p.bin() + "/", p.bin() + "/tool"},                          // one separator, not two
      {"tool", "bin:relative/bin:" + p.tree.path("empty"), std::nullopt},  // relative skipped
      {"tool", "", std::nullopt},
      {"plain", p.bin(), std::nullopt},  // not executable
      {"dir", p.bin(), std::nullopt},    // not a regular file
      {"", p.bin(), std::nullopt},
      {p.bin() + "/tool", "", p.bin() + "/tool"},  // a path is taken as it is
      {"bin/tool", p.tree.root(), std::nullopt},   // but only an absolute one
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_program_in(c.name, c.search), c.found) << c.name << " in " << c.search;
  }
}

// Runs a shell command line as a child that is waited for.
ChildRun run_sh(const std::string& script, const ChildLimits& limits,
                const std::vector<std::string>& env = {}) {
  const std::vector<std::string> argv{"/bin/sh", "-c", script};
  return run_child("/bin/sh", argv, env, limits);
}

TEST(RunChild, KeepsWhatEachStreamMayKeepOfItsOutput) {
  // 100 lines "line 00" to "line 99" (8 bytes each) on standard output, then "end" on standard
  // error.
  const std::string script =
      "i=100; while [ $i -lt 200 ]; do echo line ${i#1}; i=$((i+1)); done; echo end >&2";
  std::string all;
  for (int i = 0; i < 100; ++i)
    all += "line " + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\n";
  // The caps and what happens past them; each case's limits are made from them where it runs.
  struct Caps {
    std::size_t out_cap;
    std::size_t err_cap;
    Overflow out_overflow = Overflow::kEnd;
    Overflow err_overflow = Overflow::kEnd;
    bool out_into_err = false;
  };
  const struct {
    const char* name;
    Caps caps;
    ChildEnd end;
    std::string out;
    std::string err;
  } cases[] = {
      {"within the caps", {800, 4}, ChildEnd::kExited, all, "end\n"},
      {"over a cap ends the run", {799, 4}, ChildEnd::kOverCap, "", ""},
      {"the first bytes kept",
       {16, 4, Overflow::kKeepFirst},
       ChildEnd::kExited,
       "line 00\nline 01\n",
       "end\n"},
      {"the last bytes kept",
       {16, 4, Overflow::kKeepLast},
       ChildEnd::kExited,
       "line 98\nline 99\n",
       "end\n"},
      {"output into the error stream, in the order written",
       {0, 20, Overflow::kEnd, Overflow::kKeepLast, true},
       ChildEnd::kExited,
       "",
       "line 98\nline 99\nend\n"},
  };
  for (const auto& c : cases) {
    ChildLimits limits;
    limits.out_cap = c.caps.out_cap;
    limits.err_cap = c.caps.err_cap;
    limits.out_overflow = c.caps.out_overflow;
    limits.err_overflow = c.caps.err_overflow;
    limits.out_into_err = c.caps.out_into_err;
    const ChildRun run = run_sh(script, limits);
    EXPECT_EQ(run.end, c.end) << c.name;
    EXPECT_EQ(run.out, c.out) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
  }
}

TEST(RunChild, SaysHowAChildEndedOrWhyItDidNotStart) {
  TempTree tree{TreeEntry::text("broken", "#!/nonexistent/interpreter\nexit 0\n")};
  ASSERT_EQ(::chmod(tree.path("broken").c_str(), 0755), 0);
  const ChildLimits limits{100, 100};
  for (const std::string& program : {tree.path("missing"), tree.path("broken")}) {
    const std::vector<std::string> argv{program};
    const ChildRun run = run_child(program, argv, {}, limits);
    EXPECT_EQ(run.end, ChildEnd::kNotStarted) << program;
    EXPECT_EQ(run.error, ENOENT) << program;
  }

  ChildRun run = run_sh("exit 3", limits);
  EXPECT_EQ(run.end, ChildEnd::kExited);
  EXPECT_EQ(run.exit_code, 3);
  run = run_sh("kill -TERM $$", limits);
  EXPECT_EQ(run.end, ChildEnd::kSignalled);
  EXPECT_EQ(run.signal, SIGTERM);
  // The environment is exactly the one given.
  run = run_sh("echo \"[$ONLY][$HOME]\"", limits, {"ONLY=this"});
  EXPECT_EQ(run.out, "[this][]\n");
}

// A run that keep_going ends is cancelled as soon as it says so, after it was told what the child
// wrote; a child leading a group of its own has the whole group killed, a grandchild that holds
// its output open among them.
TEST(RunChild, KeepGoingEndsTheRunAndItsOwnGroupWhole) {
  TempTree tree;
  ChildLimits limits{100, 100};
  limits.own_group = true;
  std::vector<uint64_t> told;
  limits.keep_going = [&told](uint64_t written) {
    told.push_back(written);
    return written < 2;
  };
  const std::string ids = tree.path("ids");
  const ChildRun run = run_sh(
      "sleep 600 & echo \"$$ $(cut -d' ' -f5 /proc/$$/stat) $!\" > '" + ids + "'; printf ab; wait",
      limits);
  EXPECT_EQ(run.end, ChildEnd::kCancelled);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.front(), 0u);
  EXPECT_EQ(told.back(), 2u);
  const std::string written = vorpane::testing::file_contents(ids);
  std::istringstream fields(written);
  std::string child, group, grandchild;
  fields >> child >> group >> grandchild;
  EXPECT_EQ(child, group) << written;
  ASSERT_FALSE(grandchild.empty());
  // Killed, so gone or a zombie that no one here waits for.
  bool ended = false;
  for (int i = 0; i < 1000 && !ended; ++i) {
    const std::string stat = vorpane::testing::file_contents("/proc/" + grandchild + "/stat");
    ended = stat.empty() || stat.find(") Z") != std::string::npos;
    if (!ended) ::usleep(10'000);
  }
  EXPECT_TRUE(ended);
}

// What a detached child wrote on the pipe it was handed, up to its end.
std::string read_to_end(int fd) {
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// A detached child gets the descriptors handed to it at the places asked for, none of the other
// descriptors this process left open across a start, a session of its own, and the environment
// given.
TEST(StartDetached, HandsOverOnlyTheDescriptorsGiven) {
  int three[2];
  int four[2];
  ASSERT_EQ(::pipe2(three, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(four, O_CLOEXEC), 0);
  const int leaked = ::open("/dev/null", O_RDONLY);  // not close-on-exec
  ASSERT_GE(leaked, 0);
  const std::string script =
      "if [ -e /proc/$$/fd/" + std::to_string(leaked) +
      " ]; then r=leaked; else r=closed; fi; read -r _ _ _ _ _ sid _ < /proc/$$/stat; "
      "if [ \"$sid\" = $$ ]; then s=own; else s=shared; fi; "
      "echo \"$r $s $HANDOVER\" >&3; echo four >&4";
  const std::vector<std::string> argv{"/bin/sh", "-c", script};
  const std::vector<std::string> env{"HANDOVER=3,4"};
  // Handed in the order that would overwrite one with the other were they placed one by one.
  const HandedDescriptor handed[] = {{four[1], 4}, {three[1], 3}};
  EXPECT_EQ(start_detached("/bin/sh", argv, env, handed), 0);
  ::close(three[1]);
  ::close(four[1]);
  ::close(leaked);
  EXPECT_EQ(read_to_end(three[0]), "closed own 3,4\n");
  EXPECT_EQ(read_to_end(four[0]), "four\n");
  ::close(three[0]);
  ::close(four[0]);

  const std::vector<std::string> missing{"/nonexistent/program"};
  EXPECT_EQ(start_detached(missing[0], missing, env), ENOENT);
  const HandedDescriptor standard[] = {{0, 2}};
  EXPECT_EQ(start_detached("/bin/sh", argv, env, standard), EINVAL);
}

// A child started beside this process shares its session and process group (so it keeps the
// terminal), gets the handed descriptors, and its end is collected with its exit code, or 128 and
// the signal that ended it.
TEST(StartBeside, SharesTheSessionAndGroupAndReportsItsEnd) {
  int three[2];
  ASSERT_EQ(::pipe2(three, O_CLOEXEC), 0);
  const std::string script =
      "read -r _ _ _ _ group sid _ < /proc/$$/stat; echo \"$group $sid\" >&3; exit 3";
  const std::vector<std::string> argv{"/bin/sh", "-c", script};
  const HandedDescriptor handed[] = {{three[1], 3}};
  int pid = -1;
  ASSERT_EQ(start_beside("/bin/sh", argv, {}, handed, pid), 0);
  ::close(three[1]);
  EXPECT_EQ(read_to_end(three[0]),
            std::to_string(::getpgrp()) + " " + std::to_string(::getsid(0)) + "\n");
  ::close(three[0]);
  EXPECT_EQ(wait_child(pid), 3);

  const std::vector<std::string> sleeper{"/bin/sh", "-c", "exec sleep 600"};
  ASSERT_EQ(start_beside("/bin/sh", sleeper, {}, {}, pid), 0);
  EXPECT_EQ(child_ended(pid), std::nullopt);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_child(pid), 128 + SIGTERM);
}

}  // namespace
}  // namespace vorpane::platform
