// The build-output scan and move through the engine's entries: the report of a workspace that
// holds every kind of build folder (a golden text), the query's refusals and normalisation,
// progress, the cancel in each stage, and the move to the Trash against a table of faults in
// which nothing may be lost.
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "clean/clean_find.h"
#include "platform/clock.h"
#include "platform/file_layer.h"
#include "removal_answer.h"
#include "support/golden.h"
#include "support/temp_tree.h"
#include "vorpane/engine.h"

namespace vorpane::engine {
namespace {

using nlohmann::json;
using testing::exists;
using testing::read_bytes;
using vorpane::testing::seeded_bytes;
using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

constexpr char kTag[] = "Signature: 8a477f597d28d172789f06886806bc55\n";
constexpr std::int64_t kTwoDays = 2 * 86400;

using Handle = std::unique_ptr<EngineHandle, decltype(&engine_handle_free)>;
Handle make_handle() { return Handle(engine_handle_new(), engine_handle_free); }

std::string real(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) != nullptr ? std::string(buf) : path;
}

void sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

std::string q(const std::string& text) { return "'" + text + "'"; }

// git for fixtures: fixed identity and dates, so commit ids are the same on every run.
void git(const std::string& dir, const std::string& args) {
  sh("GIT_AUTHOR_DATE='2020-01-01T00:00:00Z' GIT_COMMITTER_DATE='2020-01-01T00:00:00Z' "
     "git -c user.name=Test -c user.email=test@example.com -c init.defaultBranch=main -C " +
     q(dir) + " " + args + " >/dev/null 2>&1");
}

std::string query(const std::vector<std::string>& roots, const std::string& extra = "") {
  json j;
  j["roots"] = roots;
  std::string text = j.dump();
  if (!extra.empty()) text.insert(text.size() - 1, "," + extra);
  return text;
}

// Sets every file's modification time to one fixed second, so the report's times are fixed.
void fix_mtimes(const std::string& root) {
  ::nftw(
      root.c_str(),
      [](const char* path, const struct stat* st, int, FTW*) {
        if (S_ISREG(st->st_mode)) {
          const timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
          ::utimensat(AT_FDCWD, path, times, AT_SYMLINK_NOFOLLOW);
        }
        return 0;
      },
      16, FTW_PHYS);
}

// Paths whose opening fails with "permission denied", whoever runs the test.
std::vector<std::string>* g_denied = nullptr;
std::uint16_t deny_listed(platform::FileOp op, std::string_view path) {
  if (op != platform::FileOp::kOpen || g_denied == nullptr) return 0;
  for (const std::string& d : *g_denied) {
    if (path == d) return 13;  // EACCES
  }
  return 0;
}

class CleanScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_home_ = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    saved_path_ = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::setenv("HOME", home_.root().c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    // Everything a test makes is fresh; two days on, it is old enough to go.
    platform::set_unix_seconds_offset_for_test(kTwoDays);
    root_ = real(tree_.root());
  }
  void TearDown() override {
    platform::set_unix_seconds_offset_for_test(0);
    platform::set_fault_hook_for_test(nullptr);
    set_clean_stage_hook_for_test(nullptr);
    g_denied = nullptr;
    ::setenv("HOME", saved_home_.c_str(), 1);
    ::setenv("PATH", saved_path_.c_str(), 1);
    ::unsetenv("GIT_CONFIG_NOSYSTEM");
  }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }

  TempTree home_;
  TempTree tree_;
  std::string root_;
  std::string saved_home_;
  std::string saved_path_;
};

// One workspace with every kind of build folder the rules know, every kind of root the query can
// give, identical copies, hard links, places that cannot be read and a real repository.
TEST_F(CleanScanTest, WorkspaceReportMatchesGolden) {
  tree_.add({
      TreeEntry::text("ws/app/package.json", "{}"),
      TreeEntry::text("ws/app/.env", "SECRET=1"),
      TreeEntry::text("ws/app/.ssh/id", "key"),
      TreeEntry::text("ws/app/web/package.json", "{}"),
      TreeEntry::file("ws/app/node_modules/a/index.js", 5000, 1),
      TreeEntry::file("ws/app/node_modules/a/node_modules/b/i.js", 100, 2),
      TreeEntry::text("ws/app/node_modules/.env", "x"),
      TreeEntry::text("ws/rs/Cargo.toml", "[package]"),
      TreeEntry::text("ws/rs/target/CACHEDIR.TAG", kTag),
      TreeEntry::file("ws/rs/target/debug/app", 9000, 3),
      TreeEntry::text("ws/rs/target/debug/inner/CACHEDIR.TAG", kTag),
      TreeEntry::text("ws/tool/cache/CACHEDIR.TAG", kTag),
      TreeEntry::file("ws/tool/cache/blob", 4096, 4),
      TreeEntry::dir("ws/zig/zc/h"),
      TreeEntry::file("ws/zig/zc/o/obj", 1000, 5),
      TreeEntry::dir("ws/zig/zc/tmp"),
      TreeEntry::dir("ws/zig/zc/z"),
      TreeEntry::dir("ws/xc/dd/Build"),
      TreeEntry::dir("ws/xc/dd/Logs"),
      TreeEntry::text("ws/xc/dd/info.plist", "<plist/>"),
      TreeEntry::dir("ws/xc/dd/Index.noindex"),
      TreeEntry::text("ws/hgp/.hg/store", "hg"),
      TreeEntry::text("ws/hgp/pom.xml", "<project/>"),
      TreeEntry::file("ws/hgp/target/classes/A.class", 300, 6),
      TreeEntry::text("ws/lib/package.json", "{}"),
      TreeEntry::file("ws/lib/node_modules/p/x.js", 3000, 7),
      TreeEntry::file("ws/lib/node_modules/p/y.js", 10, 8),
      TreeEntry::file("ws/bad\xff/node_modules/p/x.js", 3000, 7),
      TreeEntry::file("ws/bad\xff/node_modules/p/y.js", 10, 8),
      TreeEntry::file("ws/x/node_modules/q.js", 2000, 9),
      TreeEntry::file("ws/y/bower_components/q.js", 2000, 9),
      TreeEntry::file("ws/hl/node_modules/f", 8192, 10),
      TreeEntry::hardlink("ws/hl/node_modules/g", "ws/hl/node_modules/f"),
      TreeEntry::file("ws/lk/node_modules/ok.js", 10, 11),
      TreeEntry::file("ws/lk/node_modules/locked/z.js", 10, 12),
      TreeEntry::text("ws/private/notes.txt", "n"),
      TreeEntry::file("ws2/node_modules/pkg/node_modules/k.js", 50, 13),
      TreeEntry::text("ws/gitp/package.json", "{}"),
      TreeEntry::text("ws/gitp/.gitignore", "node_modules/\n"),
      TreeEntry::file("ws/gitp/node_modules/m.js", 700, 14),
  });
  git(path("ws/gitp"), "init -q");
  git(path("ws/gitp"), "add package.json .gitignore");
  git(path("ws/gitp"), "commit -q -m first");
  fix_mtimes(root_);
  std::vector<std::string> denied = {path("ws/lk/node_modules/locked"), path("ws/private")};
  g_denied = &denied;
  platform::set_fault_hook_for_test(deny_listed);

  auto h = make_handle();
  const std::int64_t started = ::time(nullptr);
  const std::string text =
      query({path("ws"), path("ws"), path("ws/app"), path("ws/app/package.json"),
             path("ws/missing"), path("ws2/node_modules")},
            "\"main_roots\":[" + json(path("main")).dump() + "]");
  const char* answer = engine_clean_scan(h.get(), text.c_str());
  ASSERT_NE(answer, nullptr) << engine_last_message(h.get());

  std::string report = answer;
  // What differs from run to run: where the tree is, the clock, status-change times, git.
  report = std::regex_replace(report, std::regex(root_), "<tmp>");
  report =
      std::regex_replace(report, std::regex(R"("generated_at": \d+)"), "\"generated_at\": <now>");
  report = std::regex_replace(report, std::regex(R"("newest_change": \d+)"),
                              "\"newest_change\": <changed>");
  report = std::regex_replace(report, std::regex(R"("version": "git version [^"]*")"),
                              "\"version\": \"<git>\"");
  EXPECT_EQ(vorpane::testing::golden_mismatch("clean_scan_workspace.json", report), "");

  // The ill-formed name reads the same in the folder list and in its set.
  const json j = json::parse(answer);
  const std::string bad = root_ + "/ws/bad\xef\xbf\xbd/node_modules";
  bool listed = false;
  for (const json& d : j["build_dirs"]) listed = listed || d["path"] == bad;
  EXPECT_TRUE(listed);
  bool in_set = false;
  for (const json& s : j["duplicate_sets"]) {
    for (const json& p : s["paths"]) in_set = in_set || p == bad;
  }
  EXPECT_TRUE(in_set);
  // Each whole build folder takes what du says it takes: its folders' own blocks included, a
  // hard-linked file once (a credential file such as .env is never looked at).
  for (const json& d : j["build_dirs"]) {
    if (d["complete"] != true || d.contains("path_exact")) continue;
    unsigned long long du = 0;
    if (FILE* p = ::popen(
            ("du -s -B1 --exclude=.env '" + d["path"].get<std::string>() + "'").c_str(), "r")) {
      EXPECT_EQ(std::fscanf(p, "%llu", &du), 1);
      ::pclose(p);
    }
    EXPECT_EQ(d["bytes"], du) << d["path"];
  }
  // The report's time is the engine's clock, which the test moved on by two days.
  EXPECT_GE(j["generated_at"].get<std::int64_t>(), started + kTwoDays);
  EXPECT_LE(j["generated_at"].get<std::int64_t>(), ::time(nullptr) + kTwoDays);
}

// A run without git: every project says so, none is judged.
TEST_F(CleanScanTest, WithoutGitProjectsHaveNoVerdict) {
  tree_.add({TreeEntry::text("p/package.json", "{}"), TreeEntry::file("p/node_modules/a", 10)});
  TempTree empty_bin;
  ::setenv("PATH", empty_bin.root().c_str(), 1);
  auto h = make_handle();
  const char* answer = engine_clean_scan(h.get(), query({path("")}).c_str());
  ASSERT_NE(answer, nullptr) << engine_last_message(h.get());
  const json j = json::parse(answer);
  EXPECT_EQ(j["git"], json({{"available", false}, {"version", nullptr}}));
  ASSERT_EQ(j["projects"].size(), 1u);
  const json& p = j["projects"][0];
  EXPECT_TRUE(p["verdict"].is_null());
  EXPECT_EQ(p["reasons"], json({"git is not available"}));
  EXPECT_TRUE(p["ignored_by"].is_null());
  EXPECT_TRUE(p["git"].is_null());
}

TEST_F(CleanScanTest, QueryRefusalsAndNormalisation) {
  tree_.add({TreeEntry::file("p/node_modules/a", 10)});
  auto h = make_handle();
  struct Refusal {
    const char* name;
    const char* query;  // nullptr: no query at all
    const char* message;
  };
  const Refusal refusals[] = {
      {"no query", nullptr, "no query was given"},
      {"a key twice", R"({"roots":["/a"],"roots":["/b"]})", "build output query is not valid JSON"},
      {"null roots", R"({"roots":null})", "build output query is not valid JSON"},
      {"a number among the roots", R"({"roots":[1]})", "build output query is not valid JSON"},
      {"negative threads", R"({"roots":["/"],"threads":-1})",
       "build output query is not valid JSON"},
      {"threads beyond 32 bits", R"({"roots":["/"],"threads":4294967296})",
       "`threads` must be a whole number from 0 to 4294967295"},
      {"threads beyond 64 bits", R"({"roots":["/"],"threads":18446744073709551616})",
       "`threads` must be a whole number from 0 to 4294967295"},
      {"older_s beyond 64 bits", R"({"roots":["/"],"older_s":-9223372036854775809})",
       "`older_s` must be a whole number from -9223372036854775808 to 9223372036854775807"},
      {"not an object", R"(["/"])", "build output query is not valid JSON"},
      {"text after the object", R"({"roots":["/"]} x)", "build output query is not valid JSON"},
      {"empty roots", R"({"roots":[],"other":{"a":[1]}})", "no folders were given to look in"},
      {"no roots", R"({})", "no folders were given to look in"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(engine_clean_scan(h.get(), r.query), nullptr);
    EXPECT_STREQ(engine_last_message(h.get()), r.message);
  }

  struct Age {
    const char* older;  // the member's text; nullptr: absent
    std::int64_t used;
  };
  const Age ages[] = {{nullptr, 86400}, {"600", 600},     {"0", 600},     {"-5", 600},
                      {"601", 601},     {"\"601\"", 601}, {"6.01e2", 601}};
  for (const Age& a : ages) {
    SCOPED_TRACE(a.older != nullptr ? a.older : "absent");
    const std::string extra = a.older != nullptr ? std::string("\"older_s\":") + a.older : "";
    const char* answer = engine_clean_scan(h.get(), query({path("p")}, extra).c_str());
    ASSERT_NE(answer, nullptr) << engine_last_message(h.get());
    EXPECT_EQ(json::parse(answer)["older_than_s"].get<std::int64_t>(), a.used);
  }

  // A Windows form is put in the engine's form; a path beginning with "/" keeps its "\".
  const char* answer =
      engine_clean_scan(h.get(), R"({"roots":["C:\\src\\","/no\\such\\place"],"unknown":true})");
  ASSERT_NE(answer, nullptr) << engine_last_message(h.get());
  const json roots = json::parse(answer)["roots"];
  EXPECT_EQ(roots[0]["given"], "C:/src");
  EXPECT_EQ(roots[1]["given"], "/no\\such\\place");
  EXPECT_EQ(roots[1]["error"], "cannot be read");
}

EngineHandle* g_handle = nullptr;
std::vector<std::pair<CleanStage, EngineProgress>>* g_seen = nullptr;
CleanStage g_cancel_at = CleanStage::kGit;

void record_and_cancel(CleanStage stage, std::string_view) {
  EngineProgress p{};
  engine_progress(g_handle, &p);
  if (g_seen != nullptr) g_seen->emplace_back(stage, p);
  if (stage == g_cancel_at) engine_cancel(g_handle);
}

void record_only(CleanStage stage, std::string_view) {
  EngineProgress p{};
  engine_progress(g_handle, &p);
  g_seen->emplace_back(stage, p);
}

TEST_F(CleanScanTest, ProgressFindingsAndTheirReplacement) {
  tree_.add({TreeEntry::text("a/package.json", "{}"), TreeEntry::file("a/node_modules/x", 10),
             TreeEntry::file("a/node_modules/y", 20), TreeEntry::file("b/node_modules/z", 30)});
  auto h = make_handle();
  std::vector<std::pair<CleanStage, EngineProgress>> seen;
  g_handle = h.get();
  g_seen = &seen;
  set_clean_stage_hook_for_test(record_only);
  ASSERT_NE(engine_clean_scan(h.get(), query({path("a")}).c_str()), nullptr);
  set_clean_stage_hook_for_test(nullptr);

  // The walk starts in phase 1; the measuring scan starts after files were found; the checks run
  // after its last phase, 5.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0].first, CleanStage::kWalk);
  EXPECT_EQ(seen[0].second.phase, 1u);
  EXPECT_EQ(seen[1].first, CleanStage::kMeasure);
  EXPECT_GT(seen[1].second.files_found, 0u);
  EXPECT_EQ(seen[2].first, CleanStage::kEligibility);
  EXPECT_EQ(seen[2].second.phase, 5u);
  EngineProgress after{};
  engine_progress(h.get(), &after);
  EXPECT_EQ(after.phase, 7u);
  EXPECT_GT(after.files_found, 0u);
  EXPECT_EQ(after.done + after.total + after.bytes_done + after.bytes_total, 0u);

  // A second scan replaces the findings: the first scan's folder is no longer among them.
  ASSERT_NE(engine_clean_scan(h.get(), query({path("b")}).c_str()), nullptr);
  const std::string first = path("a/node_modules");
  const char* moved = engine_clean_trash(
      h.get(), ("{\"paths\":[" + json(first).dump() + "]}").c_str(), nullptr, nullptr);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(json::parse(moved)["skipped"][0]["reason"], "is not a build folder in these results");

  // A refused query leaves the findings; a failed scan leaves none.
  EXPECT_EQ(engine_clean_scan(h.get(), "{}"), nullptr);
  EXPECT_NE(engine_clean_trash(h.get(), "{}", nullptr, nullptr), nullptr);
  g_seen = nullptr;
  g_cancel_at = CleanStage::kWalk;
  set_clean_stage_hook_for_test(record_and_cancel);
  EXPECT_EQ(engine_clean_scan(h.get(), query({path("b")}).c_str()), nullptr);
  EXPECT_STREQ(engine_last_message(h.get()), "the scan was cancelled");
  EXPECT_EQ(engine_clean_trash(h.get(), "{}", nullptr, nullptr), nullptr);
  EXPECT_STREQ(engine_last_message(h.get()), "there is no build output scan to move from");
}

TEST_F(CleanScanTest, CancelEndsEveryStage) {
  tree_.add({TreeEntry::text("a/package.json", "{}"), TreeEntry::file("a/node_modules/x", 10),
             TreeEntry::text("b/package.json", "{}"), TreeEntry::file("b/node_modules/y", 20)});
  auto h = make_handle();
  g_handle = h.get();
  for (const CleanStage stage :
       {CleanStage::kWalk, CleanStage::kMeasure, CleanStage::kEligibility, CleanStage::kGit}) {
    SCOPED_TRACE(static_cast<int>(stage));
    std::vector<std::pair<CleanStage, EngineProgress>> seen;
    g_seen = &seen;
    g_cancel_at = stage;
    set_clean_stage_hook_for_test(record_and_cancel);
    EXPECT_EQ(engine_clean_scan(h.get(), query({path("")}).c_str()), nullptr);
    EXPECT_STREQ(engine_last_message(h.get()), "the scan was cancelled");
    // Nothing ran after the stage that saw the cancel (the one folder or project it was for).
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().first, stage);
    EXPECT_EQ(
        std::count_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first == stage; }),
        1);
  }
  set_clean_stage_hook_for_test(nullptr);
  g_seen = nullptr;
  // The cancel was cleared: the next scan runs.
  EXPECT_NE(engine_clean_scan(h.get(), query({path("")}).c_str()), nullptr);
}

// A cancel while git runs ends it: the scan answers at once and no git is left behind.
TEST_F(CleanScanTest, CancelEndsARunningGit) {
  tree_.add({TreeEntry::text("p/package.json", "{}"), TreeEntry::file("p/node_modules/x", 10)});
  TempTree bin;
  const std::string pid_file = bin.path("pid");
  {
    std::ofstream script(bin.path("git"));
    script << "#!/bin/sh\n"
              "for a; do if [ \"$a\" = --version ]; then echo 'git version 0.0.fake'; exit 0; "
              "fi; done\n"
              "echo $$ > '"
           << pid_file << ".tmp' && mv '" << pid_file << ".tmp' '" << pid_file
           << "'\n"
              "exec sleep 60\n";
  }
  ::chmod(bin.path("git").c_str(), 0755);
  ::setenv("PATH", (bin.root() + ":" + saved_path_).c_str(), 1);

  auto h = make_handle();
  std::atomic<pid_t> git_pid{0};
  std::atomic<std::int64_t> cancelled_at_ms{0};
  std::thread canceller([&] {
    for (int i = 0; i < 3000 && git_pid.load() == 0; ++i) {
      std::ifstream in(pid_file);
      pid_t pid = 0;
      if (in >> pid) git_pid = pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    cancelled_at_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
    engine_cancel(h.get());
  });
  const char* answer = engine_clean_scan(h.get(), query({path("")}).c_str());
  const std::int64_t ended_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count();
  canceller.join();
  ASSERT_NE(git_pid.load(), 0) << "the stand-in git never started";
  EXPECT_EQ(answer, nullptr);
  EXPECT_STREQ(engine_last_message(h.get()), "the scan was cancelled");
  // Ended by the cancel, not by the stand-in's minute running out (a bound that allows for a
  // busy machine).
  EXPECT_LT(ended_ms - cancelled_at_ms.load(), 30000);
  // Ended and reaped: no such process any more.
  EXPECT_EQ(::kill(git_pid.load(), 0), -1);
}

// The checks of several build folders run at once. A cancel while some of them are under way
// begins no further folder, lets those end, and answers cancelled. Each check, once begun, is held
// in its walk (opening "pkg") until the cancel came; the third folder's stage call waits until two
// checks are held, then cancels.
std::atomic<bool> g_checks_armed{false};
std::atomic<int> g_checks_held{0};
std::atomic<bool> g_checks_cancelled{false};
std::atomic<int> g_checks_begun{0};
std::atomic<int> g_git_begun{0};
std::atomic<bool> g_waited_too_long{false};

// Waits for done() for at most ten seconds (a bound against a hang, never the thing tested).
template <typename Done>
void wait_for(Done done) {
  for (int i = 0; i < 10000 && !done(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!done()) g_waited_too_long = true;
}

std::uint16_t hold_check_in_its_walk(platform::FileOp op, std::string_view path) {
  if (op != platform::FileOp::kOpen || !g_checks_armed || !path.ends_with("/node_modules/pkg")) {
    return 0;
  }
  ++g_checks_held;
  wait_for([] { return g_checks_cancelled.load(); });
  return 0;
}

void cancel_with_checks_held(CleanStage stage, std::string_view) {
  if (stage == CleanStage::kGit) ++g_git_begun;
  if (stage != CleanStage::kEligibility) return;
  g_checks_armed = true;
  if (++g_checks_begun == 3) {
    wait_for([] { return g_checks_held.load() >= 2; });
    engine_cancel(g_handle);
    g_checks_cancelled = true;
  }
}

TEST_F(CleanScanTest, CancelWhileSeveralFoldersAreCheckedWaitsForThem) {
  for (int i = 0; i < 6; ++i) {
    const std::string p = "p" + std::to_string(i);
    tree_.add({TreeEntry::text(p + "/package.json", "{}"),
               TreeEntry::file(p + "/node_modules/pkg/x", 10 + i)});
  }
  auto h = make_handle();
  g_handle = h.get();
  platform::set_fault_hook_for_test(hold_check_in_its_walk);
  set_clean_stage_hook_for_test(cancel_with_checks_held);
  const char* answer = engine_clean_scan(h.get(), query({path("")}, "\"threads\":4").c_str());
  platform::set_fault_hook_for_test(nullptr);
  set_clean_stage_hook_for_test(nullptr);
  EXPECT_FALSE(g_waited_too_long);
  EXPECT_EQ(answer, nullptr);
  EXPECT_STREQ(engine_last_message(h.get()), "the scan was cancelled");
  // Two checks were under way when the cancel came; no folder was begun after it, and no git.
  EXPECT_GE(g_checks_held.load(), 2);
  EXPECT_EQ(g_checks_begun.load(), 3);
  EXPECT_EQ(g_git_begun.load(), 0);
  // The cancel was cleared: the next scan checks all six folders.
  const char* again = engine_clean_scan(h.get(), query({path("")}, "\"threads\":4").c_str());
  ASSERT_NE(again, nullptr) << engine_last_message(h.get());
  EXPECT_EQ(json::parse(again)["build_dirs"].size(), 6u);
}

// The shell's Trash as a test sees it: moves each folder into one folder of the test's tree,
// relative to the parent descriptor it is handed; fails for folders below "fail_empty" (no
// text) and "fail_reason" (a text of its own).
struct TrashRecorder {
  std::string trash_dir;
  std::vector<std::string> handed;
};

int32_t record_move(void* user, TrashItem* items, uint64_t count, char* err, uint64_t err_len) {
  auto* r = static_cast<TrashRecorder*>(user);
  for (uint64_t i = 0; i < count; ++i) {
    TrashItem& item = items[i];
    const std::string path = item.path;
    r->handed.push_back(path);
    if (path.find("/fail_empty/") != std::string::npos) return -1;
    if (path.find("/fail_reason/") != std::string::npos) {
      std::snprintf(err, err_len, "the Trash is full");
      return -1;
    }
    const int to = ::open(r->trash_dir.c_str(), O_DIRECTORY | O_RDONLY);
    const std::string name = std::to_string(r->handed.size());
    const int rc = ::renameat(item.parent_fd, item.name, to, name.c_str());
    ::close(to);
    if (rc != 0) return -1;
    item.moved = 1;
  }
  return 0;
}

// A child process that holds a file open: "sleep" with the descriptor inherited.
pid_t hold_open(const std::string& file) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::open(file.c_str(), O_RDONLY) < 0) ::_exit(1);
    ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(1);
  }
  // Wait (a minute at most) until the child is the program it runs, so its name is settled.
  for (int i = 0; i < 6000; ++i) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (comm >> name && name == "sleep") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pid;
}

std::string trash_query(const std::vector<std::string>& paths) {
  return json({{"paths", paths}}).dump();
}

// path -> reason ("" for a moved folder), and the bytes each entry carries.
std::map<std::string, std::pair<std::string, std::uint64_t>> outcomes(const json& answer) {
  std::map<std::string, std::pair<std::string, std::uint64_t>> out;
  for (const json& m : answer["moved"]) {
    EXPECT_TRUE(m["trashed_as"].is_null());
    out[m["path"]] = {"", m["bytes"].get<std::uint64_t>()};
  }
  for (const json& s : answer["skipped"]) {
    EXPECT_EQ(out.count(s["path"]), 0u) << s["path"];
    out[s["path"]] = {s["reason"], s["bytes"].get<std::uint64_t>()};
  }
  return out;
}

// A root given through a linked folder is looked in by its real path: the findings name the real
// folders, which are moved from there; the linked spelling is no finding.
TEST_F(CleanScanTest, ARootUnderALinkedFolderIsLookedInAndMovedByItsRealPath) {
  tree_.add({TreeEntry::file("disk/w/p/node_modules/m.js", 5000, 1),
             TreeEntry::symlink("Docs", "disk"), TreeEntry::dir("trash")});
  auto h = make_handle();
  const char* report =
      engine_clean_scan(h.get(), query({path("Docs/w")}, "\"older_s\":600").c_str());
  ASSERT_NE(report, nullptr) << engine_last_message(h.get());
  const json scanned = json::parse(report);
  ASSERT_EQ(scanned["build_dirs"].size(), 1u) << report;
  const std::string real = path("disk/w/p/node_modules");
  EXPECT_EQ(scanned["build_dirs"][0]["path"], real);
  const std::uint64_t bytes = scanned["build_dirs"][0]["bytes"];

  TrashRecorder recorder{path("trash"), {}};
  const std::string linked = path("Docs/w/p/node_modules");
  const char* answer =
      engine_clean_trash(h.get(), trash_query({linked, real}).c_str(), record_move, &recorder);
  ASSERT_NE(answer, nullptr) << engine_last_message(h.get());
  const auto got = outcomes(json::parse(answer));
  const std::map<std::string, std::pair<std::string, std::uint64_t>> expected = {
      {linked, {"is not a build folder in these results", 0}}, {real, {"", bytes}}};
  EXPECT_EQ(got, expected);
  EXPECT_EQ(recorder.handed, std::vector<std::string>{real});
  EXPECT_EQ(read_bytes(path("trash/1/m.js")), seeded_bytes(1, 5000));
  EXPECT_FALSE(exists(real));
}

TEST_F(CleanScanTest, MoveChecksEveryFolderAgainAndLosesNothing) {
  const char* kFolders[] = {"ok",   "ok2",    "notelig",    "gone",       "link",
                            "busy", "recent", "fail_empty", "fail_reason"};
  for (const char* f : kFolders) {
    tree_.add(TreeEntry::file(std::string("w/") + f + "/node_modules/m.js", 5000, 1));
  }
  tree_.add(
      {TreeEntry::file("w/notelig/node_modules/locked/z", 10),
       TreeEntry::text("w/rs/Cargo.toml", "[package]"), TreeEntry::file("w/rs/target/bin", 100),
       TreeEntry::text("w/tc/cache/CACHEDIR.TAG", kTag), TreeEntry::file("w/tc/cache/blob", 100),
       TreeEntry::dir("w/zig/zc/h"), TreeEntry::file("w/zig/zc/o/obj", 100),
       TreeEntry::dir("w/zig/zc/tmp"), TreeEntry::dir("w/zig/zc/z"), TreeEntry::dir("trash")});
  std::vector<std::string> denied = {path("w/notelig/node_modules/locked")};
  g_denied = &denied;
  platform::set_fault_hook_for_test(deny_listed);
  auto h = make_handle();
  const char* report = engine_clean_scan(h.get(), query({path("w")}, "\"older_s\":600").c_str());
  ASSERT_NE(report, nullptr) << engine_last_message(h.get());
  platform::set_fault_hook_for_test(nullptr);
  std::map<std::string, std::uint64_t> bytes;
  const json scanned = json::parse(report);
  for (const json& d : scanned["build_dirs"]) {
    bytes[d["path"].get<std::string>()] = d["bytes"].get<std::uint64_t>();
  }
  auto nm = [this](const std::string& f) { return path("w/" + f + "/node_modules"); };
  ASSERT_EQ(bytes.size(), 12u) << report;

  // What changed since the scan.
  sh("rm -rf " + q(nm("gone")));
  sh("mv " + q(nm("link")) + " " + q(path("w/link/elsewhere")) + " && ln -s elsewhere " +
     q(nm("link")));
  sh("rm " + q(path("w/rs/Cargo.toml")) + " " + q(path("w/tc/cache/CACHEDIR.TAG")));
  sh("rmdir " + q(path("w/zig/zc/z")));
  const pid_t holder = hold_open(nm("busy") + "/m.js");
  ASSERT_GT(holder, 0);

  TrashRecorder recorder{path("trash"), {}};
  const std::vector<std::string> asked = {
      nm("ok"),           nm("ok"),         nm("ok") + "/", path("w/ok\\node_modules"),
      nm("notelig"),      nm("gone"),       nm("link"),     path("w/rs/target"),
      path("w/tc/cache"), path("w/zig/zc"), nm("busy"),     nm("fail_empty"),
      nm("fail_reason")};
  const char* answer =
      engine_clean_trash(h.get(), trash_query(asked).c_str(), record_move, &recorder);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ASSERT_NE(answer, nullptr) << engine_last_message(h.get());
  const json result = json::parse(answer);
  const auto got = outcomes(result);

  const std::map<std::string, std::string> expected = {
      {nm("ok"), ""},
      {nm("ok") + "/", "is not a build folder in these results"},
      {path("w/ok\\node_modules"), "is not a build folder in these results"},
      {nm("notelig"), "parts of it could not be read"},
      {nm("gone"), "is no longer a folder (gone, or now a link)"},
      {nm("link"), "is no longer a folder (gone, or now a link)"},
      {path("w/rs/target"), "its manifest is gone, so it is no longer build output"},
      {path("w/tc/cache"), "its CACHEDIR.TAG is gone, so it is no longer build output"},
      {path("w/zig/zc"), "its layout changed, so it is no longer build output"},
      {nm("busy"), "in use by " + std::to_string(holder) + " sleep"},
      {nm("fail_empty"), "could not be moved to the Trash"},
      {nm("fail_reason"), "the Trash is full"},
  };
  ASSERT_EQ(got.size(), expected.size());
  for (const auto& [p, reason] : expected) {
    SCOPED_TRACE(p);
    ASSERT_EQ(got.count(p), 1u);
    EXPECT_EQ(got.at(p).first, reason);
    EXPECT_EQ(got.at(p).second, bytes.count(p) != 0 ? bytes[p] : 0);
  }
  EXPECT_EQ(result["bytes_moved"], bytes[nm("ok")]);
  // Only the folders that passed every check reached the Trash; the others are where they were.
  EXPECT_EQ(recorder.handed,
            (std::vector<std::string>{nm("ok"), nm("fail_empty"), nm("fail_reason")}));
  struct stat st {};
  EXPECT_EQ(::lstat(nm("ok").c_str(), &st), -1);
  EXPECT_EQ(::lstat((path("trash") + "/1/m.js").c_str(), &st), 0);
  for (const char* f : {"notelig", "busy", "fail_empty", "fail_reason", "recent", "ok2"}) {
    EXPECT_EQ(::lstat((nm(f) + "/m.js").c_str(), &st), 0) << f;
  }

  // A cancel skips every folder still to go; the next call runs again.
  engine_cancel(h.get());
  answer = engine_clean_trash(h.get(), trash_query({nm("ok2"), path("w/none")}).c_str(),
                              record_move, &recorder);
  ASSERT_NE(answer, nullptr);
  auto after_cancel = outcomes(json::parse(answer));
  EXPECT_EQ(after_cancel[nm("ok2")].first, "the move was cancelled");
  EXPECT_EQ(after_cancel[path("w/none")].first, "is not a build folder in these results");

  // Without a callback nothing can be moved.
  answer = engine_clean_trash(h.get(), trash_query({nm("ok2")}).c_str(), nullptr, nullptr);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(json::parse(answer)["skipped"][0]["reason"],
            "the Trash is not supported on this platform");

  // With the clock 100 seconds on from the folder's making, it changed too recently for 600.
  platform::set_unix_seconds_offset_for_test(100);
  answer = engine_clean_trash(h.get(), trash_query({nm("recent")}).c_str(), record_move, &recorder);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(json::parse(answer)["skipped"][0]["reason"],
            "changed too recently (see newest_change)");

  // An empty list answers empty lists; the query's own refusal.
  EXPECT_STREQ(engine_clean_trash(h.get(), R"({"paths":[]})", record_move, &recorder),
               R"({"moved":[],"skipped":[],"bytes_moved":0,"note":null})");
  EXPECT_EQ(engine_clean_trash(h.get(), R"({"paths":[1]})", record_move, &recorder), nullptr);
  EXPECT_STREQ(engine_last_message(h.get()), "folder list is not valid JSON");
  EXPECT_EQ(engine_clean_trash(h.get(), nullptr, record_move, &recorder), nullptr);
  EXPECT_STREQ(engine_last_message(h.get()), "no folders were given to move");
}

}  // namespace
}  // namespace vorpane::engine
