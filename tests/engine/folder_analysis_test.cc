// Folder digests, identical folder sets and overlapping folders, on synthetic walk records (so
// every digest, identity and flag is chosen by the test) and on scans of generated trees.
#include "core/folder_analysis.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "core/duplicate_scan.h"
#include "core/skip_rules.h"
#include "engine/hash_test_support.h"
#include "support/temp_tree.h"

namespace vorpane::engine {
namespace {

using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

// Walk records made by hand. A file's content tag c gives it the full digest of 32 bytes c, or
// no digest when c is 0 (then it enters digests by its identity).
class Records {
 public:
  void folder(const std::string& path, bool incomplete = false, std::uint32_t skipped = 0) {
    WalkFolder f;
    const std::string& p = keep(path);
    f.path = p.data();
    f.path_len = p.size();
    f.incomplete = incomplete;
    f.skipped_entries = skipped;
    folders.push_back(f);
  }
  // Returns the index of the new entry. Tests also reach into entries by index, so the order of
  // the calls to file matters to them.
  std::size_t file(const std::string& path, std::uint64_t size, std::uint8_t content,
                   std::int64_t mtime = 0) {
    WalkEntry e;
    const std::string& p = keep(path);
    e.path = p.data();
    e.path_len = p.size();
    e.size = size;
    e.mtime = mtime;
    e.volume_serial = 1;
    // Each file gets a new identity on the same volume, the first being 101. Two files count as
    // hard links of each other only when a test copies one file_id over the other.
    e.file_id = ++next_id_;
    // slot runs parallel to entries and holds an index into digests.digests, or kNone. A file with
    // content 0xAA followed by one with content 0 gives the slots 0 and kNone. Files with the same
    // tag get separate digests that are equal in value.
    digests.slot.push_back(FullDigests::kNone);
    if (content != 0) {
      digests.slot.back() = static_cast<std::uint32_t>(digests.digests.size());
      digests.digests.emplace_back().fill(content);
    }
    entries.push_back(e);
    return entries.size() - 1;
  }
  // The target is kept as plain text and is not resolved, so it need not name a record.
  void link(const std::string& path, const std::string& target) {
    const std::string& p = keep(path);
    const std::string& t = keep(target);
    links.push_back({p.data(), p.size(), t.data(), t.size()});
  }
  void skip(const std::string& path, SkipReason reason) {
    const std::string& p = keep(path);
    skips.push_back({p.data(), p.size(), static_cast<std::uint8_t>(reason), true});
  }

  // Takes the options by value and fills in the skips, digests and storage itself, so a test sets
  // only limits. Each call starts from a fresh FolderAnalysis, which lets one set of records be
  // analyzed again under other limits.
  FolderAnalysis analyze(FolderAnalysisOptions o = {}) {
    FolderAnalysis a;
    o.skips = skips;
    o.digests = &digests;
    // Storage facts are passed on only if the test made some. They are then stretched to one per
    // entry, because they are matched to the entries by index.
    if (!storage.empty()) {
      storage.resize(entries.size());
      o.storage = storage;
    }
    // EXPECT is needed here because the ASSERT macros return without a value and do not compile in
    // a function that returns one.
    EXPECT_EQ(compute_dir_signatures(a, entries, folders, links, false, o), err::kOk);
    return a;
  }

  std::vector<WalkEntry> entries;
  FullDigests digests;
  std::vector<EntryStorage> storage;  // empty, or made as long as the entries by analyze
  std::vector<WalkFolder> folders;
  std::vector<WalkLink> links;
  std::vector<WalkSkip> skips;

 private:
  const std::string& keep(const std::string& s) {
    strings_.push_back(s);
    return strings_.back();
  }
  // The records hold raw pointers into these strings. A deque does not move its elements on
  // push_back, whereas a vector would move them when it grows and leave the pointers of short
  // strings dangling.
  std::deque<std::string> strings_;
  std::uint64_t next_id_ = 100;
};

// Copies the paths in member order, so comparing the result with a list checks the order as well
// as the members.
std::vector<std::string> member_paths(const FolderSet& s) {
  std::vector<std::string> out;
  for (const FolderSetMember& m : s.members) out.emplace_back(m.path);
  return out;
}

// ---- The digest ----------------------------------------------------------------------------

void put(std::string& s, std::uint64_t v) {
  // Writes the lowest byte first, in eight bytes whatever the platform: 9 becomes 09 followed by
  // seven zero bytes.
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

// A folder's digest can be seen here only through a set, so the test builds two identical folders
// and compares the digest of their set with one worked out by hand.
TEST(FolderDigest, ByteStreamOfOneFolder) {
  Records r;
  // Each round adds b.txt and then a, so the entries are 0 and 1 for /r/p, and 2 and 3 for /r/q.
  for (const std::string top : {"/r/p", "/r/q"}) {
    r.folder(top);
    r.folder(top + "/sub");
    r.file(top + "/b.txt", 10, 0xAA);
    r.file(top + "/a", 5, 0);  // no digest: enters by its identity
    r.link(top + "/ln", "../target");
  }
  // Both copies of "a" must be the very same file to match.
  r.entries[3].file_id = r.entries[1].file_id;
  FolderAnalysis a = r.analyze();
  // The two empty sub folders are identical as well, but the set of their parents covers them.
  ASSERT_EQ(a.sets.size(), 1u);
  EXPECT_EQ(member_paths(a.sets[0]), (std::vector<std::string>{"/r/p", "/r/q"}));

  // The stream written out by hand: tag with its NUL, then children by name.
  std::string sub("vorpane-dir-v1", 15);
  // An empty folder's stream is the tag alone: 14 characters and the NUL, 15 bytes.
  const Digest sub_digest = vorpane::testing::blake3_of(sub);
  // The children follow in the order of their names, a, b.txt, ln, sub, whatever their kind and
  // although b.txt was added before a. Each name comes after a kind letter and its length, so
  // neighbouring fields cannot run into each other.
  std::string s("vorpane-dir-v1", 15);
  s += 'F';
  put(s, 1);
  s += 'a';
  // U introduces an identity where H introduces a content digest: first the volume serial 1 set by
  // file, then the file id. The file's size of 5 is not part of the stream.
  s += 'U';
  put(s, 1);
  put(s, r.entries[1].file_id);
  s.append(16, '\0');
  s += 'F';
  put(s, 5);
  s += "b.txt";
  s += 'H';
  // These are the 32 bytes that file stored as the digest for the tag 0xAA.
  s.append(32, static_cast<char>(0xAA));
  s += 'L';
  put(s, 2);
  s += "ln";
  put(s, 9);
  s += "../target";
  s += 'D';
  put(s, 3);
  s += "sub";
  // A subfolder enters by its own digest, so a change deep in a tree changes the digest of each
  // folder above it.
  s.append(reinterpret_cast<const char*>(sub_digest.data()), 32);
  const Digest expected = vorpane::testing::blake3_of(s);
  EXPECT_EQ(vorpane::testing::hex(a.sets[0].digest), vorpane::testing::hex(expected));
}

// The /x folders differ only in the case of a file name and the /y folders only in a link target.
// Folding case or leaving out targets would make a set of one of these pairs.
TEST(FolderDigest, NamesAreCaseSensitiveAndLinksCount) {
  Records r;
  r.folder("/x/one");
  r.file("/x/one/A.txt", 4, 1);
  r.folder("/x/two");
  r.file("/x/two/a.txt", 4, 1);
  r.folder("/y/one");
  r.file("/y/one/f", 4, 1);
  r.link("/y/one/l", "t1");
  r.folder("/y/two");
  r.file("/y/two/f", 4, 1);
  r.link("/y/two/l", "t2");
  EXPECT_TRUE(r.analyze().sets.empty());
}

// ---- Identical sets ------------------------------------------------------------------------

TEST(FolderSets, ParentSetStandsForItsChildren) {
  Records r;
  for (const std::string top : {"/t/p1", "/t/p2"}) {
    r.folder(top);
    r.folder(top + "/x");
    r.folder(top + "/x/empty");
    r.file(top + "/x/f1", 10, 1);
    r.file(top + "/x/f2", 20, 2);
  }
  // The common parent is added after its descendants, so the result must not depend on parents
  // coming first.
  r.folder("/t");
  FolderAnalysis a = r.analyze();
  // The x folders and the empty folders match too, yet only the topmost pair is listed; otherwise
  // the same 30 bytes would be offered more than once.
  ASSERT_EQ(a.sets.size(), 1u);
  EXPECT_EQ(member_paths(a.sets[0]), (std::vector<std::string>{"/t/p1", "/t/p2"}));
  EXPECT_EQ(a.sets[0].files, 2u);
  EXPECT_EQ(a.sets[0].bytes, 30u);
  EXPECT_EQ(a.sets[0].reclaimable, 30u);
  // Three folders in each copy, and /t above them.
  EXPECT_EQ(a.dirs_analyzed, 7u);
  EXPECT_EQ(a.dirs_incomplete, 0u);
}

// All four folders hold the same file and so have equal content. The .git ones drop out by the
// name of a folder above them, while .github must stay, which a test for the prefix ".git" would
// get wrong.
TEST(FolderSets, VersionControlFoldersAreNeverMembers) {
  Records r;
  for (const std::string top : {"/v/a", "/v/b"}) {
    for (const std::string inner : {"/.git/objects", "/.github/wf"}) {
      r.folder(top + inner);
      r.file(top + inner + "/f", 10, 7);
    }
  }
  FolderAnalysis a = r.analyze();
  ASSERT_EQ(a.sets.size(), 1u);
  EXPECT_EQ(member_paths(a.sets[0]),
            (std::vector<std::string>{"/v/a/.github/wf", "/v/b/.github/wf"}));
}

TEST(FolderSets, IncompleteFoldersAndTheirAncestors) {
  Records r;
  r.folder("/i");
  r.folder("/i/a");
  r.folder("/i/a/deep", /*incomplete=*/true);
  r.file("/i/a/deep/f", 10, 1);
  r.folder("/i/b");
  r.file("/i/b/f", 10, 1);
  r.folder("/i/c");
  r.file("/i/c/f", 10, 1);
  r.folder("/i/d");
  r.file("/i/d/f", 10, 1);
  // The folder's own flag stays false here. The skipped entry on another volume is what makes /i/d
  // incomplete, so it is missing from the set although its one file matches.
  r.skip("/i/d/mnt", SkipReason::kOtherVolume);
  r.folder("/i/e");
  r.file("/i/e/f", 10, 1);
  r.skip("/i/e/hidden", SkipReason::kExcluded);  // an excluded child keeps the folder complete
  FolderAnalysis a = r.analyze();
  EXPECT_EQ(a.dirs_incomplete, 4u);  // deep, a, d, and the root above them
  ASSERT_EQ(a.sets.size(), 1u);
  EXPECT_EQ(member_paths(a.sets[0]), (std::vector<std::string>{"/i/b", "/i/c", "/i/e"}));
}

// The members fill the entries in threes: a has 0 to 2, b 3 to 5, c 6 to 8 and d 9 to 11. The
// indexes below rely on this.
TEST(FolderSets, StorageClassesAndExclusiveBytes) {
  Records r;
  r.folder("/s");
  for (const std::string m : {"/s/a", "/s/b", "/s/c", "/s/d"}) {
    r.folder(m);
    r.file(m + "/x", 100, 1);
    r.file(m + "/y", 50, 2);
    r.file(m + "/empty", 0, 3);
  }
  // /s/c holds hard links of /s/a's files (same identity); /s/d's files have links outside.
  r.entries[6].file_id = r.entries[0].file_id;
  r.entries[7].file_id = r.entries[1].file_id;
  // The storage must have its size before it is indexed, and being non-empty it is what makes
  // analyze pass it on.
  r.storage.resize(r.entries.size());
  r.storage[9].links_outside = true;
  r.storage[10].links_outside = true;
  FolderAnalysis a = r.analyze();
  ASSERT_EQ(a.sets.size(), 1u);
  const FolderSet& s = a.sets[0];
  ASSERT_EQ(s.members.size(), 4u);
  // a and c share class 1 because they are the same files on disk, though their empty files have
  // different identities. b is a separate copy in class 2, and d has class 0 because of its links
  // outside.
  const std::uint32_t classes[] = {1, 2, 1, 0};
  // The 150 bytes shared by a and c are counted once, at the first of them. Deleting d would free
  // nothing while other links hold its data.
  const std::uint64_t exclusive[] = {150, 150, 0, 0};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(s.members[i].path);
    EXPECT_EQ(s.members[i].storage_class, classes[i]);
    EXPECT_EQ(s.members[i].exclusive_bytes, exclusive[i]);
  }
  // a and b account for 300 bytes, and one copy of 150 has to remain.
  EXPECT_EQ(s.reclaimable, 150u);
}

// The sets are added in the order z, b, a, so neither input order nor path order alone gives the
// expected result: 500 bytes come first, then the tie at 100 is settled by path.
TEST(FolderSets, SetsOrderedByReclaimableThenPath) {
  Records r;
  for (const std::string m : {"/o/z1", "/o/z2"}) {
    r.folder(m);
    r.file(m + "/f", 500, 1);
  }
  for (const std::string m : {"/o/b1", "/o/b2"}) {
    r.folder(m);
    r.file(m + "/f", 100, 2);
  }
  for (const std::string m : {"/o/a1", "/o/a2"}) {
    r.folder(m);
    r.file(m + "/f", 100, 3);
  }
  FolderAnalysis a = r.analyze();
  ASSERT_EQ(a.sets.size(), 3u);
  EXPECT_EQ(a.sets[0].members[0].path, "/o/z1");
  EXPECT_EQ(a.sets[1].members[0].path, "/o/a1");
  EXPECT_EQ(a.sets[2].members[0].path, "/o/b1");
}

// ---- Overlaps ------------------------------------------------------------------------------

TEST(FolderOverlaps, SubsetFolderIsBInA) {
  Records r;
  r.folder("/w");
  r.folder("/w/A");
  r.folder("/w/B");
  for (int i = 0; i < 10; ++i)
    r.file("/w/A/f" + std::to_string(i), 10, static_cast<std::uint8_t>(i + 1));
  for (int i = 0; i < 3; ++i)
    r.file("/w/B/g" + std::to_string(i), 10, static_cast<std::uint8_t>(i + 1));
  FolderAnalysis a = r.analyze();
  ASSERT_EQ(a.overlaps.size(), 1u);
  const FolderOverlap& o = a.overlaps[0];
  EXPECT_EQ(o.a.path, "/w/A");
  EXPECT_EQ(o.a.shared_files, 3u);
  EXPECT_EQ(o.a.shared_bytes, 30u);
  EXPECT_EQ(o.a.only_count, 7u);
  EXPECT_EQ(o.a.only_paths.size(), 7u);
  // f0 to f2 have the tags 1 to 3 that B holds as well, so f3 is the first file found only in A.
  EXPECT_EQ(o.a.only_paths[0], "/w/A/f3");
  EXPECT_EQ(o.b.path, "/w/B");
  EXPECT_EQ(o.b.shared_files, 3u);
  EXPECT_EQ(o.b.only_count, 0u);
  EXPECT_EQ(o.relation, OverlapRelation::kBInA);
  EXPECT_FALSE(a.overlaps_capped);
}

// Complete twins belong in sets and must not be repeated as overlaps. An incomplete q cannot be in
// a set, so the pair shows up here. All of p is known to be in q, but q may hold more than was
// recorded, so the relation goes one way only.
TEST(FolderOverlaps, IdenticalIsNotAnOverlapUnlessIncomplete) {
  for (const bool incomplete : {false, true}) {
    SCOPED_TRACE(incomplete);
    Records r;
    r.folder("/u");
    r.folder("/u/p");
    r.folder("/u/q", incomplete);
    for (const std::string m : {"/u/p", "/u/q"}) {
      for (int i = 0; i < 3; ++i)
        r.file(m + "/f" + std::to_string(i), 10, static_cast<std::uint8_t>(i + 1));
    }
    FolderAnalysis a = r.analyze();
    EXPECT_EQ(a.sets.size(), incomplete ? 0u : 1u);
    ASSERT_EQ(a.overlaps.size(), incomplete ? 1u : 0u);
    if (incomplete) {
      EXPECT_EQ(a.overlaps[0].relation, OverlapRelation::kAInB);  // q is not covered
    }
  }
}

TEST(FolderOverlaps, ParentPairStandsForChildUnlessChildSharesClearlyMore) {
  // Children C share 97 of min(97, 98) files: 1.0. Their parents P share the same 97 files of
  // min(197, 98 + p2_own): 0.9898 with p2_own 0 (within 0.02 of the children, so the parents'
  // pair stands for them), 0.97 with p2_own 2 (the children's pair is listed too).
  for (const auto& [p2_own, child_listed_expected] :
       std::vector<std::pair<int, bool>>{{0, false}, {2, true}}) {
    SCOPED_TRACE(p2_own);
    Records r;
    r.folder("/m");
    r.folder("/m/P1");
    r.folder("/m/P2");
    r.folder("/m/P1/C");
    r.folder("/m/P2/C");
    for (int i = 0; i < 97; ++i) {
      const std::string n = "/f" + std::to_string(i);
      // The tags run from 1 to 97, never 0, so each pair of files matches by content and no two
      // pairs mix.
      const auto tag = static_cast<std::uint8_t>(i + 1);
      r.file("/m/P1/C" + n, 10, tag);
      r.file("/m/P2/C" + n, 10, tag);
    }
    // With tag 0 this file has no digest and matches nothing. It makes the C folders differ, as
    // identical ones would form a set instead of an overlap.
    r.file("/m/P2/C/own", 10, 0);
    for (int i = 0; i < p2_own; ++i) r.file("/m/P2/own" + std::to_string(i), 10, 0);
    // These files make P1 the larger parent, so that P2 sets the divisor and p2_own alone moves
    // the parents' share.
    for (int i = 0; i < 100; ++i) r.file("/m/P1/x" + std::to_string(i), 1, 0);
    FolderAnalysis a = r.analyze();
    bool child_listed = false;
    bool parent_listed = false;
    for (const FolderOverlap& o : a.overlaps) {
      child_listed = child_listed || (o.a.path == "/m/P1/C" && o.b.path == "/m/P2/C");
      parent_listed = parent_listed || (o.a.path == "/m/P1" && o.b.path == "/m/P2");
    }
    EXPECT_TRUE(parent_listed);
    EXPECT_EQ(child_listed, child_listed_expected);
  }
}

// Content found in 32 folders still counts, and in 33 it is ignored. Both common files go over the
// limit together, which leaves the folders nothing to share.
TEST(FolderOverlaps, ContentHeldTooOftenCountsNowhere) {
  for (const int copies : {32, 33}) {
    SCOPED_TRACE(copies);
    Records r;
    for (int d = 0; d < copies; ++d) {
      const std::string m = "/k/d" + std::to_string(d);
      r.folder(m);
      r.file(m + "/common", 10, 1);
      r.file(m + "/common2", 10, 2);
      // A file without a digest keeps the folders from being identical, so that they are compared
      // as overlaps.
      r.file(m + "/own" + std::to_string(d), 10, 0);
    }
    FolderAnalysisOptions o;
    // 32 folders make 32 * 31 / 2 = 496 pairs, and this limit leaves room for all of them.
    o.max_overlaps = 100000;
    FolderAnalysis a = r.analyze(o);
    EXPECT_EQ(a.overlaps.empty(), copies == 33);
  }
}

TEST(FolderOverlaps, OnlyPathsAreTheFirstByRelativePath) {
  Records r;
  r.folder("/q/a");
  r.folder("/q/b");
  for (int i = 0; i < 2; ++i) {
    r.file("/q/a/s" + std::to_string(i), 10, static_cast<std::uint8_t>(i + 1));
    r.file("/q/b/s" + std::to_string(i), 10, static_cast<std::uint8_t>(i + 1));
  }
  // Added out of order, so that keeping the first three met would give e, c, a. The list must hold
  // a, b, c, while only_count still reports all five.
  for (const std::string n : {"e", "c", "a", "d", "b"}) r.file("/q/a/" + n, 1, 0);
  FolderAnalysisOptions o;
  o.max_only_paths = 3;
  FolderAnalysis a = r.analyze(o);
  ASSERT_EQ(a.overlaps.size(), 1u);
  EXPECT_EQ(a.overlaps[0].a.only_count, 5u);
  EXPECT_EQ(a.overlaps[0].a.only_paths,
            (std::vector<std::string_view>{"/q/a/a", "/q/a/b", "/q/a/c"}));
}

TEST(FolderOverlaps, CapsAreLimitsNotErrors) {
  Records r;
  // Three separate pairs of folders sharing two files each.
  for (int p = 0; p < 3; ++p) {
    for (const std::string side : {"x", "y"}) {
      const std::string m = "/c/" + side + std::to_string(p);
      r.folder(m);
      // The tags are 1 and 2, 11 and 12, 21 and 22, so folders of different pairs share nothing.
      r.file(m + "/s1", 10, static_cast<std::uint8_t>(10 * p + 1));
      r.file(m + "/s2", 10, static_cast<std::uint8_t>(10 * p + 2));
      r.file(m + "/own", 10, 0);
    }
  }
  FolderAnalysisOptions o;
  o.max_overlaps = 1;
  FolderAnalysis capped = r.analyze(o);
  EXPECT_EQ(capped.overlaps.size(), 1u);
  EXPECT_TRUE(capped.overlaps_capped);
  // A limit that is met exactly drops nothing, so the capped flag must stay false.
  o.max_overlaps = 3;
  FolderAnalysis all = r.analyze(o);
  EXPECT_EQ(all.overlaps.size(), 3u);
  EXPECT_FALSE(all.overlaps_capped);
  o.max_pairs = 0;
  // With no pairs allowed the list is empty, and analyze still expects kOk.
  EXPECT_TRUE(r.analyze(o).overlaps.empty());
}

// ---- On a real tree ------------------------------------------------------------------------

TEST(FolderAnalysisScan, HardLinkedCopyAndSymlinksOnDisk) {
  // b is a real copy of a, while c consists of hard links to a's files. The files in .git/o repeat
  // the same contents, and the set must still have just three members.
  TempTree t{TreeEntry::file("a/x", 100, 1),    TreeEntry::file("a/y", 50, 2),
             TreeEntry::symlink("a/l", "x"),    TreeEntry::file("b/x", 100, 1),
             TreeEntry::file("b/y", 50, 2),     TreeEntry::symlink("b/l", "x"),
             TreeEntry::hardlink("c/x", "a/x"), TreeEntry::hardlink("c/y", "a/y"),
             TreeEntry::symlink("c/l", "x"),    TreeEntry::file(".git/o/x", 100, 1),
             TreeEntry::file(".git/o/y", 50, 2)};
  ScanResult r;
  r.config.analyze_dirs = 1;
  ASSERT_EQ(run_duplicate_scan(r, std::vector<std::string>{t.root()}), err::kOk);
  ASSERT_TRUE(r.folder_analysis_present);
  const FolderAnalysis& a = r.folder_analysis;
  ASSERT_EQ(a.sets.size(), 1u);
  const FolderSet& s = a.sets[0];
  ASSERT_EQ(s.members.size(), 3u);
  EXPECT_EQ(s.members[0].path, t.path("a"));
  EXPECT_EQ(s.members[2].path, t.path("c"));
  // As with the handmade records, a and c share a class and b has its own; here the identities
  // come from the file system.
  EXPECT_EQ(s.members[0].storage_class, 1u);
  EXPECT_EQ(s.members[1].storage_class, 2u);
  EXPECT_EQ(s.members[2].storage_class, 1u);
  // The bytes of c are the ones already counted for a.
  EXPECT_EQ(s.members[2].exclusive_bytes, 0u);
  EXPECT_EQ(s.reclaimable, 150u);
  // a and s refer to data inside r, so r is released after their last use.
  scan_result_deinit(r);
}

}  // namespace
}  // namespace vorpane::engine
