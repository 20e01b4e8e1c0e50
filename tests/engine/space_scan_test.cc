// The disk-space scan on hand-made walks: node order and tree shape, file placement and order,
// bytes on disk, hard links and placeholders, roll-up, skipped places, largest files, volume
// figures, and the bounded top-N selection it is built on.
#include "core/space_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/space_store.h"
#include "core/top_n.h"
#include "engine/space_test_support.h"
#include "support/temp_tree.h"

namespace vorpane::engine {
namespace {

using vorpane::testing::TempTree;

// A failed scan is recorded as a test failure and yields an empty result, since the fatal ASSERT
// macros cannot be used in a function that returns a value.
SpaceScanResult scan_ok(const FakeWalk& w, std::optional<std::string_view> root = std::nullopt) {
  Result<SpaceScanResult> r = space_scan(w.result(root));
  EXPECT_TRUE(r.ok()) << r.code();
  return r.ok() ? std::move(r).value() : SpaceScanResult{};
}

std::vector<std::string> node_paths(const SpaceScanResult& r) {
  std::vector<std::string> out;
  for (const SpaceNode& n : r.nodes) out.emplace_back(r.node_path(n));
  return out;
}

// Full paths in record order, the order of file_entry, which differs from the order in which the
// walk listed the files.
std::vector<std::string> record_names(const SpaceScanResult& r) {
  std::vector<std::string> out;
  for (std::size_t f = 0; f < r.file_entry.size(); ++f) out.emplace_back(r.file(f).path_view());
  return out;
}

// The slash ranks below bytes that are smaller than it in plain byte order, such as space (0x20)
// and '-' (0x2d). Otherwise "/r/a b" would land between "/r/a" and "/r/a/x" and split a folder
// from its subtree, which the pre-order node table relies on being contiguous.
TEST(SpacePathOrder, SlashSortsFirstAndPrefixFirst) {
  EXPECT_TRUE(space_path_less("/r/a/x", "/r/a b"));
  EXPECT_TRUE(space_path_less("/r/a b", "/r/a-b"));
  EXPECT_TRUE(space_path_less("/r/a", "/r/a/x"));
  EXPECT_FALSE(space_path_less("/r/a/x", "/r/a"));
  EXPECT_TRUE(space_path_less("/r/\x7f", "/r/\xc3\xa9"));  // unsigned bytes
  // Equal paths are not less than each other, as a strict ordering requires.
  EXPECT_FALSE(space_path_less("/r/a", "/r/a"));
}

TEST(SpaceScan, TreeInPreOrderWithSubtreeTotals) {
  FakeWalk w;
  // The folders arrive out of order, a child even before its parent, so the expected order can
  // only come from the scan itself. The 2 and true given for /r/a come back below as its skipped
  // entries and read error.
  w.folder("/r/a-b").folder("/r/a/x").folder("/r").folder("/r/a b").folder("/r/a", 2, true);
  w.file("/r/a/x/big.mp4", 1000, 4096).file("/r/a/x/doc.txt", 10).file("/r/a b/c.zip", 500);
  w.file("/r/top.bin", 7).file("/elsewhere/lost.txt", 99);  // no folder: left out
  const SpaceScanResult r = scan_ok(w);

  EXPECT_EQ(node_paths(r), (std::vector<std::string>{"/r", "/r/a", "/r/a/x", "/r/a b", "/r/a-b"}));
  const std::uint32_t parents[] = {kNoNode, 0, 1, 0, 0};
  // The end is exclusive: node 1 covers [1, 3), that is /r/a and /r/a/x, and a folder without
  // children ends at its own index plus one.
  const std::uint32_t ends[] = {5, 3, 3, 4, 5};
  const std::uint32_t children[] = {3, 1, 0, 0, 0};
  // Offset in the full path where the folder's own name begins: 5 for the "x" of "/r/a/x". A top
  // folder starts at 0 and so keeps its whole path as its name.
  const std::uint32_t name_starts[] = {0, 3, 5, 3, 3};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(r.nodes[i].parent, parents[i]) << i;
    EXPECT_EQ(r.nodes[i].subtree_end, ends[i]) << i;
    EXPECT_EQ(r.nodes[i].child_folders, children[i]) << i;
    EXPECT_EQ(r.nodes[i].name_start, name_starts[i]) << i;
  }
  EXPECT_EQ(r.node_name(r.nodes[0]), "/r");
  EXPECT_EQ(r.node_name(r.nodes[3]), "a b");

  // Files grouped by folder in node order; first_file is the running count.
  EXPECT_EQ(record_names(r), (std::vector<std::string>{"/r/top.bin", "/r/a/x/big.mp4",
                                                       "/r/a/x/doc.txt", "/r/a b/c.zip"}));
  // /r owns one file, so node 1 starts at 1. /r/a owns none directly, so node 2 starts at 1 as
  // well; its two files bring node 3 to 3, and the last, empty folder gets the total of 4.
  const std::uint64_t firsts[] = {0, 1, 1, 3, 4};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(r.nodes[i].first_file, firsts[i]) << i;

  // Subtree figures: bytes on disk (allocated size when known), logical sizes, folders below.
  const SpaceTotals& root = r.nodes[0].totals;
  EXPECT_EQ(root.files, 4u);
  // A folder does not count itself here, so the root has 4 while the scan as a whole reports 5.
  EXPECT_EQ(root.dirs, 4u);
  EXPECT_EQ(root.bytes, 7u + 4096 + 10 + 500);
  EXPECT_EQ(root.logical, 7u + 1000 + 10 + 500);
  EXPECT_EQ(root.type_bytes[0], 4096u);  // media
  EXPECT_EQ(root.type_bytes[1], 10u);    // documents
  EXPECT_EQ(root.type_bytes[3], 500u);   // archives
  EXPECT_EQ(root.type_bytes[6], 7u);     // other
  EXPECT_EQ(r.nodes[1].totals.dirs, 1u);
  EXPECT_EQ(r.nodes[1].totals.files, 2u);
  EXPECT_EQ(r.files, 4u);
  EXPECT_EQ(r.dirs, 5u);
  EXPECT_EQ(r.bytes, root.bytes);
  EXPECT_EQ(r.logical, root.logical);
  EXPECT_EQ(r.type_files[0], 1u);
  EXPECT_EQ(r.type_files[6], 1u);
  EXPECT_EQ(r.excluded, 3u);
  EXPECT_EQ(r.errors, 4u);

  // A read error marks its folder and every folder above as incomplete.
  EXPECT_EQ(r.incomplete_dirs, 1u);
  EXPECT_EQ(r.nodes[1].read_error, 1);
  EXPECT_EQ(r.nodes[1].skipped_entries, 2u);
  EXPECT_EQ(r.nodes[0].incomplete, 1);
  // The read error stays on the folder where it happened while incomplete spreads upwards. That is
  // why incomplete_dirs is 1 although two nodes are marked incomplete, and why the child /r/a/x
  // stays unmarked.
  EXPECT_EQ(r.nodes[0].read_error, 0);
  EXPECT_EQ(r.nodes[2].incomplete, 0);
}

TEST(SpaceScan, DriveRootsAndSeveralRoots) {
  FakeWalk w;
  w.folder("D:/data").folder("C:/").folder("C:/Users");
  w.file("C:/pagefile.sys", 50).file("D:/data/x.txt", 1);
  const SpaceScanResult r = scan_ok(w);
  EXPECT_EQ(node_paths(r), (std::vector<std::string>{"C:/", "C:/Users", "D:/data"}));
  // A drive root already ends in a slash and keeps it in its name, so its child's name follows
  // directly, without a further separator.
  EXPECT_EQ(r.node_name(r.nodes[0]), "C:/");
  EXPECT_EQ(r.node_name(r.nodes[1]), "Users");
  EXPECT_EQ(r.nodes[1].parent, 0u);
  // "D:/" was never listed as a folder, so D:/data becomes a second top node beside C:/ and the
  // node table holds two trees.
  EXPECT_EQ(r.nodes[2].parent, kNoNode);
  EXPECT_EQ(r.nodes[0].direct_files, 1u);
  EXPECT_EQ(r.file_type[0], static_cast<std::uint8_t>(TypeCategory::kSystem));  // by extension
  EXPECT_EQ(r.dirs, 3u);
  EXPECT_EQ(r.files, 2u);
}

TEST(SpaceScan, FilesOrderedBySizeThenNameAndClassedByFolder) {
  FakeWalk w;
  w.folder("/p").folder("/p/node_modules").folder("/p/node_modules/lib");
  // The three 5-byte files are ordered by name; "a.txt" precedes "ab.txt" because '.' (0x2e) is
  // smaller than 'b'.
  w.file("/p/b.txt", 5).file("/p/a.txt", 5).file("/p/ab.txt", 5).file("/p/z.txt", 9);
  w.file("/p/node_modules/lib/photo.jpg", 3);
  const SpaceScanResult r = scan_ok(w);
  EXPECT_EQ(record_names(r),
            (std::vector<std::string>{"/p/z.txt", "/p/a.txt", "/p/ab.txt", "/p/b.txt",
                                      "/p/node_modules/lib/photo.jpg"}));
  // The folder's class wins over the extension: a .jpg anywhere below node_modules counts as code,
  // and its 3 bytes are added to that type in the root's totals too.
  EXPECT_EQ(r.file_type[4], static_cast<std::uint8_t>(TypeCategory::kCode));
  EXPECT_EQ(r.nodes[2].folder_class, FolderClass::kDeveloper);
  EXPECT_EQ(r.nodes[0].totals.type_bytes[2], 3u);
  // largest: bytes first, equal bytes by record index.
  EXPECT_EQ(r.largest, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
}

TEST(SpaceScan, HardLinksPlaceholdersAndUnknownAllocation) {
  FakeWalk w;
  w.folder("/r");
  w.file("/r/first", 100, 4096);
  w.last_file().link_count = 2;
  w.file("/r/second", 100, 4096);
  // The second name of the same file is dropped from the records and totals and counted in
  // hard_links instead, so four listed names give three files and 4096 bytes, not 8192.
  w.last_file().same_file = true;
  w.file("/r/cloud", 800, 0);
  w.last_file().dataless = true;
  // Same allocated size of 0 as the cloud file, but without the dataless mark it means "not
  // known", so the logical 300 bytes are used. The placeholder really takes 0 bytes on disk.
  w.file("/r/plain", 300, 0);
  const SpaceScanResult r = scan_ok(w);
  EXPECT_EQ(r.hard_links, 1u);
  EXPECT_EQ(r.files, 3u);
  EXPECT_EQ(r.bytes, 4096u + 0 + 300);
  EXPECT_EQ(r.logical, 100u + 800 + 300);
  EXPECT_EQ(r.dataless_files, 1u);
  EXPECT_EQ(r.dataless_logical, 800u);
  EXPECT_EQ(r.nodes[0].totals.dataless, 1u);
}

TEST(SpaceScan, SkippedPlacesKeptPerReasonAndCountedInFull) {
  FakeWalk w;
  w.folder("/r").folder("/r/deep").folder("/r/deep/er");
  // Added from the highest name down, so keeping the first arrivals would give the wrong thousand.
  // Starting at 10000 gives all numbers five digits, which makes byte order equal numeric order.
  for (int i = 1499; i >= 0; --i) {
    w.skip("/r/d" + std::to_string(10000 + i), SkipReason::kDenied, true);
  }
  for (int i = 0; i < 10; ++i)
    w.skip("/r/deep/u" + std::to_string(i), SkipReason::kUnreadable, false);
  w.skip("/r/deep/er/mnt", SkipReason::kOtherVolume, true);
  w.skip("/r/deep", SkipReason::kPartial, true);
  w.skip("/nowhere", SkipReason::kPartial, true);   // no folder of the tree: dropped
  w.skip("/gone/x", SkipReason::kExcluded, false);  // parent not in the tree: dropped
  const SpaceScanResult r = scan_ok(w);
  // Counts are indexed by reason and cover entries beyond the 1,000 kept. The two dropped places
  // are not counted: partial stays at 1 and excluded at 0.
  EXPECT_EQ(r.skip_counts[1], 1500u);
  EXPECT_EQ(r.skip_counts[0], 10u);
  EXPECT_EQ(r.skip_counts[3], 1u);
  EXPECT_EQ(r.skip_counts[4], 1u);
  EXPECT_EQ(r.skip_counts[7], 0u);
  ASSERT_EQ(r.skipped.size(), 1000u + 10 + 1 + 1);
  // Sorted by node, reason, name: the first 1,000 denied names in byte order are kept.
  EXPECT_EQ(r.skipped.front().name, "d10000");
  EXPECT_EQ(r.skipped[999].name, "d10999");
  EXPECT_EQ(r.skipped[1000].node, 1u);
  EXPECT_EQ(r.skipped[1000].reason, 0);
  // Positions 0 to 999 are denied and 1000 to 1009 unreadable, so the partial entry comes next. It
  // concerns the folder itself, so it hangs on /r/deep rather than on its parent and has no name.
  const SkippedEntry& partial = r.skipped[1010];
  EXPECT_EQ(partial.reason, 3);
  EXPECT_EQ(partial.node, 1u);
  EXPECT_TRUE(partial.name.empty());
  EXPECT_EQ(partial.is_folder, 1);
  EXPECT_EQ(r.skipped.back().name, "mnt");
  EXPECT_EQ(r.skipped.back().node, 2u);
  // The mount below sets the flag on its folder and every folder above.
  for (const SpaceNode& n : r.nodes) EXPECT_EQ(n.holds_mount_or_library, 1);
}

TEST(SpaceScan, AppLibraryFolderMarksItsAncestorsNotItself) {
  FakeWalk w;
  w.folder("/g").folder("/g/lib").folder("/g/lib/steamapps").folder("/h");
  const SpaceScanResult r = scan_ok(w);
  EXPECT_EQ(r.nodes[0].holds_mount_or_library, 1);
  EXPECT_EQ(r.nodes[1].holds_mount_or_library, 1);
  // The library folder is a node of its own and holds no other library, so its flag stays clear.
  // In the test above the mount was not a node, which is why the folder listing it was marked.
  EXPECT_EQ(r.nodes[2].holds_mount_or_library, 0);
  EXPECT_EQ(r.nodes[3].holds_mount_or_library, 0);
}

TEST(SpaceScan, LargestKeepsExactlyOneThousand) {
  FakeWalk w;
  w.folder("/r");
  // Sizes repeat: 100 to 699 occur twice and 0 to 99 three times. The thousand largest are
  // therefore exactly the pairs from 699 down to 200, with a tie to settle in each pair.
  for (int i = 0; i < 1500; ++i)
    w.file("/r/f" + std::to_string(i), static_cast<std::uint64_t>(i % 700));
  const SpaceScanResult r = scan_ok(w);
  ASSERT_EQ(r.largest.size(), 1000u);
  for (std::size_t i = 1; i < r.largest.size(); ++i) {
    const std::uint64_t a = space_file_bytes(r.file(r.largest[i - 1]));
    const std::uint64_t b = space_file_bytes(r.file(r.largest[i]));
    EXPECT_TRUE(a > b || (a == b && r.largest[i - 1] < r.largest[i])) << i;
  }
  EXPECT_EQ(space_file_bytes(r.file(r.largest[0])), 699u);
}

TEST(SpaceScan, EmptyWalkStillTakesTheVolume) {
  TempTree t;
  FakeWalk w;
  // The walk lists no folders, yet the root is a real folder, so the volume can still be looked
  // up.
  const SpaceScanResult r = scan_ok(w, t.root());
  EXPECT_TRUE(r.nodes.empty());
  EXPECT_TRUE(r.file_entry.empty());
  EXPECT_TRUE(r.skipped.empty());
  EXPECT_EQ(r.files, 0u);
  EXPECT_EQ(r.bytes, 0u);
  ASSERT_TRUE(r.mount.has_value());
  EXPECT_TRUE(t.root().starts_with(*r.mount)) << *r.mount;
  EXPECT_GT(r.volume_total, 0u);
  // Free space may include blocks reserved for the system, which are not available to ordinary
  // users, so the two can differ.
  EXPECT_GE(r.volume_free, r.volume_available);
}

TEST(SpaceScan, VolumeFiguresAbsentWhenTheRootCannotBeExamined) {
  FakeWalk w;
  // 4096 bytes, too long for a Linux path once the terminating null is added. For both roots the
  // scan itself must still succeed, with only the volume figures left out.
  const std::string long_root = "/" + std::string(4095, 'x');
  for (const std::string& root : {std::string("/no/such/place/at/all"), long_root}) {
    const SpaceScanResult r = scan_ok(w, root);
    EXPECT_FALSE(r.mount.has_value()) << root.size();
    EXPECT_EQ(r.volume_total, 0u);
    EXPECT_EQ(r.volume_free, 0u);
    EXPECT_EQ(r.volume_available, 0u);
  }
}

TEST(TopN, KeepsTheLargestAndPrefersSmallerTies) {
  TopNSelection none{nullptr, 0, 0};
  // With no room and a null array the offer must return before it touches the storage.
  top_n_offer(none, 5, 5);
  EXPECT_EQ(none.count, 0u);

  // The first three offers fill the room with (10, 4), (10, 2) and (7, 1); from then on an offer
  // has to beat the worst pair held.
  TopNPair room[3];
  TopNSelection sel{room, 3, 0};
  top_n_offer(sel, 10, 4);
  top_n_offer(sel, 10, 2);
  top_n_offer(sel, 7, 1);
  top_n_offer(sel, 7, 3);  // equal to the worst key with a larger tie: not taken
  top_n_offer(sel, 7, 0);  // equal key, smaller tie: replaces (7, 1)
  // The checks read fixed positions, so the selection is sorted first, giving (10, 2), (10, 4),
  // (7, 0).
  top_n_sort(sel);
  ASSERT_EQ(sel.count, 3u);
  EXPECT_EQ(room[0].key, 10u);
  EXPECT_EQ(room[0].tie, 2u);
  EXPECT_EQ(room[1].tie, 4u);
  EXPECT_EQ(room[2].key, 7u);
  EXPECT_EQ(room[2].tie, 0u);
}

TEST(TopN, MatchesAFullSort) {
  std::mt19937_64 rng(7);
  std::vector<TopNPair> all;
  std::vector<TopNPair> room(50);
  TopNSelection sel{room.data(), room.size(), 0};
  for (std::uint64_t i = 0; i < 5000; ++i) {
    // With 300 keys for 5,000 pairs each key occurs about 17 times, so ties matter at the cut
    // after 50. The index is a unique tie value, which leaves just one correct answer.
    const TopNPair p{rng() % 300, i};
    all.push_back(p);
    top_n_offer(sel, p.key, p.tie);
  }
  std::sort(all.begin(), all.end(), [](const TopNPair& a, const TopNPair& b) {
    return a.key != b.key ? a.key > b.key : a.tie < b.tie;
  });
  top_n_sort(sel);
  for (std::size_t i = 0; i < room.size(); ++i) {
    EXPECT_EQ(room[i].key, all[i].key) << i;
    EXPECT_EQ(room[i].tie, all[i].tie) << i;
  }
}

}  // namespace
}  // namespace vorpane::engine
