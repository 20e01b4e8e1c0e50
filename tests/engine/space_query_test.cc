// The disk-space queries over a reopened results file: the overview and the folder contents
// listing as answered through the C entries (goldens for the shapes and orders), the index of
// removed items (totals, listings and the overview leave them out; the file is never rewritten),
// folder selection by node and by path, and refusals that leave the session usable.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/results_store.h"
#include "core/space_store.h"
#include "core/store_format.h"
#include "engine/space_results_support.h"
#include "engine/space_test_support.h"
#include "platform/file_layer.h"
#include "protection/removal_log.h"
#include "session/session.h"
#include "session/space_index.h"
#include "space/space_children.h"
#include "space/space_records.h"
#include "support/golden.h"
#include "support/temp_tree.h"
#include "vorpane/engine.h"

namespace vorpane::engine {
namespace {

namespace pf = vorpane::platform;
using nlohmann::json;
using vorpane::testing::golden_mismatch;
using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

constexpr std::uint64_t kMiB = 1048576;

// A small tree with every case the listing goldens show: nested folders three levels deep, a
// folder and a file of equal bytes, every size band, several types and an invalid name byte.
FakeWalk listing_walk() {
  // Folder ids follow depth-first order with siblings sorted by name, so /r is 0, /r/a 1, b 2, c
  // 3, /r/bad\xff 4, /r/eq 5 and /r/tiny 6. The tests and goldens that ask for node 1 or node 5
  // rely on this: a new folder that sorts before /r/eq shifts the later ids.
  FakeWalk w;
  w.folder("/r")
      .folder("/r/a")
      .folder("/r/a/b")
      .folder("/r/a/b/c")
      .folder("/r/eq")
      .folder("/r/tiny")
      .folder("/r/bad\xff");
  // 1100 MiB is past the 1024 MiB of 1 GiB, which puts this file in the largest size band.
  w.file("/r/big.iso", 1100 * kMiB, 0, 1600000000);
  w.file("/r/movie.mkv", 150 * kMiB, 0, 1600000001);
  w.file("/r/a/song.mp3", 20 * kMiB, 0, 1600000002);
  // Exactly 1 MiB, to pin the lower edge of the 1m_10m band as inclusive.
  w.file("/r/a/b/exact.bin", kMiB, 0, 1600000003);
  w.file("/r/a/b/c/notes.txt", 500, 0, 0);
  w.file("/r/a/b/c/main.cc", 300, 0, -7);
  w.file("/r/eq/inner.pdf", 4096, 0, 1600000004);
  w.file("/r/same.zip", 4096, 0, 1600000005);  // as many bytes as the folder /r/eq
  w.file("/r/tiny/x.py", 10, 0, 1600000006);
  // Both the folder name and the file name hold a byte that is not valid UTF-8, so the goldens
  // cover repair in each place.
  w.file("/r/bad\xff/f\xfe.txt", 7, 0, 1600000007);
  return w;
}

// Answers of engine_space_children, parsed.
json children(ResultsSession* s, const std::string& query) {
  // A refused query comes back as a null pointer, with the reason held by the session. The check
  // is EXPECT because a fatal ASSERT cannot be used in a function that returns a value. The test
  // goes on with a null json, and the failure message carries the query and the reason.
  const char* a = engine_space_children(s, query.c_str());
  EXPECT_NE(a, nullptr) << query << ": "
                        << (results_last_message(s) ? results_last_message(s) : "");
  return a == nullptr ? json() : json::parse(a);
}

json overview(ResultsSession* s) {
  const char* a = engine_space_overview(s);
  EXPECT_NE(a, nullptr) << (results_last_message(s) ? results_last_message(s) : "");
  return a == nullptr ? json() : json::parse(a);
}

// An answer where a refusal was due gives the word "answered", so a comparison with the expected
// sentence fails and shows what happened.
std::string refusal(ResultsSession* s, const std::string& query) {
  if (engine_space_children(s, query.c_str()) != nullptr) return "answered";
  const char* m = results_last_message(s);
  return m == nullptr ? "" : m;
}

// Keeps the order of the listing, so comparing the result checks the order as well as the members.
std::vector<std::string> item_names(const json& group) {
  std::vector<std::string> out;
  for (const json& i : group["items"]) out.push_back(i["name"]);
  return out;
}

// One session answers every case in turn, so the goldens also show that a query leaves nothing
// behind that changes the next answer.
TEST(SpaceQuery, GoldenAnswers) {
  TempTree t;
  SessionPtr s = write_space_results(listing_walk(), t.path("space.vps"));
  ASSERT_TRUE(s);
  struct Case {
    const char* golden;
    const char* query;  // nullptr: the overview
  };
  // `by` is taken by name or by number: 2 is accepted here, while 3 is refused in
  // RefusalsLeaveTheSessionUsable.
  const Case cases[] = {
      {"space_overview.json", nullptr},
      {"space_children_default.json", "{}"},
      {"space_children_depth2.json", R"({"depth":2,"nested_limit":2})"},
      {"space_children_depth3.json", R"({"node":1,"depth":3})"},
      {"space_children_by_type.json", R"({"by":"type","per_group":1})"},
      {"space_children_by_size.json", R"({"path":"/r","by":2})"},
      {"space_children_type_group.json", R"({"by":"type","group":"code","offset":1})"},
      {"space_children_offset_past_end.json", R"({"offset":99})"},
      {"space_children_limit0.json", R"({"limit":0})"},
      {"space_children_per_group0.json", R"({"by":"size","per_group":0})"},
      {"space_children_group_empty.json", R"({"by":"type","group":""})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    const char* a = c.query == nullptr ? engine_space_overview(s.get())
                                       : engine_space_children(s.get(), c.query);
    // Fatal, because the golden comparison below needs text to compare. A golden that differs is
    // only an EXPECT, so the remaining cases still run.
    ASSERT_NE(a, nullptr) << results_last_message(s.get());
    EXPECT_EQ(golden_mismatch(c.golden, a), "");
  }
}

// With a single root, "{}" selects that root. With two there is no common folder, so the answer
// describes a node of kind "all" with an empty trail and lists the roots as its items.
TEST(SpaceQuery, SeveralRootsListTheWholeScanLargestFirst) {
  TempTree t;
  FakeWalk w;
  w.folder("/small").folder("/big").folder("/big/in");
  w.file("/small/a", 10).file("/big/in/b", 5000).file("/big/c", 7);
  SessionPtr s = write_space_results(w, t.path("space.vps"));
  ASSERT_TRUE(s);
  // Calls the C entry directly because the golden compares the exact text, which the parsing
  // helper would discard.
  const char* a = engine_space_children(s.get(), "{}");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(golden_mismatch("space_children_roots.json", a), "");
  const json j = json::parse(a);
  EXPECT_EQ(j["node"]["kind"], "all");
  EXPECT_TRUE(j["trail"].empty());
  // /big holds 5000 + 7 = 5007 bytes through its subfolder and /small holds 10, so the order comes
  // from whole-tree totals and not from the order in which the folders were added.
  EXPECT_EQ(item_names(j["groups"][0]), (std::vector<std::string>{"/big", "/small"}));
  EXPECT_EQ(j["node"]["dirs"], 3);  // each root counted
}

TEST(SpaceQuery, FolderBeforeFileOfEqualBytesAndBandsInOrder) {
  TempTree t;
  SessionPtr s = write_space_results(listing_walk(), t.path("space.vps"));
  ASSERT_TRUE(s);
  const json j = children(s.get(), "{}");
  const std::vector<std::string> names = item_names(j["groups"][0]);
  // Gives the position of a name as an iterator into the one vector, so two results can be
  // compared for order.
  const auto at = [&](std::string_view n) { return std::find(names.begin(), names.end(), n); };
  EXPECT_LT(at("eq"), at("same.zip"));
  const json bands = children(s.get(), R"({"by":"size"})");
  std::vector<std::string> keys;
  for (const json& g : bands["groups"]) keys.push_back(g["key"]);
  // The 1 GiB band holds the most bytes and stays first; the other bands keep their order.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"over_1g", "100m_1g", "10m_100m", "1m_10m", "under_1m"}));
  // Index 3 is the 1m_10m band. A file of exactly 1 MiB belongs here and not to under_1m.
  EXPECT_EQ(item_names(bands["groups"][3]), (std::vector<std::string>{"exact.bin"}));
}

TEST(SpaceQuery, ShownTextIsRepairedWhileProtectionSeesStoredBytes) {
  TempTree t;
  FakeWalk w;
  w.folder("/h\xff").folder("/h\xff/.ssh");
  // 2^60 is 1152921504606846976. A reader that holds numbers as doubles is exact only up to 2^53,
  // so a value this large shows whether all digits are written.
  w.file("/h\xff/.ssh/id_ed25519", 1ull << 60);  // above 2^53
  SessionPtr s = write_space_results(w, t.path("space.vps"));
  ASSERT_TRUE(s);
  // The home folder is given with its raw 0xff byte. Protection of .ssh has to match this against
  // the stored path: the repaired text, with U+FFFD in place of the byte, would not be the same
  // path.
  ASSERT_EQ(engine_set_home(s.get(), "/h\xff"), 0);
  const char* a = engine_space_children(s.get(), R"({"depth":2})");
  ASSERT_NE(a, nullptr);
  // Searched in the raw text, before any parser can reshape the number. The comma in the pattern
  // makes sure that the digits end there.
  EXPECT_NE(std::string_view(a).find("\"bytes\":1152921504606846976,"), std::string_view::npos);
  const json j = json::parse(a);
  // The bytes ef bf bd are U+FFFD in UTF-8, the replacement for the invalid byte.
  EXPECT_EQ(j["node"]["name"], "/h\xef\xbf\xbd");
  const json& ssh = j["groups"][0]["items"][0];
  EXPECT_EQ(ssh["path"], "/h\xef\xbf\xbd/.ssh");
  EXPECT_EQ(ssh["protected"], true);
  EXPECT_EQ(ssh["children"][0]["path"], "/h\xef\xbf\xbd/.ssh/id_ed25519");
  EXPECT_EQ(ssh["children"][0]["protected"], true);
}

TEST(SpaceQuery, CapsAndBudget) {
  TempTree t;
  FakeWalk w;
  // The folder many has 601 direct children, 600 files and deep. At 5,000,000 bytes deep outweighs
  // every file beside it, the largest of which has 1,599, so it lands on the first page whatever
  // the page size.
  w.folder("/r").folder("/r/many").folder("/r/many/deep");
  for (int i = 0; i < 600; ++i) w.file("/r/many/f" + std::to_string(i) + ".txt", 1000 + i);
  for (int i = 0; i < 5; ++i) w.file("/r/many/deep/g" + std::to_string(i) + ".txt", 1000000);
  SessionPtr s = write_space_results(w, t.path("space.vps"));
  ASSERT_TRUE(s);
  // Each request asks for more than its cap and gets the cap instead of a refusal: 2000 becomes
  // 500 here, 1000 per group becomes 200, and a nested limit of 100 becomes 60.
  EXPECT_EQ(children(s.get(), R"({"node":1,"limit":2000})")["groups"][0]["items"].size(), 500u);
  EXPECT_EQ(
      children(s.get(), R"({"node":1,"by":"type","per_group":1000})")["groups"][0]["items"].size(),
      200u);
  const json nested = children(s.get(), R"({"depth":2,"nested_limit":100})");
  EXPECT_EQ(nested["groups"][0]["items"][0]["children"].size(), 60u);
  // The rest counts what the cap cut off, 541 of the 601 children, so the two figures always add
  // up to the whole folder.
  EXPECT_EQ(nested["groups"][0]["items"][0]["children_rest"]["count"], 601 - 60);
  EXPECT_FALSE(children(s.get(), R"({"depth":0})")["groups"][0]["items"][0].contains("children"));
  // depth 9 lists three levels: many, then deep (the largest item of many), then deep's files.
  const json deep = children(s.get(), R"({"depth":9})");
  const json& many = deep["groups"][0]["items"][0];
  ASSERT_TRUE(many.contains("children"));
  bool found_deep = false;
  // Looks for deep by name, so the check does not depend on its place in the nested page.
  for (const json& c : many["children"]) {
    if (c["name"] == "deep") {
      found_deep = true;
      EXPECT_EQ(c["children"].size(), 5u);
      EXPECT_FALSE(c["children"][0].contains("children"));
    }
  }
  EXPECT_TRUE(found_deep);
  // A whole number that is too large is refused with the range of its member. A negative one is
  // refused as an invalid query, without naming the member.
  EXPECT_EQ(refusal(s.get(), R"({"depth":300})"), "`depth` must be a whole number from 0 to 255");
  EXPECT_EQ(refusal(s.get(), R"({"depth":-1})"), "disk-space query is not valid JSON");
}

// A group read from an offset is the same run of files as the whole group read from its start:
// equal sizes on both sides of the cut, files of 0 bytes and of more than 4 GiB, one group or
// all, before and after a removal.
TEST(SpaceQuery, GroupsReadFromAnOffsetContinueTheWholeGroup) {
  TempTree t;
  FakeWalk w;
  w.folder("/r");
  const char* exts[] = {".mp4", ".cc", ".zip", ".txt"};
  // Ties are deliberate: 7 appears three times and 4096 twice, so a page boundary often falls
  // between files of equal size, where an unstable order would repeat or lose one. The last size
  // is 5 GiB, beyond 32 bits.
  const std::uint64_t sizes[] = {0,    7,    7,         7,          4096,
                                 4096, kMiB, 12 * kMiB, 300 * kMiB, 5 * 1024 * kMiB};
  // 6 folders of 24 files make 144 in all. Four extensions taken in rotation give 6 files of each
  // per folder, hence 36 per type group. Since 7 and 10 share no factor, the step through the
  // sizes reaches all ten of them in every folder.
  for (int d = 0; d < 6; ++d) {
    const std::string folder = "/r/d" + std::to_string(d);
    w.folder(folder);
    for (int i = 0; i < 24; ++i) {
      w.file(folder + "/f" + std::to_string(i) + exts[(i + d) % 4], sizes[(i * 7 + d) % 10]);
    }
  }
  SessionPtr s = write_space_results(w, t.path("space.vps"));
  ASSERT_TRUE(s);
  // Reads the whole groups once, then compares every page with a slice of them. The ASSERTs leave
  // only this lambda, so a failed call does not stop the later ones.
  auto check = [&](const std::string& by, const std::string& group) {
    // The object is left open, for example {"by":"type","group":"archives", so that each query can
    // append its own members and the closing brace.
    const std::string base = R"({"by":")" + by + "\"" + group;
    // 200 is the per-group cap and exceeds the 144 files of the tree, so each group arrives
    // complete. The sums below index its items up to the group's file count and depend on that.
    const json whole = children(s.get(), base + R"(,"per_group":200})");
    ASSERT_FALSE(whole["groups"].empty());
    // The offsets straddle the ends that matter: 35, 36 and 37 around a type group of 36 files,
    // 143 and 144 around the whole tree. The last two lie far past any end, and UINT64_MAX would
    // overflow if a page size were added to it.
    for (const std::uint64_t offset :
         {std::uint64_t{1}, std::uint64_t{3}, std::uint64_t{5}, std::uint64_t{23},
          std::uint64_t{35}, std::uint64_t{36}, std::uint64_t{37}, std::uint64_t{143},
          std::uint64_t{144}, std::uint64_t{1000}, UINT64_MAX}) {
      for (const std::uint64_t page : {std::uint64_t{0}, std::uint64_t{4}, std::uint64_t{40}}) {
        SCOPED_TRACE(by + group + " offset " + std::to_string(offset) + " page " +
                     std::to_string(page));
        const json part = children(s.get(), base + R"(,"offset":)" + std::to_string(offset) +
                                                R"(,"per_group":)" + std::to_string(page) + "}");
        // A group stays in the answer even when the offset is past its end; it then has no items.
        ASSERT_EQ(part["groups"].size(), whole["groups"].size());
        for (std::size_t k = 0; k < whole["groups"].size(); ++k) {
          const json& all = whole["groups"][k];
          const json& got = part["groups"][k];
          EXPECT_EQ(got["key"], all["key"]);
          const std::uint64_t files = all["files"];
          // The offset is clamped before the page is added, so UINT64_MAX cannot wrap. In a group
          // of 36, offset 3 with page 4 gives items 3 to 6 and a rest of 29; offset 35 with page 4
          // gives one item and a rest of 0.
          const std::uint64_t from = std::min(offset, files);
          const std::uint64_t to = std::min(files, from + page);
          std::uint64_t rest_bytes = 0;
          // The rest covers only the files after the page. Those skipped before the offset are not
          // part of it.
          for (std::uint64_t i = to; i < files; ++i) {
            rest_bytes += all["items"][i]["bytes"].get<std::uint64_t>();
          }
          // Building json from two array iterators copies that run into a new array, which is
          // empty when both are equal.
          const json expected(all["items"].begin() + static_cast<std::ptrdiff_t>(from),
                              all["items"].begin() + static_cast<std::ptrdiff_t>(to));
          EXPECT_EQ(got["items"], expected);
          EXPECT_EQ(got["rest"]["count"], files - to);
          EXPECT_EQ(got["rest"]["bytes"], rest_bytes);
        }
      }
    }
  };
  check("type", "");
  check("size", "");
  check("type", R"(,"group":"archives")");
  ASSERT_TRUE(append_removal_log(s->removed, {"/r/d2", "/r/d4/f3.mp4"}));
  // Both sides of the comparison are read again inside check, so they reflect the removal. Without
  // /r/d2 each type group falls from 36 files to 30, and offset 35, once inside the group, is now
  // past its end.
  check("type", "");
  check("size", R"(,"group":"under_1m")");
}

TEST(SpaceQuery, NestingBudgetIsSpentInWritingOrder) {
  TempTree t;
  FakeWalk w;
  w.folder("/r").folder("/r/first").folder("/r/second");
  w.file("/r/first/a", 100).file("/r/first/b", 90);  // two children, fewer than 5
  w.file("/r/second/c", 50);
  SessionPtr s = write_space_results(w, t.path("space.vps"));
  ASSERT_TRUE(s);
  // This test calls the listing writer directly, below the C entries, to choose a budget small
  // enough to trace by hand.
  std::optional<SpaceView> view = space_index_get(*s);
  ASSERT_TRUE(view);
  // Passed by pointer, so one counter is drawn down across all the folders of the listing.
  std::uint64_t budget = 5;
  const ChildNesting nesting{16, &budget, 2, true};
  std::string text;
  JsonWriter jw(text);
  // The listing writes only the elements; the caller opens and closes the array around them.
  jw.begin_array();
  const SpaceFolder root = view->section.folder(0);
  auto tally = write_children_listing(*view, jw, ListedNode{0, root.totals}, 0, 10, nesting);
  ASSERT_TRUE(tally.ok());
  jw.end_array();
  const json items = json::parse(text);
  // /r/first comes first with 190 bytes against 50. Its nested page is charged at the 5 entries it
  // could have held, not the 2 it wrote, which leaves nothing for /r/second.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["children"].size(), 2u);  // asked for 5: the budget is spent
  EXPECT_EQ(budget, 0u);
  EXPECT_FALSE(items[1].contains("children"));
  EXPECT_FALSE(items[1].contains("children_rest"));

  // With the 3,000 budget of a whole answer, the folders listed late carry nothing.
  FakeWalk wide;
  wide.folder("/w");
  for (int i = 0; i < 80; ++i) {
    // Counting from 100 keeps the names at three digits. File sizes fall by one byte per folder,
    // so d100 is the largest and the listing order equals the creation order without ties.
    const std::string d = "/w/d" + std::to_string(100 + i);
    wide.folder(d);
    // 61 files are one more than the nested limit, so each page of 60 can be filled.
    for (int k = 0; k < 61; ++k) wide.file(d + "/f" + std::to_string(k), 1000 - i);
  }
  SessionPtr ws = write_space_results(wide, t.path("wide.vps"));
  ASSERT_TRUE(ws);
  // The limit of 500 lets all 80 folders be listed; otherwise the check for folders without
  // children could not see them all.
  const json j = children(ws.get(), R"({"depth":2,"nested_limit":60,"limit":500})");
  const json& listed = j["groups"][0]["items"];
  ASSERT_EQ(listed.size(), 80u);
  for (std::size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(listed[i].contains("children"), i < 50);  // 50 × 60 = 3,000
  }
}

TEST(SpaceQuery, RemovalsLeaveItemsOutWithoutRewritingTheFile) {
  TempTree t;
  FakeWalk w;
  w.folder("/r").folder("/r/p").folder("/r/p/gone").folder("/r/p/gone/sub").folder("/r/keep");
  w.file("/r/p/gone/a.txt", 100).file("/r/p/gone/b.mp3", 200).file("/r/p/gone/sub/c.txt", 300);
  w.file("/r/keep/k.txt", 5).file("/r/p/loose.txt", 40);
  const std::string path = t.path("space.vps");
  SessionPtr s = write_space_results(w, path);
  ASSERT_TRUE(s);
  // Kept to compare byte for byte after the removals at the end.
  const std::string file_before = read_whole(path);
  const json before = overview(s.get());
  // Counts how often the index of removed items was built. It should rise only when the removal
  // log has changed since the last query.
  const std::uint64_t builds = s->space_index.builds;
  overview(s.get());
  EXPECT_EQ(s->space_index.builds, builds);  // the same generation: no rebuild

  // A folder of 3 files and 1 subfolder, a folder and a file inside it, and a path naming nothing.
  ASSERT_TRUE(append_removal_log(
      s->removed, {"/r/p/gone", "/r/p/gone/sub", "/r/p/gone/a.txt", "/r/nothing/here"}));
  const json after = overview(s.get());
  EXPECT_EQ(s->space_index.builds, builds + 1);
  overview(s.get());
  children(s.get(), "{}");
  EXPECT_EQ(s->space_index.builds, builds + 1);
  // Removing /r/p/gone takes away a.txt, b.mp3 and sub/c.txt, which is 100 + 200 + 300 = 600
  // bytes, and two folders, itself and sub.
  EXPECT_EQ(after["files"], before["files"].get<std::uint64_t>() - 3);
  EXPECT_EQ(after["dirs"], before["dirs"].get<std::uint64_t>() - 2);
  EXPECT_EQ(after["bytes"], before["bytes"].get<std::uint64_t>() - 600);
  // Four paths were logged but one item is counted: the two inside /r/p/gone are already covered
  // by it, and the path naming nothing adds nothing.
  EXPECT_EQ(after["removed_count"], before["removed_count"].get<std::uint64_t>() + 1);
  EXPECT_EQ(after["removed_bytes"], 600);
  // Only one file fewer, because b.mp3 is of another type than the two removed .txt files.
  EXPECT_EQ(after["types"][0]["files"], before["types"][0]["files"].get<std::uint64_t>() - 1);

  // Each ancestor loses the folder and its subfolder; the listing leaves the folder out.
  const json p = children(s.get(), R"({"path":"/r/p"})");
  EXPECT_EQ(p["node"]["dirs"], 0);
  EXPECT_EQ(p["node"]["files"], 1);
  EXPECT_EQ(item_names(p["groups"][0]), (std::vector<std::string>{"loose.txt"}));
  EXPECT_EQ(p["groups"][0]["rest"]["count"], 0);
  const json p_types = children(s.get(), R"({"path":"/r/p","by":"type"})");
  ASSERT_EQ(p_types["groups"].size(), 1u);  // the removed folder's media file is gone
  EXPECT_EQ(item_names(p_types["groups"][0]), (std::vector<std::string>{"loose.txt"}));
  const json root = children(s.get(), R"({"node":0})");
  // A folder's own count leaves the folder itself out, unlike the overview, which counts the root
  // too.
  EXPECT_EQ(root["node"]["dirs"], 2);  // keep and p
  EXPECT_EQ(refusal(s.get(), R"({"path":"/r/p/gone"})"),
            "that folder is not in these results (or was removed).");
  // Node 3 is /r/p/gone, after /r 0, keep 1 and p 2. A removal does not renumber the folders, so
  // the old id stays valid as a number and must be refused explicitly.
  EXPECT_EQ(refusal(s.get(), R"({"node":3})"),
            "that folder is not in these results (or was removed).");

  // A file removed alone counts one, lowers its folder and leaves the type listing.
  ASSERT_TRUE(append_removal_log(s->removed, {"/r/keep/k.txt"}));
  const json more = overview(s.get());
  EXPECT_EQ(more["removed_count"], 2);
  EXPECT_EQ(more["files"], after["files"].get<std::uint64_t>() - 1);
  // The plain listing of an emptied folder still has its one group, with no items, while the
  // listing by type drops groups that hold no files.
  EXPECT_EQ(children(s.get(), R"({"path":"/r/keep"})")["groups"][0]["items"].size(), 0u);
  EXPECT_TRUE(children(s.get(), R"({"by":"type","path":"/r/keep"})")["groups"].empty());

  EXPECT_EQ(read_whole(path), file_before);  // the results file is never rewritten

  // Reopened, the log beside the file gives the same figures.
  s.reset();
  // The first session is closed before this, so the figures can come only from what is on disk.
  SessionPtr again(results_open(path.c_str(), nullptr));
  ASSERT_TRUE(again);
  EXPECT_EQ(overview(again.get())["removed_count"], 2);

  // Past the removed-path cap the set is emptied and every removed item is counted again: the
  // page asks for a new scan then.
  std::vector<std::string> many;
  // The `<=` makes one path more than the cap, the smallest batch sure to exceed it.
  for (std::uint64_t i = 0; i <= RemovedSet::kCap; ++i) many.push_back("/x/" + std::to_string(i));
  // The views point into the strings of `many`, which must stay unchanged until the append is
  // done.
  std::vector<std::string_view> views(many.begin(), many.end());
  EXPECT_FALSE(append_removal_log(again->removed, views));
  const json reset = overview(again.get());
  EXPECT_EQ(reset["files"], before["files"]);
  EXPECT_EQ(reset["removed_count"], 0);
}

TEST(SpaceQuery, SelectionByNodeAndPath) {
  TempTree t;
  FakeWalk w;
  // Added out of order on purpose. Ids follow the sorted paths: / 0, /home 1, /home/odd\xe9name 2,
  // C:/ 3, C:/Users 4, D:/Projects 5 and app 6. The case with node 1 and the trail at the end
  // depend on these numbers.
  w.folder("D:/Projects").folder("D:/Projects/app").folder("/").folder("/home");
  w.folder("C:/").folder("C:/Users").folder("/home/odd\xe9name");
  w.file("D:/Projects/app/main.cc", 10).file("/home/x", 1).file("C:/Users/y", 2);
  SessionPtr s = write_space_results(w, t.path("space.vps"));
  ASSERT_TRUE(s);
  struct Case {
    const char* query;
    const char* path;  // the selected node's path, or nullptr for the not-found refusal
  };
  // Trailing slashes are ignored after a folder name, and "C:" finds the root "C:/", yet "//" does
  // not stand for "/". A folder with an invalid byte is found by its repaired name; that query is
  // an ordinary literal because raw strings do not process \x escapes.
  const Case cases[] = {
      {R"({"path":"D:/Projects/"})", "D:/Projects"},
      {R"({"path":"D:/Projects"})", "D:/Projects"},
      {R"({"path":"D:/Projects/app//"})", "D:/Projects/app"},
      {R"({"path":"/"})", "/"},
      {R"({"path":"/home"})", "/home"},
      {R"({"path":"C:"})", "C:/"},
      {R"({"path":"C:/"})", "C:/"},
      {R"({"path":"C:/Users"})", "C:/Users"},
      {"{\"path\":\"/home/odd\xef\xbf\xbdname\"}", "/home/odd\xef\xbf\xbdname"},
      {R"({"node":1,"path":"C:/Users"})", "/home"},  // node wins
      {R"({"node":null,"path":"/home"})", "/home"},
      {R"({"path":"//"})", nullptr},
      {R"({"path":"D:/Projects/app/main.cc"})", nullptr},  // a file
      {R"({"path":"D:/Proj"})", nullptr},
      {R"({"path":""})", nullptr},
      {R"({"node":4294967295})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    if (c.path == nullptr) {
      EXPECT_EQ(refusal(s.get(), c.query), "that folder is not in these results (or was removed).");
    } else {
      EXPECT_EQ(children(s.get(), c.query)["node"]["path"], c.path);
    }
  }
  // The count is one past the last id, the first number that names no folder.
  const std::string past_end = "{\"node\":" + std::to_string(s->space_header.nodes.count) + "}";
  EXPECT_EQ(refusal(s.get(), past_end), "that folder is not in these results (or was removed).");
  // The trail goes from the scan root down, names as shown.
  const json app = children(s.get(), R"({"path":"D:/Projects/app"})");
  EXPECT_EQ(app["trail"], json::parse(R"([{"id":5,"name":"D:/Projects"},{"id":6,"name":"app"}])"));
}

TEST(SpaceQuery, RefusalsLeaveTheSessionUsable) {
  TempTree t;
  SessionPtr s = write_space_results(listing_walk(), t.path("space.vps"));
  ASSERT_TRUE(s);
  // Broken syntax, a repeated member, a wrong type and text after the object all share one
  // sentence. Null is refused for `by` and `limit`, although the selection test shows it accepted
  // for `node`.
  const char* bad[] = {
      "",
      R"(["x"])",
      "{",
      R"({"limit":1,"limit":2})",
      R"({"by":null})",
      R"({"by":"name"})",
      R"({"by":3})",
      R"({"limit":-1})",
      R"({"limit":1.5})",
      R"({"limit":null})",
      R"({"path":7})",
      "{} {}",
  };
  for (const char* q : bad) {
    SCOPED_TRACE(q);
    EXPECT_EQ(refusal(s.get(), q), "disk-space query is not valid JSON");
  }
  // A number beyond its member's range is named with that range.
  const std::pair<const char*, const char*> beyond[] = {
      {R"({"node":4294967296})", "`node` must be a whole number from 0 to 4294967295"},
      {R"({"limit":18446744073709551616})",
       "`limit` must be a whole number from 0 to 18446744073709551615"},
      {R"({"depth":1e400})", "`depth` must be a whole number from 0 to 255"},
  };
  for (const auto& [q, sentence] : beyond) {
    SCOPED_TRACE(q);
    EXPECT_EQ(refusal(s.get(), q), sentence);
  }
  // Other numeric forms of one value are taken.
  EXPECT_EQ(
      children(s.get(), R"({"limit":"1","offset":1e0,"by":0,"unknown":[1]})")["groups"][0]["items"]
          .size(),
      1u);
  // A null query pointer gets a null answer too. The overview on the next line shows that the
  // session still answers after all these refusals.
  EXPECT_EQ(engine_space_children(s.get(), nullptr), nullptr);
  EXPECT_NE(engine_space_overview(s.get()), nullptr);

  // A duplicate scan's results.
  TempTree dup({TreeEntry::file("a", 100, 1), TreeEntry::file("b", 100, 1)});
  // No mode is set on this handle, so it runs a duplicate scan; ScanOfARealTree sets
  // ENGINE_MODE_SPACE for the other kind.
  EngineHandle* h = engine_handle_new();
  ASSERT_EQ(engine_add_root(h, dup.root().c_str()), 0);
  const std::string dup_path = t.path("last.vps");
  ASSERT_EQ(engine_run_and_save(h, dup_path.c_str()), 0);
  engine_handle_free(h);
  SessionPtr d(results_open(dup_path.c_str(), nullptr));
  ASSERT_TRUE(d);
  EXPECT_EQ(engine_space_overview(d.get()), nullptr);
  EXPECT_STREQ(results_last_message(d.get()), "these results are not a disk-space scan");
  EXPECT_EQ(refusal(d.get(), "{}"), "these results are not a disk-space scan");
}

TEST(SpaceQuery, OlderSectionsAndDamagedNames) {
  TempTree t;
  // A version-1 section: no skipped records; the overview says so, with zero counters.
  SessionPtr v1 =
      write_space_results(listing_walk(), t.path("v1.vps"), [](std::string& b, std::size_t at) {
        // The callback edits the bytes of the file, with `at` as the start of the disk-space
        // section. Version and header size are changed together so that the header describes
        // itself consistently.
        store_u32(reinterpret_cast<std::uint8_t*>(b.data()) + at + space_hdr::kVersion, 1);
        store_u32(reinterpret_cast<std::uint8_t*>(b.data()) + at + space_hdr::kHeaderSize, 256);
      });
  ASSERT_TRUE(v1);
  const json o = overview(v1.get());
  EXPECT_EQ(o["skipped"]["recorded"], false);
  EXPECT_EQ(o["volume"], json::parse(R"({"mount":"","total":0,"free":0,"available":0})"));

  // A file name outside the pool, or a mount outside it, answers "corrupted" and nothing else.
  SessionPtr bad_name =
      write_space_results(listing_walk(), t.path("name.vps"), [](std::string& b, std::size_t at) {
        auto* base = reinterpret_cast<std::uint8_t*>(b.data()) + at;
        // kFiles holds the start of the file records relative to the section, so this reaches the
        // name offset of the first record. 2^30 is far beyond the few names that this small tree
        // stores.
        store_u64(base + load_u64(base + space_hdr::kFiles) + space_file_rec::kNameOffset,
                  1u << 30);
        store_u64(base + space_hdr::kMountOffset, 1u << 30);
        // A length of 4 makes the mount a real range of bytes, which then lies outside the pool.
        store_u64(base + space_hdr::kMountLength, 4);
      });
  // The file still opens: names are checked when an answer needs them, not when the session is
  // created.
  ASSERT_TRUE(bad_name);
  EXPECT_EQ(refusal(bad_name.get(), R"({"by":"size"})"), "scan results file is corrupted");
  EXPECT_EQ(engine_space_overview(bad_name.get()), nullptr);
  EXPECT_STREQ(results_last_message(bad_name.get()), "scan results file is corrupted");
  // The damage refuses only the answers that read it. The one file in /r/eq has an intact name, so
  // this listing still succeeds in the same session.
  EXPECT_NE(engine_space_children(bad_name.get(), R"({"node":5})"), nullptr);  // /r/eq
}

TEST(SpaceQuery, ScanOfARealTree) {
  TempTree t({TreeEntry::file("root/a/one.txt", 3000, 1),
              TreeEntry::file("root/a/two.jpg", 9000, 2), TreeEntry::file("root/three.txt", 100, 3),
              TreeEntry::dir("root/empty")});
  EngineHandle* h = engine_handle_new();
  // Has to be set before the run, since it decides which kind of results is saved.
  engine_set_mode(h, ENGINE_MODE_SPACE);
  ASSERT_EQ(engine_add_root(h, t.path("root").c_str()), 0);
  const std::string path = t.path("space.vps");
  ASSERT_EQ(engine_run_and_save(h, path.c_str()), 0);
  engine_handle_free(h);
  // The roots are passed as the text of a JSON array, and dump() takes care of escaping the
  // temporary path.
  const std::string roots = json::array({t.path("root")}).dump();
  SessionPtr s(results_open(path.c_str(), roots.c_str()));
  ASSERT_TRUE(s);
  const json o = overview(s.get());
  EXPECT_EQ(o["roots"], json::array({t.path("root")}));
  EXPECT_EQ(o["files"], 3);
  // root, root/a and the empty folder, which is counted although it holds no files.
  EXPECT_EQ(o["dirs"], 3);
  // 3000 + 9000 + 100, the file sizes as written.
  EXPECT_EQ(o["logical"], 12100);
  const json c = children(s.get(), "{}");
  EXPECT_EQ(c["node"]["path"], t.path("root"));
  const json& items = c["groups"][0]["items"];
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0]["path"], t.path("root/a"));
  EXPECT_EQ(items[0]["files"], 2);
}

}  // namespace
}  // namespace vorpane::engine
