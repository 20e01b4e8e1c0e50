// The scan commands through the dispatcher with the real engine on generated trees: scan
// options and their refusals, the duplicate-scan session (start, cancel, restore after a
// restart), the one-shot scan with its group cap, and the folder comparison.
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands/oneshot.h"
#include "commands/scan_options.h"
#include "commands/scan_session.h"
#include "core/handle.h"
#include "lib/dispatcher.h"
#include "lib/runtime.h"
#include "lib/states.h"
#include "shell/damaged_results.h"
#include "shell/held_scan.h"
#include "shell/null_services.h"
#include "support/temp_tree.h"
#include "util/logging.h"
#include "util/record_reader.h"
#include "vorpane/engine.h"

namespace vorpane::shell {
namespace {

namespace fs = std::filesystem;
using vorpane::testing::answer_while_held;
using vorpane::testing::FileGate;
using vorpane::testing::GateScope;
using vorpane::testing::reading;
using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

// The exact body scan_progress gives when no scan holds the scanner slot. Tests compare it as
// text, so the order of the keys and the null path count as much as the zeros.
constexpr const char* kZero =
    R"({"phase":0,"files_found":0,"done":0,"total":0,"bytes_done":0,"bytes_total":0,)"
    R"("stalled_ms":0,"current_path":null})";

// Returns a reference, and each harness keeps its address in the call context, so the table has to
// outlive them. A test that wants a failing entry copies the table first and changes the copy.
const ResultsEntries& engine_entries() { return engine_results_entries(); }

// Platform services whose cache folder the test chooses.
class TestServices : public testing::NullServices {
 public:
  std::optional<std::string> cache;  // nothing: the system cannot name it
  std::optional<std::string> profile_folder() override { return std::string("/home/tester"); }
  FolderLookup app_cache_folder() override {
    // This reason is passed on to the caller: CacheFolderFailures expects it word for word after
    // "Could not find the cache folder: ".
    if (!cache) return {false, "no cache folder in this test"};
    return {true, *cache};
  }
};

// The application's table over the real engine, with fresh states and its cache folder in a
// fresh temporary one. (Test binaries with fake results sessions cannot hold real ones too: the
// two would be one type.)
class ScanHarness {
 public:
  // An empty cache_folder selects the harness's own temporary folder. Two harnesses given the same
  // folder one after the other act as a program that was closed and started again. The context
  // holds plain pointers to this object's own members, so a copied or moved harness would still
  // point into the old one.
  explicit ScanHarness(const std::string& cache_folder = {}) : table(build_command_table()) {
    services.cache = cache_folder.empty() ? cache_.root() : cache_folder;
    context.states = &states;
    context.services = &services;
    context.runtime = &runtime;
    context.results_entries = &engine_entries();
    context.window = "main";
  }
  // Dispatches and waits for the answer; nothing when the name was not handled.
  std::optional<Reply> call(const std::string& name, const Json& args = Json::object()) {
    // The callback holds a reference to this local promise, which is sound because the function
    // waits for the answer before it returns. A handler may answer from another thread, but only
    // once: a second set_value would throw.
    std::promise<Reply> answered;
    auto future = answered.get_future();
    if (!table.dispatch(context, name, args, [&](Reply r) { answered.set_value(std::move(r)); })) {
      // Leaves before the wait, since no one would ever fill the promise for a name the table does
      // not handle.
      return std::nullopt;
    }
    return future.get();
  }
  // Reads the optional without checking it, so it must not be called once a test has reset
  // services.cache.
  std::string scans() const { return *services.cache + "/scans"; }

  ManagedStates states;
  TestServices services;
  Runtime runtime;
  CommandTable table;
  CallContext context;

  // The open results session, or nullptr.
  ResultsSession* open_session() {
    // The lock lasts only for this look at the slot. The pointer returned does not own the session
    // and is good only while that session stays open; tests mostly compare it to learn whether the
    // session was replaced or kept.
    auto results = states.scan->results.lock();
    return results->has_value() ? (*results)->get() : nullptr;
  }
  // An unhandled name is recorded as a failure and turned into an error reply, so callers can read
  // ok and body without checking for an empty optional first.
  Reply must_call(const std::string& name, const Json& args = Json::object()) {
    auto reply = call(name, args);
    EXPECT_TRUE(reply.has_value()) << name;
    return reply.value_or(Reply::error("not handled"));
  }

 private:
  TempTree cache_;
};

// These are the five values the array form supplies when the flags and exclusion lists are left to
// their defaults. The zeros for max_size and threads leave those choices to the engine.
Json options(const std::vector<std::string>& paths) {
  return {
      {"paths", paths}, {"min_size", 1}, {"max_size", 0}, {"include_hidden", true}, {"threads", 0}};
}

Json scan_args(const Json& opts) { return {{"options", opts}}; }

// base with the given keys replaced or added.
Json with(Json base, const Json& changes) {
  // The update is shallow: a changed key replaces its whole value. Changing paths to ["/x", 2]
  // therefore drops the earlier list instead of adding to it. base is taken by value, so the
  // caller's record is untouched.
  base.update(changes);
  return base;
}

// Two copies of one file under a and b: one duplicate group.
std::vector<TreeEntry> pair_tree(uint64_t seed, uint64_t size = 3000) {
  // Equal size and seed give equal content, so the two f.bin files match. solo.bin is one byte
  // longer and has another seed, so it cannot join them. With the default size, one redundant copy
  // makes the savings exactly 3000.
  return {TreeEntry::file("a/f.bin", size, seed), TreeEntry::file("b/f.bin", size, seed),
          TreeEntry::file("a/solo.bin", size + 1, seed + 100)};
}

// ---- Scan options ----------------------------------------------------------------------------

TEST(ScanOptions, RefusalsNameTheKeyCommandAndReason) {
  struct Case {
    const char* name;
    Json args;
    std::string reason;
  };
  Json no_threads = options({"/x"});
  no_threads.erase("threads");
  // This record has two errors, so the expected text shows which one is reported first.
  Json bad_first = options({"/x"});
  bad_first.erase("paths");
  bad_first["include_hidden"] = "yes";  // read before the missing field is judged
  // Each reason is the tail of the full reply. The limits are tested one step beyond: 4294967296
  // is 2^32, one more than a u32 can hold, and the long array has eleven values where the record
  // has ten. The one-value array holds a valid path list but ends before the other values that
  // have no default.
  const Case cases[] = {
      {"options absent", Json::object(), "command CMD missing required key options"},
      {"not a record",
       {{"options", "x"}},
       "invalid type: string \"x\", expected struct ScanOptions"},
      {"null", {{"options", nullptr}}, "invalid type: null, expected struct ScanOptions"},
      {"missing threads", scan_args(no_threads), "missing field `threads`"},
      {"wrong type before a missing field", scan_args(bad_first),
       "invalid type: string \"yes\", expected a boolean"},
      {"array of only the paths",
       {{"options", Json::array({Json::array({"/x"})})}},
       "invalid length 1, expected struct ScanOptions with 10 elements"},
      {"array whose first value is not a list",
       {{"options", Json::array({1})}},
       "invalid type: integer `1`, expected a sequence"},
      {"array too long",
       {{"options", Json::array({Json::array(), 1, 0, true, 0, false, false, false, Json::array(),
                                 Json::array(), 7})}},
       "invalid length 11, expected fewer elements in array"},
      {"negative size", scan_args(with(options({"/x"}), {{"min_size", -1}})),
       "invalid value: integer `-1`, expected u64"},
      {"fractional size", scan_args(with(options({"/x"}), {{"max_size", 1.5}})),
       "invalid type: floating point `1.5`, expected u64"},
      {"thread count above 32 bits", scan_args(with(options({"/x"}), {{"threads", 4294967296}})),
       "invalid value: integer `4294967296`, expected u32"},
      {"a path that is not a string", scan_args(with(options({"/x"}), {{"paths", {"/x", 2}}})),
       "invalid type: integer `2`, expected a string"},
      {"excludes null", scan_args(with(options({"/x"}), {{"excludes", nullptr}})),
       "invalid type: null, expected a sequence"},
  };
  // Both commands read their options by the same rules, so each case goes through both. A fresh
  // harness per case means that a scans folder can only come from the call being checked.
  for (const char* command : {"start_scan", "scan_duplicates"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(command) + ": " + c.name);
      ScanHarness h;
      std::string reason = c.reason;
      // Only the reason for absent options carries the CMD marker, because that text names the
      // command a second time. The three letters are swapped for the command in use.
      if (auto at = reason.find("CMD"); at != std::string::npos) reason.replace(at, 3, command);
      Reply reply = h.must_call(command, c.args);
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.body,
                std::string("invalid args `options` for command `") + command + "`: " + reason);
      EXPECT_FALSE(fs::exists(h.scans())) << "nothing may start on refused options";
    }
  }
}

TEST(ScanOptions, ArrayFormTakesDefaultsForTheLeftOutValues) {
  // Values are taken by position: paths, min_size, max_size, include_hidden, threads. So 0 and 9
  // are the size limits and 3 is the thread count; the five values after them are left out.
  ScanOptions o = read_scan_options(Json::array({Json::array({"/a", "/b"}), 0, 9, false, 3}));
  EXPECT_EQ(o.paths, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(o.min_size, 0u);
  EXPECT_EQ(o.max_size, 9u);
  EXPECT_FALSE(o.include_hidden);
  EXPECT_EQ(o.threads, 3u);
  EXPECT_FALSE(o.analyze_dirs || o.use_default_excludes || o.skip_credentials);
  EXPECT_TRUE(o.excludes.empty() && o.exclude_paths.empty());
}

TEST(ScanOptions, EveryOptionReachesTheHandle) {
  Json full = options({"c:\\Data\\one", "/two/", "/th\\ree\\"});
  // Every value here differs from its default, so an option that was dropped on the way to the
  // handle would show. unknown_key must be ignored and not refused.
  full.update({{"min_size", 0},
               {"max_size", 4096},
               {"include_hidden", false},
               {"threads", 3},
               {"analyze_dirs", true},
               {"use_default_excludes", true},
               {"skip_credentials", true},
               {"excludes", {"cache", "a\\b"}},
               {"exclude_paths", {"/srv/skip", "D:/old", "/srv/a\\b"}},
               {"unknown_key", 1}});
  auto configured = configure_scanner(read_scan_options(full));
  ASSERT_TRUE(configured.ok());
  const EngineHandle& e = *configured.value();
  EXPECT_EQ(e.scan_mode, engine::ScanMode::kDuplicates);
  EXPECT_EQ(e.config.min_size, 0u);  // 0 is passed, not left at the engine's 1
  EXPECT_EQ(e.config.max_size, 4096u);
  EXPECT_EQ(e.config.include_hidden, 0);
  EXPECT_EQ(e.config.threads, 3u);
  EXPECT_EQ(e.config.analyze_dirs, 1);
  EXPECT_EQ(e.use_default_excludes, 1);
  EXPECT_EQ(e.skip_credentials, 1);
  EXPECT_EQ(e.never_scan_names, (std::vector<std::string>{"cache", "a\\b"}));
  EXPECT_EQ(e.never_scan_paths, (std::vector<std::string>{"/srv/skip", "D:/old", "/srv/a\\b"}));
  // A path with a drive letter has the letter raised and its backslashes turned, so c:\Data\one
  // becomes C:/Data/one. A path starting with a slash loses its final slash, but a backslash there
  // is an ordinary character of the name and stays, even at the end.
  EXPECT_EQ(e.roots, (std::vector<std::string>{"C:/Data/one", "/two", "/th\\ree\\"}));

  // Zero size limit and thread count leave the engine's own choices; flags are passed off.
  auto plain = configure_scanner(read_scan_options(options({"/x"})));
  const EngineHandle& p = *plain.value();
  // The record asked for a min_size of 1, so this agrees with the engine's own value; the zeros
  // below it stand for limits that were not set.
  EXPECT_EQ(p.config.min_size, 1u);
  EXPECT_EQ(p.config.max_size, 0u);
  EXPECT_EQ(p.config.threads, 0u);
  EXPECT_EQ(p.config.analyze_dirs, 0);
  EXPECT_EQ(p.use_default_excludes, 0);
  EXPECT_EQ(p.skip_credentials, 0);
}

TEST(ScanOptions, SetUpRefusals) {
  struct Case {
    const char* name;
    Json opts;
    std::string error;
  };
  // All of these are well-formed records, so reading them succeeds and configure_scanner is what
  // refuses. The first case has a bad name and a bad path, and the name is the one reported.
  // Strings with a NUL are built with an explicit length, since a plain literal would end at the
  // NUL. Positions count from zero: in "ab\0c" it is 2, in "/tmp\0x" it is 4.
  const Case cases[] = {
      {"a name that is a path",
       with(options({"/x"}), {{"excludes", {"a/b"}}, {"exclude_paths", {"relative"}}}),
       "Could not use the Never Scan name \"a/b\": use a single file or folder name, not a path."},
      {"an empty name", with(options({"/x"}), {{"excludes", {""}}}),
       "Could not use the Never Scan name \"\": use a single file or folder name, not a path."},
      {"a relative path", with(options({"/x"}), {{"exclude_paths", {"folder"}}}),
       "Could not use the Never Scan path \"folder\": use an absolute path."},
      {"a bare root", with(options({"/x"}), {{"exclude_paths", {"/"}}}),
       "Could not use the Never Scan path \"/\": use an absolute path."},
      {"a NUL inside a name", with(options({"/x"}), {{"excludes", {std::string("ab\0c", 4)}}}),
       "nul byte found in provided data at position: 2"},
      {"a NUL inside the second root", options({"/x", std::string("/tmp\0x", 6)}),
       "nul byte found in provided data at position: 4"},
      {"a relative root", options({"/x", "Photos"}),
       "Could not add Photos to the scan: use an absolute path."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto configured = configure_scanner(read_scan_options(c.opts));
    ASSERT_FALSE(configured.ok());
    EXPECT_EQ(error_message(configured.error()), c.error);

    // The one-shot scan answers it inside its result; the session scan as its error.
    ScanHarness h;
    // The same refusal takes two shapes. scan_duplicates puts it in the error field of a result
    // with success false, while start_scan returns it as a failed reply whose body is the bare
    // text.
    EXPECT_EQ(h.must_call("scan_duplicates", scan_args(c.opts)).body,
              compact_json(Json{{"success", false}, {"data", nullptr}, {"error", c.error}}));
    Reply started = h.must_call("start_scan", scan_args(c.opts));
    EXPECT_FALSE(started.ok);
    EXPECT_EQ(started.body, c.error);
    // A refused set-up must not leave anything in the scanner slot, or the progress would differ
    // from the idle answer.
    EXPECT_EQ(h.must_call("scan_progress").body, kZero);
  }
}

// ---- One-shot duplicate scan ------------------------------------------------------------------

// Paths of the files in each group of a report, sorted, relative to root.
std::vector<std::vector<std::string>> group_files(const Json& report, const std::string& root) {
  // Both levels are sorted, so the result does not depend on the engine's order of groups or
  // files. Cutting root.size() characters assumes that the path lies under root and keeps the
  // slash: with root "/t", "/t/a/f.bin" becomes "/a/f.bin".
  std::vector<std::vector<std::string>> out;
  for (const Json& g : report["groups"]) {
    std::vector<std::string> files;
    for (const Json& f : g["files"])
      files.push_back(f["path"].get<std::string>().substr(root.size()));
    std::sort(files.begin(), files.end());
    out.push_back(files);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ScanDuplicates, EachOptionChangesWhatIsScanned) {
  TempTree tree;
  // Each folder name is there to be removed by one of the strict options, except kept, which must
  // survive them all. tiny is below the minimum of 100 and big above the maximum of 4000;
  // node_modules and gcloud fall to the two built-in exclusion flags. Sizes and seeds all differ,
  // so no two pairs can merge into one group.
  const std::vector<std::pair<std::string, uint64_t>> pairs = {
      {"kept", 1000},   {"tiny", 10}, {"big", 5000},          {".hidden", 1200},
      {"skipme", 1300}, {"p", 1400},  {"node_modules", 1500}, {"gcloud", 1600},
  };
  uint64_t seed = 1;
  for (const auto& [dir, size] : pairs) {
    tree.add(TreeEntry::file("a/" + dir + "/f.bin", size, seed));
    tree.add(TreeEntry::file("b/" + dir + "/f.bin", size, seed));
    ++seed;
  }
  const std::vector<std::string> roots = {tree.path("a"), tree.path("b")};
  auto expected_pair = [&](const std::string& dir) {
    return std::vector<std::string>{"/a/" + dir + "/f.bin", "/b/" + dir + "/f.bin"};
  };

  ScanHarness h;
  Reply lax = h.must_call("scan_duplicates", scan_args(options(roots)));
  ASSERT_TRUE(lax.ok) << lax.body;
  Json all = Json::parse(lax.body);
  ASSERT_EQ(all["success"], true);
  // Built from the same list as the tree and sorted in the same way as group_files, so the two can
  // be compared directly.
  std::vector<std::vector<std::string>> every;
  for (const auto& [dir, size] : pairs) every.push_back(expected_pair(dir));
  std::sort(every.begin(), every.end());
  EXPECT_EQ(group_files(all["data"], tree.root()), every);
  EXPECT_EQ(all["data"]["groups_total"], pairs.size());
  EXPECT_EQ(all["data"]["truncated"], false);
  // The key is missing altogether when analyze_dirs is off, which is what makes its presence in
  // the strict scan below a proof that the flag arrived.
  EXPECT_FALSE(all["data"].contains("directories"));

  Json strict = options(roots);
  // Only b/p is excluded by path, not a/p. The copy under a is still scanned but has nothing left
  // to match, so the pair disappears from the report all the same.
  strict.update({{"min_size", 100},
                 {"max_size", 4000},
                 {"include_hidden", false},
                 {"threads", 2},
                 {"analyze_dirs", true},
                 {"use_default_excludes", true},
                 {"skip_credentials", true},
                 {"excludes", {"skipme"}},
                 {"exclude_paths", {tree.path("b/p")}}});
  Reply reply = h.must_call("scan_duplicates", scan_args(strict));
  ASSERT_TRUE(reply.ok) << reply.body;
  // Checked on the raw text because parsing would not show the order of the outer keys: success,
  // then data, then error.
  ASSERT_TRUE(reply.body.starts_with(R"({"success":true,"data":{)")) << reply.body.substr(0, 80);
  ASSERT_TRUE(reply.body.ends_with(R"(,"error":null})"));
  Json one = Json::parse(reply.body)["data"];
  EXPECT_EQ(group_files(one, tree.root()),
            (std::vector<std::vector<std::string>>{expected_pair("kept")}));
  EXPECT_EQ(one["groups_total"], 1);
  EXPECT_TRUE(one.contains("directories")) << "analyze_dirs was not passed on";
  // The one-shot scan never touches the session.
  EXPECT_EQ(h.open_session(), nullptr);
  EXPECT_FALSE(fs::exists(h.scans()));
}

TEST(ScanDuplicates, CapKeepsTheGroupsThatFreeTheMost) {
  // The id records the position a group was created at, so a check on ids tells whether groups
  // were moved or dropped. The callback chooses the savings for each position.
  auto groups_of = [](size_t n, const std::function<Json(size_t)>& savings) {
    Json report = {{"report_type", "duplicates"}, {"groups", Json::array()}};
    for (size_t i = 0; i < n; ++i) report["groups"].push_back({{"id", i}, {"savings", savings(i)}});
    return report;
  };
  // Exactly the cap: the engine's order, nothing cut.
  Json exact = groups_of(kReportGroupCap, [](size_t i) { return Json(i); });
  cap_report_groups(exact);
  EXPECT_EQ(exact["groups"].size(), kReportGroupCap);
  // Savings rise with the id here, so sorting by savings would have put the last group first.
  // Finding id 0 in front shows that a report of exactly the cap is not sorted.
  EXPECT_EQ(exact["groups"][0]["id"], 0);
  EXPECT_EQ(exact["groups_total"], kReportGroupCap);
  EXPECT_EQ(exact["truncated"], false);

  // One over: the smallest savings goes; equal savings keep the engine's order; anything but a
  // non-negative integer counts as 0, below every positive value.
  Json over = groups_of(kReportGroupCap + 1, [](size_t i) -> Json {
    if (i == 0) return -5;
    if (i == 1) return "lots";
    if (i == 2) return 2.5;
    if (i == 3) return nullptr;
    return i % 2 == 0 ? 7 : 9;
  });
  // The callback gave positions 4 and 5 the savings 7 and 9; these two lines take them away.
  // Together with positions 0 to 3 that makes six groups that count as 0, and leaves position 7 as
  // the first group with savings of 9.
  over["groups"][4].erase("savings");
  over["groups"][5] = "not an object";
  cap_report_groups(over);
  const Json& kept = over["groups"];
  ASSERT_EQ(kept.size(), kReportGroupCap);
  EXPECT_EQ(over["groups_total"], kReportGroupCap + 1);
  EXPECT_EQ(over["truncated"], true);
  EXPECT_EQ(kept[0]["id"], 7);  // the first 9, in the engine's order
  EXPECT_EQ(kept[1]["id"], 9);
  size_t zeros = 0;
  for (size_t i = 1; i < kept.size(); ++i) {
    // Restates the sort rule independently of the code under test. The order of the conditions
    // matters: a group may be a string or have no savings, and the value may be read as an integer
    // only once its type is known.
    auto key = [](const Json& g) -> uint64_t {
      return g.is_object() && g.contains("savings") && g["savings"].is_number_integer() &&
                     g["savings"].get<int64_t>() > 0
                 ? g["savings"].get<uint64_t>()
                 : 0;
    };
    // No group may save more than the one before it. The loop starts at 1, so the count of zeros
    // skips the first group, which is known to have savings of 9.
    EXPECT_GE(key(kept[i - 1]), key(kept[i]));
    if (key(kept[i]) == 0) ++zeros;
  }
  // Six groups sort as 0; the last of them (the string at index 5) is the one dropped.
  EXPECT_EQ(zeros, 5u);
  // Groups that tie at 0 keep their order, 0 to 5, so cutting the one at position 5 leaves
  // position 4 in the last place.
  EXPECT_EQ(kept[kReportGroupCap - 1]["id"], 4);

  // Few groups: never re-ordered; no groups array: nothing added.
  Json three = groups_of(3, [](size_t i) { return Json(i); });
  cap_report_groups(three);
  EXPECT_EQ(three["groups"][0]["id"], 0);
  EXPECT_EQ(three["groups_total"], 3);
  EXPECT_EQ(three["truncated"], false);
  // The three shapes are a groups value that is not an array, an object without groups, and a
  // report that is itself an array. The last matters because this JSON library throws when an
  // array is indexed with a string key.
  for (Json other : {Json{{"groups", "none"}}, Json{{"summary", 1}}, Json::array()}) {
    const Json before = other;
    cap_report_groups(other);
    EXPECT_EQ(other, before);
  }
}

// ---- Folder comparison ------------------------------------------------------------------------

TEST(CompareFolders, AnswersTheComparisonWithSortedKeys) {
  // The tree fixes the counts below. same.bin and empty are identical, giving 2. changed.bin has
  // the same size on both sides but another seed, so only its content tells the two apart.
  // only_a.bin and only_b.bin give 1 each, and .hidden adds a second file to a's side when hidden
  // files are included.
  TempTree tree({TreeEntry::file("a/same.bin", 300, 1), TreeEntry::file("b/same.bin", 300, 1),
                 TreeEntry::text("a/empty", ""), TreeEntry::text("b/empty", ""),
                 TreeEntry::file("a/only_a.bin", 10, 2), TreeEntry::file("b/only_b.bin", 10, 3),
                 TreeEntry::file("a/changed.bin", 50, 4), TreeEntry::file("b/changed.bin", 50, 5),
                 TreeEntry::file("a/.hidden", 20, 6)});
  ScanHarness h;
  Reply reply = h.must_call(
      "compare_folders",
      {{"folderA", tree.path("a")}, {"folderB", tree.path("b")}, {"includeHidden", false}});
  ASSERT_TRUE(reply.ok);
  ASSERT_TRUE(reply.body.starts_with(R"({"success":true,"data":{"folder_a":)")) << reply.body;
  ASSERT_TRUE(reply.body.ends_with(R"(,"error":null})"));
  // The whole answer is one line of compact JSON, which the text checks around this one rely on.
  EXPECT_EQ(reply.body.find('\n'), std::string::npos);
  const nlohmann::json data = nlohmann::json::parse(reply.body)["data"];
  std::vector<std::string> keys;
  for (auto it = data.begin(); it != data.end(); ++it) keys.push_back(it.key());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // Keys of nested objects are sorted in the text too.
  EXPECT_NE(reply.body.find(R"("summary":{"identical_count":)"), std::string::npos);
  EXPECT_EQ(data["is_identical"], false);
  EXPECT_EQ(data["summary"]["identical_count"], 2) << "the empty file takes part";
  EXPECT_EQ(data["summary"]["only_in_a_count"], 1) << "the hidden file is left out";
  EXPECT_EQ(data["summary"]["only_in_b_count"], 1);
  EXPECT_EQ(data["summary"]["modified_count"], 1);

  Json with_hidden = Json::parse(h.must_call("compare_folders", {{"folderA", tree.path("a")},
                                                                 {"folderB", tree.path("b")},
                                                                 {"includeHidden", true}})
                                     .body);
  // The visible only_a.bin plus .hidden makes 2, so includeHidden is really passed on.
  EXPECT_EQ(with_hidden["data"]["summary"]["only_in_a_count"], 2);
}

TEST(CompareFolders, Failures) {
  TempTree tree({TreeEntry::file("a/x", 5, 1)});
  // Builds the complete expected body. A comparison that fails still gives a successful reply,
  // with the error inside the result.
  auto failed = [](const std::string& error) {
    return compact_json(Json{{"success", false}, {"data", nullptr}, {"error", error}});
  };
  ScanHarness h;
  EXPECT_EQ(h.must_call("compare_folders", {{"folderA", tree.path("a")},
                                            {"folderB", std::string("/tm\0p", 5)},
                                            {"includeHidden", true}})
                .body,
            failed("nul byte found in provided data at position: 3"));
  EXPECT_EQ(h.must_call("compare_folders", {{"folderA", tree.path("a")},
                                            {"folderB", tree.path("missing")},
                                            {"includeHidden", true}})
                .body,
            failed("Could not compare the folders."));
  // A missing argument is a different kind of failure from the two above: the call is refused
  // while its arguments are read, so the reply itself is not ok and there is no result record.
  Reply no_b =
      h.must_call("compare_folders", {{"folderA", tree.path("a")}, {"includeHidden", true}});
  EXPECT_FALSE(no_b.ok);
  EXPECT_EQ(no_b.body,
            "invalid args `folderB` for command `compare_folders`: command compare_folders missing "
            "required key folderB");
}

// ---- Duplicate-scan session ------------------------------------------------------------------

using vorpane::testing::file_contents;

TEST(ScanSession, CompletedScanIsSavedOpenedAndRestoredAfterARestart) {
  TempTree tree;
  tree.add(pair_tree(1));
  // Declared outside the inner block so that the saved files outlive the first harness and the
  // second one can find them.
  TempTree cache;
  std::string overview;
  {
    ScanHarness h(cache.root());
    *h.states.scan->protected_paths.lock() = {tree.path("a")};
    Reply reply = h.must_call("start_scan", scan_args(options({tree.path("a"), tree.path("b")})));
    ASSERT_TRUE(reply.ok) << reply.body;
    const std::string lead = R"({"status":"completed","overview":)";
    ASSERT_TRUE(reply.body.starts_with(lead)) << reply.body;
    // Cuts off the lead and the closing brace of the outer record. The overview is kept as raw
    // text because the later restore answers must match it byte for byte, not just in meaning.
    overview = reply.body.substr(lead.size(), reply.body.size() - lead.size() - 1);
    Json summary = Json::parse(overview);
    EXPECT_EQ(summary["duplicate_groups"], 1);
    // Two copies of a 3000-byte file leave one to spare, so 3000 bytes could be saved.
    EXPECT_EQ(summary["space_savings"], 3000);

    EXPECT_TRUE(fs::is_regular_file(h.scans() + "/last.vps"));
    EXPECT_EQ(Json::parse(file_contents(h.scans() + "/last.roots.json"))["roots"],
              Json({tree.path("a"), tree.path("b")}));
    // Kept to show further down that restore_last_scan answers from this same session and does not
    // put another in its place.
    ResultsSession* session = h.open_session();
    ASSERT_NE(session, nullptr);
    // The protected list was applied to the new session.
    Json locations = Json::parse(engine_protected_locations(session));
    EXPECT_EQ(locations["user"], Json::array({tree.path("a")}));
    // The scanner slot is free again.
    EXPECT_FALSE(h.states.scan->scanner.lock()->has_value());
    EXPECT_EQ(h.must_call("scan_progress").body, kZero);
    EXPECT_EQ(h.must_call("cancel_scan").body, "false");
    // With results open, restore answers their summary, the same as the scan's overview: the
    // overview was taken with the protected locations applied.
    EXPECT_EQ(h.must_call("restore_last_scan").body, overview);
    EXPECT_EQ(summary["deletable_savings"], 0) << "the only removable copy is protected";
    EXPECT_EQ(h.open_session(), session);
  }
  // A fresh process: restore reopens the saved file with its roots.
  ScanHarness restarted(cache.root());
  *restarted.states.scan->protected_paths.lock() = {tree.path("a")};
  // Starting up does not load the saved results; they open only when restore_last_scan is called.
  // The protected list was set before that call, as the overview depends on it.
  EXPECT_EQ(restarted.open_session(), nullptr);
  EXPECT_EQ(restarted.must_call("restore_last_scan").body, overview);
  ResultsSession* reopened = restarted.open_session();
  ASSERT_NE(reopened, nullptr);
  // Results already open are answered without looking at the file again.
  fs::remove(restarted.scans() + "/last.vps");
  // With the file gone, the answer can only come from the open session, and the unchanged pointer
  // below confirms that it was not replaced.
  EXPECT_EQ(restarted.must_call("restore_last_scan").body, overview);
  EXPECT_EQ(restarted.open_session(), reopened);
}

// Folders that cannot be walked are named with why: every one failing refuses the scan (and
// starts nothing), some failing are listed in the overview beside what was scanned.
TEST(ScanSession, RootsThatCannotBeScannedAreNamed) {
  // A regular file serves as the parent of the second bad root: nothing can exist beneath it,
  // which makes the path fail in another way than a plain missing folder, though both are reported
  // alike.
  TempTree tree({TreeEntry::text("plain-file", "x")});
  tree.add(pair_tree(2));
  const std::string missing = tree.path("gone");
  const std::string under_file = tree.path("plain-file") + "/inside";
  {
    ScanHarness h;
    Reply refused = h.must_call("start_scan", scan_args(options({missing, under_file})));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.body, "Nothing was scanned: " + missing + " does not exist; " + under_file +
                                " does not exist.");
    EXPECT_FALSE(fs::exists(h.scans() + "/last.vps"));
    EXPECT_EQ(h.open_session(), nullptr);
  }
  ScanHarness h;
  // Folder a alone holds no duplicates, but one folder that can be walked is enough for the scan
  // to complete, with the missing one listed in the overview.
  Reply partial = h.must_call("start_scan", scan_args(options({tree.path("a"), missing})));
  ASSERT_TRUE(partial.ok) << partial.body;
  const Json overview = Json::parse(partial.body)["overview"];
  EXPECT_EQ(overview["failed_roots"],
            Json::parse(R"([{"path":")" + missing + R"(","reason":"does not exist"}])"));
  Reply whole = h.must_call("start_scan", scan_args(options({tree.path("a"), tree.path("b")})));
  ASSERT_TRUE(whole.ok) << whole.body;
  // The key is left out when no root failed, not sent as an empty list. The same harness is used,
  // so this also shows that the failures of the scan before are not carried over.
  EXPECT_FALSE(Json::parse(whole.body)["overview"].contains("failed_roots"));
}

// An entry whose name is one the program's removals set entries aside under, with no record
// of it, is left out of the scan: counted with what was left out and named in the log, once.
TEST(ScanSession, SetAsideLikeNamesLeftOutAreCountedAndNamedInTheLog) {
  TempTree tree;
  tree.add(pair_tree(7));
  // One entry is a file and the other a folder with a file in it. The folder is left out as a
  // whole and counts once, so the expected count is 2 and kept.bin adds nothing to it.
  tree.add({TreeEntry::file("a/.vorpane-aside-0123456789abcdef", 5000, 8),
            TreeEntry::file("b/.vorpane-probe-00000000000000ff/kept.bin", 5000, 8)});
  TempTree logs;
  // Logging is set up for the whole process, not for this harness, so the test has to undo it
  // before the temporary folder of the log goes away.
  setup_logging(logs.root(), /*to_stdout=*/false);
  ScanHarness h;
  const Reply scan =
      h.must_call("start_scan", scan_args(options({tree.path("a"), tree.path("b")})));
  // Flushed first so that the lines are in the file before it is read. The loggers and sinks are
  // then reset ahead of the first ASSERT, because a failing ASSERT leaves the test at once and
  // would skip the clean-up. The "quiet" logger has no sinks and so writes nothing.
  flush_logs();
  spdlog::drop(kUpdaterLogger);
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("quiet"));
  engine_set_file_fault_sink(nullptr);
  engine_set_left_out_sink(nullptr);
  ASSERT_TRUE(scan.ok) << scan.body;
  EXPECT_EQ(Json::parse(scan.body)["overview"]["excluded_entries"], 2) << scan.body;
  const std::string log = vorpane::testing::file_contents(logs.path("vorpane.log"));
  for (const char* entry :
       {"a/.vorpane-aside-0123456789abcdef", "b/.vorpane-probe-00000000000000ff"}) {
    const std::string line = "left out of the scan: " + tree.path(entry) +
                             " (its name is one vorpane gives files it sets aside)";
    const size_t at = log.find(line);
    EXPECT_NE(at, std::string::npos) << log;
    // The second search starts just past the first hit. When there was no first hit, at + 1 wraps
    // round to 0, so the text is searched from the start and only the check above fails.
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "named once: " << log;
  }
}

TEST(ScanSession, RestoreWithoutAUsableFileAnswersNull) {
  TempTree tree;
  tree.add(pair_tree(2));
  TempTree cache;
  {
    ScanHarness first(cache.root());
    ASSERT_TRUE(first.must_call("start_scan", scan_args(options({tree.root()}))).ok);
  }
  const std::string file = cache.root() + "/scans/last.vps";
  const std::string saved = file_contents(file);
  ASSERT_GT(saved.size(), 64u);
  for (const vorpane::testing::DamagedResults& c :
       vorpane::testing::damaged_results_files(file, saved)) {
    SCOPED_TRACE(c.name);
    // Puts the intact bytes back before each case, so every kind of damage is tried alone and does
    // not build on the one before.
    vorpane::testing::restore_results_file(file, saved);
    c.damage();
    ScanHarness h(cache.root());
    Reply reply = h.must_call("restore_last_scan");
    // Results that cannot be used are no error to the caller: the reply is ok and its body is
    // null.
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.body, "null");
    EXPECT_EQ(h.open_session(), nullptr) << "a damaged file is not trusted";
  }
}

// The sink is a plain function pointer and cannot carry state, so the messages are gathered in a
// global. Each text is copied as it arrives. A test has to clear the list before it uses it.
std::vector<std::string> g_file_faults;
void keep_file_fault(const char* text) { g_file_faults.emplace_back(text); }

// Something other than a file at "last.vps" keeps the page's answers as they are, and the log is
// told which entry stops the scans from being saved and what to do about it.
TEST(ScanSession, AFolderAtTheResultsFileIsNamedInTheLog) {
  TempTree tree;
  tree.add(pair_tree(2));
  TempTree cache;
  ScanHarness h(cache.root());
  const std::string file = h.scans() + "/last.vps";
  // Creates the scans folder too, and leaves a folder at the very path the results would be
  // written to.
  ASSERT_TRUE(fs::create_directories(file));
  engine_set_file_fault_sink(keep_file_fault);
  g_file_faults.clear();
  const Reply scan = h.must_call("start_scan", scan_args(options({tree.root()})));
  const Reply restore = h.must_call("restore_last_scan");
  // The sink is taken out before any check, so that faults from later tests do not end up in this
  // list.
  engine_set_file_fault_sink(nullptr);
  EXPECT_FALSE(scan.ok);
  EXPECT_EQ(scan.body, "Could not complete the scan.");
  EXPECT_TRUE(restore.ok);
  EXPECT_EQ(restore.body, "null");
  // Two calls give exactly two messages, in call order: the save that start_scan could not make,
  // then the read that restore_last_scan could not make.
  EXPECT_EQ(g_file_faults,
            (std::vector<std::string>{
                "could not save the results to " + file +
                    ": something other than a regular file is there; remove or rename it so that "
                    "it can be written",
                "could not read the results file " + file + ": it is not a regular file"}));
  // The obstacle is reported but never removed to make room for the results.
  EXPECT_TRUE(fs::is_directory(file));
}

TEST(ScanSession, CacheFolderFailures) {
  TempTree tree({TreeEntry::text("plain-file", "x")});
  const Json args = scan_args(options({tree.root()}));
  {
    ScanHarness h;
    h.services.cache.reset();
    // restore_last_scan is handed the scan options as well and must not mind them. Both commands
    // need the cache folder and report its absence in the same words.
    for (const char* command : {"start_scan", "restore_last_scan"}) {
      Reply reply = h.must_call(command, args);
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.body, "Could not find the cache folder: no cache folder in this test");
    }
  }
  // The parent of the chosen cache folder is a regular file, so creating the folders below it
  // fails with the system's error for a path component that is not a folder.
  ScanHarness h(tree.path("plain-file") + "/cache");
  for (const char* command : {"start_scan", "restore_last_scan"}) {
    Reply reply = h.must_call(command, args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, "Could not create " + tree.path("plain-file") +
                              "/cache/scans: Not a directory (os error 20)");
  }
  EXPECT_EQ(h.must_call("scan_progress").body, kZero);
}

TEST(ScanSession, RootsAreSavedInTheirNormalisedForm) {
  TempTree tree;
  tree.add(pair_tree(3));
  TempTree cache;
  const std::string file = cache.root() + "/x.vps";
  auto handle = configure_scanner(read_scan_options(options({tree.root()})));
  // Runs the engine directly, without the dispatcher, so x.vps exists but no roots file has been
  // written by a session.
  ASSERT_EQ(engine_run_and_save(handle.value().get(), file.c_str()), 0);
  const std::vector<std::string> roots = {"c:\\Data\\Photos", "//server/share/x", "D:\\",
                                          "/srv/a\\b/"};
  auto opened = open_results_file(engine_entries(), file, &roots);
  ASSERT_TRUE(opened.ok());
  // The opened session belongs to the test, as no state holds it, so it is closed by hand.
  results_close(opened.value());
  EXPECT_EQ(Json::parse(file_contents(cache.root() + "/x.roots.json"))["roots"],
            Json::parse(R"(["C:/Data/Photos","//server/share/x","D:/","/srv/a\\b/"])"));

  auto missing = open_results_file(engine_entries(), cache.root() + "/none.vps", nullptr);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(error_message(missing.error()),
            "Could not read the results in " + cache.root() + "/none.vps.");
  // The byte 0xFF cannot occur in valid UTF-8. The file does not exist either, so the text shows
  // that the encoding is judged before any read.
  auto invalid = open_results_file(engine_entries(), cache.root() + "/\xFF.vps", nullptr);
  EXPECT_EQ(error_message(invalid.error()), "The results file path is not valid UTF-8.");
}

// A root whose name holds "\" is scanned as that folder, not as "a/b", and its roots text, the
// overview and the saved "last.roots.json" keep the byte.
TEST(ScanSession, ARootWithABackslashKeepsTheByte) {
  // Taking the backslash for a separator would scan a/b, with one file and no group. The right
  // folder holds two equal files and gives 2 and 1. The third file has the same content, so
  // scanning both folders would show as 3 files.
  TempTree tree{TreeEntry::file("a\\b/one.bin", 3000, 5), TreeEntry::file("a\\b/two.bin", 3000, 5),
                TreeEntry::file("a/b/one.bin", 3000, 5)};
  TempTree cache;
  ScanHarness h(cache.root());
  const std::string root = tree.path("a\\b");
  Reply reply = h.must_call("start_scan", scan_args(options({root})));
  ASSERT_TRUE(reply.ok) << reply.body;
  const Json overview = Json::parse(reply.body)["overview"];
  EXPECT_EQ(overview["files_scanned"], 2);
  EXPECT_EQ(overview["duplicate_groups"], 1);
  EXPECT_EQ(overview["roots"], Json::array({root}));
  EXPECT_EQ(Json::parse(file_contents(h.scans() + "/last.roots.json"))["roots"],
            Json::array({root}));
}

// Takes the place of the engine's summary entry and fails as that entry would, by returning null.
const char* no_summary(ResultsSession*) { return nullptr; }

// A scan that completes but cannot be installed leaves the earlier results open and the
// scanner slot free, whatever step failed.
TEST(ScanSession, FailuresAfterTheRunKeepTheEarlierResults) {
  TempTree tree;
  tree.add(pair_tree(4));
  struct Case {
    const char* name;
    std::function<void(ScanHarness&)> arrange;
    std::string error;
  };
  // A copy, so that the engine's shared table stays whole for other tests. It is static because
  // the lambda below captures nothing and the context keeps its address.
  static ResultsEntries failing_summary = engine_entries();
  failing_summary.summary = no_summary;
  // Each case breaks a different step that follows a finished run. An empty error means that the
  // exact words are not fixed; the reply must still fail with some text.
  const Case cases[] = {
      {"the summary fails", [](ScanHarness& h) { h.context.results_entries = &failing_summary; },
       "The results could not be read."},
      {"the protected list is refused",
       [](ScanHarness& h) { *h.states.scan->protected_paths.lock() = {"relative/path"}; }, ""},
      {"the protected list is broken",
       [](ScanHarness& h) { h.states.scan->protected_paths.poison(); }, kProtectedPoisoned},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanHarness h;
    const Json args = scan_args(options({tree.root()}));
    ASSERT_TRUE(h.must_call("start_scan", args).ok);
    ResultsSession* before = h.open_session();
    // Applied only after the first scan has succeeded, so there are earlier results for the failed
    // scan to put at risk.
    c.arrange(h);
    Reply reply = h.must_call("start_scan", args);
    EXPECT_FALSE(reply.ok) << reply.body;
    if (!c.error.empty()) {
      EXPECT_EQ(reply.body, c.error);
    }
    EXPECT_FALSE(reply.body.empty());
    EXPECT_EQ(h.open_session(), before);
    EXPECT_FALSE(h.states.scan->scanner.lock()->has_value());
  }

  // Broken slots answer their own texts and the results stay as they were.
  ScanHarness h;
  const Json args = scan_args(options({tree.root()}));
  h.states.scan->results.poison();
  EXPECT_EQ(h.must_call("start_scan", args).body, kResultsPoisoned);
  EXPECT_FALSE(h.states.scan->scanner.lock()->has_value());
  // The results slot is still broken at this point, so getting the scanner's text shows that the
  // scanner slot is looked at first.
  h.states.scan->scanner.poison();
  EXPECT_EQ(h.must_call("start_scan", args).body, kScannerPoisoned);
}

// ---- A scan held in progress -----------------------------------------------------------------

TEST(ScanSession, ConcurrentCallsAnswerWhileAScanRuns) {
  TempTree earlier;
  earlier.add(pair_tree(5));
  // The held files sit below a path longer than the progress slot.
  std::string deep;
  // Six folder names of 200 characters, each with its slash, make 1206 characters, well over the
  // 1024 bytes that progress can show. A single name of that length would be refused by common
  // file systems, so it is spread over several.
  for (int i = 0; i < 6; ++i) deep += std::string(200, static_cast<char>('k' + i)) + "/";
  // Both files have the same size and seed, so the engine has to read them to find out that they
  // match, and those reads are what the gate holds.
  TempTree held({TreeEntry::file(deep + "hold-1.bin", 50000, 9),
                 TreeEntry::file(deep + "hold-2.bin", 50000, 9)});
  TempTree other;
  other.add(pair_tree(6));

  ScanHarness h;
  const Reply first = h.must_call("start_scan", scan_args(options({earlier.root()})));
  ASSERT_TRUE(first.ok) << first.body;
  const std::string earlier_summary = h.must_call("restore_last_scan").body;
  ResultsSession* earlier_session = h.open_session();

  // Every read of a file whose name starts with "hold-" waits, keeping the scan in its hashing.
  GateScope gate(reading("hold-"));
  // Dispatched by hand, since must_call would wait for an answer that cannot come until the gate
  // is released. The promise must stay alive until then.
  std::promise<Reply> answered;
  auto running = answered.get_future();
  ASSERT_TRUE(h.table.dispatch(h.context, "start_scan",
                               scan_args(with(options({held.root()}), {{"threads", 2}})),
                               [&](Reply r) { answered.set_value(std::move(r)); }));
  ASSERT_TRUE(FileGate::instance().wait_until_held());

  // Every call below must answer while the scan is held.
  auto answer_in_time = [&](const std::string& name, const Json& args = Json::object()) {
    return answer_while_held(
        name, std::async(std::launch::async, [&h, name, args] { return h.must_call(name, args); }));
  };

  Json progress = Json::parse(answer_in_time("scan_progress").body);
  EXPECT_GE(progress["phase"].get<int>(), 2);
  EXPECT_GE(progress["files_found"].get<int>(), 2);
  const std::string shown = progress["current_path"].get<std::string>();
  // The three bytes are the UTF-8 form of the ellipsis character. A path that is too long loses
  // its start and keeps its last 1024 bytes, so the file name stays visible and the length is 3 +
  // 1024.
  EXPECT_TRUE(shown.starts_with("\xE2\x80\xA6")) << shown;
  EXPECT_TRUE(shown.ends_with("/hold-1.bin") || shown.ends_with("/hold-2.bin")) << shown;
  EXPECT_EQ(shown.size(), 3u + 1024u);

  // None of these has work of its own going on here; they only have to answer, and successfully,
  // without waiting for the held scan.
  for (const char* sync : {"space_scan_progress", "cancel_space_scan", "clean_progress",
                           "clean_cancel", "delete_progress", "cancel_delete", "get_version",
                           "credential_excludes", "get_home_dir", "watch_desktop_blur"}) {
    EXPECT_TRUE(answer_in_time(sync).ok) << sync;
  }
  // Commands with their own handles, and the open results, are not held up either.
  EXPECT_EQ(answer_in_time("restore_last_scan").body, earlier_summary);
  // This scan can run to its end because the gate holds only names starting with "hold-", and the
  // other tree has none. It also shows that the one-shot scan does not need the occupied scanner
  // slot.
  EXPECT_TRUE(
      Json::parse(
          answer_in_time("scan_duplicates", scan_args(options({other.root()}))).body)["success"]
          .get<bool>());
  EXPECT_TRUE(Json::parse(answer_in_time("compare_folders", {{"folderA", other.path("a")},
                                                             {"folderB", other.path("b")},
                                                             {"includeHidden", true}})
                              .body)["success"]
                  .get<bool>());

  // A second scan is refused and leaves the running one alone.
  Reply second = answer_in_time("start_scan", scan_args(options({other.root()})));
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.body, "A scan is already running. Wait for it to finish or cancel it.");
  // In the idle answer the path is null, so a path here means that the refused call did not clear
  // the running scan's slot.
  EXPECT_NE(Json::parse(answer_in_time("scan_progress").body)["current_path"], nullptr);

  // The cancel must come before the gate opens. Released first, the scan could finish its reads
  // and answer as completed.
  EXPECT_EQ(answer_in_time("cancel_scan").body, "true");
  FileGate::instance().release();
  // The time limit makes a scan that ignores the cancel fail here, where a bare get would wait for
  // ever.
  ASSERT_EQ(running.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const Reply cancelled = running.get();
  // A cancelled scan is an ordinary outcome: the reply is ok and the status field tells it apart
  // from a completed one.
  EXPECT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.body, R"({"status":"cancelled"})");

  // The slot is free, and the results that were open stay open.
  EXPECT_EQ(h.must_call("scan_progress").body, kZero);
  EXPECT_EQ(h.must_call("cancel_scan").body, "false");
  EXPECT_EQ(h.open_session(), earlier_session);
  EXPECT_EQ(h.must_call("restore_last_scan").body, earlier_summary);
}

}  // namespace
}  // namespace vorpane::shell
