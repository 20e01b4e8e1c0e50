// The folder-tree comparison on generated trees: which list each path lands in, root forms,
// files that cannot be read or changed since the walk, the first difference ending a pair's
// reads, two 1 GiB trees that differ only at their end, cancellation, and one tree compared with
// one worker and with several.
#include "core/compare.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/hash_test_support.h"
#include "platform/file_layer.h"
#include "support/temp_tree.h"

namespace vorpane::engine {
namespace {

namespace pf = vorpane::platform;
using vorpane::testing::CancelAtRead;
using vorpane::testing::kMiB;
using vorpane::testing::ReadCounter;
using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;
using vorpane::testing::write_sparse_file;
using Paths = std::vector<std::string>;

// A 64-bit constant, so that sums such as 2 * kGiB, which is 2^31, do not overflow a 32-bit int.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

FolderCompareOptions options(std::uint32_t threads = 0, std::uint64_t chunk = kCompareChunkBytes,
                             ProgressBoard* board = nullptr) {
  FolderCompareOptions o;
  // Zero lets empty files take part. EdgeCases overrides it where the size limit itself is under
  // test.
  o.config.min_size = 0;
  o.config.threads = threads;
  o.config.progress_board = board;
  o.chunk_size = chunk;
  return o;
}

// Resolves symlinks in a path, because the fault hooks match paths by exact string and the result
// reports resolved roots. realpath allocates the buffer when given null, so it is freed here. If
// it fails, the path comes back as given, and free on null does nothing.
std::string real(const std::string& path) {
  char* r = ::realpath(path.c_str(), nullptr);
  std::string out = r != nullptr ? r : path;
  std::free(r);
  return out;
}

// The defaulted comparison is element by element, so order counts: an expected list must be
// written in byte order, with "Name.txt" before "only_a.txt".
struct Lists {
  Paths identical, only_in_a, only_in_b, modified;
  bool operator==(const Lists&) const = default;
};

Lists lists_of(const FolderCompareResult& r) {
  return {r.identical, r.only_in_a, r.only_in_b, r.modified};
}

// The ASSERT leaves only this function, not the calling test. It has to come first because the
// lines after it reach into the result, which holds lists only on success.
void expect_lists(const Result<FolderCompareResult>& r, const Lists& want) {
  ASSERT_TRUE(r.ok()) << "status " << r.code();
  EXPECT_EQ(r->identical, want.identical);
  EXPECT_EQ(r->only_in_a, want.only_in_a);
  EXPECT_EQ(r->only_in_b, want.only_in_b);
  EXPECT_EQ(r->modified, want.modified);
}

TEST(FolderCompare, SortsEveryPathIntoOneList) {
  // The symlink, the fifo and the empty folders are expected in no list. "Name.txt" here and
  // "name.txt" in the other tree differ only in case, so they count as two unrelated paths.
  // "content.bin" has one size in both trees but different seeds, so only reading can tell the
  // copies apart.
  TempTree a{TreeEntry::file("same.bin", 5000, 1),     TreeEntry::file("sized.bin", 100, 1),
             TreeEntry::file("content.bin", 3000, 2),  TreeEntry::text("only_a.txt", "a"),
             TreeEntry::file("sub/deep/same2", 10, 3), TreeEntry::file("e0", 0),
             TreeEntry::text("Name.txt", "x"),         TreeEntry::file(".hidden", 10, 4),
             TreeEntry::symlink("link", "same.bin"),   TreeEntry::dir("empty_a")};
  TempTree b{TreeEntry::file("same.bin", 5000, 1),
             TreeEntry::file("sized.bin", 101, 1),
             TreeEntry::file("content.bin", 3000, 3),
             TreeEntry::text("sub/only_b.txt", "b"),
             TreeEntry::file("sub/deep/same2", 10, 3),
             TreeEntry::file("e0", 0),
             TreeEntry::text("name.txt", "x"),
             TreeEntry::file(".hidden", 10, 4),
             TreeEntry::fifo("pipe"),
             TreeEntry::dir("empty_b/inner")};
  ReadCounter reads;
  // Chunks of 1024 bytes split the 5000-byte "same.bin" into five, the last holding 904 bytes. The
  // trailing slash on the first root must not show up in folder_a.
  const auto r = compare_folder_trees(options(4, 1024), a.root() + "/", b.root());
  expect_lists(r, {{".hidden", "e0", "same.bin", "sub/deep/same2"},
                   {"Name.txt", "only_a.txt"},
                   {"name.txt", "sub/only_b.txt"},
                   {"content.bin", "sized.bin"}});
  EXPECT_EQ(r->folder_a, real(a.root()));
  EXPECT_EQ(r->folder_b, real(b.root()));
  // Unequal sizes settle a pair without reading it.
  EXPECT_EQ(reads.reads(r->folder_a + "/sized.bin"), 0u);
  EXPECT_EQ(reads.reads(r->folder_b + "/sized.bin"), 0u);
  // An identical pair is read to the end, and each chunk just once: the five chunks must add up to
  // exactly the file size.
  EXPECT_EQ(reads.bytes(r->folder_a + "/same.bin"), 5000u);
}

TEST(FolderCompare, EdgeCases) {
  struct Row {
    const char* name;
    std::vector<TreeEntry> a, b;
    std::uint64_t min_size;
    bool include_hidden;
    Lists want;
  };
  // With min_size 5, "f" at 10 bytes stays while "e" at 0 and "g" at 4 drop out, although the
  // copies of "g" differ. In the hidden row ".d/w" goes too, since a hidden folder hides what is
  // below it. In the last row "x\xff" and "x\xfe" differ by one byte and must come back unaltered
  // as two paths.
  const Row rows[] = {
      {"two empty folders", {}, {}, 0, true, {}},
      {"only empty folders differ", {TreeEntry::dir("x")}, {TreeEntry::dir("y/z")}, 0, true, {}},
      {"files below min_size take no part",
       {TreeEntry::file("e", 0), TreeEntry::file("f", 10, 1), TreeEntry::file("g", 4, 1)},
       {TreeEntry::file("f", 10, 1), TreeEntry::file("g", 4, 2)},
       5,
       true,
       {{"f"}, {}, {}, {}}},
      {"hidden files left out",
       {TreeEntry::file(".h", 5, 1), TreeEntry::file("v", 5, 1), TreeEntry::file(".d/w", 5, 1)},
       {TreeEntry::file(".h", 5, 2), TreeEntry::file("v", 5, 1)},
       0,
       false,
       {{"v"}, {}, {}, {}}},
      {"names that are not UTF-8 are bytes",
       {TreeEntry::file("caf\xe9", 7, 1), TreeEntry::file("x\xff", 7, 1)},
       {TreeEntry::file("caf\xe9", 7, 1), TreeEntry::file("x\xfe", 7, 1)},
       0,
       true,
       {{"caf\xe9"}, {"x\xff"}, {"x\xfe"}, {}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // New trees for each row, so that no files carry over from the row before.
    TempTree a;
    TempTree b;
    a.add(row.a);
    b.add(row.b);
    FolderCompareOptions o = options(2);
    o.config.min_size = row.min_size;
    o.config.include_hidden = row.include_hidden ? 1 : 0;
    expect_lists(compare_folder_trees(o, a.root(), b.root()), row.want);
  }
}

TEST(FolderCompare, RootForms) {
  // "f1" and "f2" share size and seed, so their contents match. In the expected lists {""} means
  // one entry that is the empty path, not an empty list.
  TempTree t{TreeEntry::file("a/x", 100, 1), TreeEntry::file("a/y/z", 0),
             TreeEntry::file("f1", 50, 7), TreeEntry::file("f2", 50, 7)};
  // The same folder twice: every file is read from both sides and is identical.
  expect_lists(compare_folder_trees(options(), t.path("a"), t.path("a")),
               {{"x", "y/z"}, {}, {}, {}});
  // Two file roots are one pair with the empty relative path.
  expect_lists(compare_folder_trees(options(), t.path("f1"), t.path("f2")), {{""}, {}, {}, {}});
  // A file root against a folder root.
  expect_lists(compare_folder_trees(options(), t.path("f1"), t.path("a")),
               {{}, {""}, {"x", "y/z"}, {}});
  // A missing root fails the whole call, whichever side it is on, rather than counting as an empty
  // folder.
  EXPECT_EQ(compare_folder_trees(options(), t.path("missing"), t.path("a")).code(),
            err::kStatFailed);
  EXPECT_EQ(compare_folder_trees(options(), t.path("a"), t.path("missing")).code(),
            err::kStatFailed);
}

// Files deeper than the kernel's own path limit are compared like any other.
TEST(FolderCompare, DeepPaths) {
  TempTree a;
  TempTree b;
  std::string rel;
  // "diff" is one byte long in both trees, 'x' in one and 'y' in the other, so the sizes match and
  // the contents must be read through the deep path.
  for (const auto& [tree, last] : {std::pair{&a, 'x'}, {&b, 'y'}}) {
    const std::string deep = testing::make_deep_path(tree->root(), 5000);
    // Drops the root and the slash after it. The second pass overwrites the value from the first,
    // and the expected lists use it for both trees, so both must get the same relative path.
    rel = deep.substr(tree->root().size() + 1);
    for (const auto& [name, body] :
         {std::pair{"same", std::string("same")}, {"diff", std::string(1, last)}}) {
      // Goes through the platform layer because a plain open would refuse a path this long.
      const int fd = pf::posix_open(deep + "/" + name, pf::kOWrOnly | pf::kOCreat | pf::kOExcl);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(pf::posix_write(fd, body.data(), body.size()),
                static_cast<std::int64_t>(body.size()));
      pf::posix_close(fd);
    }
  }
  expect_lists(compare_folder_trees(options(), a.root(), b.root()),
               {{rel + "/same"}, {}, {}, {rel + "/diff"}});
}

// Paths whose opens the fault hook refuses.
std::atomic<const Paths*> g_refused{nullptr};

// Returning 0 lets the operation go ahead; any other value is the errno it fails with. The hook is
// a plain function, so its list comes from a global, which is atomic because workers call in from
// their own threads. g_refused is read without a null check and must be set before the hook is
// installed.
std::uint16_t refuse_opens(pf::FileOp op, std::string_view path) {
  if (op != pf::FileOp::kOpen) return 0;
  for (const std::string& p : *g_refused.load()) {
    if (p == path) return pf::errnum::kEACCES;
  }
  return 0;
}

// Opens still succeed here, so the failure comes only once a file's contents are wanted.
std::uint16_t fail_reads(pf::FileOp op, std::string_view) {
  return op == pf::FileOp::kRead ? pf::errnum::kEIO : 0;
}

TEST(FolderCompare, FilesThatCannotBeReadAreModified) {
  TempTree a{TreeEntry::file("locked", 100, 1), TreeEntry::file("empty", 0),
             TreeEntry::file("fine", 100, 2)};
  TempTree b{TreeEntry::file("locked", 100, 1), TreeEntry::file("empty", 0),
             TreeEntry::file("fine", 100, 2)};
  // "locked" is refused on one side only, which is enough to make the pair modified. The paths are
  // resolved first; in another spelling they would match no open and "locked" would come out
  // identical.
  const Paths refused{real(b.path("locked")), real(a.path("empty")), real(b.path("empty"))};
  g_refused = &refused;
  pf::set_fault_hook_for_test(refuse_opens);
  const auto r = compare_folder_trees(options(), a.root(), b.root());
  // Removed before the check and while the list it reads is still in scope.
  pf::set_fault_hook_for_test(nullptr);
  // Empty pairs are never opened, so they stay identical.
  expect_lists(r, {{"empty", "fine"}, {}, {}, {"locked"}});

  // Both copies of each file hold the same bytes, so only the failed reads can put "fine" and
  // "locked" among the modified. "empty" needs no read and stays identical.
  pf::set_fault_hook_for_test(fail_reads);
  const auto failed = compare_folder_trees(options(), a.root(), b.root());
  pf::set_fault_hook_for_test(nullptr);
  expect_lists(failed, {{"empty"}, {}, {}, {"fine", "locked"}});
}

// Resizes a file the first time the comparison opens it, as if it changed after the walk.
std::atomic<const std::string*> g_grow{nullptr};
std::atomic<const std::string*> g_shrink{nullptr};

// Each resize happens once: exchange hands the non-null pointer to a single caller, even if two
// threads match the path together. The local copy stays usable afterwards because the string
// belongs to the test. The system calls are made directly, so they do not enter the hook again.
std::uint16_t resize_on_open(pf::FileOp op, std::string_view path) {
  if (op != pf::FileOp::kOpen) return 0;
  const std::string* grow = g_grow.load();
  const std::string* shrink = g_shrink.load();
  if (grow != nullptr && path == *grow && g_grow.exchange(nullptr) != nullptr) {
    const int fd = ::open(grow->c_str(), O_WRONLY | O_APPEND);
    if (fd >= 0) {
      EXPECT_EQ(::write(fd, "+", 1), 1);
      ::close(fd);
    }
  }
  if (shrink != nullptr && path == *shrink && g_shrink.exchange(nullptr) != nullptr) {
    EXPECT_EQ(::truncate(shrink->c_str(), 10), 0);
  }
  return 0;
}

// One file changes in each tree, so both sides are covered. "grows" gets a byte added to its end,
// so its first 100 bytes still equal the other copy; comparing just the length seen by the walk
// would find no difference.
TEST(FolderCompare, FileChangedSinceTheWalkIsModified) {
  TempTree a{TreeEntry::file("grows", 100, 1), TreeEntry::file("shrinks", 100, 2),
             TreeEntry::file("stays", 100, 3)};
  TempTree b{TreeEntry::file("grows", 100, 1), TreeEntry::file("shrinks", 100, 2),
             TreeEntry::file("stays", 100, 3)};
  const std::string grow = real(b.path("grows"));
  const std::string shrink = real(a.path("shrinks"));
  g_grow = &grow;
  g_shrink = &shrink;
  pf::set_fault_hook_for_test(resize_on_open);
  const auto r = compare_folder_trees(options(1), a.root(), b.root());
  pf::set_fault_hook_for_test(nullptr);
  expect_lists(r, {{"stays"}, {}, {}, {"grows", "shrinks"}});
}

TEST(FolderCompare, StopsReadingAPairAtItsFirstDifference) {
  TempTree a;
  TempTree b;
  write_sparse_file(a.path("big"), kGiB);
  write_sparse_file(b.path("big"), kGiB, {{0, "x"}});
  ProgressBoard board;
  ReadCounter reads;
  // One worker makes the read counts exact. With more, other chunks could already be under way
  // when the difference is found.
  const auto r = compare_folder_trees(options(1, kCompareChunkBytes, &board), a.root(), b.root());
  expect_lists(r, {{}, {}, {}, {"big"}});
  // One step of the first chunk; the fifteen other chunks are skipped unread.
  EXPECT_EQ(reads.bytes(r->folder_a + "/big"), kMiB);
  EXPECT_EQ(reads.bytes(r->folder_b + "/big"), kMiB);
  EXPECT_EQ(board.phase.load(), static_cast<std::uint32_t>(ENGINE_PHASE_COMPARING_CONTENTS));
  EXPECT_EQ(board.done.load(), 1u);
  EXPECT_EQ(board.total.load(), 1u);
  // Bytes are counted on both sides, so one pair of 1 GiB files makes 2 GiB.
  EXPECT_EQ(board.bytes_total.load(), 2 * kGiB);
  // Only 2 MiB were read, yet the count reaches the total: skipped chunks are credited as done, so
  // progress still ends full.
  EXPECT_EQ(board.bytes_done.load(), 2 * kGiB);
}

// Sparse files keep this fast and light on disk; every byte of both pairs is still read.
TEST(FolderCompare, GibibyteTreesThatDifferOnlyInTheirLastBytes) {
  TempTree a;
  TempTree b;
  // The three bytes end exactly at 1 GiB, and only the very last one differs, 'c' against 'd'. The
  // "same" pair has data at the same offset, so data there does not by itself mean modified.
  write_sparse_file(a.path("tail"), kGiB, {{kGiB - 3, "abc"}});
  write_sparse_file(b.path("tail"), kGiB, {{kGiB - 3, "abd"}});
  write_sparse_file(a.path("same"), kGiB, {{kGiB - 3, "abc"}});
  write_sparse_file(b.path("same"), kGiB, {{kGiB - 3, "abc"}});
  ProgressBoard board;
  const auto r = compare_folder_trees(options(4, kCompareChunkBytes, &board), a.root(), b.root());
  expect_lists(r, {{"same"}, {}, {}, {"tail"}});
  EXPECT_EQ(board.done.load(), 2u);
  EXPECT_EQ(board.bytes_done.load(), board.bytes_total.load());
}

TEST(FolderCompare, CancelStopsTheWorkers) {
  TempTree a;
  TempTree b;
  // Eight pairs of 64 KiB in 4 KiB chunks make 128 chunk pairs, so plenty of work is left when the
  // third read cancels.
  for (int i = 0; i < 8; ++i) {
    const std::string name = "f" + std::to_string(i);
    a.add(TreeEntry::file(name, 64 * 1024, i));
    b.add(TreeEntry::file(name, 64 * 1024, i));
  }
  // Declared outside the block because its cancel flag must stay set for the second call, after
  // the CancelAtRead is gone.
  ProgressBoard board;
  {
    CancelAtRead cancel(&board.cancel, 3);
    EXPECT_EQ(compare_folder_trees(options(2, 4096, &board), a.root(), b.root()).code(),
              err::kCancelled);
    // Each worker finishes at most the step it is in: one read on each side.
    EXPECT_LE(cancel.reads_after_cancel(), 4u);
  }
  // A cancel before the start stops the walk.
  EXPECT_EQ(compare_folder_trees(options(2, 4096, &board), a.root(), b.root()).code(),
            err::kCancelled);
}

// A tree of files of many sizes over several chunks, and a copy with some files changed at
// their start, middle or end, some removed and some added.
struct MixedTrees {
  TempTree a;
  TempTree b;
  Lists want;
  // Fills the expected lists while building the trees, so the two cannot drift apart. A file goes
  // into exactly one list.
  MixedTrees() {
    for (std::uint64_t i = 0; i < 60; ++i) {
      const std::string name = "d" + std::to_string(i % 4) + "/f" + std::to_string(i);
      // Spreads sizes from 0 to just under 70000: file 1 has 7919 bytes, file 11 has 87109 % 70000
      // = 17109. Only file 0 is empty.
      const std::uint64_t size = (i * 7919) % 70000;
      std::string bytes = testing::seeded_bytes(i, size);
      a.add(TreeEntry::text(name, bytes));
      // Handled first, since size - 1 below would wrap around for an empty file and there would be
      // no byte to flip.
      if (bytes.empty()) {
        b.add(TreeEntry::file(name, 0));
        want.identical.push_back(name);
        continue;
      }
      // Must come before the modified case: 31 meets both conditions, and a file left out of the
      // second tree can only be in only_in_a.
      if (i % 7 == 3) {
        want.only_in_a.push_back(name);
        continue;
      }
      if (i % 5 == 1) {
        // i % 3 picks the start, middle or end: file 6 changes at 0, file 1 at 7919 / 2 = 3959,
        // file 11 at 17108. Flipping one bit always changes the byte and keeps the size, so only
        // reading can reveal it.
        const std::uint64_t at[] = {0, size / 2, size - 1};
        bytes[at[i % 3]] ^= 1;
        want.modified.push_back(name);
      } else {
        want.identical.push_back(name);
      }
      b.add(TreeEntry::text(name, bytes));
    }
    b.add(TreeEntry::file("new/one", 300, 9));
    want.only_in_b.push_back("new/one");
    // Names were added in number order, but the comparison's lists are expected in string order,
    // where "d0/f12" comes before "d0/f4".
    for (Paths* p : {&want.identical, &want.only_in_a, &want.only_in_b, &want.modified}) {
      std::sort(p->begin(), p->end());
    }
  }
};

TEST(FolderCompareParallel, OneWorkerAndSeveralGiveTheSameAnswer) {
  MixedTrees trees;
  ProgressBoard board;
  // The single-worker run is checked against the known answer first and then serves as the
  // reference for the others. Chunks of 8192 bytes split the largest files into nine, so several
  // workers can share one pair.
  const auto one = compare_folder_trees(options(1, 8192, &board), trees.a.root(), trees.b.root());
  expect_lists(one, trees.want);
  EXPECT_EQ(board.done.load(), board.total.load());
  EXPECT_EQ(board.bytes_done.load(), board.bytes_total.load());
  for (const std::uint32_t threads : {2u, 8u}) {
    SCOPED_TRACE(threads);
    const auto many =
        compare_folder_trees(options(threads, 8192, &board), trees.a.root(), trees.b.root());
    // Ends the test here on failure, because value() below needs a successful result.
    ASSERT_TRUE(many.ok());
    EXPECT_EQ(lists_of(many.value()), lists_of(one.value()));
    // The same board serves all three runs, so the counters must meet their totals again after
    // each one.
    EXPECT_EQ(board.done.load(), board.total.load());
    EXPECT_EQ(board.bytes_done.load(), board.bytes_total.load());
  }
}

}  // namespace
}  // namespace vorpane::engine
