// The disk-space commands through the dispatcher with the real engine on fixture trees and the
// fake platform services: the scan options a disk-space scan passes on, the session (start,
// cancel, progress, restore after a restart, side by side with a duplicate scan), the query
// records and the engine's answers, the removal to the Trash (a real one in a temporary data
// folder) with its job control, and the refusals of bad arguments before anything is locked.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "commands/scan_options.h"
#include "core/handle.h"
#include "lib/dispatcher.h"
#include "lib/runtime.h"
#include "lib/states.h"
#include "platform/freedesktop/trash.h"
#include "shell/damaged_results.h"
#include "shell/fakes.h"
#include "shell/held_scan.h"
#include "shell/lock_waiter.h"
#include "shell/trash_home.h"
#include "support/temp_tree.h"
#include "util/record_reader.h"
#include "vorpane/engine.h"

namespace vorpane::shell {
namespace {

namespace fs = std::filesystem;
using vorpane::testing::answer_while_held;
using vorpane::testing::data_home;
using vorpane::testing::entry_exists;
using vorpane::testing::FileGate;
using vorpane::testing::GateScope;
using vorpane::testing::opening;
using vorpane::testing::opening_partial_of;
using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

// The exact reply to a progress call when no scan of that kind is running. It is compared as text,
// so the order of the keys and the null path count as much as the zeros.
constexpr const char* kZero =
    R"({"phase":0,"files_found":0,"done":0,"total":0,"bytes_done":0,"bytes_total":0,)"
    R"("stalled_ms":0,"current_path":null})";
constexpr const char* kSpaceBusy =
    "A disk space scan is already running. Wait for it to finish or cancel it.";
// What a successful disk-space scan's reply starts with. The overview's own JSON follows directly,
// then one closing brace, and scan() cuts the reply apart on that basis.
constexpr const char* kCompletedLead = R"({"status":"completed","overview":)";

// The application's table over the real engine with the fake platform services, its cache and
// data folders in fresh temporary folders and the real Trash (in the tests' data folder).
class SpaceHarness : public testing::Harness {
 public:
  // An empty cache_folder gives the harness its own temporary cache. Passing a folder lets two
  // harnesses follow each other on the same saved files, which is how the tests imitate a restart;
  // that folder belongs to the caller and has to outlive the harness.
  explicit SpaceHarness(const std::string& cache_folder = {}) {
    data_home();  // the Trash reads its folder once per process
    context.results_entries = &shell::engine_results_entries();
    services.cache = cache_folder.empty() ? cache_.root() : cache_folder;
    services.data = data_.path("app");
    services.trash = &platform::trash_callback;
  }
  // An unhandled command fails the test but still yields an error reply, so the caller can go on
  // to read ok and body without checking for a missing value.
  Reply must_call(const std::string& name, const Json& args = Json::object()) {
    auto reply = call(name, args);
    EXPECT_TRUE(reply.has_value()) << name;
    return reply.value_or(Reply::error("not handled"));
  }
  // Dispatches without waiting.
  std::future<Reply> start(const std::string& name, const Json& args = Json::object()) {
    // The promise is shared because the callback can run after this method has returned, and
    // because a promise cannot be copied along with the lambda that holds it. If the callback is
    // dropped without being run, the future reports a broken promise instead of waiting forever.
    auto answered = std::make_shared<std::promise<Reply>>();
    auto future = answered->get_future();
    EXPECT_TRUE(table.dispatch(context, name, args,
                               [answered](Reply r) { answered->set_value(std::move(r)); }));
    return future;
  }
  // Needs a cache folder to be set, so it must not be called once a test has reset services.cache.
  std::string scans() const { return *services.cache + "/scans"; }
  ScanState& space() { return *states.space->scan_state; }
  // Returns null when no results are open. The lock is given up on return, so the pointer is only
  // borrowed: the tests use it to tell whether the session was replaced, and to call the engine
  // directly while no command is using the results.
  ResultsSession* open_session() {
    auto results = space().results.lock();
    return results->has_value() ? (*results)->get() : nullptr;
  }
  bool job_slot_empty() { return !states.deletes->job.lock()->has_value(); }
  // The overview of a completed start_space_scan of roots.
  std::string scan(const std::vector<std::string>& roots);

 private:
  TempTree cache_;
  TempTree data_;
};

// The smallest set of options the tests send. Dropping min_size makes the record invalid, as the
// bad-argument test relies on, while fields such as excludes may be left out. Zero threads leaves
// the engine's own thread count in place.
Json options(const std::vector<std::string>& paths) {
  return {
      {"paths", paths}, {"min_size", 0}, {"max_size", 0}, {"include_hidden", true}, {"threads", 0}};
}

Json scan_args(const Json& opts) { return {{"options", opts}}; }

// Works on its own copy of base and replaces whole top-level keys. For example, with(options({p}),
// {{"min_size", 1}}) turns min_size from 0 into 1 and leaves the other four keys as they were.
Json with(Json base, const Json& changes) {
  base.update(changes);
  return base;
}

// Returns the overview as the exact text the command sent, not parsed and written again, so that
// tests can compare it byte for byte with later replies.
std::string SpaceHarness::scan(const std::vector<std::string>& roots) {
  const Reply reply = must_call("start_space_scan", scan_args(options(roots)));
  EXPECT_TRUE(reply.ok && reply.body.starts_with(kCompletedLead)) << reply.body;
  // Without this return, a reply shorter than the lead would make substr throw, and a longer one
  // would yield a meaningless piece of text.
  if (!reply.body.starts_with(kCompletedLead)) return {};
  // The lead is 33 characters long and the last character is the outer closing brace. A body of
  // 100 characters therefore gives the 66 characters from position 33 on.
  return reply.body.substr(std::string_view(kCompletedLead).size(),
                           reply.body.size() - std::string_view(kCompletedLead).size() - 1);
}

using vorpane::testing::file_contents;

std::string real_root(const TempTree& tree) {
  // With a null second argument realpath allocates the result, so it is copied into a string
  // before being freed. On failure the pointer is null: the root is then used as it stands, and
  // free accepts the null.
  char* real = ::realpath(tree.root().c_str(), nullptr);
  std::string out = real != nullptr ? real : tree.root();
  std::free(real);
  return out;
}

// What a folder lists directly, by name: its kind ("dir" or "file") and node number.
std::map<std::string, std::pair<std::string, uint64_t>> listing(SpaceHarness& h,
                                                                const std::string& folder) {
  // The limit has to cover the largest folder listed here, the 205 files of the held removal test.
  // Left out, it would become the default of 150 and the listing would come back short.
  const Reply reply =
      h.must_call("space_children", {{"query", {{"path", folder}, {"limit", 500}}}});
  EXPECT_TRUE(reply.ok) << reply.body;
  std::map<std::string, std::pair<std::string, uint64_t>> out;
  if (!reply.ok) return out;
  const Json answer = Json::parse(reply.body);
  // The answer arrives in groups; they are flattened into one map, which is keyed by name because
  // names within one folder are unique. The map also puts the entries in name order.
  for (const Json& group : answer["groups"]) {
    for (const Json& item : group["items"]) {
      out[item["name"].get<std::string>()] = {item["kind"].get<std::string>(),
                                              item["id"].get<uint64_t>()};
    }
  }
  return out;
}

// Turns an entry of listing() into the form space_trash takes, where an item is named by its kind
// and node number and not by its path.
Json item(const std::pair<std::string, uint64_t>& entry) {
  return {{"kind", entry.first}, {"id", entry.second}};
}

// ---- Holding a real scan at a chosen step -----------------------------------------------------

// A call that must answer while a scan or removal is held.
Reply answer_in_time(SpaceHarness& h, const std::string& name, const Json& args = Json::object()) {
  return answer_while_held(name, h.start(name, args));
}

// ---- Scan options ---------------------------------------------------------------------------

TEST(SpaceScanOptions, OnlyTheDiskSpaceOptionsReachTheHandle) {
  // The two roots also test how paths are tidied: backslashes become slashes, the drive letter
  // becomes a capital and the trailing slash goes, so "c:\Data\one" and "/two/" reach the handle
  // as "C:/Data/one" and "/two".
  Json full = options({"c:\\Data\\one", "/two/"});
  // Some of these fields are ones a disk-space scan does not take: the sizes, analyze_dirs and
  // use_default_excludes. They are set anyway so that the comparison with an untouched handle can
  // show that they were dropped.
  full.update({{"min_size", 4096},
               {"max_size", 8192},
               {"include_hidden", false},
               {"threads", 3},
               {"analyze_dirs", true},
               {"use_default_excludes", true},
               {"skip_credentials", true},
               {"excludes", {"cache"}},
               {"exclude_paths", {"/srv/skip"}}});
  auto configured = configure_space_scanner(read_scan_options(full));
  ASSERT_TRUE(configured.ok());
  const EngineHandle& e = *configured.value();
  // An untouched handle supplies the engine's defaults, so the test need not repeat their values
  // and keeps working if they change.
  const OwnedEngineHandle fresh(engine_handle_new());
  EXPECT_EQ(e.scan_mode, engine::ScanMode::kSpace);
  EXPECT_EQ(e.config.include_hidden, 0);
  EXPECT_EQ(e.config.threads, 3u);
  EXPECT_EQ(e.skip_credentials, 1);
  EXPECT_EQ(e.never_scan_names, std::vector<std::string>{"cache"});
  EXPECT_EQ(e.never_scan_paths, std::vector<std::string>{"/srv/skip"});
  EXPECT_EQ(e.roots, (std::vector<std::string>{"C:/Data/one", "/two"}));
  // Sizes, folder analysis and the default excludes stay the engine's own.
  EXPECT_EQ(e.config.min_size, fresh->config.min_size);
  EXPECT_EQ(e.config.max_size, fresh->config.max_size);
  EXPECT_EQ(e.config.analyze_dirs, fresh->config.analyze_dirs);
  EXPECT_EQ(e.use_default_excludes, fresh->use_default_excludes);

  // The same path with the plain options: a thread count of 0 leaves the count a new handle has,
  // and credentials are skipped only when asked for.
  auto plain = configure_space_scanner(read_scan_options(options({"/x"})));
  const EngineHandle& p = *plain.value();
  EXPECT_EQ(p.config.threads, fresh->config.threads);
  EXPECT_EQ(p.config.include_hidden, 1);
  EXPECT_EQ(p.skip_credentials, 0);
}

// ---- Session ----------------------------------------------------------------------------------

TEST(SpaceSession, CompletedScanIsSavedOpenedAndRestoredAfterARestart) {
  TempTree tree({TreeEntry::file("a/x.bin", 4000, 1), TreeEntry::file("a/b/y.bin", 1000, 2)});
  // Declared outside the inner block so that the saved scan outlives the first harness and the
  // second one can find it.
  TempTree cache;
  std::string overview;
  {
    SpaceHarness h(cache.root());
    const Reply none = h.must_call("space_overview");
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.body, kNoResultsOpen);
    EXPECT_EQ(h.must_call("restore_last_space_scan").body, "null");

    overview = h.scan({tree.root()});
    const Json o = Json::parse(overview);
    EXPECT_EQ(o["files"], 2);
    EXPECT_EQ(o["roots"], Json::array({tree.root()}));
    EXPECT_TRUE(fs::is_regular_file(h.scans() + "/space.vps"));
    // The roots are saved in a file of their own next to the results.
    EXPECT_EQ(Json::parse(file_contents(h.scans() + "/space.roots.json"))["roots"],
              Json::array({tree.root()}));
    EXPECT_FALSE(fs::exists(h.scans() + "/last.vps")) << "the duplicate session's file";
    EXPECT_FALSE(h.states.scan->results.lock()->has_value());
    EXPECT_EQ(h.must_call("space_overview").body, overview);
    // The scanner slot has to be empty again once the scan is done; the zero progress and the
    // "false" from cancel below go with that.
    EXPECT_FALSE(h.space().scanner.lock()->has_value());
    EXPECT_EQ(h.must_call("space_scan_progress").body, kZero);
    EXPECT_EQ(h.must_call("cancel_space_scan").body, "false");
  }
  // A fresh process: restore reopens the saved file with its roots.
  SpaceHarness restarted(cache.root());
  // The overview contains the roots, so equal text shows that the restored session has both the
  // results and the folders they came from.
  EXPECT_EQ(restarted.must_call("restore_last_space_scan").body, overview);
  ResultsSession* reopened = restarted.open_session();
  ASSERT_NE(reopened, nullptr);
  // Results already open are answered without looking at the file again.
  fs::remove(restarted.scans() + "/space.vps");
  EXPECT_EQ(restarted.must_call("restore_last_space_scan").body, overview);
  // An equal overview alone could come from a second session; the same pointer shows that the
  // first one was kept.
  EXPECT_EQ(restarted.open_session(), reopened);
}

TEST(SpaceSession, RestoreWithoutAUsableFileAnswersNull) {
  // The two files have the same size and content, which gives the duplicate scan in the last case
  // below something to find.
  TempTree tree({TreeEntry::file("a/x.bin", 4000, 1), TreeEntry::file("b/x.bin", 4000, 1)});
  TempTree cache;
  {
    SpaceHarness first(cache.root());
    first.scan({tree.root()});
  }
  const std::string file = cache.root() + "/scans/space.vps";
  const std::string saved = file_contents(file);
  // Checks that there is a real file to damage. Cases run against a missing or nearly empty file
  // would answer null for the wrong reason and prove nothing.
  ASSERT_GT(saved.size(), 64u);
  std::vector<vorpane::testing::DamagedResults> cases =
      vorpane::testing::damaged_results_files(file, saved);
  // This file is not damaged at all: it is a complete save made with the duplicate scanner's
  // configuration. Restore therefore has to look at the kind of results too, not just at whether
  // the file can be read.
  cases.push_back({"the results of a duplicate scan", [&] {
                     fs::remove(file);
                     auto handle = configure_scanner(read_scan_options(options({tree.root()})));
                     EXPECT_EQ(engine_run_and_save(handle.value().get(), file.c_str()), 0);
                   }});
  for (const vorpane::testing::DamagedResults& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts again from the good bytes, so one case's damage cannot hide whether the
    // next one is noticed.
    vorpane::testing::restore_results_file(file, saved);
    c.damage();
    // A new harness for each case matters because restore answers from results that are already
    // open without reading the file.
    SpaceHarness h(cache.root());
    const Reply reply = h.must_call("restore_last_space_scan");
    EXPECT_TRUE(reply.ok);
    // An unusable file counts as having no earlier scan: the call succeeds with null, and the page
    // gets no error to show.
    EXPECT_EQ(reply.body, "null");
    EXPECT_EQ(h.open_session(), nullptr) << "an unusable file is not installed";
  }

  // Without a cache folder, both commands say so.
  SpaceHarness h;
  h.services.cache.reset();
  // The options sent along do not get in the way of the restore command, so one loop can serve
  // both.
  for (const char* command : {"start_space_scan", "restore_last_space_scan"}) {
    const Reply reply = h.must_call(command, scan_args(options({tree.root()})));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, "Could not find the cache folder: no cache folder in this test");
  }
}

// A scan whose folders cannot be walked is refused in words, never shown as an empty scan; the
// ones that cannot be walked beside others that can are named in the overview.
TEST(SpaceSession, FoldersThatCannotBeWalked) {
  namespace fs = std::filesystem;
  TempTree tree({TreeEntry::file("a/one.bin", 5000, 1), TreeEntry::file("plain-file", 10, 2)});
  const std::string missing = tree.path("gone");
  // A path below a plain file fails for another reason than a missing name does, yet the answer
  // describes both with the same words, "does not exist".
  const std::string under_file = tree.path("plain-file") + "/inside";
  SpaceHarness h;
  const std::string earlier = h.scan({tree.path("a")});
  const Reply refused = h.must_call("start_space_scan", scan_args(options({missing, under_file})));
  EXPECT_FALSE(refused.ok);
  // The reasons come in the order the folders were given, joined by "; " and closed by a single
  // full stop.
  EXPECT_EQ(refused.body, "Nothing was scanned: " + missing + " does not exist; " + under_file +
                              " does not exist.");
  EXPECT_EQ(h.must_call("space_overview").body, earlier) << "the earlier results stay open";

  // One folder that can be walked is enough for the scan to complete; the missing one then becomes
  // a note in the overview and not a refusal.
  const Reply partial =
      h.must_call("start_space_scan", scan_args(options({tree.path("a"), missing})));
  ASSERT_TRUE(partial.ok) << partial.body;
  const Json overview = Json::parse(partial.body)["overview"];
  // The path is pasted into the JSON text without escaping, which works as long as the temporary
  // folder's path contains no quotes or backslashes.
  EXPECT_EQ(overview["failed_roots"],
            Json::parse(R"([{"path":")" + missing + R"(","reason":"does not exist"}])"));
  EXPECT_EQ(overview["files"], 1);
  // When every folder could be walked the field is absent altogether, not an empty list.
  EXPECT_FALSE(Json::parse(earlier).contains("failed_roots"));
  EXPECT_TRUE(fs::exists(h.scans() + "/space.vps"));
}

TEST(SpaceSession, CallsAnswerWhileADiskSpaceScanRunsAndACancelKeepsTheEarlierResults) {
  TempTree earlier({TreeEntry::file("e/one.bin", 5000, 1)});
  TempTree held({TreeEntry::file("hold/inside.bin", 100, 2), TreeEntry::file("top.bin", 100, 3)});
  // The last number selects the content: two files with the same size and number are duplicates,
  // so this tree yields exactly one group.
  TempTree dupes({TreeEntry::file("a/f.bin", 3000, 4), TreeEntry::file("b/f.bin", 3000, 4)});
  SpaceHarness h;
  const std::string earlier_overview = h.scan({earlier.root()});
  ResultsSession* earlier_session = h.open_session();

  // The gate has to be in place before the scan starts, or the scan could pass the "hold" folder
  // before anything stops it.
  GateScope gate(opening("hold"));
  auto running = h.start("start_space_scan", scan_args(options({held.root()})));
  // From here on the scan is known to be stopped in the middle of its walk. Without this wait the
  // checks below would race against a scan that may not have begun.
  ASSERT_TRUE(FileGate::instance().wait_until_held());

  const Json progress = Json::parse(answer_in_time(h, "space_scan_progress").body);
  EXPECT_EQ(progress["phase"], 1) << progress;
  // The two kinds of scan report separately, so the duplicate scan's progress stays at zero while
  // the disk-space scan is held.
  EXPECT_EQ(answer_in_time(h, "scan_progress").body, kZero);
  // A second disk-space scan is refused, unless its own options fail first.
  const Reply second = answer_in_time(h, "start_space_scan", scan_args(options({dupes.root()})));
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.body, kSpaceBusy);
  const Reply bad = answer_in_time(
      h, "start_space_scan", scan_args(with(options({dupes.root()}), {{"excludes", {"a/b"}}})));
  EXPECT_EQ(bad.body,
            "Could not use the Never Scan name \"a/b\": use a single file or folder name, not a "
            "path.");
  // A duplicate scan runs to its end beside it, and the open results answer.
  const Reply duplicates =
      answer_in_time(h, "start_scan", scan_args(with(options({dupes.root()}), {{"min_size", 1}})));
  ASSERT_TRUE(duplicates.ok) << duplicates.body;
  EXPECT_EQ(Json::parse(duplicates.body)["overview"]["duplicate_groups"], 1);
  EXPECT_EQ(answer_in_time(h, "space_overview").body, earlier_overview);
  EXPECT_EQ(Json::parse(answer_in_time(h, "space_scan_progress").body)["phase"], 1);

  // The order matters: the cancel is recorded while the scan is still held, so the scan meets it
  // as soon as it goes on. Released first, this small scan could complete before the cancel
  // arrived.
  EXPECT_EQ(answer_in_time(h, "cancel_space_scan").body, "true");
  FileGate::instance().release();
  // A limited wait turns a cancel that got lost into a failed test, where get() alone would block
  // for good.
  ASSERT_EQ(running.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(running.get().body, R"({"status":"cancelled"})");
  EXPECT_EQ(h.must_call("space_scan_progress").body, kZero);
  EXPECT_EQ(h.must_call("cancel_space_scan").body, "false");
  // Open results are replaced only by a scan that completes. The unchanged pointer shows that the
  // cancelled one did not even reopen the earlier results.
  EXPECT_EQ(h.open_session(), earlier_session);
  EXPECT_EQ(h.must_call("space_overview").body, earlier_overview);
}

TEST(SpaceSession, ProgressShowsTheSavingPhaseAndStaysZeroWhileOnlyADuplicateScanRuns) {
  TempTree tree({TreeEntry::file("a/x.bin", 100, 1), TreeEntry::file("b/y.bin", 200, 2)});
  // Equal size and content mean that the duplicate scan has to open these files to compare them,
  // which brings it to the gate on hold-1.bin.
  TempTree dupes(
      {TreeEntry::file("hold-1.bin", 50000, 9), TreeEntry::file("hold-2.bin", 50000, 9)});
  SpaceHarness h;
  {
    // This gate stops the scan at the opening of the partial file that the results are written to,
    // after the walk is over. The block ends its scope before the second gate is set up.
    GateScope gate(opening_partial_of("space.vps"));
    auto running = h.start("start_space_scan", scan_args(options({tree.root()})));
    ASSERT_TRUE(FileGate::instance().wait_until_held());
    const Json progress = Json::parse(answer_in_time(h, "space_scan_progress").body);
    // Saving is reported as a phase of its own, and the count from the finished walk stays
    // visible: both files of the tree are still shown.
    EXPECT_EQ(progress["phase"], 6) << progress;
    EXPECT_EQ(progress["files_found"], 2) << progress;
    FileGate::instance().release();
    EXPECT_TRUE(running.get().body.starts_with(kCompletedLead));
  }
  GateScope gate(opening("hold-1.bin"));
  auto duplicates =
      h.start("start_scan", scan_args(with(options({dupes.root()}), {{"min_size", 1}})));
  ASSERT_TRUE(FileGate::instance().wait_until_held());
  EXPECT_NE(Json::parse(answer_in_time(h, "scan_progress").body)["phase"], 0);
  EXPECT_EQ(answer_in_time(h, "space_scan_progress").body, kZero);
  // The answer is false because no disk-space scan is running; a duplicate scan in progress does
  // not count for this command.
  EXPECT_EQ(answer_in_time(h, "cancel_space_scan").body, "false");
  // A disk-space scan runs from start to end beside it.
  const Reply beside = answer_in_time(h, "start_space_scan", scan_args(options({tree.root()})));
  EXPECT_TRUE(beside.body.starts_with(kCompletedLead)) << beside.body;
  FileGate::instance().release();
  EXPECT_TRUE(duplicates.get().ok);
}

// ---- Queries ------------------------------------------------------------------------------------

TEST(SpaceQueries, AnswerTheEnginesJsonUnchanged) {
  TempTree tree({TreeEntry::file("a/x.bin", 4000, 1), TreeEntry::file("a/b/y.zip", 1000, 2),
                 TreeEntry::file("c/z.txt", 10, 3)});
  SpaceHarness empty;
  for (const char* command :
       {"space_children", "space_largest", "space_suggest", "space_skipped"}) {
    const Reply r = empty.must_call(command, {{"query", Json::object()}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, kNoResultsOpen) << command;
  }

  SpaceHarness h;
  h.scan({tree.root(), tree.path("c")});
  ResultsSession* session = h.open_session();
  // query is what the page sends and text is the complete record the engine should receive for it,
  // defaults filled in. Running entry on text directly must give the same bytes as the command,
  // which checks the defaults and the untouched answer at once.
  struct Row {
    const char* command;
    Json query;
    EngineQueryFn entry;
    std::string text;
  };
  // Each row leaves most fields out to show their defaults. In the second, only path, by and depth
  // are given, so limit stays 150, per_group 40 and nested_limit 16. In the suggest row,
  // stale_min_bytes is 100 * 1024 * 1024 = 104857600, and a fixed now keeps the two runs
  // comparable.
  const Row rows[] = {
      {"space_children", Json::object(), engine_space_children,
       R"({"node":null,"path":null,"by":"folder","limit":150,"per_group":40,"depth":1,)"
       R"("nested_limit":16})"},
      {"space_children",
       {{"path", tree.path("a")}, {"depth", 2}, {"by", "type"}},
       engine_space_children,
       R"({"node":null,"path":")" + tree.path("a") +
           R"(","by":"type","limit":150,"per_group":40,"depth":2,"nested_limit":16})"},
      {"space_largest",
       {{"kind", "folders"}},
       engine_space_largest,
       R"({"node":null,"path":null,"kind":"folders","type":null,"limit":100})"},
      {"space_suggest",
       {{"now", 1700000000}},
       engine_space_suggest,
       R"({"node":null,"path":null,"limit":50,"stale_days":365,"stale_min_bytes":104857600,)"
       R"("now":1700000000})"},
      {"space_skipped", Json::object(), engine_space_skipped,
       R"({"node":null,"path":null,"reason":null,"limit":100,"offset":0})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const Reply r = h.must_call(row.command, {{"query", row.query}});
    ASSERT_TRUE(r.ok) << r.body;
    // Calls the engine on the session without taking the results lock, which is fine here because
    // the command has already answered and nothing else uses the session.
    const char* direct = row.entry(session, row.text.c_str());
    ASSERT_NE(direct, nullptr) << results_last_message(session);
    EXPECT_EQ(r.body, direct);
  }
  // The engine's refusal is the answer.
  const Reply outside = h.must_call("space_children", {{"query", {{"path", "/not/scanned"}}}});
  EXPECT_FALSE(outside.ok);
  // Running the refused query directly sets the session's last message, which the next line
  // compares with the command's answer.
  ASSERT_EQ(engine_space_children(session, R"({"path":"/not/scanned"})"), nullptr);
  EXPECT_EQ(outside.body, results_last_message(session));
}

TEST(SpaceQueries, HistoryIsKeptInTheDataFolder) {
  TempTree tree({TreeEntry::file("a/x.bin", 4000, 1)});
  SpaceHarness h;
  const std::string folder = *h.services.data + "/space-history";
  // The folder is made even before any results are open.
  const Reply none = h.must_call("space_history");
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.body, kNoResultsOpen);
  EXPECT_TRUE(fs::is_directory(folder));

  h.scan({tree.root()});
  // Asked twice on purpose: the single file counted below shows that a second call does not start
  // another history file for the same results.
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    const Reply r = h.must_call("space_history");
    ASSERT_TRUE(r.ok) << r.body;
    const Json answer = Json::parse(r.body);
    for (const char* key : {"mount", "current", "previous", "growth", "shrink"}) {
      EXPECT_TRUE(answer.contains(key)) << key << " in " << r.body;
    }
  }
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].starts_with("space-history-") && files[0].ends_with(".json")) << files[0];

  TempTree plain({TreeEntry::text("plain-file", "x")});
  // A folder below a plain file cannot be created by any user, root included, so this failure does
  // not depend on who runs the tests.
  h.services.data = plain.path("plain-file") + "/app";
  EXPECT_EQ(h.must_call("space_history").body,
            "Could not create " + plain.path("plain-file") +
                "/app/space-history: Not a directory (os error 20)");
  h.services.data.reset();
  EXPECT_EQ(h.must_call("space_history").body,
            "Could not find the data folder: no data folder in this test");
}

// ---- Disk Space Report ------------------------------------------------------------------------

// The report the engine writes for the query text, read directly.
Json engine_report(ResultsSession* session, const std::string& query) {
  // The answer is parsed at once, so nothing here holds on to the engine's text when the next
  // report is made. A refusal fails the test and gives a null value, which the caller checks with
  // is_object().
  const char* answer = engine_space_report(session, query.c_str());
  EXPECT_NE(answer, nullptr) << results_last_message(session);
  return answer != nullptr ? Json::parse(answer) : Json();
}

TEST(SpaceReport, CopyAndSaveTheBinaryReportWithoutAVolumeName) {
  TempTree tree({TreeEntry::file("a/x.bin", 40000, 1), TreeEntry::file("a/b/y.zip", 3000, 2)});
  SpaceHarness empty;
  for (const char* command : {"space_report_copy", "space_report_save", "space_report_text"}) {
    const Reply r = empty.must_call(command, {{"query", Json::object()}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, kNoResultsOpen) << command;
  }
  EXPECT_TRUE(empty.services.dialogs.empty()) << "no dialog opens without a report";
  EXPECT_FALSE(empty.services.clipboard.has_value());

  SpaceHarness h;
  h.scan({tree.root()});
  ResultsSession* session = h.open_session();
  // The page may ask for decimal units and a volume name; the engine is sent neither.
  const Json asked = {{"units", "decimal"},
                      {"volume_name", "Zeta"},
                      {"utc_offset", 3600},
                      {"files", 7},
                      {"path", tree.path("a")}};
  // The record expected for the request above: path, files and utc_offset pass through, the
  // missing type, contents and folders get their defaults, and units and volume_name are fixed
  // whatever the page sent.
  const std::string sent =
      R"({"node":null,"path":")" + tree.path("a") +
      R"(","type":null,"contents":50,"folders":50,"files":7,"units":"binary","utc_offset":3600,)"
      R"("volume_name":null})";
  const Json report = engine_report(session, sent);
  ASSERT_TRUE(report.is_object());
  std::string as_asked = sent;
  // The lengths have to match the text being replaced: "binary" has 6 characters and
  // "volume_name":null, with its quotes, has 18. If either text were missing, find would give npos
  // and replace would throw.
  as_asked.replace(as_asked.find("binary"), 6, "decimal");
  as_asked.replace(as_asked.find("\"volume_name\":null"), 18, "\"volume_name\":\"Zeta\"");
  EXPECT_NE(engine_report(session, as_asked)["text"], report["text"])
      << "the two queries must give different reports for this test to tell them apart";

  const Reply copied = h.must_call("space_report_copy", {{"query", asked}});
  ASSERT_TRUE(copied.ok) << copied.body;
  // The command itself answers only null; the text goes to the clipboard, where the next line
  // looks for it.
  EXPECT_EQ(copied.body, "null");
  EXPECT_EQ(h.services.clipboard, report["text"].get<std::string>());

  // A page in a browser gets the same text and the proposed name, from a call without a window.
  const Reply text = h.must_call("space_report_text", {{"query", asked}});
  ASSERT_TRUE(text.ok) << text.body;
  // Comparing the whole object also shows that no other field of the engine's report is passed on.
  EXPECT_EQ(Json::parse(text.body),
            Json({{"text", report["text"]}, {"file_name", report["file_name"]}}));
  // The offset may come as a string of its digits; it reaches the engine all the same.
  Json asked_as_text = asked;
  asked_as_text["utc_offset"] = "3600";
  const Reply from_text = h.must_call("space_report_text", {{"query", asked_as_text}});
  ASSERT_TRUE(from_text.ok) << from_text.body;
  EXPECT_EQ(from_text.body, text.body);
  std::string in_utc = sent;
  in_utc.replace(in_utc.find("3600"), 4, "0");
  EXPECT_NE(engine_report(session, in_utc)["text"], report["text"])
      << "the offset must show in the report for this test to see it arrive";

  // Saved over a longer file: exactly the report's bytes, and the file's name is the answer.
  TempTree out({TreeEntry::text("old-report.txt", std::string(200000, 'z'))});
  h.services.dialog_choice = {SaveDialogChoice::Kind::kChosen, out.path("old-report.txt")};
  const Reply saved = h.must_call("space_report_save", {{"query", asked}});
  ASSERT_TRUE(saved.ok) << saved.body;
  // The answer is a JSON string, hence the quotes, and holds only the file's name and not the
  // folder it was saved in.
  EXPECT_EQ(saved.body, R"("old-report.txt")");
  EXPECT_EQ(file_contents(out.path("old-report.txt")), report["text"].get<std::string>());
  ASSERT_EQ(h.services.dialogs.size(), 1u);
  // The reference points into a list that grows with the next save, so it is read here, before
  // another dialog is asked for.
  const SaveDialogRequest& request = h.services.dialogs[0];
  EXPECT_EQ(request.owner_window, "main");
  EXPECT_EQ(request.suggested_name, report["file_name"].get<std::string>());
  EXPECT_EQ(request.filter_name, "Text");
  EXPECT_EQ(request.filter_extensions, std::vector<std::string>{"txt"});

  // A cancelled dialog writes nothing.
  h.services.dialog_choice = {SaveDialogChoice::Kind::kCancelled, ""};
  const Reply cancelled = h.must_call("space_report_save", {{"query", Json::object()}});
  EXPECT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.body, "null");
  EXPECT_EQ(file_contents(out.path("old-report.txt")), report["text"].get<std::string>());

  // The engine's refusal is the answer, and no dialog opens.
  const Reply outside = h.must_call("space_report_save", {{"query", {{"path", "/not/scanned"}}}});
  EXPECT_FALSE(outside.ok);
  EXPECT_EQ(outside.body, results_last_message(session));
  EXPECT_EQ(h.services.dialogs.size(), 2u);
  // The units are still checked even though the engine is sent "binary" in any case, so an unknown
  // word is refused and not quietly ignored.
  const Reply bad = h.must_call("space_report_copy", {{"query", {{"units", "metric"}}}});
  EXPECT_EQ(bad.body,
            "invalid args `query` for command `space_report_copy`: unknown variant `metric`, "
            "expected `decimal` or `binary`");
}

TEST(SpaceReport, AnUnwritableTargetAnswersTheSystemsText) {
  TempTree tree({TreeEntry::file("a/x.bin", 4000, 1)});
  TempTree cache;
  {
    SpaceHarness first(cache.root());
    first.scan({tree.root()});
  }
  // The child reads the saved results as their owner would (the program's own folders and files
  // are its owner's alone), dropped to an unprivileged user; the target folder stays closed to it.
  fs::permissions(cache.root(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
  // Permission bits do not hold root back, so under root the child has to run as another user, and
  // the saved scan is handed to that user first.
  if (vorpane::testing::running_as_root()) {
    constexpr uid_t kNobody = 65534;
    // The recursive walk below visits what is inside the folder but not the folder itself, so that
    // one gets its new owner here.
    ASSERT_EQ(::chown(cache.root().c_str(), kNobody, kNobody), 0);
    for (const auto& entry : fs::recursive_directory_iterator(cache.root())) {
      ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
    }
  }
  TempTree closed({TreeEntry::dir("locked")});
  // Under root this is enough: the folder stays root's and only its owner may enter. An ordinary
  // user owns the folder, so the next step takes the write permission away and leaves only reading
  // and entering.
  fs::permissions(closed.path("locked"), fs::perms::owner_all);
  if (!vorpane::testing::running_as_root()) {
    fs::permissions(closed.path("locked"), fs::perms::owner_read | fs::perms::owner_exec);
  }
  const std::string target = closed.path("locked") + "/report.txt";
  // The checks run in a child process, so each way to fail returns its own number and the parent
  // judges by that code.
  const int code = vorpane::testing::run_unprivileged([&] {
    SpaceHarness h(cache.root());
    if (h.must_call("restore_last_space_scan").body == "null") return 2;
    h.services.dialog_choice = {SaveDialogChoice::Kind::kChosen, target};
    const Reply r = h.must_call("space_report_save", {{"query", Json::object()}});
    // The answer is the system's text alone, without the path. Error 13 is the refusal of
    // permission, as opposed to a missing folder.
    if (r.ok || r.body != "Permission denied (os error 13)") return 3;
    return entry_exists(target) ? 4 : 0;
  });
  EXPECT_EQ(code, 0) << "2: no results, 3: another answer, 4: the file was written";
}

// Bad arguments are refused before any state is looked at or the engine is called.
TEST(SpaceCommands, BadArgumentsAreRefusedBeforeAnyLockOrEngineCall) {
  TempTree tree({TreeEntry::file("a/x.bin", 100, 1)});
  SpaceHarness h;
  // Results are opened first so that none of the refusals below can come from having no results at
  // all.
  h.scan({tree.root()});
  Json no_min_size = options({tree.root()});
  no_min_size.erase("min_size");
  struct Row {
    const char* command;
    Json args;
    const char* key;
    std::string reason;
  };
  // The numbers sit just outside their types: 256 is one more than the 255 a u8 can hold,
  // 4294967296 is 2^32 and so one more than the largest u32, and -1 does not fit an unsigned type.
  // The texts are compared in full, so the wording is fixed here too.
  const Row rows[] = {
      {"start_space_scan", scan_args(no_min_size), "options", "missing field `min_size`"},
      {"space_children", Json::object(), "query",
       "command space_children missing required key query"},
      {"space_children",
       {{"query", {{"depth", 256}}}},
       "query",
       "invalid value: integer `256`, expected u8"},
      {"space_largest",
       {{"query", {{"limit", -1}}}},
       "query",
       "invalid value: integer `-1`, expected u64"},
      // A folder number is 32 bits wide in the engine's records.
      {"space_report_text",
       {{"query", {{"node", 4294967296}}}},
       "query",
       "invalid value: integer `4294967296`, expected u32"},
      {"space_children",
       {{"query", {{"node", 4294967296}}}},
       "query",
       "invalid value: integer `4294967296`, expected u32"},
      {"space_skipped",
       {{"query", {{"offset", 1.5}}}},
       "query",
       "invalid type: floating point `1.5`, expected u64"},
      {"space_children",
       {{"query", {{"by", nullptr}}}},
       "query",
       "invalid type: null, expected string or map"},
      {"space_suggest",
       {{"query", "all"}},
       "query",
       "invalid type: string \"all\", expected struct SpaceSuggestQuery"},
      {"space_trash",
       {{"items", {{{"kind", "folder"}, {"id", 1}}}}},
       "items",
       "unknown variant `folder`, expected `dir` or `file`"},
      {"space_trash",
       {{"items", {{{"kind", "dir"}, {"id", -1}}}}},
       "items",
       "invalid value: integer `-1`, expected u64"},
      {"space_trash", {{"items", {{{"kind", "file"}}}}}, "items", "missing field `id`"},
      {"space_trash",
       {{"items", {{"kind", "file"}, {"id", 1}}}},
       "items",
       "invalid type: map, expected a sequence"},
  };
  for (const Row& row : rows) {
    // The brackets turn the right-hand side into a std::string first; two character pointers could
    // not be added.
    SCOPED_TRACE(row.command + (" " + row.args.dump()));
    // The counters are read before and after the call. Equal values show that the command did not
    // take the lock even briefly, which looking at the state afterwards could not reveal.
    const uint64_t results_before = h.space().results.acquisitions();
    const uint64_t scanner_before = h.space().scanner.acquisitions();
    const uint64_t jobs_before = h.states.deletes->job.acquisitions();
    const Reply r = h.must_call(row.command, row.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, std::string("invalid args `") + row.key + "` for command `" + row.command +
                          "`: " + row.reason);
    EXPECT_EQ(h.space().results.acquisitions(), results_before);
    EXPECT_EQ(h.space().scanner.acquisitions(), scanner_before);
    EXPECT_EQ(h.states.deletes->job.acquisitions(), jobs_before);
  }
}

// ---- Removal to the Trash ---------------------------------------------------------------------

TEST(SpaceTrash, MovesFilesAndFoldersToTheTrashAndTheyLeaveTheViews) {
  // The Trash folder is shared by the tests of this process, and the checks below look for exact
  // names in it. The names must therefore not be used by another test, or the Trash would have to
  // store the second one under a different name.
  TempTree tree({TreeEntry::file("keep/k.bin", 100, 1), TreeEntry::file("old-st/a.bin", 200, 2),
                 TreeEntry::file("old-st/sub/b.bin", 300, 3),
                 TreeEntry::file("loose-st.bin", 400, 4)});
  const std::string root = real_root(tree);
  SpaceHarness empty;
  const Reply none = empty.must_call("space_trash", {{"items", Json::array()}});
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.body, kNoResultsOpen);
  EXPECT_EQ(empty.states.deletes->job.acquisitions(), 0u) << "the delete slot was never taken";

  SpaceHarness h;
  h.scan({root});
  auto listed = listing(h, root);
  ASSERT_EQ(listed.count("old-st"), 1u);
  ASSERT_EQ(listed.count("loose-st.bin"), 1u);
  const Reply r = h.must_call("space_trash",
                              {{"items", {item(listed["old-st"]), item(listed["loose-st.bin"])}}});
  ASSERT_TRUE(r.ok) << r.body;
  const Json result = Json::parse(r.body);
  // The count is of the items asked for, not the files in them: old-st holds two files and
  // loose-st.bin is a third, yet the result is 2.
  EXPECT_EQ(result["deleted"], 2) << result;
  EXPECT_EQ(result["failed_count"], 0) << result;
  EXPECT_EQ(result["cancelled"], false);
  EXPECT_FALSE(entry_exists(root + "/old-st"));
  EXPECT_FALSE(entry_exists(root + "/loose-st.bin"));
  EXPECT_TRUE(entry_exists(root + "/keep/k.bin"));
  // The folder goes as a whole, so a file two levels down is found at the same relative place in
  // the Trash.
  EXPECT_TRUE(entry_exists(data_home().path("Trash/files/old-st/sub/b.bin")));
  EXPECT_TRUE(entry_exists(data_home().path("Trash/files/loose-st.bin")));
  // What went drops out of the views; the results stay open and the delete slot is free.
  listed = listing(h, root);
  EXPECT_EQ(listed.count("old-st"), 0u);
  EXPECT_EQ(listed.count("keep"), 1u);
  EXPECT_TRUE(h.job_slot_empty());
  EXPECT_EQ(h.must_call("delete_progress").body, R"({"running":false,"done":0,"total":0})");
}

// A Trash callback whose first call waits until released, then hands its batch to the real Trash.
struct HeldTrash {
  static inline std::promise<void>* entered = nullptr;
  static inline std::shared_future<void> release;
  static int32_t callback(void* user, TrashItem* items, uint64_t count, char* err, uint64_t len) {
    if (entered != nullptr) {
      std::promise<void>* first = entered;
      // Cleared before the signal is given, so a later batch passes straight through. Without this
      // it would set the same promise twice, which throws.
      entered = nullptr;
      first->set_value();
      release.wait();
    }
    return platform::trash_callback(user, items, count, err, len);
  }
};

TEST(SpaceTrash, ProgressAndStopWhileItRunsAndQueriesWaitForIt) {
  TempTree tree;
  constexpr int kFiles = 205;  // one batch of 200 for the Trash, then the stop is seen
  for (int i = 0; i < kFiles; ++i) {
    // Counting from 1000 keeps the names equally long, f1000 to f1204, so their order by name is
    // also their order by number.
    tree.add(TreeEntry::file("many-pq/f" + std::to_string(1000 + i), 10, static_cast<uint64_t>(i)));
  }
  const std::string root = real_root(tree);
  SpaceHarness h;
  h.scan({root});
  Json items = Json::array();
  for (const auto& [name, entry] : listing(h, root + "/many-pq")) items.push_back(item(entry));
  // The numbers checked later, 200 of 205, hold only if the listing returned every file.
  ASSERT_EQ(items.size(), static_cast<size_t>(kFiles));

  std::promise<void> entered;
  std::promise<void> release;
  HeldTrash::entered = &entered;
  HeldTrash::release = release.get_future().share();
  h.services.trash = HeldTrash::callback;
  auto removal = h.start("space_trash", {{"items", items}});
  // Once this is signalled the removal is inside the Trash callback and stays there until release
  // is set.
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

  // The removal holds the disk-space results: a query waits for it; the polls do not.
  auto query = h.start("space_overview");
  // Waits until the query has really arrived at the results lock. Without it the timeout below
  // could just mean that the query had not started yet.
  ASSERT_TRUE(testing::caller_waits_at(h.space().results));
  EXPECT_EQ(query.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // The batch is counted as done when it is handed over: 200 is reported although the Trash has
  // not answered yet.
  EXPECT_EQ(answer_in_time(h, "delete_progress").body,
            R"({"running":true,"done":200,"total":205})");
  EXPECT_EQ(answer_in_time(h, "space_scan_progress").body, kZero);
  // The stop has to be asked for before the release. The batch already handed over is still
  // finished, and the stop is noticed before the remaining 5 files, which gives 200 deleted and
  // cancelled true.
  EXPECT_EQ(answer_in_time(h, "cancel_delete").body, "true");
  release.set_value();

  const Reply r = removal.get();
  ASSERT_TRUE(r.ok) << r.body;
  const Json result = Json::parse(r.body);
  EXPECT_EQ(result["deleted"], 200) << result;
  EXPECT_EQ(result["cancelled"], true) << result;
  const Reply overview = query.get();
  ASSERT_TRUE(overview.ok) << overview.body;
  // The waiting query runs only after the removal has given up the results, so it already sees the
  // 200 removed items.
  EXPECT_EQ(Json::parse(overview.body)["removed_count"], 200);
  EXPECT_TRUE(h.job_slot_empty());
  EXPECT_EQ(h.must_call("delete_progress").body, R"({"running":false,"done":0,"total":0})");
}

// Counts the calls of the disk-space remover, then runs the engine's.
std::atomic<int> g_space_trash_calls{0};
const char* counting_space_trash(ResultsSession* s, const char* request, TrashCallback callback,
                                 void* user) {
  g_space_trash_calls.fetch_add(1);
  return engine_space_trash(s, request, callback, user);
}

TEST(SpaceTrash, OneDeleteAtATimeAndAFailedJobLocksTheResults) {
  TempTree tree({TreeEntry::file("a/x.bin", 100, 1)});
  // A copy of the engine's entries with one function exchanged. It is static because the context
  // keeps only a pointer to it.
  static const ResultsEntries kCounting = [] {
    ResultsEntries e = shell::engine_results_entries();
    e.space_trash = counting_space_trash;
    return e;
  }();
  SpaceHarness h;
  h.context.results_entries = &kCounting;
  h.scan({real_root(tree)});
  const Json nothing = {{"items", Json::array()}};
  {
    // Another removal (a duplicates delete) holds the one delete slot.
    const ResultsHandle other = **h.space().results.lock();
    // The slot is taken for as long as held lives. The end of this block frees it, which is why
    // the same request succeeds right after.
    auto held = begin_delete_job(h.states.deletes, other);
    ASSERT_TRUE(held.ok());
    const Reply busy = h.must_call("space_trash", nothing);
    EXPECT_FALSE(busy.ok);
    EXPECT_EQ(busy.body, kDeleteAlreadyRunning);
    EXPECT_EQ(g_space_trash_calls.load(), 0) << "the engine was called";
  }
  const Reply empty = h.must_call("space_trash", nothing);
  ASSERT_TRUE(empty.ok) << empty.body;
  // An empty list is not answered early: it goes through the job and reaches the engine once, with
  // nothing deleted.
  EXPECT_EQ(Json::parse(empty.body)["deleted"], 0);
  EXPECT_EQ(g_space_trash_calls.load(), 1);

  // A job that fails inside answers the delete text; its results stay locked after.
  static const ResultsEntries kThrowing = [] {
    ResultsEntries e = shell::engine_results_entries();
    e.space_trash = [](ResultsSession*, const char*, TrashCallback, void*) -> const char* {
      throw std::runtime_error("boom");
    };
    return e;
  }();
  // A separate harness, so that the results locked by the failure are not those of the checks
  // above.
  SpaceHarness failing;
  failing.context.results_entries = &kThrowing;
  failing.scan({real_root(tree)});
  const Reply r = failing.must_call("space_trash", nothing);
  EXPECT_FALSE(r.ok);
  // The task's number differs from run to run, so only the beginning and the panic text are
  // compared. rfind with position 0 tests whether the body starts with the text.
  EXPECT_EQ(r.body.rfind("The delete stopped after an internal error: task ", 0), 0u) << r.body;
  EXPECT_NE(r.body.find("panicked with message \"boom\""), std::string::npos) << r.body;
  // The delete slot is freed even though the job failed; only the results stay locked.
  EXPECT_TRUE(failing.job_slot_empty());
  for (const char* command : {"space_overview", "space_trash"}) {
    EXPECT_EQ(failing.must_call(command, nothing).body, kResultsPoisoned) << command;
  }
  // Called apart from the loop because it needs a query argument; without one it would be refused
  // for its arguments before the locked results were noticed.
  EXPECT_EQ(failing.must_call("space_children", {{"query", Json::object()}}).body,
            kResultsPoisoned);
}

}  // namespace
}  // namespace vorpane::shell
