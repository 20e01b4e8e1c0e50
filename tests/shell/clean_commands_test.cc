// The build-output commands through the dispatcher over a played engine table: the request
// texts and the argument refusals, the engine's messages as sentences, the findings kept from
// the last successful look, one look or move at a time, the progress and cancel of a running
// look, and the answers of a job that failed midway or a slot left poisoned.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/clean.h"
#include "core/handle.h"
#include "shell/fakes.h"

namespace vorpane::shell {
namespace {

using testing::fake_clean;
using testing::fake_clean_entries;
using testing::FakeClean;
using testing::Harness;

// What `clean_progress` answers while no look is running. It is compared as text, so the order of
// the keys counts too.
constexpr const char* kZero =
    R"({"phase":0,"files_found":0,"done":0,"total":0,"bytes_done":0,"bytes_total":0,)"
    R"("stalled_ms":0,"current_path":null})";
// An engine report as it is written: indented, with a final line feed.
constexpr const char* kReport =
    "{\n  \"schema\": \"vorpane-clean/1\",\n  \"build_dirs\": [],\n  \"trash\": null\n}\n";
// The smallest answer to a move; the tests expect it back unchanged.
constexpr const char* kMoved = R"({"moved":[],"skipped":[],"bytes_moved":0})";

// Takes the roots as Json so that a test can also pass `Json::array()`, a look without roots.
Json look(const Json& roots) { return {{"query", {{"roots", roots}}}}; }
Json move(const std::vector<std::string>& paths) { return {{"paths", paths}}; }

// Dispatches without waiting, for a call made while another runs.
std::future<Reply> start(Harness& h, const std::string& name, const Json& args) {
  // The callback shares ownership of the promise, so the promise is still there when the reply
  // comes after this function has returned.
  auto answered = std::make_shared<std::promise<Reply>>();
  auto future = answered->get_future();
  EXPECT_TRUE(h.table.dispatch(h.context, name, args,
                               [answered](Reply r) { answered->set_value(std::move(r)); }));
  return future;
}

std::string error_of(Harness& h, const std::string& name, const Json& args) {
  auto reply = h.call(name, args);
  EXPECT_TRUE(reply.has_value() && !reply->ok) << name << " answered " << reply->body;
  return reply->body;
}

// The handle of the current findings, or nullptr.
const EngineHandle* findings(Harness& h) {
  // The lock ends with this function, so the tests use the pointer to tell handles apart and do
  // not work through it.
  auto slot = h.states.clean->findings.lock();
  return slot->has_value() ? (*slot)->get() : nullptr;
}

// Holds the next look or move inside the engine until opened.
class Gate {
 public:
  // The hook runs on the thread that is inside the engine and stores the handle before it signals,
  // so the waiting test reads a finished value. A promise can be fulfilled once, so one Gate holds
  // one job. The hook also keeps a pointer to this Gate: clear `during` after the held job has
  // ended and before another one enters the engine.
  explicit Gate(FakeClean& fake) {
    fake.during = [this](EngineHandle* handle) {
      inside_ = handle;
      entered_.set_value();
      opened_.wait();
    };
  }
  EngineHandle* wait_inside() {
    // Call this once for each Gate, because a promise gives out its future a single time.
    entered_.get_future().wait();
    return inside_;
  }
  void open() { release_.set_value(); }

 private:
  std::promise<void> entered_;
  std::promise<void> release_;
  // Must stay declared after `release_`, since members are initialized in the order of declaration
  // and this one takes its future from it.
  std::shared_future<void> opened_ = release_.get_future().share();
  EngineHandle* inside_ = nullptr;
};

// A successful look, so that moves have findings to work on.
const EngineHandle* have_findings(Harness& h) {
  // The answer stays set after this look, so later looks in the test succeed as well until the
  // test resets it.
  fake_clean().scan_answer = kReport;
  EXPECT_TRUE(h.call("clean_scan", look({"/w"}))->ok);
  return findings(h);
}

TEST(CleanRequests, EveryKeyReachesTheEngineInOrderWithTheDefaultsFilledIn) {
  struct Case {
    const char* name;
    Json query;
    const char* request;
  };
  // The expected requests are whole texts, so they fix the order of the keys, the defaults (86400
  // for `older_s`, 0 for `threads`, no main roots) and that an unknown key is dropped. The lists
  // keep the caller's order: `/w/b` stays ahead of `/w/a`.
  const Case cases[] = {
      {"only roots, in the order given",
       {{"roots", {"/w/b", "/w/a"}}},
       R"({"roots":["/w/b","/w/a"],"main_roots":[],"older_s":86400,"threads":0})"},
      {"every key, written in another order, and an unknown one",
       {{"threads", 4},
        {"older_s", 600},
        {"main_roots", {"/m2", "/m1"}},
        {"roots", {"/w"}},
        {"colour", "red"}},
       R"({"roots":["/w"],"main_roots":["/m2","/m1"],"older_s":600,"threads":4})"},
      {"an age below the engine's floor is the engine's to raise",
       {{"roots", {"/w"}}, {"older_s", 0}},
       R"({"roots":["/w"],"main_roots":[],"older_s":0,"threads":0})"},
      {"names outside ASCII and a backslash",
       {{"roots", {"/w/caf\xC3\xA9", "C:\\src"}}},
       "{\"roots\":[\"/w/caf\xC3\xA9\",\"C:\\\\src\"],\"main_roots\":[],\"older_s\":86400,"
       "\"threads\":0}"},
  };
  Harness h;
  fake_clean().scan_answer = kReport;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(h.call("clean_scan", {{"query", c.query}})->ok);
    EXPECT_EQ(fake_clean().scan_requests.back(), c.request);
  }

  // A move sends the paths as given, an empty list included: the engine judges them.
  ASSERT_TRUE(h.call("clean_trash", move({"/w/b/target", "/w/a/node_modules"})).has_value());
  // Asks for an answer but not for success: no move answer is set in this test, and the request
  // text is what counts.
  ASSERT_TRUE(h.call("clean_trash", move({})).has_value());
  EXPECT_EQ(fake_clean().trash_requests,
            (std::vector<std::string>{R"({"paths":["/w/b/target","/w/a/node_modules"]})",
                                      R"({"paths":[]})"}));
}

TEST(CleanRequests, BadArgumentsAreRefusedBeforeAnythingIsTouched) {
  struct Case {
    const char* command;
    Json args;
    const char* error;
  };
  // The texts separate a wrong type from a value out of range: for `older_s`, 1.5 is an invalid
  // type while -1 is an invalid value. For `threads`, 4294967296 is one more than 32 bits can
  // hold. A single wrong element, such as the 3 in `roots`, refuses the whole list.
  const Case cases[] = {
      {"clean_scan", Json::object(),
       "invalid args `query` for command `clean_scan`: command clean_scan missing required key "
       "query"},
      {"clean_scan",
       {{"query", "/w"}},
       "invalid args `query` for command `clean_scan`: invalid type: string \"/w\", expected "
       "struct CleanQuery"},
      {"clean_scan",
       {{"query", {{"older_s", 600}}}},
       "invalid args `query` for command `clean_scan`: missing field `roots`"},
      {"clean_scan",
       {{"query", {{"roots", "/w"}}}},
       "invalid args `query` for command `clean_scan`: invalid type: string \"/w\", expected a "
       "sequence"},
      {"clean_scan",
       {{"query", {{"roots", {"/w", 3}}}}},
       "invalid args `query` for command `clean_scan`: invalid type: integer `3`, expected a "
       "string"},
      {"clean_scan",
       {{"query", {{"roots", {"/w"}}, {"older_s", -1}}}},
       "invalid args `query` for command `clean_scan`: invalid value: integer `-1`, expected u64"},
      {"clean_scan",
       {{"query", {{"roots", {"/w"}}, {"older_s", 1.5}}}},
       "invalid args `query` for command `clean_scan`: invalid type: floating point `1.5`, "
       "expected u64"},
      {"clean_scan",
       {{"query", {{"roots", {"/w"}}, {"threads", 4294967296}}}},
       "invalid args `query` for command `clean_scan`: invalid value: integer `4294967296`, "
       "expected u32"},
      {"clean_trash", Json::object(),
       "invalid args `paths` for command `clean_trash`: command clean_trash missing required key "
       "paths"},
      {"clean_trash",
       {{"paths", {"/w/target", false}}},
       "invalid args `paths` for command `clean_trash`: invalid type: boolean `false`, expected a "
       "string"},
  };
  Harness h;
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(h, c.command, c.args), c.error) << c.args.dump();
  }
  EXPECT_EQ(fake_clean().handles_made.load(), 0);
  EXPECT_TRUE(fake_clean().scan_requests.empty());
  EXPECT_TRUE(fake_clean().trash_requests.empty());
  // The count of acquisitions shows that the arguments are read before the busy lock is even
  // tried, so a bad request cannot disturb a running job.
  EXPECT_EQ(h.states.clean->busy.acquisitions(), 0u);
}

TEST(CleanAnswer, EngineMessagesBecomeSentences) {
  struct Case {
    const char* name;
    std::optional<std::string> message;
    const char* text;
  };
  // The first character is put in upper case and a full stop is added. One character can become
  // several, as sharp s becomes SS, so the text may change its length. Some literals are split
  // because a hex escape takes in every hex digit after it: without the split, the letters of `ad`
  // would become part of the escape.
  const Case cases[] = {
      {"the engine's cancel", "the scan was cancelled", "The scan was cancelled."},
      {"an error name kept as it is", "the scan failed: NotDir", "The scan failed: NotDir."},
      {"sharp s becomes two letters",
       "\xC3\x9F"
       "ad",
       "SSad."},
      {"ligature ff becomes two letters",
       "\xEF\xAC\x80"
       "ab",
       "FFab."},
      {"n with apostrophe becomes two characters", "\xC5\x89", "\xCA\xBCN."},
      {"a lower-case accented letter", "\xC3\xA9t\xC3\xA9", "\xC3\x89t\xC3\xA9."},
      {"the title-case digraph's capital",
       "\xC7\x86"
       "x",
       "\xC7\x84x."},
      {"only the first character changes", "out of memory at \xC3\x9F",
       "Out of memory at \xC3\x9F."},
      {"no letter first", "1 folder", "1 folder."},
      {"invalid UTF-8 is replaced",
       "\xFF"
       "bad",
       "\xEF\xBF\xBD"
       "bad."},
      {"no message", std::nullopt, "Could not look for build output."},
  };
  Harness h;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_clean().message = c.message;
    // A null answer stands for failure, and the error text then comes from the entries' last
    // message. The handle can be null because the fake's message does not depend on it.
    auto answer = clean_answer(fake_clean_entries(), nullptr, nullptr);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(error_message(answer.error()), c.text);
  }

  // An answer is passed on byte for byte, with only invalid UTF-8 replaced.
  auto copied = clean_answer(fake_clean_entries(), nullptr, "{\"path\": \"/w/\xFF\xFEx\"}\n");
  ASSERT_TRUE(copied.ok());
  // Each of the two invalid bytes gets its own U+FFFD, and the final line feed is kept.
  EXPECT_EQ(copied.value(), "{\"path\": \"/w/\xEF\xBF\xBD\xEF\xBF\xBDx\"}\n");
}

TEST(CleanScan, SuccessfulLooksKeepTheirHandleForEveryMove) {
  Harness h;
  FakeClean& fake = fake_clean();
  // A callback of the test's own, so that the check of `trash_callbacks` below can recognise it by
  // its address.
  h.services.trash = [](void*, TrashItem*, uint64_t, char*, uint64_t) -> int32_t { return 0; };
  fake.trash_answer = kMoved;
  // Without a successful look there is no handle to move from, so the command answers by itself
  // and the engine sees no request.
  EXPECT_EQ(error_of(h, "clean_trash", move({"/w/target"})), kCleanNoFindings);
  EXPECT_TRUE(fake.trash_requests.empty());

  fake.scan_answer = kReport;
  auto reply = h.call("clean_scan", look({"/w"}));
  ASSERT_TRUE(reply->ok);
  EXPECT_EQ(reply->body, kReport);  // not parsed and written again
  const EngineHandle* first = findings(h);
  ASSERT_NE(first, nullptr);
  // The handle kept is the very one the look ran on, as the engine's later moves work from what
  // that handle holds.
  EXPECT_EQ(first, fake.scan_handles.back());
  // The slot of the running look is empty again once the look has ended.
  EXPECT_FALSE(h.states.clean->scanner.lock()->has_value());

  // Two moves in a row go to the same findings, with the shell's Trash and no user pointer.
  EXPECT_EQ(h.call("clean_trash", move({"/w/target"}))->body, kMoved);
  EXPECT_EQ(h.call("clean_trash", move({"/w/target"}))->body, kMoved);
  // The cast only matches the element type of the fake's list; the handle is compared, not
  // changed.
  EXPECT_EQ(fake.trash_handles, (std::vector<EngineHandle*>(2, const_cast<EngineHandle*>(first))));
  EXPECT_EQ(fake.trash_callbacks, (std::vector<TrashCallback>(2, h.services.trash)));
  EXPECT_EQ(fake.trash_users, (std::vector<void*>(2, nullptr)));

  // A look that fails answers the engine's message and leaves the findings as they were.
  fake.scan_answer.reset();
  fake.message = "the scan failed: NotDir";
  EXPECT_EQ(error_of(h, "clean_scan", look({"/w"})), "The scan failed: NotDir.");
  EXPECT_EQ(findings(h), first);
  EXPECT_EQ(h.call("clean_trash", move({"/w/target"}))->body, kMoved);
  EXPECT_EQ(fake.trash_handles.back(), first);

  // A move the engine refuses answers its message; the findings stay.
  fake.trash_answer.reset();
  fake.message = "there is no build output scan to move from";
  EXPECT_EQ(error_of(h, "clean_trash", move({"/w/target"})),
            "There is no build output scan to move from.");
  fake.message.reset();
  // With neither an answer nor a message from the engine, the shell falls back on its own text.
  EXPECT_EQ(error_of(h, "clean_trash", move({"/w/target"})), kCleanNoMessage);
  EXPECT_EQ(findings(h), first);

  // The next successful look replaces them, and a report's invalid UTF-8 arrives replaced.
  fake.scan_answer = "{\"path\": \"/w/\xC3\"}\n";
  EXPECT_EQ(h.call("clean_scan", look({"/w"}))->body, "{\"path\": \"/w/\xEF\xBF\xBD\"}\n");
  // The addresses are sure to differ, because the first handle is still kept while the next look
  // runs on a new one.
  EXPECT_NE(findings(h), first);
  EXPECT_EQ(findings(h), fake.scan_handles.back());
}

TEST(CleanScan, RunningLookIsFollowedStoppedAndExcludesEveryOtherJob) {
  Harness h;
  FakeClean& fake = fake_clean();
  const EngineHandle* earlier = have_findings(h);

  // Set up after `have_findings`, whose look would otherwise be held at the gate with nobody to
  // open it.
  Gate gate(fake);
  auto running = start(h, "clean_scan", look({"/w"}));
  EngineHandle* inside = gate.wait_inside();
  // The test writes the board in the engine's place, and `clean_progress` must show these values
  // because it reads the board of the handle that is inside the engine.
  engine::ProgressBoard& board = inside->progress_board;
  board.phase.store(3);
  board.files_found.store(40);
  board.done.store(2);
  board.total.store(5);
  board.bytes_done.store(512);
  board.bytes_total.store(4096);
  board.publish_path(0, "/w/app/target");
  Json progress = Json::parse(h.call("clean_progress")->body);
  progress["stalled_ms"] = 0;  // the worker's time on its item, whatever it is
  EXPECT_EQ(progress.dump(),
            R"({"phase":3,"files_found":40,"done":2,"total":5,"bytes_done":512,)"
            R"("bytes_total":4096,"stalled_ms":0,"current_path":"/w/app/target"})");

  // Another look or a move is turned away at once; an empty look still gets its own answer.
  EXPECT_EQ(error_of(h, "clean_scan", look({"/w"})), kCleanBusy);
  EXPECT_EQ(error_of(h, "clean_trash", move({"/w/target"})), kCleanBusy);
  // The roots are checked before the busy lock, so this answer does not depend on whether another
  // job runs.
  EXPECT_EQ(error_of(h, "clean_scan", look(Json::array())), kCleanNoRoots);

  EXPECT_EQ(h.call("clean_cancel")->body, "true");
  EXPECT_EQ(fake.cancels.load(), 1);
  // The cancel must reach the board of the running look, not just be counted by the fake.
  EXPECT_EQ(board.cancel.load(), 1);
  // Changed while the look is still held, so that it ends the way a cancelled one does: no answer,
  // and a message.
  fake.scan_answer.reset();
  fake.message = "the scan was cancelled";
  gate.open();
  // Waits for the look to end, which is why the hook can be cleared on the next line.
  EXPECT_EQ(running.get().body, "The scan was cancelled.");
  fake.during = nullptr;

  EXPECT_EQ(findings(h), earlier);
  EXPECT_EQ(h.call("clean_progress")->body, kZero);
  EXPECT_EQ(h.call("clean_cancel")->body, "false");
  // Still 1: a cancel with no look running answers false without calling the engine.
  EXPECT_EQ(fake.cancels.load(), 1);
}

TEST(CleanTrash, RunningMoveExcludesLooksAndIsNotFollowed) {
  Harness h;
  FakeClean& fake = fake_clean();
  have_findings(h);
  // Counted after the first look, so that the comparisons at the end show whether a look that was
  // turned away still made a handle or a request.
  const auto looks = fake.scan_requests.size();
  const int handles = fake.handles_made.load();

  Gate gate(fake);
  fake.trash_answer = kMoved;
  auto moving = start(h, "clean_trash", move({"/w/target"}));
  gate.wait_inside();
  EXPECT_EQ(error_of(h, "clean_scan", look(Json::array())), kCleanNoRoots);
  EXPECT_EQ(error_of(h, "clean_scan", look({"/w"})), kCleanBusy);
  EXPECT_EQ(error_of(h, "clean_trash", move({"/w/target"})), kCleanBusy);
  // A move takes the busy lock but does not show as a running look, so progress stays at zero and
  // there is nothing to cancel.
  EXPECT_EQ(h.call("clean_progress")->body, kZero);
  EXPECT_EQ(h.call("clean_cancel")->body, "false");
  gate.open();
  EXPECT_EQ(moving.get().body, kMoved);
  fake.during = nullptr;

  EXPECT_EQ(fake.scan_requests.size(), looks);
  EXPECT_EQ(fake.handles_made.load(), handles);
  EXPECT_EQ(fake.cancels.load(), 0);
  EXPECT_TRUE(h.call("clean_scan", look({"/w"}))->ok);  // busy was released
}

TEST(CleanScan, NoHandleIsAnsweredAndReleasesTheBusyLock) {
  Harness h;
  fake_clean().no_handle = true;
  EXPECT_EQ(error_of(h, "clean_scan", look({"/w"})), kCleanNoHandle);
  EXPECT_TRUE(fake_clean().scan_requests.empty());
  fake_clean().no_handle = false;
  fake_clean().scan_answer = kReport;
  // Would answer `kCleanBusy` if the failed attempt had kept the lock.
  EXPECT_EQ(h.call("clean_scan", look({"/w"}))->body, kReport);
}

TEST(CleanJobs, AJobThatFailsMidwayIsReportedAndPoisonsBusyForGood) {
  struct Case {
    const char* command;
    Json args;
    const char* lead;
  };
  const Case cases[] = {
      {"clean_scan", look({"/w"}), "The scan stopped after an internal error: "},
      {"clean_trash", move({"/w/target"}), "The move stopped after an internal error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // A fresh harness for each row, since the poisoned busy lock lasts as long as the states that
    // hold it.
    Harness h;
    FakeClean& fake = fake_clean();
    const EngineHandle* earlier = have_findings(h);
    // Throws from inside the engine call, while the job holds the busy lock; that is what poisons
    // it.
    fake.during = [](EngineHandle*) { throw std::runtime_error("the engine broke"); };
    const std::string text = error_of(h, c.command, c.args);
    EXPECT_TRUE(text.starts_with(c.lead)) << text;
    EXPECT_NE(text.find("the engine broke"), std::string::npos) << text;
    fake.during = nullptr;

    EXPECT_EQ(findings(h), earlier);
    // The failed look no longer counts as running, although the busy lock stays unusable.
    EXPECT_EQ(h.call("clean_progress")->body, kZero);
    // Two rounds, to show that being turned away does not clear the poison.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(error_of(h, "clean_scan", look({"/w"})), kCleanBusy);
      EXPECT_EQ(error_of(h, "clean_trash", move({"/w/target"})), kCleanBusy);
    }
    EXPECT_EQ(error_of(h, "clean_scan", look(Json::array())), kCleanNoRoots);
  }
}

TEST(CleanJobs, PoisonedSlotsMakeBuildOutputUnavailable) {
  {
    SCOPED_TRACE("the running look's slot");
    Harness h;
    const EngineHandle* earlier = have_findings(h);
    h.states.clean->scanner.poison();
    const auto looks = fake_clean().scan_requests.size();
    EXPECT_EQ(error_of(h, "clean_scan", look({"/w"})), kCleanPoisoned);
    // The same text a second time, and not `kCleanBusy`, shows that the first refusal released the
    // busy lock.
    EXPECT_EQ(error_of(h, "clean_scan", look({"/w"})), kCleanPoisoned);
    EXPECT_EQ(fake_clean().scan_requests.size(), looks);
    // The findings are readable still, and busy was released each time.
    fake_clean().trash_answer = kMoved;
    EXPECT_EQ(h.call("clean_trash", move({"/w/target"}))->body, kMoved);
    EXPECT_EQ(fake_clean().trash_handles.back(), earlier);
    // Progress and cancel give no error for the poisoned slot; they answer as if no look were
    // running.
    EXPECT_EQ(h.call("clean_progress")->body, kZero);
    EXPECT_EQ(h.call("clean_cancel")->body, "false");
  }
  {
    SCOPED_TRACE("the findings' slot");
    Harness h;
    have_findings(h);
    h.states.clean->findings.poison();
    // The second round shows that neither a refused move nor a look whose findings were lost
    // repairs the slot or keeps the busy lock.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(error_of(h, "clean_trash", move({"/w/target"})), kCleanPoisoned);
      // The look itself runs, but its findings cannot be kept.
      EXPECT_EQ(error_of(h, "clean_scan", look({"/w"})), kCleanPoisoned);
    }
    EXPECT_TRUE(fake_clean().trash_requests.empty());
    // The running look's slot is emptied even when its handle has nowhere to go.
    EXPECT_FALSE(h.states.clean->scanner.lock()->has_value());
  }
}

}  // namespace
}  // namespace vorpane::shell
