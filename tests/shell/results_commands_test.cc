// The result query, bulk, protected-location and duplicates report commands through the
// dispatcher, with the real engine on results files scanned from generated trees. The results
// are put into the sessions' `results` slots here, as a finished scan would.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "commands/results.h"
#include "platform/freedesktop/folders.h"
#include "shell/fakes.h"
#include "shell/lock_waiter.h"
#include "support/temp_tree.h"
#include "vorpane/engine.h"

namespace vorpane::shell {
namespace {

using testing::engine_results_entries;
using testing::Harness;
using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

// Three groups of duplicate files and two identical folders.
std::vector<TreeEntry> fixture_entries() {
  // Entries given the same size and the same last number come out as duplicates: beach.jpg three
  // times, and notes.txt, p.bin and q.bin twice each. That is why the tests expect four groups;
  // unique.bin belongs to none. A change here also moves the folder pairs and the totals that the
  // tests spell out.
  return {
      TreeEntry::file("photos/beach.jpg", 3000, 1),   TreeEntry::file("backup/beach.jpg", 3000, 1),
      TreeEntry::file("old/beach copy.jpg", 3000, 1), TreeEntry::file("photos/notes.txt", 2000, 2),
      TreeEntry::file("backup/notes.txt", 2000, 2),   TreeEntry::file("proj/a/p.bin", 5000, 3),
      TreeEntry::file("proj/a/q.bin", 700, 4),        TreeEntry::file("proj/b/p.bin", 5000, 3),
      TreeEntry::file("proj/b/q.bin", 700, 4),        TreeEntry::file("unique.bin", 900, 9),
  };
}

using vorpane::testing::file_contents;

// A scanned tree and its results file.
struct Scanned {
  // The results file goes into a directory of its own, so that it is not among the files being
  // scanned.
  TempTree tree{};
  TempTree store{};
  std::string file;
  std::string roots;

  // Scans the tree once and leaves only the saved file and the JSON list of roots behind; sessions
  // are opened from these two later. A failed scan is recorded with EXPECT because the fatal
  // ASSERT forms return from the function, which a constructor does not allow.
  explicit Scanned(const std::vector<TreeEntry>& entries) {
    tree.add(entries);
    file = store.path("last.vps");
    roots = Json::array({tree.root()}).dump();
    EngineHandle* h = engine_handle_new();
    engine_set_mode(h, 0);
    engine_set_analyze_dirs(h, 1);
    engine_add_root(h, tree.root().c_str());
    // The code is kept in a variable so that the handle is freed before the check, whatever the
    // scan answered.
    const int32_t rc = engine_run_and_save(h, file.c_str());
    engine_handle_free(h);
    EXPECT_EQ(rc, 0);
  }

  // Each call opens a separate session on the same saved file. A test can therefore put one
  // session into a slot and question another directly, without the two sharing state or a lock.
  ResultsHandle open() const {
    ResultsSession* s = results_open(file.c_str(), roots.c_str());
    EXPECT_NE(s, nullptr);
    return ResultsHandle(s, &engine_results_entries());
  }
};

// The scan is done once for the suite, while the harness is a member and so new for each test.
// Poisoned slots, protected lists and a changed window therefore end with their test, but the
// scanned tree is shared: a test that deletes files must build its own Scanned, as the concurrent
// ones do.
class ResultsCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { scanned_ = new Scanned(fixture_entries()); }
  static void TearDownTestSuite() {
    delete scanned_;
    scanned_ = nullptr;
  }

  // The guard is a temporary that lives until the end of this statement. The slot is free again on
  // return, which the commands need because they take the same lock.
  void install(ScanState& state) { *state.results.lock() = scanned_->open(); }

  // Sends the call through the dispatcher and waits for its reply. A name the dispatcher does not
  // know fails the test here and yields an error reply, so the caller's own checks still run
  // instead of reading an empty optional.
  Reply call(const std::string& name, const Json& args = Json::object()) {
    auto reply = h_.call(name, args);
    EXPECT_TRUE(reply.has_value()) << name;
    return reply.value_or(Reply::error("not handled"));
  }

  static Scanned* scanned_;
  Harness h_;
};

Scanned* ResultsCommands::scanned_ = nullptr;

// What the engine answers on a session of its own for the same call.
using Direct = std::function<const char*(ResultsSession*)>;

// One call in two forms: the arguments as a page sends them, and the engine call that should give
// the same text.
struct QueryCase {
  const char* command;
  Json args;
  Direct direct;
};

// The page's arguments leave out optional members, while the engine texts spell out the complete
// query. Comparing the two answers thus checks the defaults the commands fill in. The order
// matters: a test takes get_groups from position 0 and get_identical_sets from position 1. The
// strings are static because the lambdas capture nothing and run after this function has returned.
std::vector<QueryCase> query_cases() {
  static const std::string kFilters =
      R"({"text":"","min_bytes":0,"redundant_only":false,"under":null,"name":null,"ext":null})";
  static const std::string kKeep =
      R"({"prefer_under":[],"avoid_under":[],"fallback":"oldest","by_type":[],"pins":[],)"
      R"("delete_only_under":[]})";
  static const std::string kGroups = R"({"offset":0,"limit":50,"sort":"savings","filters":)" +
                                     kFilters + R"(,"bulk":null,"keep":)" + kKeep + "}";
  // Serves both folder commands. The page sends only offset and limit, so the empty filters and
  // the "reclaim" sort have to come from the command.
  static const std::string kFolders =
      R"({"offset":0,"limit":10,"filters":)" + kFilters + R"(,"sort":"reclaim"})";
  static const std::string kFacets =
      R"({"kind":"groups","by":"type","filters":)" + kFilters + R"(,"limit":5})";
  // The page's bulk_plan query holds nothing but an empty filters object. The empty exclusions,
  // the keep rules, the null folder and the limit of 20 are the command's defaults.
  static const std::string kPlan = R"({"filters":)" + kFilters + R"(,"excluded":[],"keep":)" +
                                   kKeep + R"(,"under":null,"limit":20})";
  return {
      {"get_groups",
       {{"query", {{"offset", 0}, {"limit", 50}, {"sort", "savings"}}}},
       [](ResultsSession* s) { return engine_get_groups(s, kGroups.c_str()); }},
      {"get_identical_sets",
       {{"query", {{"offset", 0}, {"limit", 10}}}},
       [](ResultsSession* s) { return engine_get_identical_sets(s, kFolders.c_str()); }},
      {"get_overlaps",
       {{"query", {{"offset", 0}, {"limit", 10}}}},
       [](ResultsSession* s) { return engine_get_overlaps(s, kFolders.c_str()); }},
      {"get_facets",
       {{"query", {{"kind", "groups"}, {"by", "type"}, {"limit", 5}}}},
       [](ResultsSession* s) { return engine_get_facets(s, kFacets.c_str()); }},
      {"get_set_members",
       {{"index", 0}},
       [](ResultsSession* s) { return engine_get_set_members(s, 0); }},
      {"removed_status", Json::object(),
       [](ResultsSession* s) { return engine_removed_status(s); }},
      {"bulk_summary",
       {{"filters", Json::object()}},
       [](ResultsSession* s) { return engine_bulk_summary(s, kFilters.c_str()); }},
      {"bulk_plan",
       {{"query", {{"filters", Json::object()}}}},
       [](ResultsSession* s) { return engine_bulk_plan(s, kPlan.c_str()); }},
      {"protected_locations", Json::object(),
       [](ResultsSession* s) { return engine_protected_locations(s); }},
  };
}

// Each command hands the engine the complete query and answers the engine's text byte for byte.
TEST_F(ResultsCommands, AnswersAreTheEnginesTextsUnchanged) {
  install(*h_.states.scan);
  // A second session answers the direct calls, so the slot's lock stays free for the commands.
  ResultsHandle own = scanned_->open();
  for (const QueryCase& c : query_cases()) {
    SCOPED_TRACE(c.command);
    const Reply reply = call(c.command, c.args);
    ASSERT_TRUE(reply.ok) << reply.body;
    const char* direct = c.direct(own.get());
    // The engine answers null when it refuses, and the reason is then read from the session.
    // Stopping here also keeps a null pointer out of the comparison below.
    ASSERT_NE(direct, nullptr) << results_last_message(own.get());
    EXPECT_EQ(reply.body, direct);
  }
  // A sanity look at what came back: the fixture's groups and its two identical folder pairs
  // (proj/a and proj/b; photos and backup).
  const Json groups = Json::parse(call("get_groups", query_cases()[0].args).body);
  // beach.jpg, notes.txt, p.bin and q.bin make one group each. The three copies of beach.jpg count
  // as a single group.
  EXPECT_EQ(groups["total"], 4);
  EXPECT_EQ(groups["offset"], 0);
  EXPECT_EQ(Json::parse(call("get_identical_sets", query_cases()[1].args).body)["total"], 2);
  // Set 0 is one of the two folder pairs, so it has two members whichever pair comes first.
  EXPECT_EQ(Json::parse(call("get_set_members", {{"index", 0}}).body).size(), 2u);
  EXPECT_EQ(call("removed_status").body, R"({"count":0,"needs_rescan":false})");
}

// The slots are left empty on purpose. Each bad call would also fail for want of results, so
// receiving the argument message proves that the arguments are read before the slot is looked at.
TEST_F(ResultsCommands, ArgumentErrorsComeFirstThenNoResults) {
  struct Case {
    const char* command;
    Json bad_args;
    std::string error;
  };
  // The cases cover an absent key, an absent field, null in place of an object, a number sent as
  // text, a negative index and a variant in the wrong case. Nothing is converted: "10" is refused
  // although it reads as a number, and "Name" does not match `name`. The texts are compared whole,
  // so a changed word fails.
  const Case cases[] = {
      {"get_groups",
       {{"query", {{"offset", 0}, {"limit", 50}}}},
       "invalid args `query` for command `get_groups`: missing field `sort`"},
      {"get_identical_sets", Json::object(),
       "invalid args `query` for command `get_identical_sets`: command get_identical_sets "
       "missing required key query"},
      {"get_overlaps",
       {{"query", {{"offset", 0}, {"limit", "10"}}}},
       "invalid args `query` for command `get_overlaps`: invalid type: string \"10\", expected "
       "u64"},
      {"get_facets",
       {{"query", {{"kind", "groups"}, {"by", "Name"}, {"limit", 1}}}},
       "invalid args `query` for command `get_facets`: unknown variant `Name`, expected one of "
       "`location`, `name`, `type`"},
      {"get_set_members",
       {{"index", -1}},
       "invalid args `index` for command `get_set_members`: invalid value: integer `-1`, "
       "expected u64"},
      {"bulk_summary",
       {{"filters", nullptr}},
       "invalid args `filters` for command `bulk_summary`: invalid type: null, expected struct "
       "Filters"},
      {"bulk_plan",
       {{"query", {{"limit", 3}}}},
       "invalid args `query` for command `bulk_plan`: missing field `filters`"},
      {"duplicates_report_copy",
       {{"query", nullptr}},
       "invalid args `query` for command `duplicates_report_copy`: invalid type: null, "
       "expected struct DuplicatesReportQuery"},
      {"duplicates_report_save", Json::object(),
       "invalid args `query` for command `duplicates_report_save`: command "
       "duplicates_report_save missing required key query"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Reply reply = call(c.command, c.bad_args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, c.error);
  }
  // Well-formed calls with nothing open.
  for (const QueryCase& c : query_cases()) {
    SCOPED_TRACE(c.command);
    Reply reply = call(c.command, c.args);
    // These two commands answer something harmless when nothing is open, while the others report
    // an error. The command is wrapped in std::string so that the text is compared and not the
    // pointer.
    if (c.command == std::string("removed_status")) {
      EXPECT_EQ(reply.body, R"({"count":0,"needs_rescan":false})");
    } else if (c.command == std::string("protected_locations")) {
      EXPECT_EQ(reply.body, "null");
    } else {
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.body, kNoResultsOpen);
    }
  }
  for (const char* report :
       {"duplicates_report_copy", "duplicates_report_save", "duplicates_report_text"}) {
    EXPECT_EQ(call(report, {{"query", Json::object()}}).body, kNoResultsOpen) << report;
  }
  // The reports were refused before any outside effect: the user is not asked for a file name when
  // there is nothing to save, and the clipboard keeps what it had.
  EXPECT_TRUE(h_.services.dialogs.empty());
  EXPECT_FALSE(h_.services.clipboard.has_value());
}

TEST_F(ResultsCommands, PoisonedResultsAndEngineFailures) {
  install(*h_.states.scan);
  // An index past the last set is the engine's refusal, passed on as its message.
  Reply reply = call("get_set_members", {{"index", 99}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "scan results file is corrupted");

  // The session stays in the slot, but the slot is now marked as poisoned. The engine's refusal
  // had to be tested before this point, since afterwards get_set_members no longer gets as far as
  // the engine.
  h_.states.scan->results.poison();
  for (const QueryCase& c : query_cases()) {
    SCOPED_TRACE(c.command);
    reply = call(c.command, c.args);
    if (c.command == std::string("removed_status")) {
      // A poisoned slot is treated like an empty one by the two tolerant commands; the other
      // queries name the poisoning.
      EXPECT_EQ(reply.body, R"({"count":0,"needs_rescan":false})");
    } else if (c.command == std::string("protected_locations")) {
      EXPECT_EQ(reply.body, "null");
    } else {
      EXPECT_EQ(reply.body, kResultsPoisoned);
    }
  }
  EXPECT_EQ(call("duplicates_report_copy", {{"query", Json::object()}}).body, kResultsPoisoned);
  EXPECT_EQ(call("set_protected_locations", {{"paths", Json::array()}}).body, kResultsPoisoned);
}

// Asks the engine directly instead of calling the command. The protected_locations command shows
// only the duplicate session, so this is how the tests see what reached the disk-space results.
Json user_list(ResultsSession* s) {
  const char* answer = engine_protected_locations(s);
  EXPECT_NE(answer, nullptr);
  return answer != nullptr ? Json::parse(answer)["user"] : Json();
}

// The return by value copies the list while the guard is held, and the lock is released before the
// caller compares.
std::vector<std::string> stored(ScanState& state) { return *state.protected_paths.lock(); }

TEST_F(ResultsCommands, ProtectedLocationsReachBothSessions) {
  ScanState& scan = *h_.states.scan;
  ScanState& space = *h_.states.space->scan_state;
  const std::vector<std::string> mine = {"/srv/keep", "/home/tester/Taxes"};

  // Nothing open: both lists are kept, the answer is null.
  Reply reply = call("set_protected_locations", {{"paths", mine}});
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.body, "null");
  EXPECT_EQ(stored(scan), mine);
  EXPECT_EQ(stored(space), mine);

  // Only disk-space results open: applied to them, still null, and protected_locations shows
  // only the duplicate session's results.
  install(space);
  reply = call("set_protected_locations", {{"paths", mine}});
  EXPECT_EQ(reply.body, "null");
  // The temporary guard lasts until user_list has returned, so the raw session pointer is used
  // under the lock.
  EXPECT_EQ(user_list((*space.results.lock())->get()), Json(mine));
  EXPECT_EQ(call("protected_locations").body, "null");

  // Both open: the answer is the duplicate results' protected locations after the change.
  install(scan);
  reply = call("set_protected_locations", {{"paths", {"/srv/keep"}}});
  ASSERT_TRUE(reply.ok) << reply.body;
  const Json answer = Json::parse(reply.body);
  for (const char* key : {"system", "home", "stores", "packages", "user"}) {
    EXPECT_TRUE(answer.contains(key)) << key;
  }
  // The earlier list had two entries and only the new one is left: a call replaces the list and
  // does not add to it.
  EXPECT_EQ(answer["user"], Json({"/srv/keep"}));
  EXPECT_EQ(call("protected_locations").body, reply.body);

  // An empty list empties both.
  reply = call("set_protected_locations", {{"paths", Json::array()}});
  EXPECT_EQ(Json::parse(reply.body)["user"], Json::array());
  EXPECT_TRUE(stored(scan).empty());
  EXPECT_EQ(user_list((*space.results.lock())->get()), Json::array());
}

// These refusals pin down the order of the command: the disk-space list, the disk-space results,
// the duplicate list, the duplicate results. It stops at the first failure and does not undo
// earlier steps, so what each session has stored shows how far it came.
TEST_F(ResultsCommands, ProtectedLocationsRefusals) {
  ScanState& scan = *h_.states.scan;
  ScanState& space = *h_.states.space->scan_state;
  const std::vector<std::string> before = {"/srv/keep"};
  install(scan);
  install(space);
  ASSERT_TRUE(call("set_protected_locations", {{"paths", before}}).ok);

  // The disk-space results refuse: that session keeps the new list, the duplicate session
  // keeps its old list and results.
  Reply reply = call("set_protected_locations", {{"paths", {"relative/dir"}}});
  EXPECT_FALSE(reply.ok);
  ASSERT_FALSE(reply.body.empty());
  // The disk-space list is stored before its results are asked to accept it, so the refused path
  // stays there. The command ended at that point, which is why the duplicate side still has
  // /srv/keep in both places.
  EXPECT_EQ(stored(space), std::vector<std::string>{"relative/dir"});
  EXPECT_EQ(stored(scan), before);
  EXPECT_EQ(user_list((*scan.results.lock())->get()), Json(before));

  // Only the duplicate results refuse: both sessions keep the new list.
  *space.results.lock() = std::nullopt;
  // With no disk-space results to refuse, the command gets through to the duplicate results. They
  // reject the same path with the same message, but by then both lists are stored.
  Reply again = call("set_protected_locations", {{"paths", {"relative/dir"}}});
  EXPECT_EQ(again.body, reply.body);
  EXPECT_EQ(stored(scan), std::vector<std::string>{"relative/dir"});

  // Argument errors change nothing.
  reply = call("set_protected_locations", {{"paths", {"/a", 1}}});
  EXPECT_EQ(reply.body,
            "invalid args `paths` for command `set_protected_locations`: invalid type: integer "
            "`1`, expected a string");
  // The first path, "/a", was a valid string and still was not stored: the whole array is read
  // before either list changes.
  EXPECT_EQ(stored(space), std::vector<std::string>{"relative/dir"});

  // Poisoned lists and results, in the order the command reaches them.
  space.protected_paths.poison();
  EXPECT_EQ(call("set_protected_locations", {{"paths", before}}).body, kProtectedPoisoned);
  EXPECT_EQ(stored(scan), std::vector<std::string>{"relative/dir"});
  // Each further poisoning gets a new harness, so that the slot poisoned before it does not end
  // the command first.
  Harness other;
  other.states.space->scan_state->results.poison();
  EXPECT_EQ(other.call("set_protected_locations", {{"paths", before}})->body, kResultsPoisoned);
  EXPECT_TRUE(stored(*other.states.scan).empty());
  Harness third;
  third.states.scan->protected_paths.poison();
  EXPECT_EQ(third.call("set_protected_locations", {{"paths", before}})->body, kProtectedPoisoned);
  // The duplicate list comes third in the order, so the disk-space list already holds the new
  // paths when the command fails.
  EXPECT_EQ(stored(*third.states.space->scan_state), before);
}

// The report the engine writes for the open results with the binary units.
TextReport engine_report(const ResultsHandle& results) {
  // The tests that send "units": "decimal" expect this same text, so the report they get does not
  // depend on that member.
  const char* answer = engine_duplicates_report(results.get(), "{}");
  EXPECT_NE(answer, nullptr);
  // A null answer is passed on as empty text, which read_report_answer refuses with a ReadError.
  // The test then fails there instead of reading a null pointer.
  return read_report_answer(answer != nullptr ? answer : "", "DuplicatesReport");
}

// The engine's answer of a text report, as the report commands read it.
TEST(ReportCommands, EngineReportAnswer) {
  TextReport r = read_report_answer(
      " {\"file_name\":\"dupes.txt\",\"extra\":1,\"text\":\"a\\r\\nb\"}\n", "DuplicatesReport");
  // Members may come in any order, unknown ones are skipped, and white space around the object is
  // allowed. The carriage return has to survive, because the text is handed on unchanged.
  EXPECT_EQ(r.text, "a\r\nb");
  EXPECT_EQ(r.file_name, "dupes.txt");
  r = read_report_answer(R"(["t","n.txt"])", "DuplicatesReport");
  // The array form goes by position: the text first, then the file name.
  EXPECT_EQ(r.text, "t");
  EXPECT_EQ(r.file_name, "n.txt");

  struct Refusal {
    const char* name;
    const char* text;
    const char* message_start;
  };
  const Refusal refusals[] = {
      {"missing file_name", R"({"text":"t"})", "missing field `file_name` at line 1 column 12"},
      {"null text", "{\"text\":null,\n\"file_name\":\"n\"}",
       "invalid type: null, expected a string at line 2 column 16"},
      {"anything after the value", R"({"text":"t","file_name":"n"} x)", "parse error at line 1"},
      {"not JSON", "", "parse error"},
  };
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(c.name);
    try {
      read_report_answer(c.text, "DuplicatesReport");
      // Reached only when nothing was thrown. An exception of another type is not caught here and
      // fails the test by itself.
      ADD_FAILURE() << "accepted";
    } catch (const ReadError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(c.message_start)) << e.what();
    }
  }
}

TEST_F(ResultsCommands, ReportCopyPutsTheExactTextOnTheClipboard) {
  install(*h_.states.scan);
  // The expected text comes from a session of its own, so preparing it does not touch the
  // installed one.
  const TextReport expected = engine_report(scanned_->open());
  ASSERT_FALSE(expected.text.empty());

  Reply reply = call("duplicates_report_copy", {{"query", {{"units", "decimal"}}}});
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.body, "null");
  EXPECT_EQ(h_.services.clipboard, expected.text);

  h_.services.clipboard_error = "The clipboard is busy.";
  reply = call("duplicates_report_copy", {{"query", Json::object()}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "The clipboard is busy.");
}

TEST_F(ResultsCommands, ReportSaveWritesTheChosenFile) {
  install(*h_.states.scan);
  const TextReport expected = engine_report(scanned_->open());
  // The old file is made long so that a save which did not cut it off would leave a tail of x and
  // fail the comparison.
  TempTree out({TreeEntry::text("old.txt", std::string(100000, 'x')), TreeEntry::fifo("pipe")});
  using Kind = SaveDialogChoice::Kind;

  // An existing longer file is replaced by exactly the report's bytes.
  h_.services.dialog_choice = {Kind::kChosen, out.path("old.txt")};
  Reply reply = call("duplicates_report_save", {{"query", {{"units", "decimal"}}}});
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(reply.body, Json(out.path("old.txt")).dump());
  EXPECT_EQ(file_contents(out.path("old.txt")), expected.text);
  // This must stop the test on failure, since the next line takes a reference to the first entry.
  // The reference is used only before the cases below, whose further dialogs may make the vector
  // move its entries.
  ASSERT_EQ(h_.services.dialogs.size(), 1u);
  const SaveDialogRequest& shown = h_.services.dialogs[0];
  EXPECT_EQ(shown.owner_window, "main");
  EXPECT_EQ(shown.suggested_name, expected.file_name);
  EXPECT_EQ(shown.filter_name, "Text");
  EXPECT_EQ(shown.filter_extensions, std::vector<std::string>{"txt"});
  // The dialog waits on the pool for blocking work, where the command's body runs, never on the
  // thread that called.
  EXPECT_NE(h_.services.dialog_thread, std::this_thread::get_id());

  struct Case {
    const char* name;
    Kind kind;
    std::string chosen;
    bool ok;
    std::string body;
  };
  // Cancelling is a success with a null body, while a failed dialog passes on its own message. The
  // last three choose a path that cannot be saved to, and the reply must say why.
  const std::vector<Case> cases = {
      {"cancelled", Kind::kCancelled, "", true, "null"},
      {"dialog failed", Kind::kFailed, "No dialog here.", false, "No dialog here."},
      {"folder missing", Kind::kChosen, out.path("gone/report.txt"), false,
       "No such file or directory (os error 2)"},
      {"a folder chosen", Kind::kChosen, out.root(), false, "Is a directory (os error 21)"},
      {"a pipe chosen", Kind::kChosen, out.path("pipe"), false,
       out.path("pipe") + " is not a regular file; it was left as it was"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h_.services.dialog_choice = {c.kind, c.chosen};
    reply = call("duplicates_report_save", {{"query", Json::object()}});
    EXPECT_EQ(reply.ok, c.ok);
    EXPECT_EQ(reply.body, c.body);
  }
  EXPECT_FALSE(std::filesystem::exists(out.path("gone")));
  // The pipe has to be recognised before it is opened for writing in the ordinary way, because
  // such an open can block until a reader appears.
  EXPECT_TRUE(std::filesystem::is_fifo(out.path("pipe")));

  // Done last, because the cases above need a window to own the dialog.
  h_.context.window.reset();
  EXPECT_EQ(call("duplicates_report_save", {{"query", Json::object()}}).body,
            "the call did not come from a window");
}

// The services of a process without a window answer in plain words instead of hanging; the page
// in a browser takes the report's text and proposed name and copies or downloads it itself.
TEST_F(ResultsCommands, WithoutAWindowSaveAndCopyExplainWhy) {
  install(*h_.states.scan);
  platform::SystemServices system;
  // The context only points at this object, so it must live until the last call of the test has
  // been answered.
  h_.context.services = &system;
  h_.context.window.reset();
  const TextReport expected = engine_report(scanned_->open());
  Reply text = call("duplicates_report_text", {{"query", {{"units", "decimal"}}}});
  ASSERT_TRUE(text.ok) << text.body;
  EXPECT_EQ(text.body, Json({{"text", expected.text}, {"file_name", expected.file_name}}).dump());
  EXPECT_EQ(call("duplicates_report_text", {{"query", nullptr}}).body,
            "invalid args `query` for command `duplicates_report_text`: invalid type: null, "
            "expected struct DuplicatesReportQuery");
  // Without a window name the save would end with "the call did not come from a window". Setting
  // one lets it go on to the services, whose refusal is what is checked here.
  h_.context.window = "main";
  Reply reply = call("duplicates_report_save", {{"query", Json::object()}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "No save dialog can be shown: vorpane is running without a window.");
  reply = call("duplicates_report_copy", {{"query", Json::object()}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "The clipboard cannot be reached: vorpane is running without a window.");
}

// Every command takes each `results` lock it needs exactly once per call: a command that
// makes two engine calls (applying the protected list, then reading it back) makes both under
// one holding, and none asks for a lock it already holds (which the slot refuses).
TEST_F(ResultsCommands, EachCommandTakesTheResultsLockOnce) {
  ScanState& scan = *h_.states.scan;
  ScanState& space = *h_.states.space->scan_state;
  install(scan);
  install(space);
  std::vector<QueryCase> cases = query_cases();
  // The added cases have no direct call, as this test counts locks and does not compare answers.
  cases.push_back({"set_protected_locations", {{"paths", {"/srv"}}}, nullptr});
  cases.push_back({"duplicates_report_copy", {{"query", Json::object()}}, nullptr});
  cases.push_back({"duplicates_report_save", {{"query", Json::object()}}, nullptr});
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.command);
    // Installing the sessions and the earlier cases took these locks too, so only the difference
    // across one call says anything.
    const uint64_t scan_before = scan.results.acquisitions();
    const uint64_t space_before = space.results.acquisitions();
    Reply reply = call(c.command, c.args);
    // A call that failed early might take the lock once and skip the rest of its work, so the
    // count matters only together with success.
    EXPECT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(scan.results.acquisitions() - scan_before, 1u);
    const bool both = c.command == std::string("set_protected_locations");
    EXPECT_EQ(space.results.acquisitions() - space_before, both ? 1u : 0u);
  }
}

// A delete holds the `results` lock for its whole run. A query sent meanwhile waits for it and
// then answers from the results as the delete left them.
TEST(ResultsCommandsConcurrent, QueryDuringADeleteWaitsThenAnswers) {
  // This test deletes a file, so it scans a tree of its own. It is declared before the harness and
  // is therefore destroyed after it, once the session in the slot is gone.
  Scanned scanned(fixture_entries());
  Harness h;
  *h.states.scan->results.lock() = scanned.open();
  const Json page = {{"query", {{"offset", 0}, {"limit", 50}, {"sort", "savings"}}}};
  ASSERT_EQ(Json::parse(h.call("get_groups", page)->body)["total"], 4);

  std::promise<Reply> answered;
  std::future<Reply> answer = answered.get_future();
  {
    auto held = h.states.scan->results.lock();  // the delete job's holding
    // The call is dispatched with a callback, because waiting for the reply here would block
    // forever: this thread holds the lock that the query needs.
    ASSERT_TRUE(h.table.dispatch(h.context, "get_groups", page,
                                 [&answered](Reply r) { answered.set_value(std::move(r)); }));
    // Makes sure the query has really arrived at the lock. Otherwise the check below could pass
    // merely because the query had not started yet. A wait of zero seconds only looks whether an
    // answer is there.
    ASSERT_TRUE(testing::caller_waits_at(h.states.scan->results));
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // Remove one copy of notes.txt for good, as a delete job would while it holds the lock.
    const Json selection = {{"rule", nullptr}, {"extra", {scanned.tree.path("backup/notes.txt")}}};
    const char* removed =
        engine_delete_duplicates((*held)->get(), selection.dump().c_str(), 0, nullptr, nullptr);
    ASSERT_NE(removed, nullptr) << results_last_message((*held)->get());
    ASSERT_EQ(Json::parse(removed)["deleted"], 1) << removed;
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  }
  // The block above has ended and released the lock, so the query can now go on.
  Reply reply = answer.get();
  ASSERT_TRUE(reply.ok) << reply.body;
  // notes.txt had two copies. With one gone the other has no duplicate, and the four groups become
  // three.
  EXPECT_EQ(Json::parse(reply.body)["total"], 3);
  EXPECT_EQ(Json::parse(h.call("removed_status")->body)["count"], 1);
}

// Many calls at once on one session: the lock keeps the engine calls apart (ThreadSanitizer
// runs this test), and each caller gets the answer it would get alone.
TEST(ResultsCommandsConcurrent, ManyCallersOnOneSessionGetTheirOwnAnswers) {
  Scanned scanned(fixture_entries());
  Harness h;
  *h.states.scan->results.lock() = scanned.open();
  std::vector<std::pair<std::string, Json>> calls;
  // Each page holds one group, so offsets 0 to 3 give four different answers and a mixed-up reply
  // would show.
  for (uint64_t offset = 0; offset < 4; ++offset) {
    calls.push_back(
        {"get_groups", {{"query", {{"offset", offset}, {"limit", 1}, {"sort", "size"}}}}});
  }
  for (const char* by : {"location", "name", "type"}) {
    calls.push_back({"get_facets", {{"query", {{"kind", "groups"}, {"by", by}, {"limit", 9}}}}});
  }
  calls.push_back({"bulk_plan", {{"query", {{"filters", Json::object()}}}}});
  calls.push_back({"get_set_members", {{"index", 0}}});
  calls.push_back({"duplicates_report_copy", {{"query", Json::object()}}});
  calls.push_back({"protected_locations", Json::object()});

  // The answers are first collected one at a time. A call that fails alone stops the test, so an
  // error text cannot become the expected answer.
  std::vector<std::string> alone;
  for (const auto& [name, args] : calls) {
    Reply r = *h.call(name, args);
    ASSERT_TRUE(r.ok) << name << ": " << r.body;
    alone.push_back(r.body);
  }
  constexpr int kRounds = 4;
  // Sized once and not grown afterwards, because the callbacks keep pointers into it. There are 11
  // calls, so four rounds give 44 promises.
  std::vector<std::promise<Reply>> promises(calls.size() * kRounds);
  std::vector<std::future<Reply>> futures;
  for (auto& p : promises) futures.push_back(p.get_future());
  for (int round = 0; round < kRounds; ++round) {
    for (size_t i = 0; i < calls.size(); ++i) {
      std::promise<Reply>* p = &promises[round * calls.size() + i];
      h.table.dispatch(h.context, calls[i].first, calls[i].second,
                       [p](Reply r) { p->set_value(std::move(r)); });
    }
  }
  for (size_t k = 0; k < futures.size(); ++k) {
    // Calls were sent in the same order each round, so the remainder finds the right one: k = 13
    // is call 2 of the second round, the page at offset 2. Waiting on each future also keeps the
    // harness and the promises alive until the replies are in.
    EXPECT_EQ(futures[k].get().body, alone[k % calls.size()]) << calls[k % calls.size()].first;
  }
}

}  // namespace
}  // namespace vorpane::shell
