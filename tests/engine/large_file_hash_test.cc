// Large-file hashing: digests equal the system's b3sum and sha256sum on every path (whole file,
// pieces on 1, 2, 3 and 5 workers, lock step); members that stop matching are dropped after
// their first differing piece or window; failures and cancels still credit every member's
// weight; and one worker gives the same answers as several.
#include "core/large_file_hash.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/hashing.h"
#include "engine/hash_test_support.h"
#include "platform/file_layer.h"
#include "support/temp_tree.h"
#include "vorpane/engine.h"

namespace vorpane::engine {
namespace {

using testing::EntryList;
using testing::hex;
using testing::kMiB;
using testing::TempTree;
using testing::TreeEntry;

// Runs hash_large_groups over generated files and checks the digests, the bytes read and the
// progress credited. Groups owns the member indexes and the result slots; its span() clears the
// slots and sets the board's totals, so it is called afresh for each run, and full_of() then reads
// what that run wrote. The bool passed to the run picks SHA-256 in lock step, or else BLAKE3 in
// pieces of kPieceBytes. Read counters, fault hooks and a cancel at a chosen read watch or disturb
// the runs from outside.
constexpr std::uint64_t kLarge = 200000000;

// Gives the reference digest from a plain whole-file hash, to set against group results. It uses
// EXPECT because gtest's ASSERT macros can't be used in a function that returns a value.
std::string path_digest(const std::string& path, bool sha) {
  const HashResult r = hash_path(nullptr, sha, path.data(), path.size());
  EXPECT_EQ(r.status, err::kOk);
  return hex(r.digest);
}

// "-" can't be mistaken for a digest, which is 64 hex characters.
std::string output_hex(const HashOutput& out) { return out.valid ? hex(out.digest) : "-"; }

// Groups of entry indexes with their outputs, and the board's totals set from their full weights.
struct Groups {
  // The LargeGroup entries point into these inner buffers and those of outs, so the Groups object
  // must outlive the run.
  std::vector<std::vector<std::uint64_t>> members;
  std::vector<std::vector<HashOutput>> outs;  // cleared by each span()
  // Backs the span that span() returns, which the next call to it overwrites.
  std::vector<LargeGroup> list;
  // Adds an empty output list as well, to keep members and outs in step by index; span() gives it
  // its size.
  void add(std::vector<std::uint64_t> m) {
    members.push_back(std::move(m));
    outs.emplace_back();
  }
  // The full digest the last run gave an entry (its first place in a group), or "-".
  std::string full_of(std::uint64_t entry) const {
    for (std::size_t g = 0; g < members.size(); ++g) {
      for (std::size_t i = 0; i < members[g].size(); ++i) {
        // An empty list means span() hasn't prepared this group yet, so there is no slot to index.
        if (members[g][i] == entry) return outs[g].empty() ? "-" : output_hex(outs[g][i]);
      }
    }
    return "-";
  }
  std::span<const LargeGroup> span(EntryList& entries, ProgressBoard* board) {
    list.clear();
    std::uint64_t weight = 0;
    std::uint64_t count = 0;
    for (std::size_t g = 0; g < members.size(); ++g) {
      const auto& m = members[g];
      // Resized before its data() is taken on the next line, since assign may move the buffer. It
      // also wipes the digests of an earlier run.
      outs[g].assign(m.size(), HashOutput{});
      list.push_back({m.data(), m.size(), outs[g].data()});
      for (std::uint64_t i : m) weight += full_weight(entries[i]);
      count += m.size();
    }
    // The total is the full weight of every member, including those that will be dropped or fail,
    // so tests can demand that bytes_done reaches it exactly. No board is needed when a run is
    // only built.
    if (board != nullptr) {
      board->stage_reset(ENGINE_PHASE_COMPARING_CONTENTS, count);
      board->bytes_total.store(weight);
    }
    return list;
  }
};

TEST(LargeFileHash, DigestsMatchSystemToolsOnEveryPath) {
  // Generated once for this run of the test binary; seeded, 1 MiB blocks of their own.
  const std::uint64_t P = kPieceBytes;
  // The sizes straddle 1024 bytes, the length of a BLAKE3 chunk, and one piece: P fits in a single
  // piece, while P + 1 leaves one byte for a second.
  const std::vector<std::uint64_t> sizes = {0, 1, 1023, 1024, 1025, P - 1, P, P + 1, kLarge};
  TempTree tree;
  for (std::uint64_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string path = tree.path(testing::numbered("s", size));
    testing::write_seeded_file(path, size, size + 11);
    const std::string b3 = testing::b3sum_of(path);
    const std::string sha = testing::sha256sum_of(path);
    // Stops here if a system tool gave no full digest, before anything is compared with it.
    ASSERT_EQ(b3.size(), 64u);
    ASSERT_EQ(sha.size(), 64u);

    // Whole file: hash_path, the C entry, the batch stage in whole mode.
    EXPECT_EQ(path_digest(path, false), b3);
    EXPECT_EQ(path_digest(path, true), sha);
    std::uint8_t out[32];
    ASSERT_EQ(engine_hash_file(path.c_str(), 0, out), 0);
    EXPECT_EQ(hex(out), b3);
    EntryList list;
    // The same path is listed twice, giving two entries of equal content, so neither is dropped
    // and both must end with the digest.
    const std::uint32_t a = list.add(path);
    const std::uint64_t b = list.add(path);
    for (bool use_sha : {false, true}) {
      const HashItem items[] = {{a, HashMode::kWhole}};
      HashOutput whole;
      BatchHashRun run;
      run.entries = list.entries().data();
      run.items = items;
      run.out = &whole;
      run.sha256 = use_sha;
      ASSERT_EQ(quick_hash_phase(run), err::kOk);
      EXPECT_EQ(output_hex(whole), use_sha ? sha : b3);
    }

    // Pieces on 1, 2, 3 and 5 workers, and lock step; a group of the file with itself.
    Groups groups;
    groups.add({a, b});
    for (std::uint32_t workers : {1u, 2u, 3u, 5u}) {
      SCOPED_TRACE(workers);
      ProgressBoard board;
      ASSERT_EQ(hash_large_groups(list.entries().data(), groups.span(list, &board), &board, false,
                                  workers),
                err::kOk);
      EXPECT_EQ(groups.full_of(a), b3);
      EXPECT_EQ(groups.full_of(b), b3);
      EXPECT_EQ(board.bytes_done.load(), board.bytes_total.load());
    }
    ProgressBoard board;
    ASSERT_EQ(hash_large_groups(list.entries().data(), groups.span(list, &board), &board, true, 2),
              err::kOk);
    EXPECT_EQ(groups.full_of(a), sha);
    EXPECT_EQ(groups.full_of(b), sha);
    EXPECT_EQ(board.bytes_done.load(), board.bytes_total.load());
    EXPECT_EQ(board.done.load(), 2u);
  }
}

// Three sparse files of 200,000,000 bytes: a and b equal, c differing in its first 64 MiB.
struct Trio {
  TempTree tree;
  EntryList list;
  std::string a, b, c;
  explicit Trio(std::uint64_t c_differs_at) {
    a = tree.path("a");
    b = tree.path("b");
    c = tree.path("c");
    // The marks lie in the first piece, in the second and at the very end: "end!" takes the last
    // four bytes, so it doesn't lengthen the file.
    const std::vector<std::pair<std::uint64_t, std::string>> marks = {
        {5, "same"}, {kPieceBytes + 9, "same too"}, {kLarge - 4, "end!"}};
    testing::write_sparse_file(a, kLarge, marks);
    testing::write_sparse_file(b, kLarge, marks);
    auto odd = marks;
    // Added after the shared marks because it may overlap one: at kLarge - 1 the X falls on the
    // "!" of "end!".
    odd.push_back({c_differs_at, "X"});
    testing::write_sparse_file(c, kLarge, odd);
    // The order of adding fixes the entry indexes the tests use: a is 0, b is 1 and c is 2.
    list.add(a);
    list.add(b);
    list.add(c);
  }
};

TEST(LargeFileHash, DropsAMemberAfterItsFirstDifferingPieceOrWindow) {
  for (bool sha : {false, true}) {
    SCOPED_TRACE(sha ? "lock step" : "pieces");
    Trio t(1000);
    Groups groups;
    groups.add({0, 1, 2});
    ProgressBoard board;
    testing::ReadCounter reads;
    // One worker makes the read counts exact. With several, another piece of c could already be
    // under way when its difference is found.
    ASSERT_EQ(
        hash_large_groups(t.list.entries().data(), groups.span(t.list, &board), &board, sha, 1),
        err::kOk);
    // The counts are checked before path_digest() below reads a once more.
    EXPECT_EQ(reads.bytes(t.c), kPieceBytes);
    EXPECT_EQ(reads.bytes(t.a), kLarge);
    EXPECT_EQ(reads.bytes(t.b), kLarge);
    EXPECT_EQ(groups.full_of(0), path_digest(t.a, sha));
    EXPECT_EQ(groups.full_of(1), groups.full_of(0));
    EXPECT_EQ(groups.full_of(2), "-");
    EXPECT_EQ(board.bytes_done.load(), board.bytes_total.load());
    // A dropped member still counts as done.
    EXPECT_EQ(board.done.load(), 3u);
  }
}

TEST(LargeFileHash, LastByteDifferenceReadsEverythingAndGivesNoDigest) {
  for (bool sha : {false, true}) {
    SCOPED_TRACE(sha ? "lock step" : "pieces");
    Trio t(kLarge - 1);
    Groups groups;
    // b is left out on purpose: with it, a would still have an equal partner and get a digest.
    groups.add({0, 2});
    ProgressBoard board;
    testing::ReadCounter reads;
    ASSERT_EQ(
        hash_large_groups(t.list.entries().data(), groups.span(t.list, &board), &board, sha, 3),
        err::kOk);
    EXPECT_EQ(reads.bytes(t.a), kLarge);
    EXPECT_EQ(reads.bytes(t.c), kLarge);
    EXPECT_EQ(groups.full_of(0), "-");
    EXPECT_EQ(groups.full_of(2), "-");
    EXPECT_EQ(board.bytes_done.load(), board.bytes_total.load());
  }
}

TEST(LargeFileHash, GrownUnreadableAndFailingMembers) {
  // Static so that the fault hook below, a lambda without captures, can name it.
  static std::string blocked;
  for (bool sha : {false, true}) {
    SCOPED_TRACE(sha ? "lock step" : "pieces");
    Trio t(kLarge - 1);
    // A file that grew after the walk (the pieces notice; lock step reads the walked size), and
    // one that cannot be opened.
    const std::string grown = t.tree.path("grown");
    // One byte longer than the size listed for it below, and without the "end!" mark. So even when
    // lock step reads just the listed size, its content differs from a and it gets no digest.
    testing::write_sparse_file(grown, kLarge + 1, {{5, "same"}, {kPieceBytes + 9, "same too"}});
    const std::uint64_t g = t.list.add(grown, kLarge);
    blocked = t.tree.path("blocked");
    testing::write_sparse_file(blocked, kLarge);
    const std::uint64_t x = t.list.add(blocked);
    // The a/b pair of Trio; c differs in its last byte.
    Groups groups;
    groups.add({0, 1, 2, g, x});
    ProgressBoard board;
    testing::ReadCounter reads;
    // A nonzero return makes the operation fail with that error; 0 lets it go ahead. Just the open
    // of the blocked path fails here.
    platform::set_fault_hook_for_test([](platform::FileOp op, std::string_view p) -> std::uint16_t {
      return op == platform::FileOp::kOpen && p == blocked ? platform::errnum::kEACCES : 0;
    });
    ASSERT_EQ(
        hash_large_groups(t.list.entries().data(), groups.span(t.list, &board), &board, sha, 4),
        err::kOk);
    platform::set_fault_hook_for_test(nullptr);
    EXPECT_EQ(groups.full_of(0), path_digest(t.a, sha));
    EXPECT_EQ(groups.full_of(1), groups.full_of(0));
    EXPECT_EQ(groups.full_of(2), "-");
    EXPECT_EQ(groups.full_of(g), "-");
    EXPECT_EQ(groups.full_of(x), "-");
    // In pieces the changed size is noticed before the first read, so nothing is read at all.
    if (!sha) {
      EXPECT_EQ(reads.reads(grown), 0u);
    }
    EXPECT_EQ(board.bytes_done.load(), board.bytes_total.load());

    // Every read failing: nothing gets a digest, and the whole weight is still credited.
    ProgressBoard failing;
    platform::set_fault_hook_for_test([](platform::FileOp op, std::string_view) -> std::uint16_t {
      return op == platform::FileOp::kRead ? platform::errnum::kEIO : 0;
    });
    // Calling span() again clears the digests of the run above, which would otherwise still show
    // in the check for "-".
    EXPECT_EQ(
        hash_large_groups(t.list.entries().data(), groups.span(t.list, &failing), &failing, sha, 4),
        err::kOk);
    platform::set_fault_hook_for_test(nullptr);
    for (std::uint64_t i = 0; i < t.list.entries().size(); ++i) EXPECT_EQ(groups.full_of(i), "-");
    EXPECT_EQ(failing.bytes_done.load(), failing.bytes_total.load());
  }
}

// Groups of equal sparse files for the cancel and parallel tests.
struct GroupTree {
  TempTree tree;
  EntryList list;
  Groups groups;
  GroupTree() {
    const std::uint64_t P = kPieceBytes;
    struct Spec {
      std::uint64_t size;
      int members;
      std::uint64_t odd_at;  // 0: all equal; else the last member differs there
    };
    // Files are numbered across the groups: f0 to f2, f3 to f5, f6 and f7, f8 and f9. f5 differs
    // in its third piece and leaves f3 and f4 equal; f9 differs at byte 3 and leaves f8 without a
    // partner. An undisturbed run so gives seven of the ten files a digest.
    const Spec specs[] = {{P + 1, 3, 0}, {2 * P + 5000, 3, 2 * P + 10}, {P, 2, 0}, {P + 7, 2, 3}};
    int n = 0;
    for (const Spec& s : specs) {
      std::vector<std::uint64_t> m;
      for (int i = 0; i < s.members; ++i) {
        const std::string p = tree.path(testing::numbered("f", n++));
        // "end" closes the file exactly at its size. For the size P + 1 it starts at P - 2, so it
        // crosses from the first piece into the second.
        std::vector<std::pair<std::uint64_t, std::string>> marks = {
            {1, "one"}, {s.size - 3, "end"}, {s.size / 2, std::to_string(s.size)}};
        if (s.odd_at != 0 && i == s.members - 1) marks.push_back({s.odd_at, "odd"});
        testing::write_sparse_file(p, s.size, marks);
        m.push_back(list.add(p));
      }
      groups.add(m);
    }
  }
};

TEST(LargeFileHash, CancelStopsWithinOneReadPerWorker) {
  for (bool sha : {false, true}) {
    SCOPED_TRACE(sha ? "lock step" : "pieces");
    GroupTree t;
    ProgressBoard board;
    const std::uint32_t workers = 4;
    testing::CancelAtRead cancel(&board.cancel, 1500);
    // A cancelled run still returns kOk; the cancel shows in the missing digests.
    ASSERT_EQ(hash_large_groups(t.list.entries().data(), t.groups.span(t.list, &board), &board, sha,
                                workers),
              err::kOk);
    // Each worker may have one read under way when the flag is set, hence at most one late read
    // per worker. This is checked before path_digest() below does reads of its own.
    EXPECT_LE(cancel.reads_after_cancel(), workers);
    EXPECT_EQ(board.bytes_done.load(), board.bytes_total.load());
    // Whatever got a digest got the right one; not every group finished.
    int with_digest = 0;
    for (std::uint64_t i = 0; i < t.list.entries().size(); ++i) {
      if (t.groups.full_of(i) == "-") continue;
      ++with_digest;
      EXPECT_EQ(t.groups.full_of(i), path_digest(std::string(t.list[i].path_view()), sha));
    }
    // Seven is what a run without a cancel would give, so fewer means that the cancel took effect.
    EXPECT_LT(with_digest, 7);
  }
}

TEST(LargeFileHashParallel, OneAndSeveralWorkersAgree) {
  GroupTree t;
  for (bool sha : {false, true}) {
    SCOPED_TRACE(sha ? "lock step" : "pieces");
    // One map per pass, from path to digest or "-": the first pass uses one worker, the second
    // six.
    std::map<std::string, std::string> results[2];
    for (int pass = 0; pass < 2; ++pass) {
      ProgressBoard board;
      ASSERT_EQ(hash_large_groups(t.list.entries().data(), t.groups.span(t.list, &board), &board,
                                  sha, pass == 0 ? 1 : 6),
                err::kOk);
      EXPECT_EQ(board.bytes_done.load(), board.bytes_total.load());
      EXPECT_EQ(board.done.load(), 10u);
      for (std::uint64_t i = 0; i < t.list.entries().size(); ++i) {
        results[pass][std::string(t.list[i].path_view())] = t.groups.full_of(i);
      }
    }
    // Expected once: equal members carry their file's digest, odd ones none.
    EXPECT_EQ(results[0][t.tree.path("f0")], path_digest(t.tree.path("f0"), sha));
    EXPECT_EQ(results[0][t.tree.path("f3")], path_digest(t.tree.path("f3"), sha));
    EXPECT_EQ(results[0][t.tree.path("f5")], "-");
    EXPECT_EQ(results[0][t.tree.path("f7")], path_digest(t.tree.path("f7"), sha));
    EXPECT_EQ(results[0][t.tree.path("f8")], "-");
    EXPECT_EQ(results[0][t.tree.path("f9")], "-");
    // Just the first pass is held against known digests above; equal maps extend those checks to
    // the second.
    EXPECT_EQ(results[0], results[1]);
  }
}

TEST(LargeFileHash, PieceTasksComeInPieceOrder) {
  EntryList list;
  const std::uint64_t P = kPieceBytes;
  // The path needn't exist, because building the run works from the listed sizes. P + 1 bytes make
  // two pieces and 3 * P make three.
  for (std::uint64_t size : {P + 1, P + 1, 3 * P, 3 * P, 3 * P}) list.add("/nowhere/f", size);
  Groups groups;
  groups.add({0, 1});
  groups.add({2, 3, 4});
  Result<std::unique_ptr<PieceRun>> run =
      build_piece_run(list.entries().data(), groups.span(list, nullptr), nullptr);
  ASSERT_TRUE(run.ok());
  std::vector<std::string> order;
  for (const PieceTask& t : run.value()->tasks) {
    order.push_back(testing::numbered("g", t.group, "m") + std::to_string(t.member) + "p" +
                    std::to_string(t.piece));
  }
  // Tasks are sorted by piece, then group, then member. Every member's first piece thus comes
  // before any second one, which lets an early difference spare the later reads. Group 0 has no
  // piece 2, so the last row holds group 1 alone.
  const std::vector<std::string> want = {"g0m0p0", "g0m1p0", "g1m0p0", "g1m1p0", "g1m2p0",
                                         "g0m0p1", "g0m1p1", "g1m0p1", "g1m1p1", "g1m2p1",
                                         "g1m0p2", "g1m1p2", "g1m2p2"};
  EXPECT_EQ(order, want);
  // Counts pieces over all members: two members of two pieces make 4, and three members of three
  // make 9 below.
  EXPECT_EQ(run.value()->groups[0].open_pieces.load(), 4u);
  EXPECT_EQ(run.value()->groups[1].open_pieces.load(), 9u);
  EXPECT_EQ(run.value()->groups[1].members[2].remaining_weight.load(), 3 * P);
}

TEST(LargeFileHash, DigestOrder) {
  HashOutput a, b;
  a.digest[0] = 1;
  // As a signed byte 0x80 would be negative and sort before 1, so this pair shows that bytes are
  // compared unsigned.
  b.digest[0] = 0x80;
  EXPECT_TRUE(digest_order(a, b));
  EXPECT_FALSE(digest_order(b, a));
  // Equal digests must not come before each other, as sorting needs a strict order.
  EXPECT_FALSE(digest_order(a, a));
}

}  // namespace
}  // namespace vorpane::engine
