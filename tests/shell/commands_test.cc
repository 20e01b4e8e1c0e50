// Every command of the table through the dispatcher, with fake platform services and no display.
#include <gtest/gtest.h>

#include "core/handle.h"
#include "shell/fakes.h"
#include "vorpane/engine.h"

namespace vorpane::shell {
namespace {

using testing::fake_results_entries;
using testing::Harness;

// Calls commands by name through a Harness and checks the replies, as exact text where key order
// matters and as parsed JSON elsewhere. The progress tests put a scanner handle or a delete job
// into the harness's managed states, then poll and cancel through the dispatcher and look at the
// engine board or fake session for the effect. The info tests set up the harness's services or
// calling context before the call. State lives in the Harness, so a test that spoils it builds a
// fresh one for each case.
constexpr const char* kZero =
    R"({"phase":0,"files_found":0,"done":0,"total":0,"bytes_done":0,"bytes_total":0,)"
    R"("stalled_ms":0,"current_path":null})";

// For commands that must succeed: a refusal fails the test with the reply body as its message.
// Tests that expect a refusal or compare exact text use h.call directly.
Json answer(Harness& h, const std::string& name) {
  auto reply = h.call(name);
  EXPECT_TRUE(reply.has_value()) << name;
  EXPECT_TRUE(reply->ok) << name << ": " << reply->body;
  return Json::parse(reply->body);
}

// One poll and cancel pair with the slot both read. The accessor returns a reference, so a test
// can fill or poison the very slot the commands will look at.
struct PollCase {
  const char* poll;
  const char* cancel;
  Slot<std::optional<ScannerHandle>>& (*slot)(ManagedStates&);
};

const PollCase kPolls[] = {
    {"scan_progress", "cancel_scan",
     [](ManagedStates& s) -> Slot<std::optional<ScannerHandle>>& { return s.scan->scanner; }},
    {"space_scan_progress", "cancel_space_scan",
     [](ManagedStates& s) -> Slot<std::optional<ScannerHandle>>& {
       return s.space->scan_state->scanner;
     }},
    {"clean_progress", "clean_cancel",
     [](ManagedStates& s) -> Slot<std::optional<ScannerHandle>>& { return s.clean->scanner; }},
};

TEST(ProgressCommands, NoJobAnswersTheZeroObjectInKeyOrder) {
  Harness h;
  for (const PollCase& c : kPolls) {
    // The raw text is compared, so a changed key order fails even when the values match.
    EXPECT_EQ(h.call(c.poll)->body, kZero) << c.poll;
    EXPECT_EQ(h.call(c.cancel)->body, "false") << c.cancel;
  }
  EXPECT_EQ(h.call("delete_progress")->body, R"({"running":false,"done":0,"total":0})");
  EXPECT_EQ(h.call("cancel_delete")->body, "false");
}

TEST(ProgressCommands, RunningJobFiguresPathAndCancel) {
  for (const PollCase& c : kPolls) {
    SCOPED_TRACE(c.poll);
    // A new harness for each case, because the case ends by poisoning its slot.
    Harness h;
    ScannerHandle scanner(engine_handle_new());
    // The slot gets a copy of the handle that refers to this same engine, so e can change what the
    // poll reports and see what the cancel stored.
    EngineHandle* e = scanner.get();
    // The figures all differ, so two swapped fields cannot pass unnoticed.
    e->progress_board.phase.store(4);
    e->progress_board.files_found.store(120);
    e->progress_board.done.store(3);
    e->progress_board.total.store(9);
    e->progress_board.bytes_done.store(4096);
    e->progress_board.bytes_total.store(1u << 20);
    e->progress_board.publish_path(0, "/data/photos/a.jpg");
    *c.slot(h.states).lock() = scanner;

    Json p = answer(h, c.poll);
    EXPECT_EQ(p["phase"], 4);
    EXPECT_EQ(p["files_found"], 120);
    EXPECT_EQ(p["done"], 3);
    EXPECT_EQ(p["total"], 9);
    EXPECT_EQ(p["bytes_done"], 4096);
    EXPECT_EQ(p["bytes_total"], 1u << 20);
    EXPECT_EQ(p["current_path"], "/data/photos/a.jpg");

    EXPECT_EQ(h.call(c.cancel)->body, "true");
    EXPECT_EQ(e->progress_board.cancel.load(), 1);

    // No busy worker: the path is null whatever the phase.
    e->progress_board.clear_slot(0);
    p = answer(h, c.poll);
    EXPECT_TRUE(p["current_path"].is_null());
    EXPECT_EQ(p["stalled_ms"], 0);

    // The scanner is still in the slot, yet a poisoned slot answers as if no job ran. This has to
    // be the last step, since the checks above need a readable slot.
    c.slot(h.states).poison();
    EXPECT_EQ(h.call(c.poll)->body, kZero);
    EXPECT_EQ(h.call(c.cancel)->body, "false");
  }
}

TEST(ProgressCommands, LongAndInvalidCurrentPaths) {
  Harness h;
  ScannerHandle scanner(engine_handle_new());
  *h.states.scan->scanner.lock() = scanner;
  // 1 + 1500 + 9 = 1510 bytes, over the 1024 that are shown, so the first 486 are dropped.
  std::string long_path = "/" + std::string(1500, 'd') + "/tail.bin";
  scanner.get()->progress_board.publish_path(0, long_path);
  Json p = answer(h, "scan_progress");
  const std::string shown = p["current_path"].get<std::string>();
  // An ellipsis, three bytes in UTF-8, marks the cut; the substr(3) below skips it.
  ASSERT_TRUE(shown.starts_with("\xE2\x80\xA6"));
  EXPECT_EQ(shown.substr(3), long_path.substr(long_path.size() - 1024));

  // A tail that starts inside a multi-byte character arrives repaired.
  std::string accented = "\xC3\xA9" + std::string(1023, 'z');  // the tail starts at 0xA9
  // 2 + 1023 = 1025 bytes: keeping the last 1024 drops only 0xC3, and the stray 0xA9 becomes
  // U+FFFD.
  scanner.get()->progress_board.publish_path(0, accented);
  p = answer(h, "scan_progress");
  EXPECT_EQ(p["current_path"], "\xE2\x80\xA6\xEF\xBF\xBD" + std::string(1023, 'z'));
}

TEST(ProgressCommands, DeleteProgressAndCancelReachTheJobSession) {
  Harness h;
  auto* session = new testing::FakeSession;
  session->progress = {1, 40, 200};
  ResultsHandle results(session->session(), &fake_results_entries());
  // The slot stays taken while this result holds the job; assigning a Failure over it is what ends
  // the job.
  auto job = begin_delete_job(h.states.deletes, results);
  ASSERT_TRUE(job.ok());
  EXPECT_EQ(h.call("delete_progress")->body, R"({"running":true,"done":40,"total":200})");
  EXPECT_EQ(h.call("cancel_delete")->body, "true");
  EXPECT_EQ(session->cancels.load(), 1);
  job = Failure{};  // the job ends
  // The session's counters still hold figures, but no job runs.
  EXPECT_EQ(h.call("delete_progress")->body, R"({"running":false,"done":0,"total":0})");
  EXPECT_EQ(h.call("cancel_delete")->body, "false");
}

TEST(InfoCommands, VersionAndCredentialNames) {
  Harness h;
  EXPECT_EQ(answer(h, "get_version"), engine_version());
  Json names = answer(h, "credential_excludes");
  ASSERT_TRUE(names.is_array());
  // The count is pinned beside the comparison with the engine's own list, so a name added or
  // removed there must be matched here.
  EXPECT_EQ(names.size(), 27u);
  EXPECT_EQ(names, Json::parse(engine_protected_names_json()));
}

TEST(InfoCommands, HomeDirForms) {
  // The resolved form wins when there is one, else the profile is used as given; with neither the
  // answer is null. Backslashes turn into slashes only in drive and share forms, while a path that
  // starts with a slash keeps them.
  struct Case {
    const char* name;
    std::optional<std::string> profile;
    std::optional<std::string> resolved;
    Json expected;
  };
  const Case cases[] = {
      {"no profile folder", std::nullopt, std::nullopt, nullptr},
      {"resolved", "/home/link", "/srv/home/tester", "/srv/home/tester"},
      {"unresolvable keeps the given form", "/home/tester", std::nullopt, "/home/tester"},
      {"drive letter and separators", "c:\\Users\\t", std::nullopt, "C:/Users/t"},
      {"long-path prefix", "x", "\\\\?\\d:\\Users\\t", "D:/Users/t"},
      {"network share", "x", "\\\\?\\UNC\\server\\share\\t", "//server/share/t"},
      {"invalid bytes repaired", "/home/\xFF", std::nullopt, "/home/\xEF\xBF\xBD"},
      {"backslash is a name byte", "/home/a\\b\\", std::nullopt, "/home/a\\b\\"},
      {"resolved backslash kept", "x", "/srv/a\\b", "/srv/a\\b"},
      {"share by two backslashes", "\\\\nas\\h", std::nullopt, "//nas/h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.services.profile = c.profile;
    h.services.resolved = c.resolved;
    EXPECT_EQ(answer(h, "get_home_dir"), c.expected);
  }
}

TEST(InfoCommands, WatchDesktopBlurNeedsTheCallingWindow) {
  Harness h;
  EXPECT_EQ(h.call("watch_desktop_blur")->body, "null");
  // Without a calling window the command fails instead of answering null, so the successful call
  // has to come first.
  h.context.window.reset();
  auto reply = h.call("watch_desktop_blur");
  EXPECT_FALSE(reply->ok);
}

}  // namespace
}  // namespace vorpane::shell
