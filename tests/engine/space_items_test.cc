// The disk-space item queries over a reopened results file: the largest files and folders, the
// skipped entries and the clean-up suggestions, answered through their C entries (goldens on one
// small scan for the shapes and orders), with removals, protected folders, the cache tag read
// from disk, bad queries and damaged records.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/space_results_support.h"
#include "engine/space_test_support.h"
#include "protection/removal_log.h"
#include "session/session.h"
#include "space/space_suggest.h"
#include "support/golden.h"
#include "support/temp_tree.h"
#include "vorpane/engine.h"

namespace vorpane::engine {
namespace {

using nlohmann::json;
using vorpane::testing::golden_mismatch;
using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

constexpr std::uint64_t kMiB = 1048576;
constexpr std::int64_t kNow = 1700000000;
constexpr std::int64_t kOld = 1500000000;  // more than a year before kNow
constexpr const char* kNotFound = "that folder is not in these results (or was removed).";

// One scan with a case of every suggestion kind, equal sizes, skipped places and nested folders.
FakeWalk items_walk() {
  FakeWalk w;
  w.folder("/r")
      .folder("/r/.cache")
      .folder("/r/.cache/pip")
      .folder("/r/.cache/pip/deep")
      .folder("/r/Library")
      .folder("/r/Library/Caches")
      .folder("/r/Library/caches")
      .folder("/r/dl")
      .folder("/r/lone")
      .folder("/r/lone/target")
      .folder("/r/mnt")
      .folder("/r/mnt/node_modules")
      .folder("/r/proj")
      .folder("/r/proj/target")
      .folder("/r/proj/target/debug")
      .folder("/r/web")
      .folder("/r/web/node_modules")
      .folder("/r/web/node_modules/lodash")
      .folder("/r/zc")
      .folder("/r/zc/h")
      .folder("/r/zc/o")
      .folder("/r/zc/tmp")
      .folder("/r/zc/z");
  w.file("/r/.cache/f.bin", 700).file("/r/.cache/empty", 0);
  w.file("/r/.cache/pip/w.whl", 900).file("/r/.cache/pip/deep/x.part", 2 * kMiB);
  w.file("/r/Library/Caches/c.db", 400).file("/r/Library/caches/z.db", 50);
  w.file("/r/dl/movie.PART", 2 * kMiB, 0, kOld);
  w.file("/r/dl/half.crdownload", kMiB - 1, 0, kOld);
  w.file("/r/dl/.part", 2 * kMiB, 0, kOld);
  w.file("/r/dl/old.mp4", 500 * kMiB, 0, kOld);
  w.file("/r/dl/old.pdf", 500 * kMiB, 0, kOld);
  w.file("/r/dl/old.iso", 500 * kMiB, 0, kOld);
  w.file("/r/dl/setup.msi", 500 * kMiB, 0, kOld);
  w.file("/r/dl/never.zip", 500 * kMiB, 0, 0);
  w.file("/r/dl/new.zip", 500 * kMiB, 0, kNow - 10);
  w.file("/r/lone/target/big.zip", 500 * kMiB, 0, kOld);
  w.file("/r/mnt/node_modules/m.js", 100);
  w.file("/r/proj/Cargo.toml", 10).file("/r/proj/target/app", 5000);
  w.file("/r/proj/target/debug/huge.zip", 500 * kMiB, 0, kOld);
  w.file("/r/web/node_modules/lodash/index.js", 3000);
  w.file("/r/zc/h/a", 10).file("/r/zc/o/b", 10).file("/r/zc/tmp/c", 10).file("/r/zc/z/d", 10);
  w.skip("/r/mnt/node_modules/disk", SkipReason::kOtherVolume, true);
  w.skip("/r/dl/locked", SkipReason::kDenied, true);
  w.skip("/r/dl/bad\xff", SkipReason::kUnreadable, false);
  w.skip("/r/dl/secrets", SkipReason::kDenied, false);
  w.skip("/r/Library", SkipReason::kPartial, true);
  return w;
}

using Entry = const char* (*)(ResultsSession*, const char*);

json ask(Entry entry, ResultsSession* s, const std::string& query) {
  const char* a = entry(s, query.c_str());
  EXPECT_NE(a, nullptr) << query << ": "
                        << (results_last_message(s) ? results_last_message(s) : "");
  return a == nullptr ? json() : json::parse(a);
}

std::string refusal(Entry entry, ResultsSession* s, const std::string& query) {
  if (entry(s, query.c_str()) != nullptr) return "answered";
  const char* m = results_last_message(s);
  return m == nullptr ? "" : m;
}

std::vector<std::string> paths_of(const json& items) {
  std::vector<std::string> out;
  for (const json& i : items) out.push_back(i["path"]);
  return out;
}

// The items of one suggestion kind, by key.
const json& kind(const json& answer, const std::string& key) {
  for (const json& k : answer["kinds"]) {
    if (k["key"] == key) return k;
  }
  static const json none;
  return none;
}

std::string suggest_query(const std::string& extra = "") {
  return "{\"now\":" + std::to_string(kNow) + extra + "}";
}

TEST(SpaceItems, GoldenAnswers) {
  TempTree t;
  SessionPtr s = write_space_results(items_walk(), t.path("space.vps"));
  ASSERT_TRUE(s);
  struct Case {
    const char* golden;
    Entry entry;
    std::string query;
  };
  const Case cases[] = {
      {"space_largest_files.json", engine_space_largest, R"({"limit":6})"},
      {"space_largest_folders.json", engine_space_largest, R"({"kind":"folders","limit":8})"},
      {"space_skipped.json", engine_space_skipped, "{}"},
      {"space_suggest.json", engine_space_suggest, suggest_query()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    const char* a = c.entry(s.get(), c.query.c_str());
    ASSERT_NE(a, nullptr) << results_last_message(s.get());
    EXPECT_EQ(golden_mismatch(c.golden, a), "");
  }
}

TEST(SpaceItems, SuggestionKindsAndWhatHidesASubtree) {
  TempTree t;
  SessionPtr s = write_space_results(items_walk(), t.path("space.vps"));
  ASSERT_TRUE(s);
  const json a = ask(engine_space_suggest, s.get(), suggest_query());
  ASSERT_EQ(a["kinds"].size(), 4u);
  EXPECT_EQ(a["stale_days"], 365);
  EXPECT_EQ(a["stale_min_bytes"], 104857600);
  // Build output: beside a manifest, by name, by layout; never inside a decided folder, never a
  // folder holding a skipped mount point (nor anything below it).
  EXPECT_EQ(paths_of(kind(a, "build_output")["items"]),
            (std::vector<std::string>{"/r/proj/target", "/r/web/node_modules", "/r/zc"}));
  // One level of each cache folder: child folders and non-empty own files.
  EXPECT_EQ(
      paths_of(kind(a, "caches")["items"]),
      (std::vector<std::string>{"/r/.cache/pip", "/r/.cache/f.bin", "/r/Library/Caches/c.db"}));
  EXPECT_EQ(kind(a, "caches")["bytes"], 2 * kMiB + 900 + 700 + 400);
  EXPECT_EQ(paths_of(kind(a, "partial_downloads")["items"]),
            (std::vector<std::string>{"/r/dl/movie.PART"}));
  // Equal sizes go by tag: the file table's order.
  EXPECT_EQ(
      paths_of(kind(a, "stale_large_files")["items"]),
      (std::vector<std::string>{"/r/dl/old.iso", "/r/dl/setup.msi", "/r/lone/target/big.zip"}));

  // A chosen folder named node_modules is entered; a chosen "target" is not an item.
  const json nm = ask(engine_space_suggest, s.get(),
                      suggest_query(R"(,"path":"/r/web/node_modules","stale_days":0)"));
  EXPECT_EQ(kind(nm, "build_output")["count"], 0);
  const json lone =
      ask(engine_space_suggest, s.get(), suggest_query(R"(,"path":"/r/lone","limit":1)"));
  EXPECT_EQ(kind(lone, "stale_large_files")["count"], 1);

  // A crdownload one byte below 1 MiB is neither a partial download nor stale, whatever the
  // stale threshold.
  const json small =
      ask(engine_space_suggest, s.get(), suggest_query(R"(,"path":"/r/dl","stale_min_bytes":1)"));
  const std::vector<std::string> stale = paths_of(kind(small, "stale_large_files")["items"]);
  EXPECT_EQ(std::count(stale.begin(), stale.end(), "/r/dl/half.crdownload"), 0);
  EXPECT_EQ(std::count(stale.begin(), stale.end(), "/r/dl/.part"), 1);  // not a partial

  // limit 0 still counts; stale_days 0 turns the last kind off; limit 1000 lists at most 200.
  const json none = ask(engine_space_suggest, s.get(), suggest_query(R"(,"limit":0)"));
  for (const json& k : none["kinds"]) EXPECT_TRUE(k["items"].empty()) << k["key"];
  EXPECT_EQ(kind(none, "build_output")["count"], 3);
  EXPECT_EQ(kind(none, "stale_large_files")["count"], 3);
  const json off = ask(engine_space_suggest, s.get(), suggest_query(R"(,"stale_days":0)"));
  EXPECT_EQ(off["stale_days"], 0);
  EXPECT_EQ(kind(off, "stale_large_files"), json::parse(
                                                R"({"key":"stale_large_files","count":0,
                                                    "bytes":0,"items":[]})"));
  // Without now the clock decides: the file of 2023 is stale too by today.
  EXPECT_EQ(
      kind(ask(engine_space_suggest, s.get(), R"({"now":null})"), "stale_large_files")["count"], 4);

  // A protected folder and a folder emptied by removals are not items and still hide what is
  // inside them.
  ASSERT_EQ(engine_set_protected_locations(s.get(), R"(["/r/web/node_modules"])"), 0);
  ASSERT_TRUE(append_removal_log(s->removed, {"/r/proj/target/app", "/r/proj/target/debug"}));
  const json hidden = ask(engine_space_suggest, s.get(), suggest_query());
  EXPECT_EQ(paths_of(kind(hidden, "build_output")["items"]), (std::vector<std::string>{"/r/zc"}));
  EXPECT_EQ(kind(hidden, "stale_large_files")["count"], 3);
}

TEST(SpaceItems, CacheTagIsReadFromDisk) {
  const std::string sig = "Signature: 8a477f597d28d172789f06886806bc55";
  TempTree t({TreeEntry::text("root/good/CACHEDIR.TAG", sig), TreeEntry::file("root/good/d", 9),
              TreeEntry::text("root/bad/CACHEDIR.TAG", "Signature: wrong"),
              TreeEntry::file("root/bad/d", 9), TreeEntry::symlink("root/link", "good")});
  FakeWalk w;
  const std::string root = t.path("root");
  w.folder(root).folder(root + "/bad").folder(root + "/good").folder(root + "/link");
  for (const char* f : {"/bad", "/good", "/link"}) {
    w.file(root + f + "/CACHEDIR.TAG", 43).file(root + f + "/d", 9);
  }
  SessionPtr s = write_space_results(w, t.path("space.vps"));
  ASSERT_TRUE(s);
  const json a = ask(engine_space_suggest, s.get(), suggest_query());
  EXPECT_EQ(paths_of(kind(a, "build_output")["items"]), (std::vector<std::string>{root + "/good"}));
  EXPECT_TRUE(is_build_artifact_dir(root + "/good").found);
  EXPECT_FALSE(is_build_artifact_dir(root + "/link").found);  // a link is not followed
  EXPECT_FALSE(is_build_artifact_dir(root + "/good/d").found);
  EXPECT_FALSE(is_build_artifact_dir(std::string(5000, 'x')).found);
}

TEST(SpaceItems, LargestFoldersLeaveOutFoldersHeldByOneSubfolder) {
  TempTree t;
  FakeWalk w;
  w.folder("/r").folder("/r/a").folder("/r/a/in").folder("/r/b").folder("/r/b/in");
  w.folder("/r/c").folder("/r/c/in").folder("/r/d").folder("/r/e").folder("/r/f");
  w.file("/r/a/x", 50).file("/r/a/in/y", 950);   // 0.95: a left out
  w.file("/r/b/x", 100).file("/r/b/in/y", 900);  // exactly 0.9: b left out
  w.file("/r/c/x", 101).file("/r/c/in/y", 899);  // just below: c listed
  w.file("/r/d/x", 10).file("/r/f/x", 10);       // no subfolders, equal bytes
  SessionPtr s = write_space_results(w, t.path("space.vps"));
  ASSERT_TRUE(s);
  const json all = ask(engine_space_largest, s.get(), R"({"kind":"folders"})");
  EXPECT_EQ(all["kind"], "folders");
  EXPECT_EQ(paths_of(all["items"]),
            (std::vector<std::string>{"/r/c", "/r/a/in", "/r/b/in", "/r/c/in", "/r/d", "/r/f"}));
  EXPECT_FALSE(all["items"][0].contains("children"));
  EXPECT_EQ(ask(engine_space_largest, s.get(), R"({"kind":1,"type":"code"})"), all);
  EXPECT_EQ(paths_of(ask(engine_space_largest, s.get(), R"({"kind":"folders","node":1})")["items"]),
            (std::vector<std::string>{"/r/a/in"}));
  EXPECT_TRUE(
      ask(engine_space_largest, s.get(), R"({"kind":"folders","path":"/r/d"})")["items"].empty());
  EXPECT_TRUE(
      ask(engine_space_largest, s.get(), R"({"kind":"folders","limit":0})")["items"].empty());
  // A removed folder weighs nothing: its parent is no longer held by it.
  ASSERT_TRUE(append_removal_log(s->removed, {"/r/a/in"}));
  EXPECT_EQ(
      paths_of(ask(engine_space_largest, s.get(), R"({"kind":"folders","limit":2})")["items"]),
      (std::vector<std::string>{"/r/c", "/r/b/in"}));
  EXPECT_TRUE(
      ask(engine_space_largest, s.get(), R"({"kind":"folders","path":"/r/a"})")["items"].empty());
}

TEST(SpaceItems, LargestFilesFromTheStoredTableEqualTheWalk) {
  TempTree t;
  // 1,000 large files in /x fill the stored table; /y holds 250 smaller ones with equal sizes.
  // Names without an extension are all of type "other", so asking for that type walks the same
  // files the table lists.
  FakeWalk w;
  w.folder("/x").folder("/y");
  for (int i = 0; i < 1000; ++i) w.file("/x/f" + std::to_string(i), 10000 + (i * 7) % 500);
  for (int i = 0; i < 250; ++i) w.file("/y/g" + std::to_string(i), 100 + i % 40);
  SessionPtr s = write_space_results(w, t.path("space.vps"));
  ASSERT_TRUE(s);
  ASSERT_EQ(s->space_header.file_index.count, 1000u);
  auto both = [&](const std::string& extra) {
    const json quick = ask(engine_space_largest, s.get(), "{" + extra + "}");
    const json walked = ask(engine_space_largest, s.get(),
                            "{\"type\":\"other\"" + (extra.empty() ? "" : "," + extra) + "}");
    EXPECT_EQ(quick, walked) << extra;
    return quick["items"];
  };
  const json first = both(R"("limit":500)");
  ASSERT_EQ(first.size(), 200u);
  for (std::size_t i = 1; i < first.size(); ++i) {
    const auto a = first[i - 1]["bytes"].get<std::uint64_t>();
    const auto b = first[i]["bytes"].get<std::uint64_t>();
    EXPECT_TRUE(a > b || (a == b && first[i - 1]["id"] < first[i]["id"])) << i;
  }
  // A removed file is passed over; removing all of /x thins the table below the limit, and the
  // answer comes from every file again.
  ASSERT_TRUE(append_removal_log(s->removed, {first[0]["path"].get<std::string>()}));
  EXPECT_EQ(both("")[0]["path"], first[1]["path"]);
  ASSERT_TRUE(append_removal_log(s->removed, {"/x"}));
  const json rest = both("");
  ASSERT_EQ(rest.size(), 100u);
  EXPECT_EQ(rest[0]["path"].get<std::string>().substr(0, 3), "/y/");
  EXPECT_TRUE(both(R"("limit":0)").empty());
}

TEST(SpaceItems, SkippedEntriesByFolderReasonAndPage) {
  TempTree t;
  FakeWalk w;
  w.folder("C:/").folder("C:/a").folder("C:/a/b").folder("C:/c");
  w.skip("C:/x", SkipReason::kDenied, true);
  w.skip("C:/a/y", SkipReason::kUnreadable, false);
  w.skip("C:/a/b/z", SkipReason::kDenied, false);
  w.skip("C:/a/b", SkipReason::kPartial, true);
  w.skip("C:/c/w", SkipReason::kExcluded, false);
  for (int i = 0; i < 1100; ++i)
    w.skip("C:/c/d" + std::to_string(1000 + i), SkipReason::kDenied, false);
  SessionPtr s = write_space_results(w, t.path("space.vps"));
  ASSERT_TRUE(s);
  const json a = ask(engine_space_skipped, s.get(), R"({"path":"C:/a"})");
  EXPECT_EQ(paths_of(a["items"]), (std::vector<std::string>{"C:/a/y", "C:/a/b/z", "C:/a/b"}));
  EXPECT_EQ(a["items"][2],
            json::parse(R"({"reason":"partial","path":"C:/a/b","name":"","node":2,"dir":true})"));
  EXPECT_EQ(a["total"], 3);
  // The root's own record gets no second "/"; a reason filters listing and total.
  const json denied = ask(engine_space_skipped, s.get(), R"({"reason":"denied","limit":1})");
  EXPECT_EQ(paths_of(denied["items"]), (std::vector<std::string>{"C:/x"}));
  EXPECT_EQ(denied["total"], 1000);  // 1,102 denied places met, 1,000 kept
  EXPECT_EQ(ask(engine_space_skipped, s.get(), "{}")["items"].size(), 100u);
  EXPECT_EQ(ask(engine_space_skipped, s.get(), R"({"limit":1000})")["items"].size(), 500u);
  EXPECT_EQ(ask(engine_space_skipped, s.get(), R"({"reason":1,"limit":0})"),
            json::parse(R"({"items":[],"total":1000,"offset":0})"));
  EXPECT_EQ(ask(engine_space_skipped, s.get(), R"({"node":1,"offset":7})"),
            json::parse(R"({"items":[],"total":3,"offset":7})"));
  const json paged = ask(engine_space_skipped, s.get(), R"({"node":1,"offset":1,"limit":1})");
  EXPECT_EQ(paths_of(paged["items"]), (std::vector<std::string>{"C:/a/b/z"}));
  // A removed folder takes its records and those below it out.
  ASSERT_TRUE(append_removal_log(s->removed, {"C:/a/b"}));
  EXPECT_EQ(ask(engine_space_skipped, s.get(), R"({"node":1})")["total"], 1);
  EXPECT_EQ(ask(engine_space_skipped, s.get(), R"({"reason":"denied"})")["total"], 999);
  EXPECT_EQ(refusal(engine_space_skipped, s.get(), R"({"node":2})"), kNotFound);
}

TEST(SpaceItems, BadQueriesAndDamagedRecords) {
  TempTree t;
  SessionPtr s = write_space_results(items_walk(), t.path("space.vps"));
  ASSERT_TRUE(s);
  struct Case {
    Entry entry;
    const char* query;
    const char* message;
  };
  const char* largest = "largest-items query is not valid JSON";
  const char* skipped = "skipped-entries query is not valid JSON";
  const char* suggest = "suggestion query is not valid JSON";
  const Case cases[] = {
      {engine_space_largest, R"({"kind":"dirs"})", largest},
      {engine_space_largest, R"({"kind":null})", largest},
      {engine_space_largest, R"({"limit":null})", largest},
      {engine_space_largest, R"({"type":"video"})", largest},
      {engine_space_largest, R"({"type":7})", largest},
      {engine_space_largest, R"({"limit":-1})", largest},
      {engine_space_largest, R"(["x"])", largest},
      {engine_space_largest, R"({"path":"/r/nothing"})", kNotFound},
      {engine_space_skipped, R"({"reason":"hidden"})", skipped},
      {engine_space_skipped, R"({"reason":9})", skipped},
      {engine_space_skipped, R"({"offset":null})", skipped},
      {engine_space_skipped, R"({"limit":1,"limit":1})", skipped},
      {engine_space_skipped, R"({"node":4294967296})",
       "`node` must be a whole number from 0 to 4294967295"},
      {engine_space_skipped, R"({"node":99})", kNotFound},
      {engine_space_suggest, R"({"limit":1,"limit":1})", suggest},
      {engine_space_suggest, R"({"limit":null})", suggest},
      {engine_space_suggest, R"({"stale_days":-1})", suggest},
      {engine_space_suggest, R"({"stale_days":4294967296})",
       "`stale_days` must be a whole number from 0 to 4294967295"},
      {engine_space_largest, R"({"node":4294967296})",
       "`node` must be a whole number from 0 to 4294967295"},
      {engine_space_suggest, R"({"now":"soon"})", suggest},
      // The sizes and the limit of a suggestion query are numbers, never strings of digits.
      {engine_space_suggest, R"({"stale_days":"30"})", suggest},
      {engine_space_suggest, R"({"stale_min_bytes":"1048576"})", suggest},
      {engine_space_suggest, R"({"limit":"5"})", suggest},
      {engine_space_suggest, "{} {}", suggest},
      {engine_space_suggest, R"({"path":"/r/dl/old.iso"})", kNotFound},
  };
  const std::string before = engine_space_suggest(s.get(), suggest_query().c_str());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(refusal(c.entry, s.get(), c.query), c.message);
  }
  // Nothing changed: the same answer, and other numeric forms of a value are taken.
  EXPECT_EQ(engine_space_suggest(s.get(), suggest_query().c_str()), before);
  EXPECT_EQ(ask(engine_space_largest, s.get(), R"({"limit":"2","kind":0,"x":[1]})")["items"].size(),
            2u);
  EXPECT_EQ(engine_space_largest(s.get(), nullptr), nullptr);

  // A record pointing outside its table or the pool answers "corrupted".
  auto damaged = [&](const char* name, void (*patch)(std::string&, std::size_t)) {
    return write_space_results(items_walk(), t.path(name), patch);
  };
  SessionPtr bad_folder = damaged("folder.vps", [](std::string& b, std::size_t at) {
    auto* base = reinterpret_cast<std::uint8_t*>(b.data()) + at;
    const std::uint64_t files = load_u64(base + space_hdr::kFiles);
    store_u32(base + files + space_file_rec::kFolder, 1u << 30);  // the first file's folder
  });
  SessionPtr bad_skip = damaged("skip.vps", [](std::string& b, std::size_t at) {
    auto* base = reinterpret_cast<std::uint8_t*>(b.data()) + at;
    store_u64(base + load_u64(base + space_hdr::kSkipped) + space_skip_rec::kNameOffset, 1u << 30);
  });
  SessionPtr bad_name = damaged("name.vps", [](std::string& b, std::size_t at) {
    auto* base = reinterpret_cast<std::uint8_t*>(b.data()) + at;
    const std::uint64_t nodes = load_u64(base + space_hdr::kNodes);
    store_u64(base + nodes + space_node_rec::kSize + space_node_rec::kNameOffset, 1u << 30);
  });
  ASSERT_TRUE(bad_folder && bad_skip && bad_name);
  const char* corrupted = "scan results file is corrupted";
  EXPECT_EQ(refusal(engine_space_largest, bad_folder.get(), R"({"type":"other"})"), corrupted);
  EXPECT_EQ(refusal(engine_space_skipped, bad_skip.get(), "{}"), corrupted);
  EXPECT_EQ(refusal(engine_space_suggest, bad_name.get(), suggest_query()), corrupted);
}

}  // namespace
}  // namespace vorpane::engine
