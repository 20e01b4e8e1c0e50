// Logging: Info by default, the updater's Debug messages kept, UTC times, file and rotation.
#include "util/logging.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_tree.h"
#include "vorpane/engine.h"

namespace vorpane::shell {
namespace {

using vorpane::testing::file_contents;

TEST(Logging, LevelsTargetsAndUtcTimes) {
  vorpane::testing::TempTree tree;
  setup_logging(tree.root(), /*to_stdout=*/false);
  spdlog::debug("framework detail");
  spdlog::info("window opened");
  spdlog::get(kUpdaterLogger)->debug("checking the endpoint");
  flush_logs();
  const std::string log = file_contents(std::filesystem::path(tree.root()) / "vorpane.log");
  EXPECT_EQ(log.find("framework detail"), std::string::npos);
  EXPECT_NE(log.find("[vorpane][info] window opened"), std::string::npos) << log;
  EXPECT_NE(log.find("[mw-updater][debug] checking the endpoint"), std::string::npos) << log;
  // UTC: the time ends with Z.
  EXPECT_EQ(log.substr(0, 1), "[");
  EXPECT_EQ(log.substr(24, 1), "Z") << log;

  // Rotation at 1,000,000 bytes keeps two older files.
  const std::string line(1000, 'x');
  for (int i = 0; i < 3100; ++i) spdlog::info(line);
  flush_logs();
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(tree.root()) / "vorpane.1.log"));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(tree.root()) / "vorpane.2.log"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(tree.root()) / "vorpane.3.log"));
  EXPECT_LE(std::filesystem::file_size(std::filesystem::path(tree.root()) / "vorpane.1.log"),
            kLogFileBytes);
  // Leave a quiet default logger for the other tests of this binary.
  spdlog::drop(kUpdaterLogger);
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("quiet"));
}

// The quiet default logger the other tests of this binary expect, and no file sink left open.
void end_logging() {
  spdlog::drop(kUpdaterLogger);
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("quiet"));
  engine_set_file_fault_sink(nullptr);
  engine_set_left_out_sink(nullptr);
}

struct Entry {
  std::string kind;  // "file", "link", "fifo", "folder", "missing"
  std::string text;  // a file's contents
  unsigned mode = 0;
  unsigned links = 0;
};

Entry entry(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {"missing", "", 0, 0};
  if (S_ISLNK(st.st_mode)) return {"link", "", 0, 0};
  if (S_ISFIFO(st.st_mode)) return {"fifo", "", 0, 0};
  if (S_ISDIR(st.st_mode)) return {"folder", "", 0, 0};
  return {"file", file_contents(path), st.st_mode & 0777u, static_cast<unsigned>(st.st_nlink)};
}

// The entries of the log folder set aside: "vorpane.log.<time>.<pid>.set-aside".
std::vector<std::string> set_aside(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("vorpane.log.") && name.ends_with(".set-aside")) out.push_back(name);
  }
  return out;
}

// Whatever stands in the log file's place that is not a regular file of this user with no other
// name is never written into, followed or waited on: it is set aside (its contents and mode as
// they were), a new private log file takes its place, and standard error says so.
TEST(Logging, ALogFileThatIsNotAPlainFileOfTheUsersOwnIsSetAsideNeverFollowed) {
  const struct {
    const char* name;
    std::function<void(const std::string& log, const std::string& victim)> make;
    const char* kind;
  } cases[] = {
      {"link to another file",
       [](const std::string& log, const std::string& victim) {
         ASSERT_EQ(::symlink(victim.c_str(), log.c_str()), 0);
       },
       "link"},
      {"dangling link",
       [](const std::string& log, const std::string& victim) {
         ASSERT_EQ(::symlink((victim + ".none").c_str(), log.c_str()), 0);
       },
       "link"},
      {"hard link to another file",
       [](const std::string& log, const std::string& victim) {
         ASSERT_EQ(::link(victim.c_str(), log.c_str()), 0);
       },
       "file"},
      {"pipe",
       [](const std::string& log, const std::string&) {
         ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
       },
       "fifo"},
      {"folder",
       [](const std::string& log, const std::string&) { ASSERT_EQ(::mkdir(log.c_str(), 0700), 0); },
       "folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vorpane::testing::TempTree tree;
    const std::string logs = tree.path("logs"), log = logs + "/vorpane.log";
    const std::string victim = tree.path("victim.txt");
    ASSERT_TRUE(std::filesystem::create_directory(logs));
    { std::ofstream(victim) << "the user's own\n"; }
    ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
    const Entry before = entry(victim);
    c.make(log, victim);

    ::testing::internal::CaptureStderr();
    setup_logging(logs, /*to_stdout=*/false);
    spdlog::info("started");
    flush_logs();
    const std::string err = ::testing::internal::GetCapturedStderr();
    end_logging();

    const Entry after = entry(victim);
    EXPECT_EQ(after.text, before.text);
    EXPECT_EQ(after.mode, 0644u);
    const Entry now = entry(log);
    EXPECT_EQ(now.kind, "file");
    EXPECT_EQ(now.mode, 0600u);
    EXPECT_EQ(now.links, 1u);
    EXPECT_NE(now.text.find("[vorpane][info] started"), std::string::npos) << now.text;
    const auto aside = set_aside(logs);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(entry(logs + "/" + aside[0]).kind, c.kind);
    EXPECT_NE(err.find(log + " was not a regular file of this user; it was set aside as " + logs +
                       "/" + aside[0]),
              std::string::npos)
        << err;
  }
}

// A log file of the user's own is appended to and made private; a log folder reached through a
// link is not used at all (standard error says so); failures on the program's own files reach the
// log with the file and the reason.
TEST(Logging, OwnLogAppendedLinkedFolderRefusedFileFaultsLogged) {
  vorpane::testing::TempTree tree;
  const std::string logs = tree.path("logs"), log = logs + "/vorpane.log";
  ASSERT_TRUE(std::filesystem::create_directory(logs));
  { std::ofstream(log) << "earlier line\n"; }
  ASSERT_EQ(::chmod(log.c_str(), 0644), 0);
  setup_logging(logs, /*to_stdout=*/false);
  EXPECT_EQ(results_open(tree.path("none.vps").c_str(), nullptr), nullptr);
  flush_logs();
  end_logging();
  const Entry own = entry(log);
  EXPECT_EQ(own.mode, 0600u);
  EXPECT_TRUE(own.text.starts_with("earlier line\n")) << own.text;
  EXPECT_NE(own.text.find("[vorpane][warning] could not open the results file " +
                          tree.path("none.vps") + ": No such file or directory (os error 2)"),
            std::string::npos)
      << own.text;
  EXPECT_TRUE(set_aside(logs).empty());

  const std::string linked = tree.path("linked-logs");
  ASSERT_EQ(::symlink(logs.c_str(), linked.c_str()), 0);
  ::testing::internal::CaptureStderr();
  setup_logging(linked, /*to_stdout=*/false);
  spdlog::info("not written through the link");
  flush_logs();
  const std::string err = ::testing::internal::GetCapturedStderr();
  end_logging();
  EXPECT_EQ(entry(log).text, own.text);
  EXPECT_NE(err.find("logging to a file in " + linked + " is not possible"), std::string::npos)
      << err;
}

TEST(LogBudget, LinesPastTheBudgetAreCountedAndToldWithTheNextWindow) {
  using std::chrono::seconds;
  LogBudget budget(3, seconds(60));
  const auto t0 = std::chrono::steady_clock::time_point() + seconds(1000);
  // Each step: when, whether a line may be written, and the count it must tell first.
  const struct {
    int at_s;
    bool written;
    uint64_t held;
  } steps[] = {
      {0, true, 0},   {1, true, 0},   {2, true, 0},    // the budget of the first minute
      {3, false, 0},  {30, false, 0}, {59, false, 0},  // held back, counted
      {60, true, 3},                                   // the next minute tells the count first
      {61, true, 0},  {62, true, 0},  {63, false, 0},
      {500, true, 1},  // a window starts with its first line
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.at_s);
    uint64_t held = 99;
    EXPECT_EQ(budget.take(t0 + seconds(step.at_s), &held), step.written);
    if (step.written) {
      EXPECT_EQ(held, step.held);
    }
  }
}

}  // namespace
}  // namespace vorpane::shell
