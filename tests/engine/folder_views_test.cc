// Identical folder set and overlap views, facets, bulk summary and bulk plan.
#include "results/folder_views.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/results_fixture.h"
#include "protection/removal_log.h"
#include "results/bulk.h"

namespace vorpane::engine {
namespace {

using testing::answer_or_message;
using testing::FolderSpec;
using testing::open_results;
using testing::ResultsSpec;
using testing::SessionPtr;
using testing::SetSpec;
using vorpane::testing::TempTree;

FolderMember member(std::uint32_t cls, std::optional<std::uint64_t> exclusive = std::nullopt) {
  FolderMember m;
  m.path = "/m";
  m.storage_class = cls;
  m.has_exclusive_bytes = exclusive.has_value();
  m.exclusive_bytes = exclusive.value_or(0);
  return m;
}

TEST(FolderViews, ReclaimableBytesByStorageClass) {
  const struct {
    const char* name;
    std::vector<FolderMember> members;
    std::uint64_t expected;
  } cases[] = {
      {"three of class 0", {member(0), member(0), member(0)}, 200},
      {"classes 1 1 2", {member(1), member(1), member(2)}, 100},
      {"exclusive bytes", {member(1, 100), member(1, 0), member(2, 100)}, 100},
      {"first removed: the sharer counts in full", {member(1, 0), member(2, 100)}, 100},
      {"a huge class value", {member(0xFFFFFFFFu), member(7)}, 100},
      {"no member", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(set_reclaimable_bytes(100, c.members), c.expected);
  }
}

ResultsSpec folder_fixture() {
  ResultsSpec r;
  r.sets = {
      {100, 3, {{"/d/a/x", 1}, {"/d/b/y", 2}, {"/d/c/z", 2}}, 0x11},
      {50, 1, {{"/prot/k", 1}, {"/e/k2", 1}, {"/e/k3", 2}}, 0x22},
      {70, 2, {{"/f/one", 0}, {"/f/two", 0}}, 0x33},
  };
  StoreOverlap partial;
  partial.relation = 3;
  partial.a = {"/o/a", 3, 30, 100000000000000000LL, 0, 1, 2, 20, 1, {"/o/a/only"}, true};
  partial.b = {"/o/b", 2, 25, 5, 1, 1, 2, 20, 0, {}, false};
  StoreOverlap inside = partial;
  inside.relation = 1;
  inside.a.path = "/p/a";
  inside.b.path = "/p/b";
  inside.a.shared_bytes = 90;
  r.overlaps = {partial, inside};
  return r;
}

TEST(FolderViews, SetPagesMembersAndFigures) {
  TempTree t;
  SessionPtr s = open_results(t, folder_fixture());
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(engine_set_protected_locations(s.get(), "[\"/prot\"]"), 0);
  auto sets = [&](const char* q) {
    return answer_or_message(s.get(), engine_get_identical_sets(s.get(), q));
  };
  // By reclaim: set 0 (deletable 100), then set 1 (deletable 50: the protected member stays and
  // /e/k2 shares its storage), then set 2 (70 reclaimable, 70 deletable).
  const std::string page = sets(R"({"limit":1})");
  std::string hex;
  for (int i = 0; i < 32; ++i) hex += "11";
  EXPECT_EQ(page,
            "{\"rows\":[{\"index\":0,\"digest\":\"" + hex +
                "\",\"count\":3,\"common_parent\":\"/d\",\"file_count\":3,\"bytes\":100,"
                "\"reclaimable\":100,\"deletable\":100,\"dirs\":["
                "{\"path\":\"/d/a/x\",\"newest_mtime\":0,\"skipped_entries\":0,\"locked\":false,"
                "\"storage_class\":1},"
                "{\"path\":\"/d/b/y\",\"newest_mtime\":0,\"skipped_entries\":0,\"locked\":false,"
                "\"storage_class\":2},"
                "{\"path\":\"/d/c/z\",\"newest_mtime\":0,\"skipped_entries\":0,\"locked\":false,"
                "\"storage_class\":2}]}],\"total\":3,\"offset\":0}");
  const std::string all = sets("{}");
  EXPECT_LT(all.find("\"index\":2"), all.find("\"index\":1"));
  EXPECT_NE(all.find("\"reclaimable\":50,\"deletable\":50"), std::string::npos);
  EXPECT_EQ(sets(R"({"offset":9})"), "{\"rows\":[],\"total\":3,\"offset\":9}");
  EXPECT_EQ(sets(R"({"filters":{"text":" K2 "}})").find("\"index\":1"), 10u);
  EXPECT_EQ(sets(R"({"sort":"count","filters":null})"), "NULL: set query is not valid JSON");

  // A set with one live member is not listed, but its member is still answered.
  ASSERT_TRUE(append_removal_log(s->removed, {"/f/one"}));
  EXPECT_NE(sets("{}").find("\"total\":2"), std::string::npos);
  EXPECT_EQ(answer_or_message(s.get(), engine_get_set_members(s.get(), 2)),
            "[{\"path\":\"/f/two\",\"newest_mtime\":0,\"skipped_entries\":0,\"locked\":false,"
            "\"storage_class\":0}]");
  ASSERT_TRUE(append_removal_log(s->removed, {"/f/two"}));
  EXPECT_EQ(answer_or_message(s.get(), engine_get_set_members(s.get(), 2)), "[]");
  EXPECT_EQ(answer_or_message(s.get(), engine_get_set_members(s.get(), 3)),
            "NULL: scan results file is corrupted");
  EXPECT_NE(answer_or_message(s.get(), engine_get_set_members(s.get(), 1)).find("\"locked\":true"),
            std::string::npos);
}

TEST(FolderViews, OverlapPagesKeepFileOrder) {
  TempTree t;
  SessionPtr s = open_results(t, folder_fixture());
  ASSERT_NE(s, nullptr);
  auto overlaps = [&](const char* q) {
    return answer_or_message(s.get(), engine_get_overlaps(s.get(), q));
  };
  EXPECT_EQ(overlaps(R"({"limit":1,"sort":"size"})"),
            "{\"rows\":[{\"relation\":\"overlap\",\"a\":{\"path\":\"/o/a\",\"locked\":false,"
            "\"files\":3,\"bytes\":30,\"newest_mtime\":9223372036854775807,\"skipped_entries\":0,"
            "\"complete\":true,\"identical_copies\":1,\"shared_files\":2,\"shared_bytes\":20,"
            "\"only_count\":1,\"only\":[\"/o/a/only\"]},\"b\":{\"path\":\"/o/b\",\"locked\":false,"
            "\"files\":2,\"bytes\":25,\"newest_mtime\":5000,\"skipped_entries\":1,"
            "\"complete\":false,\"identical_copies\":1,\"shared_files\":2,\"shared_bytes\":20,"
            "\"only_count\":0,\"only\":[]}}],\"total\":2,\"offset\":0}");
  const std::string redundant = overlaps(R"({"filters":{"redundant_only":true}})");
  EXPECT_NE(redundant.find("\"a_in_b\""), std::string::npos);
  EXPECT_NE(redundant.find("\"total\":1,"), std::string::npos);
  EXPECT_NE(overlaps(R"({"filters":{"min_bytes":50}})").find("\"total\":1,"), std::string::npos);
  // The positional form is the same record; a value of the wrong kind in it is refused.
  EXPECT_EQ(overlaps("[]"), overlaps("{}"));
  EXPECT_EQ(overlaps(R"([0,"x"])"), "NULL: overlap query is not valid JSON");
}

TEST(FolderViews, BadRelationFailsEvenWhenFilteredOut) {
  TempTree t;
  const std::string path = t.path("bad.vps");
  testing::write_results_file(path, folder_fixture());
  SessionPtr probe(results_open(path.c_str(), "[]"));
  ASSERT_NE(probe, nullptr);
  const std::uint64_t at =
      probe->header.overlaps.offset + overlap_rec::kSize + overlap_rec::kRelation;
  probe.reset();
  testing::patch_u32(path, at, 4);
  SessionPtr s(results_open(path.c_str(), "[]"));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(
      answer_or_message(s.get(), engine_get_overlaps(s.get(), R"({"filters":{"text":"o/a"}})")),
      "NULL: scan results file is invalid");
  EXPECT_EQ(answer_or_message(s.get(), engine_get_facets(s.get(), R"({"kind":"overlaps"})")),
            "NULL: scan results file is invalid");
}

// ---- Facets ----------------------------------------------------------------------------------

ResultsSpec facet_fixture(const char* roots) {
  ResultsSpec r;
  r.roots = roots;
  r.groups = {
      {10, {{"/r/a/x/1.JPG"}, {"/r/b/2.jpg"}}, 1},
      {20, {{"/r/a/3"}, {"/r/top"}}, 2},
      {5, {{"/r/b/4.txt"}, {"/r/b/c/5.txt"}, {"/elsewhere/6.txt"}}, 3},
  };
  r.sets = {{8, 1, {{"/r/a/same"}, {"/r/b/same"}}, 4}};
  return r;
}

TEST(Facets, ByLocationNameAndType) {
  TempTree t;
  SessionPtr s = open_results(t, facet_fixture("[\"/r/\"]"));
  ASSERT_NE(s, nullptr);
  auto facets = [&](const char* q) {
    return answer_or_message(s.get(), engine_get_facets(s.get(), q));
  };
  // One root: keys are its children; a group counts once per child with its full savings.
  EXPECT_EQ(
      facets("{}"),
      "{\"base\":\"/r\",\"facets\":[{\"key\":\"/r/a\",\"count\":2,\"bytes\":30},"
      "{\"key\":\"/r/b\",\"count\":2,\"bytes\":20},{\"key\":\"/r\",\"count\":1,\"bytes\":20}],"
      "\"total\":3}");
  EXPECT_EQ(facets(R"({"by":"type","limit":500})"),
            "{\"base\":null,\"facets\":[{\"key\":\"\",\"count\":1,\"bytes\":20},"
            "{\"key\":\".jpg\",\"count\":1,\"bytes\":10},{\"key\":\".txt\",\"count\":1,"
            "\"bytes\":10}],\"total\":3}");
  EXPECT_EQ(facets(R"({"kind":"sets","by":"name"})"),
            "{\"base\":null,\"facets\":[{\"key\":\"same\",\"count\":1,\"bytes\":8}],\"total\":1}");
  EXPECT_EQ(facets(R"({"limit":0})"), "{\"base\":\"/r\",\"facets\":[],\"total\":3}");
  // under narrows and becomes the base, echoed with its slash.
  EXPECT_EQ(facets(R"({"filters":{"under":"/r/b/"}})"),
            "{\"base\":\"/r/b/\",\"facets\":[{\"key\":\"/r/b\",\"count\":2,\"bytes\":20},"
            "{\"key\":\"/r/b/c\",\"count\":1,\"bytes\":10}],\"total\":2}");
  EXPECT_EQ(facets(R"({"filters":null})"), "NULL: facet query is not valid JSON");
}

TEST(Facets, TwoRootsKeyByRoot) {
  TempTree t;
  SessionPtr s = open_results(t, facet_fixture("[\"/r/a\",\"/r/b/\"]"));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(answer_or_message(s.get(), engine_get_facets(s.get(), "{}")),
            "{\"base\":null,\"facets\":[{\"key\":\"/r/a\",\"count\":2,\"bytes\":30},"
            "{\"key\":\"/r/b\",\"count\":2,\"bytes\":20}],\"total\":2}");
}

// ---- Bulk ------------------------------------------------------------------------------------

TEST(Bulk, TargetFreedBytesCountsLinkSetsOnce) {
  std::vector<std::pair<std::uint32_t, std::uint8_t>> scratch;
  const std::vector<LiveFile> files = {
      {"/l1", 0, 0, 5}, {"/l2", 0, 1, 5}, {"/c", 0, 2, 0}, {"/o", 0, 3, 0x80000001u}};
  const std::vector<std::uint8_t> both_links = {1, 1, 0, 1}, one_link = {0, 1, 1, 1};
  EXPECT_EQ(target_freed_bytes(scratch, 10, files, both_links), 10u);
  EXPECT_EQ(target_freed_bytes(scratch, 10, files, one_link), 10u);
}

ResultsSpec bulk_fixture() {
  ResultsSpec r;
  r.roots = "[\"/r\"]";
  r.groups = {
      {10, {{"/prot/a"}, {"/prot/b"}}, 1},
      // Two links of one file and a separate copy; the copy is the oldest.
      {7, {{"/r/c/copy", 1, 0}, {"/r/l/one", 2, 4}, {"/r/l/two", 3, 4}}, 2, 1},
      {3, {{"/r/x/k"}, {"/r/y/t"}, {"/out/z"}}, 3},
  };
  return r;
}

TEST(Bulk, SummaryCountsTargetsOfTheDefaultRules) {
  TempTree t;
  SessionPtr s = open_results(t, bulk_fixture());
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(engine_set_protected_locations(s.get(), "[\"/prot\"]"), 0);
  EXPECT_EQ(answer_or_message(s.get(), engine_bulk_summary(s.get(), "{}")),
            "{\"groups\":3,\"files\":4,\"bytes\":13}");
  EXPECT_EQ(answer_or_message(s.get(), engine_bulk_summary(s.get(), R"({"min_bytes":5})")),
            "{\"groups\":2,\"files\":2,\"bytes\":7}");
  EXPECT_EQ(answer_or_message(s.get(), engine_bulk_summary(s.get(), "{} x")),
            "NULL: filters are not valid JSON");
}

TEST(Bulk, PlanWithRulesExclusionsAndFolders) {
  TempTree t;
  SessionPtr s = open_results(t, bulk_fixture());
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(engine_set_protected_locations(s.get(), "[\"/prot\"]"), 0);
  auto plan = [&](const char* q) {
    return answer_or_message(s.get(), engine_bulk_plan(s.get(), q));
  };
  EXPECT_EQ(plan(R"({"filters":{},"sort":"size"})"),
            "{\"groups\":2,\"files\":4,\"bytes\":13,\"locked\":2,\"untouched\":1,"
            "\"from\":{\"base\":\"/r\",\"facets\":[{\"key\":\"/r/l\",\"count\":2,\"bytes\":14},"
            "{\"key\":\"/r/y\",\"count\":1,\"bytes\":3}],\"total\":2}}");
  // Keeping one link: the other link and the copy go, freeing one copy only.
  EXPECT_EQ(plan(R"({"filters":{"min_bytes":5},"keep":{"prefer_under":["/r/l"]},"limit":1})"),
            "{\"groups\":1,\"files\":2,\"bytes\":7,\"locked\":2,\"untouched\":1,"
            "\"from\":{\"base\":\"/r\",\"facets\":[{\"key\":\"/r/c\",\"count\":1,\"bytes\":7}],"
            "\"total\":2}}");
  // Excluding every target moves the group to untouched; under does not narrow.
  EXPECT_EQ(plan(R"({"filters":{"min_bytes":1},"excluded":["/r/y/t","/out/z"],"under":"/r/l"})"),
            "{\"groups\":1,\"files\":2,\"bytes\":7,\"locked\":2,\"untouched\":2,"
            "\"from\":{\"base\":\"/r/l\",\"facets\":[{\"key\":\"/r/l\",\"count\":2,\"bytes\":14}],"
            "\"total\":1}}");
  for (const char* q : {"{}", R"({"filters":{},"filters":{}})", R"({"filters":null})"}) {
    SCOPED_TRACE(q);
    EXPECT_EQ(plan(q), "NULL: plan query is not valid JSON (it needs \"filters\")");
  }
}

}  // namespace
}  // namespace vorpane::engine
