// Keeper choice, duplicate group views, the results summary and the removed status.
#include "results/group_views.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/results_fixture.h"
#include "protection/removal_log.h"
#include "results/facets.h"
#include "results/keeper.h"
#include "results/summary.h"

namespace vorpane::engine {
namespace {

using testing::answer_or_message;
using testing::FileSpec;
using testing::GroupSpec;
using testing::open_results;
using testing::ResultsSpec;
using testing::SessionPtr;
using vorpane::testing::TempTree;

// ---- Keeper choice ---------------------------------------------------------------------------

struct KeeperCase {
  // Handed to SCOPED_TRACE, so a failing row tells which rule broke.
  const char* name;
  // Order matters here: keeper and targets are positions in this list, and a tie between files
  // goes to the earlier one.
  std::vector<std::string> paths;
  std::vector<std::int64_t> mtimes;  // empty: all 0
  KeepSpec spec;
  std::int64_t keeper;  // -1: none
  // Spaces are dropped before comparing, so ".. T" reads as "..T": a protected file left alone,
  // then the keeper, then the one file to remove.
  std::string targets;  // one character per file: 'T' target, '.' not
};

// Lets a table row build its KeepSpec inside the initializer. The spec starts from its defaults,
// so a row names just the fields it is about and the rest act as unset rules.
KeepSpec with(auto fill) {
  KeepSpec k;
  fill(k);
  return k;
}

// Rows are independent: they share one session and one digest, and differ in paths, times and
// rules. Paths under /prot are protected by the call made before the loop, and a row using them
// relies on that.
TEST(Keeper, ChoosesByPinsTypesFoldersAndFallback) {
  // Pins name a group by the hex text of its digest. These 64 characters spell the 32 bytes of
  // 0xaa passed to choose_keeper below, so the two must change together or the pin rows stop
  // matching.
  const std::string digest_hex(64, 'a');  // digest bytes 0xaa
  const std::string upper_hex(64, 'A');
  // Folder rules match whole path parts: /C/Keep/ takes /C/Keep/b but not /C/Keeper/a.txt, with or
  // without the closing slash. A preferred folder may even make a protected file the keeper, while
  // delete-only folders make the first file outside them the keeper and leave the other outside
  // files untouched.
  const KeeperCase cases[] = {
      {"single file", {"/r/a"}, {}, {}, 0, "."},
      {"empty rules: first unprotected", {"/prot/a", "/r/b", "/r/c"}, {}, {}, 1, ".. T"},
      {"all protected", {"/prot/a", "/prot/b"}, {}, {}, 0, ".."},
      {"pin in capitals counts",
       {"/r/a", "/r/b"},
       {},
       with([&](KeepSpec& k) {
         // The digest is compared without regard to case, so this pin holds and /r/b at position 1
         // wins over /r/a, which the empty rules would have kept.
         k.pins = {{upper_hex, "/r/b"}};
       }),
       1,
       "T."},
      {"pin of 63 characters never counts",
       {"/r/a", "/r/b"},
       {},
       with([&](KeepSpec& k) {
         // Dropping one character leaves 63, which cannot name a 32-byte digest. The pin is passed
         // over without an error and the first file is kept.
         k.pins = {{digest_hex.substr(1), "/r/b"}};
       }),
       0,
       ".T"},
      {"pin naming no file falls through to the next",
       {"/r/a", "/r/b", "/r/c"},
       {},
       with([&](KeepSpec& k) {
         // Both pins carry the right digest. The first names a path the group does not hold, so
         // the search goes on to the second and keeps position 2.
         k.pins = {{digest_hex, "/r/zz"}, {digest_hex, "/r/c"}};
       }),
       2,
       "TT."},
      {"a pin as text two names show as keeps both: which one was meant cannot be told",
       {"/r/a", "/r/bad\xff", "/r/bad\xef\xbf\xbd"},
       {},
       with([&](KeepSpec& k) {
         // The byte 0xff is not valid UTF-8 and shows as U+FFFD, whose bytes are ef bf bd. The
         // second and third names therefore look the same as text; the first match becomes the
         // keeper and the other is spared as well.
         k.pins = {{digest_hex, "/r/bad\xef\xbf\xbd"}};
       }),
       1,
       "T.."},
      {"a pin in exact form keeps only the name of its bytes",
       {"/r/a", "/r/bad\xff", "/r/bad\xef\xbf\xbd"},
       {},
       with([&](KeepSpec& k) {
         // The exact form writes a raw byte as a NUL followed by two hex digits. The length 9 is
         // needed, as a plain C string would end at the NUL: six characters of "/r/bad", the NUL,
         // and "ff".
         k.pins = {{digest_hex, std::string("/r/bad\0ff", 9)}};
       }),
       1,
       "T.T"},
      {"prefer with trailing slash",
       {"/C/Keeper/a.txt", "/C/Keep/b", "/C/x"},
       {},
       with([](KeepSpec& k) { k.prefer_under = {"/C/Keep/"}; }),
       1,
       "T.T"},
      {"prefer does not take a longer name",
       {"/C/Keeper/a.txt", "/C/y"},
       {},
       with([](KeepSpec& k) { k.prefer_under = {"/C/Keep"}; }),
       0,
       ".T"},
      {"prefer keeps a protected file too",
       {"/r/a", "/prot/b"},
       {},
       with([](KeepSpec& k) { k.prefer_under = {"/prot"}; }),
       1,
       "T."},
      {"delete-only: outside files stay, the first of them keeps",
       {"/D/Dup/a", "/E/b", "/E/c", "/D/Dup/d"},
       {},
       with([](KeepSpec& k) { k.delete_only_under = {"/D/Dup"}; }),
       1,
       "T..T"},
      {"delete-only: all inside, fallback picks",
       {"/D/Dup/a", "/D/Dup/b"},
       {5, 9},
       with([](KeepSpec& k) {
         // With both files inside the folder there is no outside file to keep, so the choice falls
         // to the fallback: times 5 and 9, and the newest is position 1.
         k.delete_only_under = {"/D/Dup"};
         k.fallback = Fallback::kNewest;
       }),
       1,
       "T."},
      {"avoid, then fallback ignoring avoid",
       {"/av/a", "/r/b"},
       {},
       with([](KeepSpec& k) { k.avoid_under = {"/av"}; }),
       1,
       "T."},
      {"everything avoided: fallback among all",
       {"/av/a", "/av/b"},
       {},
       with([](KeepSpec& k) { k.avoid_under = {"/av"}; }),
       0,
       ".T"},
      {"newest: tie keeps the first",
       {"/r/a", "/r/b", "/r/c"},
       {7, 9, 9},
       with([](KeepSpec& k) { k.fallback = Fallback::kNewest; }),
       1,
       "T.T"},
      {"shortest path, tie keeps the first",
       {"/r/aaa", "/r/b", "/r/c"},
       {},
       with([](KeepSpec& k) { k.fallback = Fallback::kShortestPath; }),
       1,
       "T.T"},
      {"type rule .JPG applies to photo.jpg",
       {"/r/x/photo.jpg", "/r/y/photo.jpg"},
       {},
       with([](KeepSpec& k) {
         // The general rule would keep /r/x at position 0. The type rule wins over it and prefers
         // /r/y, which also shows that ".JPG" and ".jpg" are taken as one type.
         k.by_type = {{".JPG", {"/r/y"}, {}, Fallback::kOldest}};
         k.prefer_under = {"/r/x"};
       }),
       1,
       "T."},
      {"dotfile takes the rule with an empty ext",
       {"/r/x/.bashrc", "/r/y/.bashrc"},
       {},
       with([](KeepSpec& k) {
         // A name whose one dot is its first character has no extension. Were .bashrc read as an
         // extension, the first rule would apply and keep position 0 in place of 1.
         k.by_type = {{".bashrc", {"/r/x"}, {}}, {"", {"/r/y"}, {}}};
       }),
       1,
       "T."},
      {"a trailing dot is no extension",
       {"/r/x/name.", "/r/y/name."},
       {},
       with([](KeepSpec& k) {
         // Both paths are 10 characters long, so the shortest-path fallback ties and the first
         // file stays.
         k.by_type = {{"", {}, {}, Fallback::kShortestPath}};
       }),
       0,
       ".T"},
  };
  TempTree t;
  SessionPtr s = open_results(t, {});
  ASSERT_NE(s, nullptr);
  // Must come before choose_keeper runs, since the locks on the /prot files come from the session
  // and not from the KeepSpec.
  ASSERT_EQ(engine_set_protected_locations(s.get(), "[\"/prot\"]"), 0);
  const std::vector<std::uint8_t> digest(32, 0xaa);
  for (const KeeperCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<LiveFile> files;
    for (std::size_t i = 0; i < c.paths.size(); ++i) {
      // The last value is the storage key. Zero means the file shares its bytes with no other, so
      // links play no part in these rows.
      files.push_back(
          {c.paths[i], c.mtimes.empty() ? 0 : c.mtimes[i], static_cast<std::uint32_t>(i), 0});
    }
    const KeepChoice k = choose_keeper(*s, c.spec, digest.data(), files);
    // Stops the test on an error, because the lines below index the targets and items of the
    // answer by file position.
    ASSERT_EQ(k.error, err::kOk);
    EXPECT_TRUE(k.has_keeper);
    EXPECT_EQ(static_cast<std::int64_t>(k.keeper), c.keeper);
    std::string targets;
    for (std::size_t i = 0; i < files.size(); ++i) {
      targets.push_back(k.targets[i] ? 'T' : '.');
      // Checked apart from the expected string, so that a row written wrongly could not make a
      // locked file an accepted target.
      if (k.items[i].locked) {
        EXPECT_FALSE(k.targets[i]);
      }
    }
    std::string expected = c.targets;
    // Removes the spaces that rows may use for legibility; the string built above has none.
    std::erase(expected, ' ');
    EXPECT_EQ(targets, expected);
    // Removing the keeper would take the copy meant to survive, so it must not be among the
    // targets whichever rule chose it.
    EXPECT_FALSE(k.targets[k.keeper]);
  }
  // With no files there is nothing to keep. The flag has to be read before the keeper position,
  // which means nothing in this case.
  const KeepChoice empty = choose_keeper(*s, {}, digest.data(), {});
  EXPECT_FALSE(empty.has_keeper);
}

// ---- Freeable bytes ------------------------------------------------------------------------

TEST(FreeableBytes, HardLinksCountOnceAndProtectedCopiesStay) {
  // This bit is set on top of a storage key to say that the file also has links outside the group.
  // Removing such files frees nothing, as the outside link still holds the bytes.
  constexpr std::uint32_t kOut = group_file_rec::kLinkedOutsideBit;
  struct Case {
    const char* name;
    // Equal nonzero keys are links to one storage, and 0 is a copy of its own. Keys {5, 5, 0} make
    // two units of 10 bytes; one has to stay, so 10 can be freed.
    std::vector<std::uint32_t> keys;
    // A locked file pins its whole link set. Even beside a protected copy one unprotected copy is
    // kept: locks {1, 0, 0} on three separate copies free 10, not 20.
    std::vector<std::uint8_t> locked;  // empty: none
    std::uint64_t expected;            // copies of size 10
  } cases[] = {
      {"three copies", {0, 0, 0}, {}, 20},
      {"two links and a copy", {5, 5, 0}, {}, 10},
      {"all linked outside", {kOut | 3, kOut | 3, kOut | 3}, {}, 0},
      {"one protected and two copies", {0, 0, 0}, {1, 0, 0}, 10},
      {"a protected link keeps its set", {5, 5, 0}, {1, 0, 0}, 10},
      {"everything protected", {0, 0}, {1, 1}, 0},
  };
  // One ViewState serves the whole table, so a figure must not depend on what an earlier call left
  // in it.
  ViewState v;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<LiveFile> files;
    // The path is the same for each entry, since the figure is worked out from the keys and locks
    // alone.
    for (std::uint32_t k : c.keys) files.push_back({"/p", 0, 0, k});
    EXPECT_EQ(freeable_bytes(v, 10, files, c.locked), c.expected * 1);
  }
  std::vector<LiveFile> two = {{"/a", 0, 0, 0}, {"/b", 0, 1, 0}};
  // Two separate copies less the one kept leave one unit, so a file of the largest 64-bit size
  // must come back exact, with no wrap and no cut.
  EXPECT_EQ(freeable_bytes(v, ~std::uint64_t{0}, two), ~std::uint64_t{0});
}

// ---- Group pages -----------------------------------------------------------------------------

std::string groups(ResultsSession* s, const std::string& query) {
  // A failed call comes back as "NULL: " and the session's message, so answers and errors can both
  // be compared as plain text.
  return answer_or_message(s, engine_get_groups(s, query.c_str()));
}

// The "total" of a page.
std::string total_of(const std::string& page) {
  // Searches from the end because "total" follows the rows, where paths could hold the same text.
  // The key is 8 characters long, and its number runs to the comma before "offset". A page without
  // it is returned whole, so a failure shows the error text.
  const std::size_t at = page.rfind("\"total\":");
  if (at == std::string::npos) return page;
  return page.substr(at + 8, page.find(',', at) - at - 8);
}

// Eight groups, each with a trait some filter must tell apart: letter case in extensions, a drive
// path with and without a leading slash, dotfiles, a trailing dot, and one group of size 5 below
// the size floor.
ResultsSpec filter_fixture() {
  ResultsSpec r;
  r.groups = {
      {100, {{"/r/a/photo.jpg"}, {"/r/b/photo.JPG"}}, 1},
      {100, {{"/C:/Data"}, {"/C:/DataSet/x"}}, 2},
      {100, {{"C:/DataSet/y"}, {"c:/data/x"}}, 3},
      {100, {{"/r/README"}, {"/r/.profile"}}, 4},
      {100, {{"/r/name."}, {"/r/b.c"}}, 5},
      {100, {{"/r/Thumbs.db"}, {"/r/x/Thumbs.db"}}, 6},
      {100, {{"/r/My Photos/x"}, {"/r/y"}}, 7},
      {5, {{"/r/small1"}, {"/r/small2"}}, 8},
  };
  return r;
}

TEST(GroupViews, FiltersSelectAsDocumented) {
  TempTree t;
  SessionPtr s = open_results(t, filter_fixture());
  ASSERT_NE(s, nullptr);
  // Each row is the filters object alone; the loop wraps it into a full query. The total counts
  // groups, and one group passes when one of its files does.
  const struct {
    const char* filters;
    const char* total;
  } cases[] = {
      {"{}", "8"},
      {R"({"ext":".JPG"})", "1"},
      {R"({"ext":"jpg"})", "0"},
      {R"({"ext":""})", "6"},  // README, .profile, name., Data...; not b.c, photo, .db
      {R"({"under":"/C:/Data/"})", "1"},
      {R"({"under":"/"})", "7"},  // not the group of drive-letter paths
      {R"({"name":"Thumbs.db"})", "1"},
      {R"({"name":"thumbs.db"})", "0"},
      {R"({"text":"  PHOTO "})", "2"},
      {R"({"min_bytes":6})", "7"},
      {R"({"ext":".jpg","name":"photo.JPG"})", "1"},
      {R"({"under":"/r/a","name":"photo.JPG"})", "0"},  // one file must pass all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filters);
    EXPECT_EQ(total_of(groups(s.get(), std::string(R"({"filters":)") + c.filters + "}")), c.total);
  }
}

// A digest of 32 equal bytes as the answers write it.
std::string hex_of(const char* byte_hex) {
  std::string h;
  // Two hex digits repeated 32 times give the 64 characters of a digest: "01" becomes 0101 and so
  // on.
  for (int i = 0; i < 32; ++i) h += byte_hex;
  return h;
}

TEST(GroupViews, RowCarriesKeeperLocksClonesAndElsewhere) {
  constexpr std::uint32_t kOut = group_file_rec::kLinkedOutsideBit;
  TempTree t;
  ResultsSpec r;
  // The first group mixes a protected file with two free ones. In the second, the three files
  // share one storage that is also linked outside, so no bytes can be gained from it.
  r.groups = {
      {7, {{"/r/a", 1, 0}, {"/prot/b", 2, 0}, {"/r/c", 3, 0}}, 0xab},
      {9, {{"/r/x", 0, kOut | 4}, {"/r/y", 0, kOut | 4}, {"/r/z", 0, kOut | 4}}, 0x01, 2},
  };
  SessionPtr s = open_results(t, r);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(engine_set_protected_locations(s.get(), "[\"/prot\"]"), 0);
  // Size 9 leads size 7 though it is stored second. It frees 0 bytes yet still lists two targets,
  // for targets follow the keeper and not the gain. In the other, savings are 2 x 7 = 14, but
  // /prot/b must stay, so 7 can be deleted. Times of 1, 2 and 3 seconds are written in
  // milliseconds.
  EXPECT_EQ(groups(s.get(), R"({"sort":"size","bulk":{"under":"/r/x"}})"),
            "{\"rows\":[{\"hash\":\"" + hex_of("01") +
                "\",\"count\":3,\"size\":9,\"savings\":0,\"deletable\":0,"
                "\"files\":[\"/r/x\",\"/r/y\",\"/r/z\"],\"mtimes\":[0,0,0],\"keeper\":\"/r/x\","
                "\"locked\":[false,false,false],\"targets\":[false,true,true],"
                "\"clones\":[4,4,4],\"elsewhere\":[true,true,true],\"bulk\":true},"
                "{\"hash\":\"" +
                hex_of("ab") +
                "\",\"count\":3,\"size\":7,\"savings\":14,\"deletable\":7,"
                "\"files\":[\"/r/a\",\"/prot/b\",\"/r/c\"],\"mtimes\":[1000,2000,3000],"
                "\"keeper\":\"/r/a\",\"locked\":[false,true,false],"
                "\"targets\":[false,false,true],\"clones\":[0,0,0],"
                "\"elsewhere\":[false,false,false],\"bulk\":false}],"
                "\"total\":2,\"offset\":0}");
}

TEST(GroupViews, PagingAndStableOrder) {
  TempTree t;
  ResultsSpec r;
  // More groups than one page may hold, so that the cap on rows can be seen.
  for (int i = 0; i < 250; ++i) {
    r.groups.push_back({10,
                        {{"/r/" + std::to_string(i) + "a"}, {"/r/" + std::to_string(i) + "b"}},
                        static_cast<std::uint8_t>(i)});
  }
  r.groups[100].size = 20;  // first by size; the rest keep file order
  SessionPtr s = open_results(t, r);
  ASSERT_NE(s, nullptr);
  // Counts the "hash" keys, of which a row has exactly one.
  auto count_rows = [](const std::string& page) {
    std::size_t n = 0;
    for (std::size_t at = page.find("\"hash\""); at != std::string::npos;
         at = page.find("\"hash\"", at + 1)) {
      ++n;
    }
    return n;
  };
  // Group 100 comes first for its size of 20, then group 0, the first of those that tie at 10.
  const std::string first = groups(s.get(), R"({"sort":"size","limit":2})");
  EXPECT_NE(first.find("\"/r/100a\""), std::string::npos);
  EXPECT_LT(first.find("\"/r/100a\""), first.find("\"/r/0a\""));
  EXPECT_EQ(count_rows(first), 2u);
  // A limit above 200 is cut to 200, though 250 groups match.
  EXPECT_EQ(count_rows(groups(s.get(), R"({"sort":"size","limit":1000})")), 200u);
  // A limit of 0 is honoured and gives no rows; it does not fall back to a default page. The sort
  // may also be given as a number.
  EXPECT_EQ(count_rows(groups(s.get(), R"({"sort":1,"limit":0})")), 0u);
  // The offset may be a string of digits and is written back as a number. Past the end the page is
  // empty but still reports the full total.
  EXPECT_EQ(groups(s.get(), R"({"sort":"size","offset":"999"})"),
            "{\"rows\":[],\"total\":250,\"offset\":999}");
  // The whole order is 100, 0, 1, 2 and on, so skipping two rows lands on group 1.
  const std::string later = groups(s.get(), R"({"sort":"size","offset":2,"limit":1})");
  EXPECT_NE(later.find("\"/r/1a\""), std::string::npos);
}

TEST(GroupViews, SavingsFromLinkedCopiesUntilARemoval) {
  TempTree t;
  ResultsSpec r;
  // The files l1 and l2 share storage key 1 and so count as one copy beside /r/c.
  r.groups = {
      {10, {{"/r/l1", 0, 1}, {"/r/l2", 0, 1}, {"/r/c", 0, 0}}, 1, 1},
      {6, {{"/r/x"}, {"/r/y"}, {"/r/z"}}, 2},
  };
  SessionPtr s = open_results(t, r);
  ASSERT_NE(s, nullptr);
  // Savings 10 (one copy) against 12: the second group leads.
  std::string page = groups(s.get(), "{}");
  EXPECT_LT(page.find("\"/r/x\""), page.find("\"/r/l1\""));
  EXPECT_NE(page.find("\"savings\":10"), std::string::npos);
  // With /r/y gone the second group has two copies left and saves 6 instead of 12, so the group
  // saving 10 moves to the front.
  ASSERT_TRUE(append_removal_log(s->removed, {"/r/y"}));
  s->drop_view_caches();
  page = groups(s.get(), "{}");
  EXPECT_LT(page.find("\"/r/l1\""), page.find("\"/r/x\""));
  EXPECT_NE(page.find("\"savings\":6,"), std::string::npos);
  // The count is the one path just logged, and a single removal does not yet ask for a new scan.
  EXPECT_EQ(answer_or_message(s.get(), engine_removed_status(s.get())),
            "{\"count\":1,\"needs_rescan\":false}");
}

TEST(GroupViews, CachesFollowTheGenerations) {
  TempTree t;
  ResultsSpec r;
  r.groups = {
      {10, {{"/r/a"}, {"/r/b"}}, 1},
      {5, {{"/prot/a"}, {"/prot/b"}, {"/r/c"}, {"/r/d"}}, 2},
  };
  SessionPtr s = open_results(t, r);
  ASSERT_NE(s, nullptr);
  std::string page = groups(s.get(), "{}");
  EXPECT_LT(page.find("\"/prot/a\""), page.find("\"/r/a\""));  // 15 > 10
  // Returns the address of the order and not its contents, so equal results mean the very same
  // buffer was reused and nothing was built again.
  const auto cached = [&](GroupSort sort, const Filters& f) {
    auto o = select_groups(*s, sort, f);
    EXPECT_TRUE(o.ok());
    return o.ok() ? o.value().data() : nullptr;
  };
  Filters none;
  Filters big;
  // A floor of 6 leaves out the group of size 5, so this order differs from the unfiltered one and
  // needs a place of its own in the cache.
  big.min_bytes = 6;
  const std::uint32_t* by_savings = cached(GroupSort::kSavings, none);
  const std::uint32_t* big_by_size = cached(GroupSort::kSize, big);
  groups(s.get(), R"({"offset":1})");
  // Paging and switching back to a sort reuse the orders already built.
  EXPECT_EQ(cached(GroupSort::kSavings, none), by_savings);
  EXPECT_EQ(cached(GroupSort::kSize, big), big_by_size);
  // Changing the protected folders must make the savings order stale: both /prot files now stay
  // and so does one of /r/c and /r/d, which leaves one copy of 5 to delete against 10.
  ASSERT_EQ(engine_set_protected_locations(s.get(), "[\"/prot\"]"), 0);
  page = groups(s.get(), "{}");  // deletable 5 now: the first group leads
  EXPECT_LT(page.find("\"/r/a\""), page.find("\"/prot/a\""));
  // A removal that leaves a group one copy takes it out of every order built before, a size
  // floor's too.
  groups(s.get(), R"({"sort":"size"})");
  groups(s.get(), R"({"sort":"count"})");
  // Leaves /r/a alone in its group, so it is no longer a duplicate. No cache is dropped by hand
  // here; the selection has to notice the removal by itself.
  ASSERT_TRUE(append_removal_log(s->removed, {"/r/b"}));
  // Both groups would pass floors of 5 and 1, so a total of 1 can come from nothing but the
  // removal.
  for (const char* query : {R"({"sort":"size"})", R"({"sort":"size","filters":{"min_bytes":5}})",
                            R"({"sort":"count","filters":{"min_bytes":1}})"}) {
    page = groups(s.get(), query);
    EXPECT_EQ(page.find("\"/r/a\""), std::string::npos) << query;
    EXPECT_NE(page.find("\"total\":1,"), std::string::npos) << query;
  }
}

TEST(GroupViews, QueryErrors) {
  TempTree t;
  SessionPtr s = open_results(t, filter_fixture());
  ASSERT_NE(s, nullptr);
  // Wrong types, a repeated key, text after the object, an unknown fallback and a negative limit
  // are refused alike, with one message and no partial page.
  for (const char* q : {R"({"filters":null})", R"({"sort":1,"sort":2})", "[-1]", "{} x", "nope",
                        R"({"keep":{"fallback":"largest"}})", R"({"limit":-1})"}) {
    SCOPED_TRACE(q);
    EXPECT_EQ(groups(s.get(), q), "NULL: group query is not valid JSON");
  }
  // A null bulk and an unknown key are let through, so the query counts the full eight groups, as
  // an empty one would.
  EXPECT_EQ(total_of(groups(s.get(), R"({"bulk":null,"unknown":[1]})")), "8");
  EXPECT_EQ(groups(s.get(), "[]"), groups(s.get(), "{}"));  // the positional form
  // Compared directly, because a null query is answered with a null pointer.
  EXPECT_EQ(engine_get_groups(s.get(), nullptr), nullptr);
}

TEST(GroupViews, CorruptedFileRangeFailsTheCall) {
  TempTree t;
  ResultsSpec r;
  r.groups = {{10, {{"/r/a"}, {"/r/b"}}, 1}};
  const std::string path = t.path("bad.vps");
  testing::write_results_file(path, r);
  // Opened while the file is still good, just to read from its header where the groups section
  // starts.
  SessionPtr probe(results_open(path.c_str(), "[]"));
  ASSERT_NE(probe, nullptr);
  const std::uint64_t at = probe->header.groups.offset + group_rec::kFileCount;
  // The session is closed before the file is changed, and the test then opens the patched file
  // afresh.
  probe.reset();
  // The group now claims three files while two were written, so its range runs past the end of the
  // file entries.
  testing::patch_u32(path, at, 3);
  SessionPtr s(results_open(path.c_str(), "[]"));
  // Opening still succeeds: the bad count is found when a call walks the groups. The page and the
  // summary must then both fail rather than answer with part of the data.
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(groups(s.get(), "{}"), "NULL: scan results file is corrupted");
  EXPECT_EQ(answer_or_message(s.get(), engine_results_summary(s.get())),
            "NULL: scan results file is corrupted");
}

// ---- Summary ---------------------------------------------------------------------------------

TEST(Summary, FiguresInOrder) {
  TempTree t;
  ResultsSpec r;
  // Set in seconds; the summary writes it in milliseconds, hence 1700000000000.
  r.generated_at = 1700000000;
  // Three copies of 10 bytes with one protected: /prot/a and one free copy stay, which gives the
  // deletable_savings of 10.
  r.groups = {{10, {{"/prot/a"}, {"/r/b"}, {"/r/c"}}, 1}};
  r.sets = {
      {10, 1, {{"/s/a", 1}, {"/s/b", 2}}, 1},
      // Nested: /s/a/in is a candidate inside the candidate /s/x.
      {4, 1, {{"/prot/k", 0}, {"/s/x", 0}, {"/s/x/in", 0}}, 2},
  };
  StoreOverlap partial, contained;
  // Both overlaps are counted, but just the one with relation 1 adds to redundant_pairs; relation
  // 3 does not.
  partial.relation = 3;
  partial.a.path = "/o/a";
  partial.b.path = "/o/b";
  contained = partial;
  contained.relation = 1;
  r.overlaps = {partial, contained};
  SessionPtr s = open_results(t, r);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(engine_set_protected_locations(s.get(), "[\"/prot\"]"), 0);
  // Compared as one string, so the order of the keys is tested too. The scan counters stay 0
  // although a group exists: they are not counted from the groups in the file.
  const std::string summary = answer_or_message(s.get(), engine_results_summary(s.get()));
  EXPECT_EQ(summary,
            "{\"roots\":[\"/r\"],\"generated_at\":1700000000000,\"files_scanned\":0,"
            "\"bytes_scanned\":0,\"duplicate_groups\":0,\"duplicate_files\":0,"
            "\"space_savings\":0,\"scan_time_ns\":0,\"excluded_entries\":0,"
            "\"overlapping_roots\":0,\"failed_paths\":0,\"dataless_skipped\":0,"
            "\"dataless_bytes\":0,\"clone_hash_skips\":0,\"has_directories\":true,"
            "\"dirs_analyzed\":0,\"dirs_incomplete\":0,\"identical_sets\":2,\"overlaps\":2,"
            "\"overlaps_capped\":false,\"redundant_pairs\":1,\"reclaimable\":14,"
            "\"deletable_savings\":10,\"deletable_reclaimable\":14}");
  // Reclaimable: 10 (second of set 1) + 4 (/s/x; /s/x/in lies inside it). With protection the
  // protected /prot/k is kept in set 2, so /s/x counts; set 1 is unchanged.
}

TEST(Summary, ReclaimByStorageClassAndProtection) {
  const struct {
    const char* name;
    // The number after a path is its storage class. Equal nonzero classes share their bytes, so
    // {1, 1} frees nothing, while 0 marks a folder with storage of its own.
    std::vector<testing::FolderSpec> folders;
    // The plain figure, which ignores protection: units of storage less one, times 10. The field
    // below is the guarded one, where the protected folder is the copy that stays. With classes 1,
    // 1, 2 and the first protected, just the folder of class 2 frees its 10.
    std::uint64_t reclaimable;
    std::uint64_t deletable;
  } cases[] = {
      {"different classes", {{"/s/a", 1}, {"/s/b", 2}}, 10, 10},
      {"one class", {{"/s/a", 1}, {"/s/b", 1}}, 0, 0},
      {"protected member: all others count", {{"/s/a", 0}, {"/prot/b", 0}, {"/s/c", 0}}, 20, 20},
      {"protected first member", {{"/prot/a", 0}, {"/s/b", 0}}, 10, 10},
      {"shares storage with the protected one", {{"/prot/a", 1}, {"/s/b", 1}, {"/s/c", 2}}, 10, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree t;
    ResultsSpec r;
    r.sets = {{10, 1, c.folders, 1}};
    SessionPtr s = open_results(t, r);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(engine_set_protected_locations(s.get(), "[\"/prot\"]"), 0);
    auto plain = sets_reclaim_total(*s, false);
    auto guarded = sets_reclaim_total(*s, true);
    // Both results are checked before value() is called on either.
    ASSERT_TRUE(plain.ok() && guarded.ok());
    EXPECT_EQ(plain.value(), c.reclaimable);
    EXPECT_EQ(guarded.value(), c.deletable);
  }
}

TEST(Summary, EmptyFileAndBadRelation) {
  TempTree t;
  // Named apart from the damaged file written later into the same tree.
  SessionPtr empty = open_results(t, {}, "empty.vps");
  ASSERT_NE(empty, nullptr);
  const std::string summary = answer_or_message(empty.get(), engine_results_summary(empty.get()));
  EXPECT_NE(summary.find("\"has_directories\":false"), std::string::npos);
  EXPECT_NE(summary.find("\"identical_sets\":0,\"overlaps\":0,\"overlaps_capped\":false,"
                         "\"redundant_pairs\":0,\"reclaimable\":0,\"deletable_savings\":0,"
                         "\"deletable_reclaimable\":0}"),
            std::string::npos);
  EXPECT_EQ(answer_or_message(empty.get(), engine_removed_status(empty.get())),
            "{\"count\":0,\"needs_rescan\":false}");

  ResultsSpec r;
  StoreOverlap o;
  o.a.path = "/o/a";
  o.b.path = "/o/b";
  r.overlaps = {o};
  const std::string path = t.path("bad.vps");
  testing::write_results_file(path, r);
  SessionPtr probe(results_open(path.c_str(), "[]"));
  ASSERT_NE(probe, nullptr);
  const std::uint64_t at = probe->header.overlaps.offset + overlap_rec::kRelation;
  probe.reset();
  // Overwrites the relation of the first overlap with 4, a value outside the accepted ones.
  // Opening still works, and the summary reports the file as invalid when it reads the record.
  testing::patch_u32(path, at, 4);
  SessionPtr s(results_open(path.c_str(), "[]"));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(answer_or_message(s.get(), engine_results_summary(s.get())),
            "NULL: scan results file is invalid");
}

}  // namespace
}  // namespace vorpane::engine

namespace vorpane::engine {
namespace {

TEST(GroupViews, FileLocksParallelMatchOneThread) {
  TempTree t;
  ResultsSpec r;
  for (int i = 0; i < 9000; ++i) {  // more than one chunk of groups
    const std::string n = std::to_string(i);
    // Every third group has a protected first file, and every fifth links its last two files under
    // key 9. Sizes run from 1 to 9000, so a figure that lands on the wrong group shows up.
    r.groups.push_back({static_cast<std::uint64_t>(i + 1),
                        {{(i % 3 == 0 ? "/prot/" : "/r/") + n + "a"},
                         {"/r/" + n + "b"},
                         {"/r/" + n + "c", 0, i % 5 == 0 ? 9u : 0u},
                         {"/r/" + n + "d", 0, i % 5 == 0 ? 9u : 0u}},
                        static_cast<std::uint8_t>(i)});
  }
  SessionPtr s = open_results(t, r);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(engine_set_protected_locations(s.get(), "[\"/prot\"]"), 0);
  std::vector<std::uint8_t> one, many;
  ASSERT_EQ(classify_group_files(*s, 1, one), err::kOk);
  // Four flags for each of 9000 groups, in file order, so group i starts at 4 x i.
  ASSERT_EQ(one.size(), 36000u);
  // One locked file in every third group: 9000 / 3.
  EXPECT_EQ(std::count(one.begin(), one.end(), 1), 3000);
  EXPECT_EQ(one[0], 1);
  EXPECT_EQ(one[4], 0);
  ASSERT_EQ(classify_group_files(*s, 4, many), err::kOk);
  // Equal vectors mean that the workers wrote their chunks in the right places.
  EXPECT_EQ(one, many);

  std::vector<std::uint64_t> figures;
  ASSERT_EQ(deletable_figures(*s, false, figures), err::kOk);
  EXPECT_EQ(figures[0], 1u * 1);  // protected a; b; c and d linked: 3 units, a stays, frees 1
  EXPECT_EQ(figures[1], 2u * 3);  // four separate copies
  EXPECT_EQ(figures[3], 4u * 2);  // a protected, b c d free
  EXPECT_EQ(figures[5], 6u * 2);  // a b and the c+d link set
}

// Facets of the groups are gathered on several workers, each with a tally of its own; the
// answers must be the ones a single pass gives, with keys met in several chunks added up.
TEST(Facets, ParallelGatherMatchesOneThread) {
  TempTree t;
  ResultsSpec r;
  // Two spellings of one type: they must be tallied under ".jpg", which makes 20000 of 40000
  // groups and three types in total, the empty one included.
  const char* exts[] = {".jpg", ".JPG", ".txt", ""};
  for (int i = 0; i < 40000; ++i) {  // three chunks of groups
    // The 1000 names come round again in each chunk, so several workers meet the same keys and
    // their tallies have to be added. As 1000 divides by 4, a given number keeps the same
    // extension.
    const std::string name = "n" + std::to_string(i % 1000) + exts[i % 4];
    const std::string dir = "/r/d" + std::to_string(i % 50) + "/";
    r.groups.push_back({static_cast<std::uint64_t>(1 + i % 7),
                        {{dir + "a/" + name}, {dir + "b/" + name}, {"/r/other/" + name}},
                        static_cast<std::uint8_t>(i)});
  }
  SessionPtr s = open_results(t, r);
  ASSERT_NE(s, nullptr);
  // The answer is copied into a string, so two calls can be compared without relying on how long
  // the returned text lives.
  auto facets = [&](const char* query, unsigned threads) {
    const char* answer = get_facets(*s, query, threads);
    return std::string(answer != nullptr ? answer : results_last_message(s.get()));
  };
  const std::string types = facets(R"({"kind":"groups","by":"type"})", 1);
  EXPECT_NE(types.find(R"({"key":".jpg","count":20000,)"), std::string::npos) << types;
  EXPECT_NE(types.find(R"("total":3})"), std::string::npos) << types;
  for (const char* q : {R"({"kind":"groups","by":"location"})",
                        R"({"kind":"groups","by":"location","filters":{"under":"/r/d7"}})",
                        R"({"kind":"groups","by":"name","limit":100})",
                        R"({"kind":"groups","by":"type","filters":{"min_bytes":5,"text":"D1"}})"}) {
    EXPECT_EQ(facets(q, 1), facets(q, 4)) << q;
  }
}

// The selection reads chunks of groups on several workers and merges their sorted rows; the
// order, ties included, must be the one a single pass gives.
TEST(GroupViews, ParallelSelectionMatchesOneThread) {
  TempTree t;
  ResultsSpec r;
  for (int i = 0; i < 40000; ++i) {  // three chunks of groups
    const std::string n = std::to_string(i);
    std::vector<FileSpec> files{{(i % 4 == 0 ? "/prot/" : "/r/") + n + "a"}, {"/r/" + n + "b"}};
    // A third copy in every third group gives the count sort unequal groups, and its /r/x/ folder
    // gives the text filter something to find.
    if (i % 3 == 0) files.push_back({"/r/x/" + n + "c"});
    r.groups.push_back(
        {static_cast<std::uint64_t>(1 + i % 7), files, static_cast<std::uint8_t>(i)});
  }
  SessionPtr s = open_results(t, r);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(engine_set_protected_locations(s.get(), "[\"/prot\"]"), 0);
  Filters none;
  Filters big;
  big.min_bytes = 5;
  Filters text;
  text.text = "/X/";
  auto order = [&](GroupSort sort, const Filters& f, unsigned threads) {
    // Both caches are cleared first. Otherwise the second call would get the order built by the
    // first, and the thread count under test would make no difference.
    free_view_cache(*s);
    s->views.deletable.valid = false;
    auto o = select_groups(*s, sort, f, threads);
    EXPECT_TRUE(o.ok());
    // Copied out, since the next call frees the cache this order is read from.
    return o.ok() ? std::vector<std::uint32_t>(o.value().begin(), o.value().end())
                  : std::vector<std::uint32_t>();
  };
  const std::vector<std::uint32_t> by_size = order(GroupSort::kSize, none, 1);
  ASSERT_EQ(by_size.size(), 40000u);
  EXPECT_EQ(std::vector<std::uint32_t>(by_size.begin(), by_size.begin() + 3),
            (std::vector<std::uint32_t>{6, 13, 20}));  // size 7, ties in file order
  // Sizes 5, 6 and 7 pass, three of each full run of seven: 5714 x 3 = 17142. The two groups left
  // over have sizes 1 and 2 and do not count.
  EXPECT_EQ(order(GroupSort::kSize, big, 1).size(), 40000u / 7 * 3);
  // The text is in capitals but finds /r/x/, which groups 0, 3, 6 up to 39999 hold: 13334 of them.
  EXPECT_EQ(order(GroupSort::kCount, text, 1).size(), 13334u);
  for (const GroupSort sort : {GroupSort::kSavings, GroupSort::kSize, GroupSort::kCount}) {
    // Ties are plentiful with seven sizes over 40000 groups, so a merge that did not settle them
    // by file order would differ here.
    for (const Filters* f : {&none, &big, &text}) {
      EXPECT_EQ(order(sort, *f, 1), order(sort, *f, 4))
          << static_cast<int>(sort) << " " << f->min_bytes << f->text;
    }
  }
}

}  // namespace
}  // namespace vorpane::engine
