// The build-output commands through the dispatcher with the real engine, real git (repositories
// made here) and the real Trash under a temporary data folder, on one fixture workspace: a look
// and two moves on the same findings, a look followed and cancelled midway, a move that
// excludes a look, and the failure texts the engine and the shell give. The engine's clock runs
// two days ahead, so the folders made here are old enough to move.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "commands/clean.h"
#include "lib/dispatcher.h"
#include "lib/runtime.h"
#include "lib/states.h"
#include "platform/clock.h"
#include "platform/freedesktop/trash.h"
#include "shell/held_scan.h"
#include "shell/null_services.h"
#include "shell/trash_home.h"
#include "support/temp_tree.h"
#include "vorpane/engine.h"

namespace vorpane::shell {
namespace {

namespace fs = std::filesystem;
using vorpane::testing::data_home;
using vorpane::testing::entry_exists;
using vorpane::testing::FileGate;
using vorpane::testing::GateScope;
using vorpane::testing::reading;
using vorpane::testing::TempTree;
using vorpane::testing::touching;
using vorpane::testing::TreeEntry;

constexpr const char* kZero =
    R"({"phase":0,"files_found":0,"done":0,"total":0,"bytes_done":0,"bytes_total":0,)"
    R"("stalled_ms":0,"current_path":null})";
constexpr const char* kGone = "is no longer a folder (gone, or now a link)";

std::string q(const std::string& text) { return "'" + text + "'"; }

// git for building fixtures, with a fixed identity and branch name.
void git(const std::string& dir, const std::string& args) {
  const std::string command =
      "git -c user.name=Test -c user.email=test@example.com -c init.defaultBranch=main -C " +
      q(dir) + " " + args + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

using vorpane::testing::file_contents;

// The report without its time, which two looks a second apart may differ in.
std::string without_time(std::string report) {
  const size_t at = report.find("\"generated_at\": ");
  if (at != std::string::npos) report.erase(at, report.find('\n', at) - at);
  return report;
}

// A Trash callback that waits inside its first call until released, then moves for real.
struct HeldTrash {
  static inline std::promise<void>* entered = nullptr;
  static inline std::shared_future<void> release;
  static int32_t callback(void* user, TrashItem* items, uint64_t count, char* err,
                          uint64_t err_len) {
    if (std::promise<void>* first = std::exchange(entered, nullptr)) {
      first->set_value();
      release.wait();
    }
    return platform::trash_callback(user, items, count, err, err_len);
  }
};

class Services : public testing::NullServices {
 public:
  TrashCallback trash = platform::trash_callback;
  TrashCallback trash_callback() override { return trash; }
};

// The workspace: a git project with node_modules, a Cargo project with target, two Cargo
// projects whose target folders are identical copies (their files are read, so a look can be
// held there), a project whose name is not valid UTF-8, and a plain folder the walk can be held
// at. Made afresh for each test, since moves change it.
class CleanEngine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data_home();
    platform::set_unix_seconds_offset_for_test(2 * 86400);
  }
  static void TearDownTestSuite() { platform::set_unix_seconds_offset_for_test(0); }

  void SetUp() override {
    tree_.add({TreeEntry::text("app/package.json", "{}\n"),
               TreeEntry::text("app/.gitignore", "node_modules/\n"),
               TreeEntry::file("app/node_modules/pkg/index.js", 300, 1),
               TreeEntry::text("lib/Cargo.toml", "[package]\nname = \"lib\"\n"),
               TreeEntry::file("lib/target/debug/lib", 5000, 2),
               TreeEntry::text("p1/Cargo.toml", "[package]\nname = \"p1\"\n"),
               TreeEntry::file("p1/target/hold-1.bin", 70000, 3),
               TreeEntry::text("p2/Cargo.toml", "[package]\nname = \"p2\"\n"),
               TreeEntry::file("p2/target/hold-1.bin", 70000, 3),
               TreeEntry::text("odd\xFF/package.json", "{}\n"),
               TreeEntry::file("odd\xFF/node_modules/m.js", 10, 4),
               TreeEntry::file("hold-walk/readme.txt", 10, 5)});
    git(tree_.path("app"), "init -q");
    git(tree_.path("app"), "add -A");
    git(tree_.path("app"), "commit -q -m start");
    char real[4096];
    ASSERT_NE(::realpath(tree_.root().c_str(), real), nullptr);
    root_ = real;
    context_.states = &states_;
    context_.services = &services_;
    context_.runtime = &runtime_;
  }

  std::string p(const std::string& rel) const { return root_ + "/" + rel; }
  Json look() const { return {{"query", {{"roots", {root_}}}}}; }
  static Json move(const std::vector<std::string>& paths) { return {{"paths", paths}}; }

  std::future<Reply> start(const std::string& name, const Json& args) {
    auto answered = std::make_shared<std::promise<Reply>>();
    auto future = answered->get_future();
    EXPECT_TRUE(table_.dispatch(context_, name, args,
                                [answered](Reply r) { answered->set_value(std::move(r)); }));
    return future;
  }
  Reply call(const std::string& name, const Json& args = Json::object()) {
    return start(name, args).get();
  }
  Json answer(const std::string& name, const Json& args) {
    const Reply reply = call(name, args);
    EXPECT_TRUE(reply.ok) << name << ": " << reply.body;
    return reply.ok ? Json::parse(reply.body) : Json();
  }
  const EngineHandle* findings() {
    auto slot = states_.clean->findings.lock();
    return slot->has_value() ? (*slot)->get() : nullptr;
  }

  // The path in the Trash of the folder that was at origin, or "" when no .trashinfo names it.
  static std::string trashed(const std::string& origin) {
    const std::string trash = data_home().path("Trash");
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(trash + "/info", ec)) {
      const std::string info = file_contents(e.path());
      if (info.rfind("[Trash Info]\n", 0) != 0) continue;
      if (info.find("\nPath=" + origin + "\n") == std::string::npos) continue;
      if (info.find("\nDeletionDate=") == std::string::npos) continue;
      return trash + "/files/" + e.path().stem().string();
    }
    return {};
  }

  TempTree tree_;
  std::string root_;
  ManagedStates states_;
  Services services_;
  Runtime runtime_;
  CommandTable table_ = build_command_table();
  CallContext context_;
};

TEST_F(CleanEngine, LookAndTwoMovesOnTheSameFindings) {
  EXPECT_EQ(call("clean_trash", move({p("app/node_modules")})).body, kCleanNoFindings);

  const Reply looked = call("clean_scan", look());
  ASSERT_TRUE(looked.ok) << looked.body;
  // The engine's report as it wrote it, not parsed and written again.
  EngineHandle* direct = engine_handle_new();
  const std::string request =
      R"({"roots":[")" + root_ + R"("],"main_roots":[],"older_s":86400,"threads":0})";
  const char* report = engine_clean_scan(direct, request.c_str());
  ASSERT_NE(report, nullptr) << engine_last_message(direct);
  EXPECT_EQ(without_time(looked.body), without_time(report));
  engine_handle_free(direct);
  // A name that is not valid UTF-8 arrives with U+FFFD in its place.
  EXPECT_NE(looked.body.find("\"" + root_ + "/odd\xEF\xBF\xBD/node_modules\""), std::string::npos);

  const Json found = Json::parse(looked.body);
  EXPECT_EQ(found["schema"], "vorpane-clean/1");
  std::vector<std::string> eligible;
  for (const Json& dir : found["build_dirs"]) {
    if (dir["trash"]["eligible"].get<bool>()) eligible.push_back(dir["path"]);
  }
  for (const char* rel : {"app/node_modules", "lib/target", "p1/target", "p2/target"}) {
    EXPECT_NE(std::find(eligible.begin(), eligible.end(), p(rel)), eligible.end()) << rel;
  }
  const EngineHandle* kept = findings();
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(call("clean_progress").body, kZero);

  const Json first = answer("clean_trash", move({p("app/node_modules")}));
  ASSERT_EQ(first["moved"].size(), 1u) << first.dump();
  EXPECT_EQ(first["moved"][0]["path"], p("app/node_modules"));
  EXPECT_TRUE(first["moved"][0]["trashed_as"].is_null());
  EXPECT_EQ(first["skipped"], Json::array());
  EXPECT_EQ(first["bytes_moved"], first["moved"][0]["bytes"]);
  EXPECT_FALSE(entry_exists(p("app/node_modules")));
  const std::string in_trash = trashed(p("app/node_modules"));
  ASSERT_FALSE(in_trash.empty());
  EXPECT_TRUE(fs::is_directory(in_trash + "/pkg"));
  EXPECT_TRUE(entry_exists(p("app/package.json")));

  // The second move works on the same findings: the folder already moved comes back unchanged
  // in `skipped`, the other one goes.
  const Json second = answer("clean_trash", move({p("app/node_modules"), p("lib/target")}));
  ASSERT_EQ(second["skipped"].size(), 1u) << second.dump();
  EXPECT_EQ(second["skipped"][0]["path"], p("app/node_modules"));
  EXPECT_EQ(second["skipped"][0]["reason"], kGone);
  ASSERT_EQ(second["moved"].size(), 1u);
  EXPECT_EQ(second["moved"][0]["path"], p("lib/target"));
  EXPECT_FALSE(entry_exists(p("lib/target")));
  EXPECT_FALSE(trashed(p("lib/target")).empty());
  EXPECT_EQ(findings(), kept);
}

TEST_F(CleanEngine, CancelledLookIsFollowedAndLeavesTheEarlierFindings) {
  ASSERT_TRUE(call("clean_scan", look()).ok);
  const EngineHandle* earlier = findings();

  std::future<Reply> running;
  Json walking;
  {
    GateScope gate(touching("hold-walk"));
    running = start("clean_scan", look());
    ASSERT_TRUE(FileGate::instance().wait_until_held());
    walking = answer("clean_progress", Json::object());
    EXPECT_EQ(walking["phase"], 1) << walking.dump();
    EXPECT_EQ(call("clean_trash", move({p("lib/target")})).body, kCleanBusy);
    EXPECT_EQ(call("clean_scan", look()).body, kCleanBusy);
    // Lets the walk go on and holds the measuring at its read of the copies.
    FileGate::instance().arm(reading("hold-1.bin"));
    ASSERT_TRUE(FileGate::instance().wait_until_held());
    const Json measuring = answer("clean_progress", Json::object());
    EXPECT_GT(measuring["phase"].get<int>(), 1) << measuring.dump();
    EXPECT_LE(measuring["phase"].get<int>(), 5) << measuring.dump();
    EXPECT_GT(measuring["files_found"].get<uint64_t>(), 0u) << measuring.dump();
    EXPECT_GE(measuring["files_found"], walking["files_found"]);
    EXPECT_EQ(call("clean_cancel").body, "true");
  }
  EXPECT_EQ(running.get().body, "The scan was cancelled.");
  EXPECT_EQ(call("clean_progress").body, kZero);
  EXPECT_EQ(call("clean_cancel").body, "false");

  // The earlier findings are still the ones a move works on.
  EXPECT_EQ(findings(), earlier);
  const Json moved = answer("clean_trash", move({p("lib/target")}));
  ASSERT_EQ(moved["moved"].size(), 1u) << moved.dump();
  EXPECT_FALSE(entry_exists(p("lib/target")));
}

TEST_F(CleanEngine, MoveIsNotFollowedAndTurnsALookAway) {
  ASSERT_TRUE(call("clean_scan", look()).ok);
  std::promise<void> entered;
  std::promise<void> release;
  HeldTrash::entered = &entered;
  HeldTrash::release = release.get_future().share();
  services_.trash = HeldTrash::callback;

  auto moving = start("clean_trash", move({p("p1/target")}));
  entered.get_future().wait();
  EXPECT_EQ(call("clean_scan", {{"query", {{"roots", Json::array()}}}}).body, kCleanNoRoots);
  EXPECT_EQ(call("clean_scan", look()).body, kCleanBusy);
  EXPECT_EQ(call("clean_trash", move({p("p2/target")})).body, kCleanBusy);
  EXPECT_EQ(call("clean_progress").body, kZero);
  EXPECT_EQ(call("clean_cancel").body, "false");
  release.set_value();

  const Reply moved = moving.get();
  ASSERT_TRUE(moved.ok) << moved.body;
  EXPECT_EQ(Json::parse(moved.body)["moved"][0]["path"], p("p1/target"));
  EXPECT_FALSE(entry_exists(p("p1/target")));
  EXPECT_TRUE(entry_exists(p("p2/target/hold-1.bin")));
}

TEST_F(CleanEngine, FailuresOfTheEngineAndTheShell) {
  // The engine's own refusal of the query, as a sentence: an age beyond its signed range.
  EXPECT_EQ(call("clean_scan", {{"query", {{"roots", {root_}}, {"older_s", ~uint64_t{0}}}}}).body,
            "`older_s` must be a whole number from -9223372036854775808 to 9223372036854775807.");
  EXPECT_EQ(findings(), nullptr);
  EXPECT_EQ(call("clean_trash", move({p("lib/target")})).body, kCleanNoFindings);

  // No handle can be made.
  CleanEntries no_handle = engine_clean_entries();
  no_handle.handle_new = [] { return static_cast<EngineHandle*>(nullptr); };
  context_.clean_entries = &no_handle;
  EXPECT_EQ(call("clean_scan", look()).body, kCleanNoHandle);
  context_.clean_entries = &engine_clean_entries();

  // Paths that are not build folders of the findings are skipped, even those that lead to one
  // ("/." and "/.." are not taken away); the move still succeeds, under the path as found.
  ASSERT_TRUE(call("clean_scan", look()).ok);
  const std::vector<std::string> not_found = {p("lib/target/"), p("app"), p("lib/target/."),
                                              p("lib/target/debug/..")};
  std::vector<std::string> paths = not_found;
  paths.insert(paths.end(), {p("lib/target"), p("lib/target")});
  const Json skipped = answer("clean_trash", move(paths));
  ASSERT_EQ(skipped["skipped"].size(), not_found.size()) << skipped.dump();
  for (size_t i = 0; i < not_found.size(); ++i) {
    EXPECT_EQ(skipped["skipped"][i]["path"], not_found[i]);
    EXPECT_EQ(skipped["skipped"][i]["reason"], "is not a build folder in these results");
  }
  ASSERT_EQ(skipped["moved"].size(), 1u);
  EXPECT_EQ(skipped["moved"][0]["path"], p("lib/target"));
  EXPECT_EQ(answer("clean_trash", move({}))["moved"], Json::array());
}

// A build folder in a project whose name is not valid UTF-8, beside one in a project really named
// with U+FFFD: the report gives each its exact form, a move takes that form to that folder
// alone, and a text both show as moves nothing.
TEST_F(CleanEngine, ExactFormsNameTheBuildFolderAndASharedTextIsRefused) {
  tree_.add({TreeEntry::text("odd\xEF\xBF\xBD/package.json", "{}\n"),
             TreeEntry::file("odd\xEF\xBF\xBD/node_modules/m.js", 10, 6)});
  const Json found = answer("clean_scan", look());
  const std::string picked = root_ + "/odd" + '\0' + "ff/node_modules";
  const std::string other = root_ + "/odd" + '\0' + "ef" + '\0' + "bf" + '\0' + "bd/node_modules";
  std::vector<std::string> forms;
  for (const Json& dir : found["build_dirs"]) {
    if (dir.contains("path_exact")) forms.push_back(dir["path_exact"]);
  }
  std::sort(forms.begin(), forms.end());
  EXPECT_EQ(forms, (std::vector<std::string>{other, picked}));

  const Json refused = answer("clean_trash", move({root_ + "/odd\xEF\xBF\xBD/node_modules"}));
  EXPECT_EQ(refused["moved"], Json::array());
  ASSERT_EQ(refused["skipped"].size(), 1u);
  EXPECT_EQ(refused["skipped"][0]["reason"],
            "names more than one item (names that are not valid UTF-8 show as the same text); "
            "choose it again from a fresh listing");
  EXPECT_TRUE(entry_exists(root_ + "/odd\xFF/node_modules/m.js"));
  EXPECT_TRUE(entry_exists(root_ + "/odd\xEF\xBF\xBD/node_modules/m.js"));

  const Json moved = answer("clean_trash", move({picked}));
  ASSERT_EQ(moved["moved"].size(), 1u) << moved.dump();
  EXPECT_EQ(moved["moved"][0]["path_exact"], picked);
  EXPECT_FALSE(entry_exists(root_ + "/odd\xFF/node_modules"));
  EXPECT_TRUE(entry_exists(root_ + "/odd\xEF\xBF\xBD/node_modules/m.js"));
}

}  // namespace
}  // namespace vorpane::shell
