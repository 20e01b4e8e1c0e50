// The command table: exact names, argument refusals, where bodies run, and failed jobs.
#include "lib/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "commands/common.h"
#include "shell/fakes.h"

namespace vorpane::shell {
namespace {

using testing::Harness;

// Checks the command table from the caller's side: which names it answers, how wrongly typed
// arguments are refused, which thread an answer arrives on, and what a throwing body turns into. A
// test typically builds a Harness, may add a command of its own to that harness's table, then
// calls by name and compares the reply's ok flag and body text. Harness::call blocks until the
// answer arrives, so the test that must look at a call still in progress goes to dispatch
// directly. A new Harness builds its own table, so commands added in one test do not reach the
// next.
TEST(Dispatcher, MatchesNamesExactly) {
  Harness h;
  // Near misses of real names: changed case, a trailing space, one letter short, and the empty
  // string. A lookup that trimmed, folded case or matched prefixes would answer one of them.
  for (const char* name : {"Scan_progress", "scan_progress ", "scan_progres", "", "SCAN_PROGRESS",
                           "plugin:app|version", "Start_scan"}) {
    SCOPED_TRACE(name);
    // Harness::call gives nullopt when dispatch reports the name as not handled, which is
    // different from a handled command that replies with an error.
    EXPECT_FALSE(h.call(name).has_value());
  }
  EXPECT_TRUE(h.call("scan_progress").has_value());
  EXPECT_EQ(command_not_found_text("nope"), "Command nope not found");
}

// Pins both the set of names and the kind of each. Adding, removing or renaming a built command,
// or moving it between sync and async, has to be matched in these two lists.
TEST(Dispatcher, TableHoldsExactlyTheBuiltCommands) {
  Harness h;
  const std::vector<std::string> sync = {
      "cancel_delete",     "cancel_scan",         "cancel_space_scan", "clean_cancel",
      "clean_progress",    "credential_excludes", "delete_progress",   "get_home_dir",
      "get_version",       "scan_progress",       "set_aside_left",    "space_scan_progress",
      "watch_desktop_blur"};
  const std::vector<std::string> async = {"batch_copy",
                                          "batch_move",
                                          "bulk_plan",
                                          "bulk_summary",
                                          "clean_scan",
                                          "clean_trash",
                                          "compare_folders",
                                          "create_directory",
                                          "delete_duplicates",
                                          "delete_files",
                                          "delete_folders_permanently",
                                          "desktop_blur_status",
                                          "duplicates_report_copy",
                                          "duplicates_report_save",
                                          "duplicates_report_text",
                                          "get_facets",
                                          "get_file_info",
                                          "get_groups",
                                          "get_identical_sets",
                                          "get_overlaps",
                                          "get_set_members",
                                          "list_directory",
                                          "move_files",
                                          "protected_locations",
                                          "removed_status",
                                          "rename_file",
                                          "restore_last_scan",
                                          "scan_duplicates",
                                          "restore_last_space_scan",
                                          "set_protected_locations",
                                          "settings_get",
                                          "settings_set",
                                          "space_children",
                                          "space_history",
                                          "space_largest",
                                          "space_overview",
                                          "space_report_copy",
                                          "space_report_save",
                                          "space_report_text",
                                          "space_skipped",
                                          "space_suggest",
                                          "space_trash",
                                          "start_scan",
                                          "start_space_scan",
                                          "trash_folders"};
  std::vector<std::string> expected = sync;
  expected.insert(expected.end(), async.begin(), async.end());
  // Sorting lets the two lists above stand in any order, but it also means names() has to return
  // its names in ascending order for the comparison to hold.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(h.table.names(), expected);
  // The comparison of names says nothing about kinds, so each entry is looked up again. The kind
  // matters to callers because it decides the thread a body's answer comes on.
  for (const auto& name : sync) {
    EXPECT_EQ(h.table.find(name)->kind, CommandKind::kSync) << name;
  }
  for (const auto& name : async) {
    EXPECT_EQ(h.table.find(name)->kind, CommandKind::kAsync) << name;
  }
}

// A command of the test's own with every kind of argument, to check the refusal texts.
TEST(Dispatcher, ArgumentRefusals) {
  Harness h;
  h.table.add({"get_set_members", CommandKind::kAsync, [](const CallContext&, const Args& a) {
                 return Reply::value(a.unsigned_integer("index"));
               }});
  h.table.add({"compare_folders", CommandKind::kAsync, [](const CallContext&, const Args& a) {
                 // The braces evaluate left to right, so folderA is read first, then folderB, then
                 // includeHidden. That order decides which key a refusal names when several are
                 // bad.
                 Json out = {a.text("folderA"), a.text("folderB"), a.boolean("includeHidden")};
                 return Reply::value(out);
               }});
  h.table.add(
      {"set_protected_locations", CommandKind::kAsync,
       [](const CallContext&, const Args& a) { return Reply::value(a.text_list("paths")); }});
  // The refusals for this command share this lead-in, which names the key and the command. The
  // part after the colon gives the cause.
  const std::string members = "invalid args `index` for command `get_set_members`: ";
  // One row: the arguments to send, whether the reply should be ok, and its exact body, which is
  // JSON text on success and the plain refusal otherwise.
  struct Case {
    const char* name;
    const char* command;
    Json args;
    bool ok;
    std::string body;
  };
  // The number rows separate a wrong value from a wrong type: -1 is an integer outside u64, while
  // 1.5 and "1" are not integers at all. Null arguments give the same text as an object without
  // the key. In "first bad key wins" folderA and folderB are both numbers and includeHidden is
  // absent, yet the text names folderA, the first one read.
  const Case cases[] = {
      {"index ok", "get_set_members", {{"index", 3}}, true, "3"},
      {"extra keys ignored", "get_set_members", {{"index", 0}, {"junk", "x"}}, true, "0"},
      {"negative",
       "get_set_members",
       {{"index", -1}},
       false,
       members + "invalid value: integer `-1`, expected u64"},
      {"fraction",
       "get_set_members",
       {{"index", 1.5}},
       false,
       members + "invalid type: floating point `1.5`, expected u64"},
      {"text",
       "get_set_members",
       {{"index", "1"}},
       false,
       members + "invalid type: string \"1\", expected u64"},
      {"absent", "get_set_members", Json::object(), false,
       members + "command get_set_members missing required key index"},
      {"not an object", "get_set_members", nullptr, false,
       members + "command get_set_members missing required key index"},
      {"missing includeHidden",
       "compare_folders",
       {{"folderA", "/a"}, {"folderB", "/b"}},
       false,
       "invalid args `includeHidden` for command `compare_folders`: command compare_folders "
       "missing required key includeHidden"},
      {"first bad key wins",
       "compare_folders",
       {{"folderA", 1}, {"folderB", 2}},
       false,
       "invalid args `folderA` for command `compare_folders`: invalid type: integer `1`, "
       "expected a string"},
      {"all present",
       "compare_folders",
       {{"folderA", "/a"}, {"folderB", "/b"}, {"includeHidden", false}},
       true,
       R"(["/a","/b",false])"},
      {"list item of wrong type",
       "set_protected_locations",
       {{"paths", {"/a", true}}},
       false,
       "invalid args `paths` for command `set_protected_locations`: invalid type: boolean "
       "`true`, expected a string"},
      {"list", "set_protected_locations", {{"paths", {"/a"}}}, true, R"(["/a"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = h.call(c.command, c.args);
    // Refused arguments still count as handled, so a reply must exist in the failing rows too. The
    // assertion also stops the test before an empty optional is dereferenced below.
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->ok, c.ok);
    EXPECT_EQ(reply->body, c.body);
  }
}

TEST(Dispatcher, SyncAnswersOnTheCallingThreadAsyncOffIt) {
  Harness h;
  // The body returns at once, so a different thread can only come from the command's kind and not
  // from how long the work takes.
  h.table.add({"probe", CommandKind::kAsync,
               [](const CallContext&, const Args&) { return Reply::value(true); }});
  ASSERT_TRUE(h.call("get_version").has_value());
  // The harness keeps just the latest answering thread, so this check has to come before the next
  // call overwrites it.
  EXPECT_EQ(h.last_answer_thread(), std::this_thread::get_id());
  ASSERT_TRUE(h.call("probe").has_value());
  EXPECT_NE(h.last_answer_thread(), std::this_thread::get_id());
}

// Shows that dispatch returns true for an async command without waiting for its body. One promise
// reports that the body has started and another holds it there until the test lets go.
TEST(Dispatcher, AsyncCallIsHandledBeforeItsBodyRuns) {
  Harness h;
  std::promise<void> entered;
  std::promise<void> release;
  // A shared future can be copied, so the body can hold its own copy by value, whereas a plain
  // future can only be moved.
  auto released = release.get_future().share();
  h.table.add({"slow", CommandKind::kAsync, [&entered, released](const CallContext&, const Args&) {
                 entered.set_value();
                 released.wait();
                 return Reply::value("done");
               }});
  std::promise<Reply> answer;
  // Harness::call would deadlock here: it waits for the answer, and the body cannot answer until
  // release is set further down.
  ASSERT_TRUE(h.table.dispatch(h.context, "slow", Json::object(),
                               [&](Reply r) { answer.set_value(std::move(r)); }));
  auto future = answer.get_future();
  // The body runs and waits: no answer comes before it returns.
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::minutes(1)), std::future_status::ready);
  // A zero wait just polls. The body is known to be inside released.wait() by now, so the timeout
  // does not depend on timing.
  EXPECT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  release.set_value();
  // The body is JSON text, so the string done arrives with its quotes.
  EXPECT_EQ(future.get().body, "\"done\"");
}

// A body whose blocking job throws answers its lead-in and the runtime's description; the
// job's number is the runtime's own.
TEST(Dispatcher, FailedBlockingJobBecomesTheInternalErrorText) {
  Harness h;
  h.table.add({"fails", CommandKind::kAsync, [](const CallContext& c, const Args& a) {
                 // Read on the body's side and copied into the job, so the job needs nothing from
                 // the arguments.
                 const bool with_message = a.boolean("message");
                 // The return type is spelled out because the lambda only throws. It would
                 // otherwise be deduced as void, leaving no value for the success path below.
                 auto outcome = c.runtime->run_blocking([with_message]() -> int {
                   if (with_message) throw std::runtime_error("index out of range");
                   // An int carries no text, unlike the exception above, so the description must
                   // end at "panicked" with no message part.
                   throw 42;
                 });
                 // The job's exception does not pass through run_blocking. It comes back as a
                 // failed outcome, and the body chooses the lead-in for it.
                 if (!outcome.ok()) {
                   return Reply::error(internal_error_text(JobKind::kDelete, outcome.error()));
                 }
                 return Reply::value(outcome.value());
               }});
  auto with = h.call("fails", {{"message", true}});
  ASSERT_TRUE(with.has_value());
  EXPECT_FALSE(with->ok);
  EXPECT_TRUE(with->body.starts_with("The delete stopped after an internal error: task "))
      << with->body;
  EXPECT_TRUE(with->body.ends_with(" panicked with message \"index out of range\"")) << with->body;
  auto without = h.call("fails", {{"message", false}});
  ASSERT_TRUE(without.has_value());
  EXPECT_TRUE(without->body.ends_with(" panicked")) << without->body;
  // The ending alone would not rule out a message part earlier in the text, so its absence is
  // checked separately.
  EXPECT_EQ(without->body.find("with message"), std::string::npos);
}

// The kind selects just the opening words. The failure's own text follows the colon unchanged,
// whether or not it describes a panic.
TEST(Dispatcher, InternalErrorLeadIns) {
  const Failure f{"task 9 was cancelled"};
  EXPECT_EQ(internal_error_text(JobKind::kScan, f),
            "The scan stopped after an internal error: task 9 was cancelled");
  EXPECT_EQ(internal_error_text(JobKind::kDelete, f),
            "The delete stopped after an internal error: task 9 was cancelled");
  EXPECT_EQ(internal_error_text(JobKind::kMove, f),
            "The move stopped after an internal error: task 9 was cancelled");
  EXPECT_EQ(internal_error_text(JobKind::kComparison, f),
            "The comparison stopped after an internal error: task 9 was cancelled");
}

// A body that throws outside a blocking job still answers, with the runtime's description.
TEST(Dispatcher, ThrowingBodyStillAnswers) {
  Harness h;
  // The explicit Reply return type is needed because a lambda that only throws would be deduced as
  // returning void.
  h.table.add({"boom", CommandKind::kAsync, [](const CallContext&, const Args&) -> Reply {
                 throw std::runtime_error("broken");
               }});
  auto reply = h.call("boom");
  // If the exception were swallowed without an answer, the call above would block and the test
  // would hang instead of failing here.
  ASSERT_TRUE(reply.has_value());
  EXPECT_FALSE(reply->ok);
  // No "The delete stopped" style lead-in appears, since that is added by a body that handles a
  // failed job, and this body never got to return.
  EXPECT_TRUE(reply->body.starts_with("task ")) << reply->body;
  EXPECT_TRUE(reply->body.ends_with(" panicked with message \"broken\"")) << reply->body;
}

}  // namespace
}  // namespace vorpane::shell
