// The duplicate scan pipeline on generated trees and on synthetic records: counters of every
// stage, what is read and what is not, member and group order, storage keys, size limits, the
// progress board and cancellation, the same answer with one and with eight threads, and the
// hand-over to the results writer.
#include "core/duplicate_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/store_format.h"
#include "engine/hash_test_support.h"
#include "platform/clock.h"
#include "platform/file_layer.h"
#include "support/temp_tree.h"

namespace vorpane::engine {
namespace {

namespace pf = vorpane::platform;
using vorpane::testing::CancelAtRead;
using vorpane::testing::EntryList;
using vorpane::testing::ReadCounter;
using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

// A scan owned by the test and freed with it.
struct Scan {
  ScanResult r;
  // ASSERT_* leaves the test function with a plain return, so freeing the result here covers a
  // test that stops halfway as well as one that ends normally. A scan that failed or was cancelled
  // passes through the same call.
  ~Scan() { scan_result_deinit(r); }
  ErrorCode run(const std::vector<std::string>& roots) { return run_duplicate_scan(r, roots); }
};

// Gives the same bytes as seeded_bytes(7, size) except at index `at`, which must be below `size`.
// The seed 7 has to match the one behind `a100k`, or the two files would differ everywhere and not
// in one chosen byte.
std::string bytes_with(std::size_t size, std::size_t at, char c) {
  std::string s = vorpane::testing::seeded_bytes(7, size);
  s[at] = c;
  return s;
}

// `seconds` counts from the Unix epoch. The file clock may have another epoch, so the time goes
// through from_sys before it is written; the call throws if the file does not exist.
void set_mtime(const std::string& path, std::int64_t seconds) {
  std::filesystem::last_write_time(path,
                                   std::filesystem::file_time_type::clock::from_sys(
                                       std::chrono::sys_seconds(std::chrono::seconds(seconds))));
}

// Keeps the order of the group's members, so a test can compare order and content at once. Each
// path must lie under `root`: its length plus one for the slash is cut off without a check.
std::vector<std::string> member_paths(const DuplicateGroup& g, const std::string& root) {
  std::vector<std::string> out;
  for (const GroupMember& m : g.members) out.emplace_back(m.path_view().substr(root.size() + 1));
  return out;
}

// The rows below fill the seven counters by position, in the order declared here. Swapping two
// fields would compile and silently change what each row expects.
struct CounterRow {
  const char* name;
  std::vector<TreeEntry> tree;
  std::uint64_t size_groups, candidate_files, quick_jobs, full_jobs, groups, empty, unique;
};

// Runs a table of small trees and compares the counters after each stage. Files of 10 and 300
// bytes go straight to the full hash (0 quick jobs), while those of 100,000 bytes get a quick hash
// first. A difference in byte 0 is settled there (2 quick, 0 full); one in byte 50,000 or 99,999
// gets past it, so both files need a full hash (2 quick, 2 full) before they are told apart.
TEST(DuplicateScan, StageCountersOverEdgeCases) {
  // The common content of the three large-file rows. Each variant adds 1 to the byte it replaces,
  // which differs from the old value even when the cast wraps round.
  const std::string a100k = vorpane::testing::seeded_bytes(7, 100000);
  const std::vector<CounterRow> rows = {
      {"two small copies",
       {TreeEntry::file("a", 10, 1), TreeEntry::file("b", 10, 1)},
       1,
       2,
       0,
       2,
       1,
       0,
       0},
      {"differ only at the end",
       {TreeEntry::text("a", a100k),
        TreeEntry::text("b", bytes_with(100000, 99999, static_cast<char>(a100k[99999] + 1)))},
       1,
       2,
       2,
       2,
       0,
       0,
       0},
      {"differ in the middle",
       {TreeEntry::text("a", a100k),
        TreeEntry::text("b", bytes_with(100000, 50000, static_cast<char>(a100k[50000] + 1)))},
       1,
       2,
       2,
       2,
       0,
       0,
       0},
      {"differ at the beginning",
       {TreeEntry::text("a", a100k),
        TreeEntry::text("b", bytes_with(100000, 0, static_cast<char>(a100k[0] + 1)))},
       1,
       2,
       2,
       0,
       0,
       0,
       0},
      {"three empty files",
       {TreeEntry::file("a", 0), TreeEntry::file("b", 0), TreeEntry::file("c", 0)},
       0,
       0,
       0,
       0,
       0,
       3,
       0},
      {"unique sizes",
       {TreeEntry::file("a", 10), TreeEntry::file("b", 11), TreeEntry::file("c", 12)},
       0,
       0,
       0,
       0,
       0,
       0,
       3},
      {"hard links are one file",
       {TreeEntry::file("a", 10, 1), TreeEntry::hardlink("b", "a"), TreeEntry::file("c", 10, 2)},
       1,
       2,
       0,
       2,
       0,
       0,
       0},
      {"three copies, one different, same size",
       {TreeEntry::file("a", 300, 1), TreeEntry::file("b", 300, 1), TreeEntry::file("c", 300, 2)},
       1,
       3,
       0,
       3,
       1,
       0,
       0},
  };
  // Every row gets a tree and a scan of its own, so no counter carries over. SCOPED_TRACE puts the
  // row's name into a failure message, since the line number is the same for all rows.
  for (const CounterRow& row : rows) {
    SCOPED_TRACE(row.name);
    TempTree t;
    t.add(row.tree);
    Scan s;
    // Needed for the row of empty files: with a minimum of 1 they would not be walked and
    // `empty_files` would stay 0.
    s.r.config.min_size = 0;
    ASSERT_EQ(s.run({t.root()}), err::kOk);
    const ScanSummary& c = s.r.summary;
    EXPECT_EQ(c.size_groups, row.size_groups);
    EXPECT_EQ(c.candidate_files, row.candidate_files);
    EXPECT_EQ(c.quick_hash_jobs, row.quick_jobs);
    // In the hard-link row `a` and `b` are one file, so only two files are candidates and hashed.
    // As `c` has other content, no group results although three names have 10 bytes.
    EXPECT_EQ(c.full_hash_jobs, row.full_jobs);
    EXPECT_EQ(c.duplicate_groups, row.groups);
    // The summary's figure and the length of the list are held to the same number, so neither can
    // drift from the other.
    EXPECT_EQ(s.r.groups.size(), row.groups);
    EXPECT_EQ(c.empty_files, row.empty);
    EXPECT_EQ(c.unique_size_files, row.unique);
  }
}

// Follows one triple and one pair through to the figures of the groups and the summary, then
// checks which files were opened for reading. `lonely` has a size no other file has, so the stage
// that groups by size settles it alone.
TEST(DuplicateScan, GroupFiguresAndWhatIsRead) {
  TempTree t{TreeEntry::file("d1/same", 5000, 1), TreeEntry::file("d2/same", 5000, 1),
             TreeEntry::file("d3/same", 5000, 1), TreeEntry::file("lonely", 12345, 9),
             TreeEntry::file("pair1", 1000, 4),   TreeEntry::file("pair2", 1000, 4),
             TreeEntry::file("empty", 0)};
  // Created before the scan so that it is in place when the first file is read.
  ReadCounter reads;
  Scan s;
  ASSERT_EQ(s.run({t.root()}), err::kOk);
  const ScanSummary& c = s.r.summary;
  EXPECT_EQ(c.files_scanned, 6u);  // min_size 1 keeps the empty file out of the walk
  // 15,000 for the triple, 12,345 for `lonely` and 2,000 for the pair: 29,345 bytes. Files without
  // a duplicate count here too.
  EXPECT_EQ(c.bytes_scanned, 3 * 5000u + 12345 + 2000);
  EXPECT_EQ(c.duplicate_groups, 2u);
  // One copy in each group is not counted as a duplicate: (3 - 1) + (2 - 1) = 3, out of five files
  // in groups.
  EXPECT_EQ(c.duplicate_files, 3u);
  EXPECT_EQ(c.space_savings, 2 * 5000u + 1000);
  EXPECT_GT(c.scan_time_ns, 0u);
  ASSERT_EQ(s.r.groups.size(), 2u);
  EXPECT_EQ(s.r.groups[0].size, 5000u);
  EXPECT_EQ(s.r.groups[0].bytes_freed, 10000u);
  EXPECT_EQ(s.r.groups[0].storage_units, 3u);
  EXPECT_EQ(s.r.groups[0].members.size(), 3u);
  EXPECT_EQ(s.r.groups[1].bytes_freed, 1000u);
  EXPECT_EQ(reads.total_reads() > 0, true);
  EXPECT_EQ(reads.bytes(t.path("lonely")), 0u) << "a file of a size of its own is never read";
  EXPECT_GT(reads.bytes(t.path("pair1")), 0u);
}

// The files are created in the order c, b, a, ab, which is not the expected order, so neither
// creation order nor pure path order passes for the right one by itself. `c` is youngest and goes
// last; the other three share a time and fall back to the path, where `a` comes before `ab`
// because it is a prefix of it.
TEST(DuplicateScan, MemberOrderIsOldestThenPath) {
  TempTree t{TreeEntry::file("c", 64, 1), TreeEntry::file("b", 64, 1), TreeEntry::file("a", 64, 1),
             TreeEntry::file("ab", 64, 1)};
  // The times must be set after the files are written, since writing updates them, and before the
  // scan, which takes them into its records.
  set_mtime(t.path("c"), 300);
  set_mtime(t.path("b"), 100);
  set_mtime(t.path("a"), 100);
  set_mtime(t.path("ab"), 100);
  Scan s;
  ASSERT_EQ(s.run({t.root()}), err::kOk);
  ASSERT_EQ(s.r.groups.size(), 1u);
  EXPECT_EQ(member_paths(s.r.groups[0], t.root()), (std::vector<std::string>{"a", "ab", "b", "c"}));
  EXPECT_EQ(s.r.groups[0].members[0].mtime, 100);
  EXPECT_EQ(s.r.groups[0].members[3].mtime, 300);
}

TEST(DuplicateScan, GroupsOrderedByBytesFreedThenDigest) {
  // Two groups freeing 1,000 bytes each and one freeing 2,000.
  TempTree t{TreeEntry::file("x1", 1000, 1), TreeEntry::file("x2", 1000, 1),
             TreeEntry::file("y1", 500, 2),  TreeEntry::file("y2", 500, 2),
             TreeEntry::file("y3", 500, 2),  TreeEntry::file("z1", 1000, 3),
             TreeEntry::file("z2", 1000, 3), TreeEntry::file("w1", 2000, 4),
             TreeEntry::file("w2", 2000, 4)};
  Scan s;
  ASSERT_EQ(s.run({t.root()}), err::kOk);
  ASSERT_EQ(s.r.groups.size(), 4u);
  EXPECT_EQ(s.r.groups[0].bytes_freed, 2000u);
  // x and z free one copy of 1,000 bytes, y frees two of 500. Three groups with equal savings are
  // what makes the digest decide the order.
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(s.r.groups[i].bytes_freed, 1000u);
  // The test compares digests with each other and names no group, because which content has the
  // smallest digest depends on the hash alone. The contents differ, so equal digests would be a
  // failure too.
  EXPECT_LT(std::memcmp(s.r.groups[1].digest, s.r.groups[2].digest, kDigestBytes), 0);
  EXPECT_LT(std::memcmp(s.r.groups[2].digest, s.r.groups[3].digest, kDigestBytes), 0);
}

// The same limits, 1,000 to 5,000 bytes, are applied with and without folder analysis. Either way
// only the 2,000-byte pair may become a group; what changes is how much is walked and read to get
// there.
TEST(DuplicateScan, SizeLimitsWithAndWithoutFolderAnalysis) {
  TempTree t{TreeEntry::file("s1", 500, 1),  TreeEntry::file("s2", 500, 1),
             TreeEntry::file("b1", 2000, 2), TreeEntry::file("b2", 2000, 2),
             TreeEntry::file("h1", 9000, 3), TreeEntry::file("h2", 9000, 3)};
  for (const bool analyze : {false, true}) {
    SCOPED_TRACE(analyze ? "with folder analysis" : "without");
    // A fresh counter for each round; otherwise reads from one round would show up in the other
    // and the check for zero reads would mean nothing.
    ReadCounter reads;
    Scan s;
    s.r.config.min_size = 1000;
    s.r.config.max_size = 5000;
    s.r.config.analyze_dirs = analyze ? 1 : 0;
    ASSERT_EQ(s.run({t.root()}), err::kOk);
    ASSERT_EQ(s.r.groups.size(), 1u);
    EXPECT_EQ(s.r.groups[0].size, 2000u);
    // Folder analysis lifts the walk's limits: the small and large files are walked and hashed.
    EXPECT_EQ(s.r.summary.files_scanned, analyze ? 6u : 2u);
    // Comparing with `analyze` itself checks both directions: the 500-byte file is read in one
    // round and must stay unread in the other.
    EXPECT_EQ(reads.bytes(t.path("s1")) > 0, analyze);
    EXPECT_EQ(reads.bytes(t.path("h1")) > 0, analyze);
  }
}

// The configured minimum size is left at its default, which keeps empty files out of a plain walk;
// folder analysis lifts it, so all three are seen. They count as empty and form no duplicate
// group, yet each has a full digest, equal to that of hashing no bytes.
TEST(DuplicateScan, EmptyFilesGetTheEmptyDigestWithFolderAnalysis) {
  TempTree t{TreeEntry::file("a", 0), TreeEntry::file("b", 0), TreeEntry::file("c", 0)};
  Scan s;
  s.r.config.analyze_dirs = 1;
  ASSERT_EQ(s.run({t.root()}), err::kOk);
  EXPECT_EQ(s.r.summary.empty_files, 3u);
  EXPECT_TRUE(s.r.groups.empty());
  const Digest empty = vorpane::testing::blake3_of("");
  ASSERT_EQ(s.r.entries.size(), 3u);
  for (std::size_t i = 0; i < s.r.entries.size(); ++i) {
    // Digests are looked up by the index of the entry, not by path. A null answer means that entry
    // has none, so it has to be ruled out before the bytes are compared.
    const std::uint8_t* d = s.r.full_digests.find(i);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(std::memcmp(d, empty.data(), kDigestBytes), 0);
  }
}

TEST(DuplicateScan, LargeSameSizeFilesAreHashedTogether) {
  namespace tt = vorpane::testing;
  TempTree t;
  // 64 MiB plus 4,096 gives 67,112,960 bytes. The files are sparse: only the few bytes listed are
  // written and the rest reads as zeros, so three of them take little time and disk space. l3 has
  // zeros where the others hold "same" and differs again 10 bytes before the end.
  const std::uint64_t size = 64 * tt::kMiB + 4096;
  tt::write_sparse_file(t.path("l1"), size, {{100, "same"}});
  tt::write_sparse_file(t.path("l2"), size, {{100, "same"}});
  tt::write_sparse_file(t.path("l3"), size, {{size - 10, "tail"}});
  Scan s;
  ASSERT_EQ(s.run({t.root()}), err::kOk);
  EXPECT_EQ(s.r.summary.quick_hash_jobs, 3u);
  ASSERT_EQ(s.r.groups.size(), 1u);
  EXPECT_EQ(member_paths(s.r.groups[0], t.root()), (std::vector<std::string>{"l1", "l2"}));
}

// A scan with nothing to walk is a success with an empty result, not an error. A root that cannot
// be opened is counted in `failed_paths`, and the second one is still tried after the first has
// failed.
TEST(DuplicateScan, NoRootsOrOnlyFailingRoots) {
  TempTree t;
  Scan none;
  ASSERT_EQ(none.run({}), err::kOk);
  EXPECT_TRUE(none.r.entries.empty());
  Scan failing;
  ASSERT_EQ(failing.run({t.path("missing1"), t.path("missing2")}), err::kOk);
  EXPECT_EQ(failing.r.failed_paths, 2u);
  EXPECT_TRUE(failing.r.groups.empty());
  // With no root walked the time stays at 0, unlike a scan that found files, which must report
  // more than 0.
  EXPECT_EQ(failing.r.summary.scan_time_ns, 0u);
}

// The second root lies inside the first. Its files must be listed once: 2 scanned and not 4, or
// each file would turn up as a duplicate of itself.
TEST(DuplicateScan, OverlappingRootsAreCounted) {
  TempTree t{TreeEntry::file("in/a", 10, 1), TreeEntry::file("in/b", 10, 1)};
  Scan s;
  ASSERT_EQ(s.run({t.root(), t.path("in")}), err::kOk);
  EXPECT_EQ(s.r.summary.overlapping_roots, 1u);
  EXPECT_EQ(s.r.summary.files_scanned, 2u);
  ASSERT_EQ(s.r.groups.size(), 1u);
}

// ---- Synthetic records: placeholders and shared storage --------------------------------------

TEST(DuplicateScan, DatalessClonesAndStorageLinks) {
  // Skips the walk: the records are filled in by hand and given to group_duplicates, so clones and
  // placeholders can be tested on a file system that has neither. The four files do exist, because
  // those that need a hash are really read.
  TempTree t{TreeEntry::file("a", 3000, 1), TreeEntry::file("b", 3000, 1),
             TreeEntry::file("c", 3000, 1), TreeEntry::file("d", 3000, 1)};
  EntryList list;
  const std::uint64_t a = list.add(t.path("a"));
  const std::uint64_t b = list.add(t.path("b"));
  const std::uint64_t c = list.add(t.path("c"));
  const std::uint64_t d = list.add(t.path("d"));
  // No such file is written to disk; the size comes from the record alone. That is enough, because
  // a dataless entry must be counted and left unread.
  const std::uint64_t cloud = list.add(t.path("cloud"), 5'000'000'000ULL);
  list[cloud].dataless = true;
  // a and b share one storage (a clone); d shares storage with a file the walk did not find.
  for (std::uint64_t i : {a, b, c, d}) {
    list[i].volume_serial = 1;
    // The index serves as modification time, so the group's members come out as a, b, c, d. The
    // checks by position further down rely on that.
    list[i].mtime = static_cast<std::int64_t>(i);
  }
  ReadCounter reads;
  Scan s;
  s.r.entries = list.entries();
  // `storage` runs parallel to `entries`: the same index means the same file, so the lengths must
  // match before any key is set.
  s.r.storage.resize(s.r.entries.size());
  s.r.storage[a].storage_key = 77;
  s.r.storage[b].storage_key = 77;
  s.r.storage[d].storage_key = 91;
  // Two links are claimed for key 91 while only `d` carries it, so the other one lies outside the
  // records. That is what sets the outside bit below.
  s.r.storage[d].storage_link_count = 2;
  // The last argument is the start time of the scan, which a full run takes before its walk.
  ASSERT_EQ(group_duplicates(s.r, {}, {}, pf::monotonic_ns()), err::kOk);
  const ScanSummary& sum = s.r.summary;
  EXPECT_EQ(sum.dataless_skipped, 1u);
  EXPECT_EQ(sum.dataless_bytes, 5'000'000'000ULL);
  EXPECT_EQ(reads.reads(t.path("cloud")), 0u);
  EXPECT_EQ(sum.clone_hash_skips, 1u);
  // a, c and d are hashed. b takes the digest of a, since equal storage means equal content.
  EXPECT_EQ(sum.full_hash_jobs, 3u);
  EXPECT_EQ(reads.reads(t.path("b")), 0u) << "a clone is not hashed";
  ASSERT_EQ(s.r.groups.size(), 1u);
  const DuplicateGroup& g = s.r.groups[0];
  ASSERT_EQ(g.members.size(), 4u);
  // Within a group the shared storages are numbered from 1 in member order, replacing the raw keys
  // 77 and 91. A file that shares with nobody has 0, so c does not use up a number and d gets 2.
  EXPECT_EQ(g.members[0].link_key, 1u);                      // a
  EXPECT_EQ(g.members[1].link_key, 1u);                      // b
  EXPECT_EQ(g.members[2].link_key, 0u);                      // c
  EXPECT_EQ(g.members[3].link_key, 2u | kLinkedOutsideBit);  // d
  EXPECT_EQ(g.storage_units, 3u);
  EXPECT_EQ(g.units_linked_outside, 1u);
  // The units are {a, b}, {c} and {d}. One unit is kept, so two are freed, 6,000 bytes; counting
  // the four members would give 9,000, although removing a or b alone frees nothing.
  EXPECT_EQ(g.bytes_freed, 3000u * (3 - 1));
}

// ---- Progress and cancellation -----------------------------------------------------------

// A tree with work in every stage: same-size small files, quick-stage files and a large group.
void make_staged_tree(TempTree& t) {
  // Makes two groups of four identical files. The files of 200,000 bytes pass through the quick
  // stage and those of 2,000 skip it, so a scan has 4 quick and 8 full hash jobs.
  for (int i = 0; i < 4; ++i) {
    t.add(TreeEntry::file("small/f" + std::to_string(i), 2000, 1));
    t.add(TreeEntry::file("mid/f" + std::to_string(i), 200000, 2));
  }
}

// The board's phase at every read of a scan (one worker, so reads come in order).
ProgressBoard* g_phase_board = nullptr;
// The hook functions have no argument for a context, so they reach the test's data through these
// globals. They point at locals of the running test and own nothing; set them before the scan
// starts.
std::vector<std::uint32_t>* g_read_phases = nullptr;
void record_phase(std::string_view, std::uint64_t, std::size_t) {
  // No lock guards this vector. It relies on run_watched allowing one worker only; with more,
  // several reads could append at once.
  g_read_phases->push_back(g_phase_board->phase.load());
}

// Runs `s` over `root` on one thread with `board` as its progress board (also `g_phase_board`),
// `hook` called at every read.
ErrorCode run_watched(Scan& s, const std::string& root, ProgressBoard& board, pf::ReadHook hook) {
  // Must be set before the hook is installed, because the hook functions follow this pointer at
  // once on the first read.
  g_phase_board = &board;
  pf::set_read_hook_for_test(hook);
  s.r.config.progress_board = &board;
  s.r.config.threads = 1;
  const ErrorCode code = s.run({root});
  // Takes the hook out before the caller's board and vector go out of scope. Left in place, the
  // next read in another test would write through dangling pointers.
  pf::set_read_hook_for_test(nullptr);
  return code;
}

// Records the phase at each read and compares it with the stage the read belongs to, then checks
// where the board ends up.
TEST(DuplicateScan, PhasesAndCountersOnTheBoard) {
  TempTree t;
  make_staged_tree(t);
  ProgressBoard board;
  std::vector<std::uint32_t> phases;
  g_read_phases = &phases;
  Scan s;
  const ErrorCode code = run_watched(s, t.root(), board, record_phase);
  ASSERT_EQ(code, err::kOk);
  // Quick hashes are read in phase 3, full hashes in phase 4, nothing in any other phase.
  ASSERT_FALSE(phases.empty());
  EXPECT_EQ(phases.front(), 3u);
  EXPECT_EQ(phases.back(), 4u);
  // A sorted list shows that the phase never goes back: no quick hash is read once the full stage
  // has begun.
  EXPECT_TRUE(std::is_sorted(phases.begin(), phases.end()));
  EXPECT_EQ(
      std::count_if(phases.begin(), phases.end(), [](std::uint32_t p) { return p != 3 && p != 4; }),
      0);
  EXPECT_EQ(board.phase.load(), 7u);
  // Both figures stand for all eight files, four small and four mid, although only the four mid
  // ones had a quick hash.
  EXPECT_EQ(board.total.load(), 8u);
  EXPECT_EQ(board.files_found.load(), 8u);
  EXPECT_EQ(s.r.summary.quick_hash_jobs, 4u);
  EXPECT_EQ(s.r.summary.full_hash_jobs, 8u);

  // An empty walk goes from phase 1 straight to 7.
  TempTree empty;
  // A second board, because the first still holds 7 from the finished scan and the check would
  // pass without the new scan doing anything.
  ProgressBoard board2;
  Scan s2;
  s2.r.config.progress_board = &board2;
  ASSERT_EQ(s2.run({empty.root()}), err::kOk);
  EXPECT_EQ(board2.phase.load(), 7u);
}

// Declared here because the next test compares two results with it; the definition stands with the
// thread tests.
std::string describe(const ScanResult& r);

// The board's done count at every read of the full stage.
std::vector<std::uint64_t>* g_full_done = nullptr;
void record_full_done(std::string_view, std::uint64_t, std::size_t) {
  // Reads of the quick stage are left out, so the list holds the count of the full stage alone.
  if (g_phase_board->phase.load() == 4) g_full_done->push_back(g_phase_board->done.load());
}

// Splitting the full stage into turns must change neither the groups nor the counters. There are
// five files of 2,000 bytes, four of 200,000 and three of 3,000, of which `other/c` has other
// content: three groups and 5 + 4 + 3 = 12 full hashes. Both rounds repeat this with and without
// folder analysis.
TEST(DuplicateScan, FullStageInTurnsFindsTheSameGroups) {
  TempTree t;
  make_staged_tree(t);
  t.add({TreeEntry::file("small/g", 2000, 1), TreeEntry::file("other/a", 3000, 4),
         TreeEntry::file("other/b", 3000, 4), TreeEntry::file("other/c", 3000, 5)});
  for (const std::uint8_t analyze : {0, 1}) {
    SCOPED_TRACE(analyze);
    // The reference result, with the turn size left at its default.
    Scan whole;
    whole.r.config.threads = 1;
    whole.r.config.analyze_dirs = analyze;
    ASSERT_EQ(whole.run({t.root()}), err::kOk);
    ASSERT_EQ(whole.r.groups.size(), 3u);

    ProgressBoard board;
    std::vector<std::uint64_t> done;
    g_full_done = &done;
    Scan turns;
    turns.r.config.analyze_dirs = analyze;
    // One size run per turn: three turns.
    turns.r.config.full_stage_turn_files = 1;
    const ErrorCode code = run_watched(turns, t.root(), board, record_full_done);
    ASSERT_EQ(code, err::kOk);
    EXPECT_EQ(describe(turns.r), describe(whole.r));
    // The count goes on from turn to turn: the last file is read once all the others are done.
    ASSERT_FALSE(done.empty());
    // While the twelfth file is read, eleven are done, so the highest count plus one is 12. Were
    // the count to start again in each turn, it could not pass 4, as the largest turn has five
    // files.
    EXPECT_EQ(*std::max_element(done.begin(), done.end()) + 1, turns.r.summary.full_hash_jobs);
    EXPECT_EQ(turns.r.summary.full_hash_jobs, 12u);
  }
}

// Cancelling must give the same error code wherever it happens, and must leave no partial list of
// groups behind.
TEST(DuplicateScan, CancelInEveryPhaseAnswersCancelled) {
  TempTree t;
  make_staged_tree(t);
  {
    SCOPED_TRACE("before the walk");
    ProgressBoard board;
    // The flag is raised before the scan starts, so the run has to look at it before any file is
    // hashed.
    board.cancel.store(1);
    Scan s;
    s.r.config.progress_board = &board;
    EXPECT_EQ(s.run({t.root()}), err::kCancelled);
  }
  // The n-th read: the first ones are quick hashes, the later ones full hashes.
  for (const std::uint64_t n : {1u, 6u, 12u}) {
    SCOPED_TRACE(n);
    ProgressBoard board;
    Scan s;
    s.r.config.progress_board = &board;
    // With one worker the n-th read falls at the same point in each run, which ties the chosen
    // numbers to a stage.
    s.r.config.threads = 1;
    CancelAtRead cancel(&board.cancel, n);
    EXPECT_EQ(s.run({t.root()}), err::kCancelled);
    EXPECT_TRUE(s.r.groups.empty());
    // The phase stays where the scan was stopped. Reaching 7, the phase of a finished scan, would
    // tell a watcher that the cancelled run had completed.
    EXPECT_GE(board.phase.load(), 3u);
    EXPECT_LE(board.phase.load(), 4u);
  }
}

// ---- Same answer with one and with eight threads ------------------------------------------

std::string describe(const ScanResult& r) {
  // Puts a result into one text so that two scans can be compared with a single string test and a
  // failure prints both. Lists are written in the order they have, so a changed order fails just
  // like changed content. The scan time is left out because it differs from run to run.
  std::ostringstream o;
  const ScanSummary& c = r.summary;
  o << c.files_scanned << ' ' << c.bytes_scanned << ' ' << c.duplicate_groups << ' '
    << c.duplicate_files << ' ' << c.space_savings << ' ' << c.size_groups << ' '
    << c.candidate_files << ' ' << c.quick_hash_jobs << ' ' << c.full_hash_jobs << '\n';
  for (const DuplicateGroup& g : r.groups) {
    o << "G " << g.size << ' ' << g.bytes_freed;
    for (const GroupMember& m : g.members) o << ' ' << m.path_view() << ':' << m.link_key;
    o << '\n';
  }
  const FolderAnalysis& fa = r.folder_analysis;
  o << "F " << fa.dirs_analyzed << ' ' << fa.dirs_incomplete << ' ' << fa.overlaps_capped << '\n';
  for (const FolderSet& s : fa.sets) {
    o << "S " << s.files << ' ' << s.bytes << ' ' << s.reclaimable;
    for (const FolderSetMember& m : s.members) {
      o << ' ' << m.path << ':' << m.storage_class << ':' << m.exclusive_bytes;
    }
    o << '\n';
  }
  for (const FolderOverlap& ov : fa.overlaps) {
    o << "O " << static_cast<int>(ov.relation);
    // Both sides pass through the same lines, a before b, so a swap of the sides shows as a
    // difference.
    for (const OverlapSide* side : {&ov.a, &ov.b}) {
      o << ' ' << side->path << ' ' << side->shared_files << ' ' << side->only_count << ' '
        << side->identical_copies;
      for (std::string_view p : side->only_paths) o << ' ' << p;
    }
    o << '\n';
  }
  return o.str();
}

// Builds three copies of a folder tree, a folder sharing part of them and a few files without a
// partner, then requires the same text from repeated scans on one and on eight threads.
TEST(DuplicateScanParallel, SameAnswerWithOneAndEightThreads) {
  TempTree t;
  std::vector<TreeEntry> tree;
  for (int p = 0; p < 3; ++p) {
    const std::string top = "copy" + std::to_string(p);
    for (int d = 0; d < 4; ++d) {
      for (int f = 0; f < 5; ++f) {
        // The seed depends on d and f but not on p, so the same path in each copy has the same
        // content. The size depends on f alone: f0 has 100 bytes in all folders but seeds 0, 10,
        // 20 and 30, so each size holds several contents that only hashing can separate.
        tree.push_back(TreeEntry::file(top + "/d" + std::to_string(d) + "/f" + std::to_string(f),
                                       100 + f, static_cast<std::uint64_t>(d * 10 + f)));
      }
    }
  }
  // A folder sharing part of copy0's content, and files of unique sizes.
  for (int f = 0; f < 3; ++f) {
    // Seeds 0 to 2 with sizes 100 to 102 repeat d0/f0 to d0/f2. These files join existing groups
    // and add none.
    tree.push_back(
        TreeEntry::file("part/f" + std::to_string(f), 100 + f, static_cast<std::uint64_t>(f)));
  }
  tree.push_back(TreeEntry::file("part/own", 999, 5));
  tree.push_back(TreeEntry::file("copy2/d3/extra", 777, 6));
  t.add(tree);

  Scan first;
  first.r.config.analyze_dirs = 1;
  first.r.config.threads = 1;
  ASSERT_EQ(first.run({t.root()}), err::kOk);
  const std::string expected = describe(first.r);
  // Asserted once: copies 0 and 1 are one set; copy2 differs by its extra file.
  const FolderAnalysis& fa = first.r.folder_analysis;
  ASSERT_FALSE(fa.sets.empty());
  EXPECT_EQ(fa.sets[0].members.size(), 2u);
  EXPECT_EQ(fa.sets[0].members[0].path, t.path("copy0"));
  EXPECT_FALSE(fa.overlaps.empty());
  // 4 folders times 5 files make 20 contents, each found in all three copies.
  EXPECT_EQ(first.r.groups.size(), 20u);

  // Repeated because the order in which workers finish varies, so a single run could agree by
  // luck. One thread is among the cases to show that the answer repeats without any concurrency as
  // well.
  for (int run = 0; run < 20; ++run) {
    for (const std::uint32_t threads : {1u, 8u}) {
      Scan s;
      s.r.config.analyze_dirs = 1;
      s.r.config.threads = threads;
      ASSERT_EQ(s.run({t.root()}), err::kOk);
      ASSERT_EQ(describe(s.r), expected) << "threads " << threads << ", run " << run;
    }
  }
}

// ---- The results file ----------------------------------------------------------------------

TEST(DuplicateScan, StoreInputWritesAResultsFile) {
  // Takes a scan through the writer and reads the file back byte by byte. Folders a and b are
  // identical and form the one set with two folders; c has a file of its own. The sizes add up to
  // 2 * (100 + 50) + 30 = 330 bytes, of which one 100-byte and one 50-byte copy can be saved, 150
  // in all.
  TempTree t{TreeEntry::file("a/x", 100, 1), TreeEntry::file("a/y", 50, 2),
             TreeEntry::file("b/x", 100, 1), TreeEntry::file("b/y", 50, 2),
             TreeEntry::file("c/z", 30, 3)};
  Scan s;
  s.r.config.analyze_dirs = 1;
  s.r.config.use_sha256 = 1;
  // The missing second root does not stop the scan. It is there to check that the count of failed
  // paths reaches the stored header.
  ASSERT_EQ(s.run({t.root(), t.path("missing")}), err::kOk);
  Result<ScanStoreInput> in = store_input_from_scan(s.r);
  ASSERT_TRUE(in.ok());
  // The file is put into the scanned tree itself. The scan is already over, so it does not change
  // the counters.
  const std::string path = t.path("last.vps");
  ASSERT_EQ(results_store_write(path, in->input()), err::kOk);

  const Result<std::string> file = pf::read_file_capped(path.c_str(), 1 << 20);
  ASSERT_TRUE(file.ok());
  const auto* data = reinterpret_cast<const std::uint8_t*>(file->data());
  StoreHeader h;
  // The header comes first: the pointers below add its offsets to `data` with no bounds check of
  // their own.
  ASSERT_EQ(validate_store_header(data, file->size(), &h), err::kOk);
  EXPECT_EQ(h.flags & kFlagFolderAnalysis, kFlagFolderAnalysis);
  EXPECT_EQ(h.flags & kFlagSha256, kFlagSha256);
  EXPECT_EQ(h.files_scanned, 5u);
  EXPECT_EQ(h.bytes_scanned, 330u);
  EXPECT_EQ(h.duplicate_groups, 2u);
  EXPECT_EQ(h.duplicate_files, 2u);
  EXPECT_EQ(h.space_savings, 150u);
  EXPECT_EQ(h.failed_paths, 1u);
  EXPECT_EQ(h.groups.count, 2u);
  EXPECT_EQ(h.group_files.count, 4u);
  EXPECT_EQ(h.sets.count, 1u);
  EXPECT_EQ(h.folders.count, 2u);
  // The folders a, b and c plus the root that holds them.
  EXPECT_EQ(h.dirs_analyzed, 4u);
  // The first group is the 100-byte one, its first file a/x.
  const std::uint8_t* g0 = data + h.groups.offset;
  EXPECT_EQ(load_u64(g0 + group_rec::kBytes), 100u);
  EXPECT_EQ(std::memcmp(g0 + group_rec::kDigest, s.r.groups[0].digest, kDigestBytes), 0);
  // A record stores no text, only an offset and a length. The offset counts from the start of the
  // string section and not of the file, so the section's own offset is added.
  const std::uint8_t* f0 = data + h.group_files.offset;
  const std::string_view p0(
      reinterpret_cast<const char*>(data + h.strings.offset + load_u64(f0 + group_file_rec::kPath)),
      load_u32(f0 + group_file_rec::kPathLength));
  // Only the end is compared, as the temporary root differs from run to run. Files a/x and b/x are
  // copies, and the expected first one is a/x.
  EXPECT_EQ(p0.substr(p0.size() - 3), "a/x");
  const std::uint8_t* folder0 = data + h.folders.offset;
  const std::string_view fp(reinterpret_cast<const char*>(data + h.strings.offset +
                                                          load_u64(folder0 + folder_rec::kPath)),
                            load_u32(folder0 + folder_rec::kPathLength));
  EXPECT_EQ(fp, t.path("a"));
}

}  // namespace
}  // namespace vorpane::engine
