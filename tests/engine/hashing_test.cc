// Content hashing: hash_path and its C entry, the stream hashers, the quick and sampled hashes
// (offset tables, tags, sparse and shrunken files), whole files changed since the walk, batch
// cutting, the batch stage's results, progress weight and cancellation, and one worker against
// several.
#include "core/hashing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "engine/hash_test_support.h"
#include "platform/file_layer.h"
#include "platform/path_text.h"
#include "support/temp_tree.h"
#include "vorpane/engine.h"

namespace vorpane::engine {
namespace {

using testing::EntryList;
using testing::hex;
using testing::kMiB;
using testing::TempTree;
using testing::TreeEntry;

// Checks the hashing code against independently computed answers: b3sum and sha256sum on real
// files, in-memory hashers on known bytes, and a sampled hash rebuilt from its definition. The
// tests climb from single files and descriptors, through sample plans and batch cutting, to the
// whole stage run by several workers. Read and fault hooks in the file layer show which reads and
// opens took place. The hooks are process-wide, so each test removes its own before the state
// behind it goes away.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

std::string hex_of(const std::uint8_t* d) { return hex(d); }

Digest sha256_of(const std::string& bytes) {
  Sha256 s;
  s.update(bytes.data(), bytes.size());
  Digest d{};
  EXPECT_TRUE(s.finish(d));
  return d;
}

std::string file_bytes(const std::string& path, std::uint64_t offset, std::size_t size) {
  // One read fills the buffer, which is then cut to what arrived: fewer bytes near the end of the
  // file, none past the end or after a failed read.
  std::string out(size, '\0');
  const int fd = platform::posix_open(path, platform::kORdOnly);
  const std::int64_t n = platform::posix_pread(fd, out.data(), size, offset);
  platform::posix_close(fd);
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

// The sampled hash computed from its definition: for each planned offset, the offset as 8
// little-endian bytes, then the bytes there (fewer at the end of the file).
std::string expected_sampled(const std::string& path, std::uint64_t walked_size, bool sha) {
  // Planned from the walked size, not the current one, so a file that shrank still has the offsets
  // it would have had at its old length.
  const SamplePlan plan = quick_sample_plan(walked_size);
  std::string input;
  for (std::uint64_t o = 0; o < plan.count; ++o) {
    const std::uint64_t off = plan.offset(o);
    // The cast keeps the low byte of each shift: offset 4,472,832 (0x444000) goes in as 00 40 44
    // and five zero bytes. The tag is added even when no bytes follow it.
    for (int i = 0; i < 8; ++i) input += static_cast<char>(off >> (8 * i));
    input += file_bytes(path, off, kSampleBytes);
  }
  return hex(sha ? sha256_of(input) : testing::blake3_of(input));
}

TEST(HashPath, DigestsAndErrors) {
  TempTree tree({TreeEntry::file("f", 5000, 4), TreeEntry::file("empty", 0), TreeEntry::dir("d"),
                 TreeEntry::fifo("pipe")});
  const std::string f = tree.path("f");
  // Same seed and size as the tree's file "f", so the expected digest needs no read of the file.
  const std::string bytes = testing::seeded_bytes(4, 5000);
  for (bool sha : {false, true}) {
    const HashResult r = hash_path(nullptr, sha, f.data(), f.size());
    EXPECT_EQ(r.status, err::kOk);
    EXPECT_EQ(hex(r.digest), hex(sha ? sha256_of(bytes) : testing::blake3_of(bytes)));
    const std::string e = tree.path("empty");
    // An empty file is no error: its digest is that of empty input, unlike the all-zero digest
    // expected after a failure.
    EXPECT_EQ(hex(hash_path(nullptr, sha, e.data(), e.size()).digest),
              hex(sha ? sha256_of("") : testing::blake3_of("")));
  }
  struct Case {
    const char* name;
    std::string path;
    ErrorCode status;
  };
  // The slash and 4,095 letters make exactly 4,096 bytes, which is already too long.
  const std::string long_path = "/" + std::string(4095, 'a');
  const Case cases[] = {
      {"4,096 bytes", long_path, err::kPathTooLong},
      {"folder", tree.path("d"), err::kNotRegularFile},
      {"pipe", tree.path("pipe"), err::kNotRegularFile},
      {"missing", tree.path("nothing"), err::kCannotOpenFile},
      {"NUL inside", f + std::string(1, '\0') + "x", err::kCannotOpenFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The path goes in with its length, so the "NUL inside" case reaches hash_path whole. Treated
    // as a C string it would end at the NUL and name the existing file "f".
    const HashResult r = hash_path(nullptr, false, c.path.data(), c.path.size());
    EXPECT_EQ(r.status, c.status);
    // A failure must leave 32 zero bytes in the digest, whatever its cause.
    EXPECT_EQ(hex(r.digest), std::string(64, '0'));
  }
}

TEST(HashPath, CEntry) {
  TempTree tree({TreeEntry::file("f", 70000, 5), TreeEntry::dir("d")});
  const std::string f = tree.path("f");
  std::uint8_t out[32];
  // The second argument picks the algorithm: 0 is compared with b3sum and 1 with sha256sum.
  ASSERT_EQ(engine_hash_file(f.c_str(), 0, out), 0);
  EXPECT_EQ(hex_of(out), testing::b3sum_of(f));
  ASSERT_EQ(engine_hash_file(f.c_str(), 1, out), 0);
  EXPECT_EQ(hex_of(out), testing::sha256sum_of(f));
  std::uint8_t untouched[32];
  // A known pattern, so that the check after the two failing calls can tell that neither wrote to
  // the caller's buffer, not even zeros.
  std::fill(std::begin(untouched), std::end(untouched), 0xAB);
  EXPECT_EQ(engine_hash_file(tree.path("d").c_str(), 0, untouched), -1);
  EXPECT_EQ(engine_hash_file(tree.path("missing").c_str(), 1, untouched), -1);
  EXPECT_TRUE(std::all_of(std::begin(untouched), std::end(untouched),
                          [](std::uint8_t b) { return b == 0xAB; }));
  // A null path or a null output must come back as -1, not crash.
  EXPECT_EQ(engine_hash_file(nullptr, 0, out), -1);
  EXPECT_EQ(engine_hash_file(f.c_str(), 0, nullptr), -1);
}

TEST(StreamHash, LimitsAndWeight) {
  TempTree tree({TreeEntry::file("f", 200000, 6)});
  const std::string f = tree.path("f");
  const std::string bytes = testing::seeded_bytes(6, 200000);
  // weight is what the board must advance by, and hashed is how much of the file the digest
  // covers. They differ on purpose: a limit of 300,000 on a 200,000-byte file hashes 200,000 bytes
  // but still reports 300,000.
  struct Case {
    const char* name;
    bool limited;
    std::uint64_t limit;
    std::uint64_t weight;
    std::size_t hashed;
  };
  const Case cases[] = {
      {"limit 0 reads nothing", true, 0, 10, 0},
      {"limit 4,096", true, 4096, 4096, 4096},
      {"limit past the end", true, 300000, 300000, 200000},
      {"whole, weight below the size", false, 0, 1000, 200000},
      {"whole, weight above the size", false, 0, 250000, 200000},
  };
  for (bool sha : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (sha ? " sha" : " blake3"));
      // A fresh board and counter for each case, so both start from zero and the checks can
      // compare absolute values.
      ProgressBoard board;
      testing::ReadCounter reads;
      const int fd = platform::posix_open(f, platform::kORdOnly);
      // limit counts only when limited is true. The whole-file cases pass 0 with false, which must
      // not be taken for "read nothing".
      const HashResult r = sha ? hash_fd_sha256(fd, c.limit, c.limited, &board, c.weight)
                               : hash_fd_blake3(fd, c.limit, c.limited, &board, c.weight);
      platform::posix_close(fd);
      const std::string part = bytes.substr(0, c.hashed);
      EXPECT_EQ(hex(r.digest), hex(sha ? sha256_of(part) : testing::blake3_of(part)));
      // Progress lands exactly on the weight, whether the bytes read came to less or more: 1,000
      // for the 200,000-byte file weighed below its size.
      EXPECT_EQ(board.bytes_done.load(), c.weight);
      if (c.hashed == 0) {
        EXPECT_EQ(reads.total_reads(), 0u);
      }
    }
  }
}

// The table sits on both sides of each size where the plan changes. Its strides are (size - 4,096)
// / (count - 1), rounded down, and each offset is a multiple of the stride rounded down to 4,096.
// For 64 MiB that is 67,104,768 / 15 = 4,473,651, so sample 1 starts at 4,472,832.
TEST(QuickHash, SamplePlans) {
  struct Case {
    std::uint64_t size;
    std::uint64_t count;
    std::uint64_t stride;
    std::vector<std::uint64_t> first_offsets;
    std::uint64_t last_offset;
  };
  const Case cases[] = {
      {67108863, 0, 0, {}, 0},
      {67108864, 16, 4473651, {0, 4472832, 8945664}, 67100672},
      {104857600, 16, 6990233, {0, 6987776, 13979648}, 104849408},
      {kGiB - 1, 16, (kGiB - 1 - 4096) / 15, {0}, ((kGiB - 1 - 4096) / 15 * 15) & ~4095ull},
      {kGiB, 17, (kGiB - 4096) / 16, {0}, kGiB - 4096},
      {256 * kGiB - 1, 4096, (256 * kGiB - 1 - 4096) / 4095, {0}, 0},
      {256 * kGiB, 4097, (256 * kGiB - 4096) / 4096, {0}, 256 * kGiB - 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const SamplePlan plan = quick_sample_plan(c.size);
    EXPECT_EQ(plan.count, c.count);
    EXPECT_EQ(plan.stride, c.stride);
    for (std::size_t i = 0; i < c.first_offsets.size(); ++i) {
      EXPECT_EQ(plan.offset(i), c.first_offsets[i]);
    }
    if (c.count > 0) {
      // A last_offset of 0 in a row with samples means that the row leaves it unchecked, as just
      // below 256 GiB.
      if (c.last_offset != 0) {
        EXPECT_EQ(plan.offset(c.count - 1), c.last_offset);
      }
      // The last sample must end inside the file, or a file of unchanged size would give a short
      // sample.
      EXPECT_LE(plan.offset(c.count - 1) + kSampleBytes, c.size);
      EXPECT_EQ(quick_weight(c.size), c.count * kSampleBytes);
    } else {
      EXPECT_EQ(quick_weight(c.size), 4096u);
    }
  }
  // Below the sampling size a quick hash weighs at most 4,096, and a file smaller than that weighs
  // its own size.
  EXPECT_EQ(quick_weight(100), 100u);
  WalkEntry e;
  e.size = 10000;
  // alloc_size has not been set here, and the weight is the plain size. Once it is set, the
  // smaller of the two counts: 4,096 of 10,000, but 10,000 when 12,288 are allocated.
  EXPECT_EQ(full_weight(e), 10000u);
  e.alloc_size = 4096;
  EXPECT_EQ(full_weight(e), 4096u);
  e.alloc_size = 12288;
  EXPECT_EQ(full_weight(e), 10000u);
}

TEST(QuickHash, BeginningsAndTaggedSamples) {
  TempTree tree;
  const std::string small = tree.path("small");
  testing::write_seeded_file(small, 67108863, 8);
  // Sparse files: seeded data at a few places, some inside samples, some between them.
  const std::string gib = tree.path("gib");
  // The last sample starts at 1 GiB - 4,096, so the final ten bytes fall inside it. The patch at
  // 500 MiB lies between samples 7 and 8 and must not change the digest.
  testing::write_sparse_file(gib, kGiB,
                             {{0, testing::seeded_bytes(1, 5000)},
                              {quick_sample_plan(kGiB).offset(3) + 100, "inside a sample"},
                              {500 * kMiB + 7, "between samples"},
                              {kGiB - 10, "end bytes!"}});
  const std::string huge = tree.path("huge");
  testing::write_sparse_file(huge, 256 * kGiB, {{12345, "x"}});
  const std::string shrunk = tree.path("shrunk");
  // Walked as 1 GiB but only 100 MiB + 10 long: samples 0 and 1 still find bytes, while sample 2
  // at 134,213,632 and the later ones lie past the end and add only their tags.
  testing::write_sparse_file(shrunk, 100 * kMiB + 10, {{0, "start"}, {100 * kMiB, "0123456789"}});

  struct Case {
    const char* name;
    std::string path;
    std::uint64_t walked_size;
  };
  const Case cases[] = {
      {"just below 64 MiB: the first 4,096 bytes", small, 67108863},
      {"1 GiB: 17 samples", gib, kGiB},
      {"256 GiB: 4,097 samples", huge, 256 * kGiB},
      {"shrank after the walk: tags only past the end", shrunk, kGiB},
  };
  for (bool sha : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (sha ? " sha" : " blake3"));
      ProgressBoard board;
      testing::ReadCounter reads;
      const std::uint64_t weight = quick_weight(c.walked_size);
      // With no folder the path is opened as it stands. The false asks for a quick hash, where the
      // whole-file test below passes true.
      const HashResult r = quick_hash_file(HashContext{&board, sha}, nullptr, c.path.c_str(), false,
                                           c.walked_size, weight);
      ASSERT_EQ(r.status, err::kOk);
      EXPECT_EQ(board.bytes_done.load(), weight);
      // Both are copied before file_bytes and expected_sampled read the same path through the file
      // layer, so that those reads cannot mix with the ones under test.
      const std::uint64_t read_bytes = reads.bytes(c.path);
      const std::vector<std::uint64_t> read_offsets = reads.offsets(c.path);
      const SamplePlan plan = quick_sample_plan(c.walked_size);
      if (plan.count == 0) {
        const std::string head = file_bytes(c.path, 0, 4096);
        EXPECT_EQ(hex(r.digest), hex(sha ? sha256_of(head) : testing::blake3_of(head)));
        EXPECT_EQ(read_bytes, 4096u);
        continue;
      }
      EXPECT_EQ(hex(r.digest), expected_sampled(c.path, c.walked_size, sha));
      std::vector<std::uint64_t> planned;
      for (std::uint64_t o = 0; o < plan.count; ++o) planned.push_back(plan.offset(o));
      // Compares order as well as values: one positional read per sample, in rising order, even
      // for offsets past the end of the shrunken file.
      EXPECT_EQ(read_offsets, planned);
    }
  }
  // The tag: the same sample bytes taken at other offsets give another digest.
  const std::string moved = tree.path("moved");
  // All zeros and long enough for both walked sizes, so the sample contents cannot tell the two
  // runs apart.
  testing::write_sparse_file(moved, kGiB + 4 * kMiB);
  const HashResult zeros_a = quick_hash_file(HashContext{}, nullptr, moved.c_str(), false, kGiB, 0);
  const HashResult zeros_b =
      quick_hash_file(HashContext{}, nullptr, moved.c_str(), false, kGiB + 4 * kMiB, 0);
  EXPECT_NE(hex(zeros_a.digest), hex(zeros_b.digest));
}

// A whole file is hashed by what it holds when it is read, whatever size the walk saw: one read
// when it still holds that size, read on to its end when it grew or shrank, through a folder or
// by its whole path alike.
TEST(QuickHash, WholeFileSizeChangedSinceTheWalk) {
  TempTree tree({TreeEntry::file("d/f", 3000, 8), TreeEntry::file("d/big", 200000, 9),
                 TreeEntry::fifo("d/pipe")});
  platform::ReadFolder* folder = platform::read_folder_open(tree.path("d"));
  ASSERT_NE(folder, nullptr);
  struct Case {
    const char* name;
    const char* file;
    std::uint64_t walked_size;
    // A file that shrank from 4,000 to 3,000 bytes gives a short first read, and only a second,
    // empty one proves the end. At the walked size that second read is saved.
    std::uint64_t reads;  // with the read that finds the end, when one is needed
  };
  const Case cases[] = {
      {"as walked", "f", 3000, 1},
      {"grew within one read", "f", 2000, 2},
      {"shrank", "f", 4000, 2},
      {"grew past one read", "big", 1000, 5},
  };
  for (const Case& c : cases) {
    const std::string path = tree.path("d/") + c.file;
    for (const bool through_folder : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (through_folder ? ", through the folder" : ", by path"));
      testing::ReadCounter reads;
      const HashResult r =
          through_folder
              ? quick_hash_file(HashContext{}, folder, c.file, true, c.walked_size, 0)
              : quick_hash_file(HashContext{}, nullptr, path.c_str(), true, c.walked_size, 0);
      ASSERT_EQ(r.status, err::kOk);
      // b3sum runs in a process of its own, so its reads do not reach the counter checked next.
      EXPECT_EQ(hex(r.digest), testing::b3sum_of(path));
      // Looked up by the full path in both forms: a file opened through the folder by its short
      // name must still be logged under its whole path.
      EXPECT_EQ(reads.reads(path), c.reads);
    }
  }
  // Anything but a regular file is refused unread (a pipe without waiting for a writer), and a
  // missing one fails to open.
  const std::pair<std::string, ErrorCode> refused[] = {{"pipe", err::kNotRegularFile},
                                                       {".", err::kNotRegularFile},
                                                       {"missing", err::kCannotOpenFile}};
  for (const auto& [name, code] : refused) {
    EXPECT_EQ(quick_hash_file(HashContext{}, folder, name.c_str(), true, 10, 0).status, code)
        << name;
  }
  platform::read_folder_close(folder);
}

// Entries for the batch tests; the files need not exist for cutting.
std::vector<HashBatch> cut(const std::vector<std::pair<std::string, std::uint64_t>>& files,
                           HashMode mode, std::uint32_t workers = 1) {
  // The list can go away with this function, because the returned batches are used only for their
  // first and end positions in items.
  EntryList list;
  std::vector<HashItem> items;
  for (const auto& [path, size] : files) items.push_back({list.add(path, size), mode});
  BatchHashRun run;
  run.entries = list.entries().data();
  run.items = items;
  run.worker_count = workers;
  std::vector<HashBatch> batches;
  // Each batch starts where the one before it ended, so next_hash_batch must always move past
  // first or this loop would not finish. No files give no batches.
  for (std::uint64_t first = 0; first < items.size(); first = batches.back().end) {
    batches.push_back(next_hash_batch(run, first));
  }
  return batches;
}

TEST(QuickHash, BatchCutting) {
  std::vector<std::pair<std::string, std::uint64_t>> files;
  // Quick hashes of 10,000-byte files weigh 4,096 each, so 64 of them come to only 256 KiB. It is
  // the count of files that closes the first batch, not the weight.
  for (int i = 0; i < 65; ++i) files.push_back({testing::numbered("/nowhere/d/f", i), 10000});
  std::vector<HashBatch> b = cut(files, HashMode::kQuick);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].end - b[0].first, 64u);
  EXPECT_EQ(b[1].end - b[1].first, 1u);

  // With several workers the batches shrink as the items run out, to a quarter of a worker's
  // share of what is left: 1,000 files on 4 workers are cut 62 (1,000 / 16) at first, then ever
  // fewer, down to 4 at the end.
  for (int i = 65; i < 1000; ++i) files.push_back({testing::numbered("/nowhere/d/f", i), 10000});
  b = cut(files, HashMode::kQuick, 4);
  EXPECT_EQ(b.front().end - b.front().first, 62u);
  for (std::size_t k = 1; k < b.size(); ++k) {
    // Sizes may stay level from one batch to the next, but must not grow again.
    EXPECT_LE(b[k].end - b[k].first, b[k - 1].end - b[k - 1].first) << k;
  }
  EXPECT_EQ(b.back().end, 1000u);
  // The last batch may hold just the remainder, so the smallest regular size is read from the one
  // before it.
  EXPECT_EQ(b[b.size() - 2].end - b[b.size() - 2].first, 4u);

  // Folders, roots and weights: a batch closes once its weight reached 64 MiB.
  b = cut({{"/nowhere/a/1", 40 * kMiB},
           {"/nowhere/a/2", 40 * kMiB},
           {"/nowhere/a/3", 1},
           {"/nowhere/b/1", 1},
           {"/nowhere/b/c/1", 1},
           {"/r1", 1},
           {"/r2", 1},
           {"C:/x", 1},
           {"nofolder", 1},
           {"also", 1}},
          HashMode::kWhole);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> got;
  for (const HashBatch& x : b) got.push_back({x.first, x.end});
  // After one 40 MiB file the batch is still under 64 MiB, so the second joins and closes it at
  // 80. "/r1" and "/r2" share the folder "/". "nofolder" and "also" have no parent folder at all,
  // and that does not count as a shared one, so each stands alone.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> want = {
      {0, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 7}, {7, 8}, {8, 9}, {9, 10}};
  EXPECT_EQ(got, want);
  // The folder rules behind the cuts above: a file at the root has "/" as its parent, while "/"
  // itself and a bare name have none.
  EXPECT_EQ(platform::parent_folder("/r1"), std::optional<std::string_view>("/"));
  EXPECT_EQ(platform::parent_folder("C:/x/y"), std::optional<std::string_view>("C:/x"));
  EXPECT_EQ(platform::parent_folder("/"), std::nullopt);
  EXPECT_EQ(platform::parent_folder("name"), std::nullopt);
}

// A tree for the stage tests: three folders, small and sampled files, one missing file.
struct StageTree {
  TempTree tree;
  EntryList list;
  std::vector<HashItem> items;
  // All files are written before list.add looks up their sizes. Items and entries are added in
  // step, so item k has file_index k.
  StageTree(HashMode mode, int per_folder) {
    for (int d = 0; d < 3; ++d) {
      for (int i = 0; i < per_folder; ++i) {
        // Sizes run from 3,000 to 12,000 bytes in steps of 1,500, so some files fit within the
        // 4,096 bytes of a quick hash and others do not.
        const std::string rel = testing::numbered("d", d, "/f") + std::to_string(i);
        tree.add(TreeEntry::file(rel, 3000 + 1500 * static_cast<std::uint64_t>(i % 7), i % 5));
      }
    }
    // At 80 MiB this one is sampled in quick mode.
    testing::write_sparse_file(tree.path("d1/big"), 80 * kMiB, {{1000, "big"}});
    for (int d = 0; d < 3; ++d) {
      for (int i = 0; i < per_folder; ++i) {
        items.push_back(
            {list.add(tree.path(testing::numbered("d", d, "/f") + std::to_string(i))), mode});
      }
    }
    items.push_back({list.add(tree.path("d1/big")), mode});
    // The explicit size spares the lookup, which would throw here. The item still carries weight,
    // so progress must account for a file that cannot be opened.
    items.push_back({list.add(tree.path("d2/gone"), 7000), mode});
  }
};

std::uint64_t total_weight(EntryList& list, const std::vector<HashItem>& items) {
  std::uint64_t sum = 0;
  for (const HashItem& it : items) {
    const WalkEntry& e = list[it.file_index];
    // Must follow the same rule as the stage, as the tests compare bytes_done with this sum for
    // equality. The missing file counts too: 4,096 in quick mode, 7,000 in whole mode.
    sum += it.mode == HashMode::kQuick ? quick_weight(e.size) : full_weight(e);
  }
  return sum;
}

TEST(QuickHashStage, DigestsProgressAndOpens) {
  for (HashMode mode : {HashMode::kQuick, HashMode::kWhole}) {
    SCOPED_TRACE(mode == HashMode::kQuick ? "quick" : "whole");
    StageTree s(mode, 4);
    ProgressBoard board;
    board.stage_reset(3, s.items.size());
    board.bytes_total.store(total_weight(s.list, s.items));
    // The first folder cannot be opened as a folder: its batch goes file by file.
    static std::string blocked;
    // The blocked path and the set pointer are static because the hook is a lambda without
    // captures. The set itself is local to each pass, so quick and whole runs do not see each
    // other's opens.
    blocked = s.tree.path("d0");
    static std::set<std::string>* opened = nullptr;
    std::set<std::string> opened_paths;
    opened = &opened_paths;
    platform::set_fault_hook_for_test([](platform::FileOp op, std::string_view p) -> std::uint16_t {
      if (op != platform::FileOp::kOpen) return 0;
      static std::mutex mu;  // the stage's workers open files at the same time
      std::lock_guard lock(mu);
      opened->insert(std::string(p));
      // Only the folder's own path matches, so the files inside d0 can still be opened one by one.
      // The path is recorded before the refusal, which lets the test see that the folder was
      // tried.
      return p == blocked ? platform::errnum::kEACCES : 0;
    });
    EntryList& list = s.list;
    // An entry the stage is not given is never opened.
    s.tree.add(TreeEntry::file("d0/alone", 3000));
    const std::uint64_t unlisted = list.add(s.tree.path("d0/alone"));
    std::vector<HashOutput> out(s.items.size());
    BatchHashRun run;
    // Taken after the last list.add, since adding an entry can move the vector's storage and leave
    // this pointer dangling.
    run.entries = list.entries().data();
    run.items = s.items;
    run.out = out.data();
    run.worker_count = 3;
    run.board = &board;
    ASSERT_EQ(quick_hash_phase(run), err::kOk);
    // Removed before the checks, so the opens made by file_bytes stay out of the set, and before
    // the set it writes to is destroyed.
    platform::set_fault_hook_for_test(nullptr);
    EXPECT_TRUE(opened_paths.count(blocked) == 1);
    EXPECT_EQ(opened_paths.count(s.tree.path("d0/alone")), 0u) << "entry " << unlisted;

    for (std::size_t k = 0; k < s.items.size(); ++k) {
      const WalkEntry& e = list[s.items[k].file_index];
      const std::string path(e.path_view());
      SCOPED_TRACE(path);
      const bool valid = out[k].valid;
      const std::uint8_t* d = out[k].digest;
      if (path.ends_with("gone")) {
        EXPECT_FALSE(valid);
        EXPECT_EQ(hex_of(d), std::string(64, '0'));
        continue;
      }
      ASSERT_TRUE(valid);
      if (mode == HashMode::kWhole) {
        EXPECT_EQ(hex_of(d), testing::b3sum_of(path));
      } else if (e.size >= kSampledMinSize) {
        // The expected value uses the size recorded in the entry, the same one the plan is made
        // from.
        EXPECT_EQ(hex_of(d), expected_sampled(path, e.size, false));
      } else {
        // file_bytes returns fewer bytes for a shorter file, so a 3,000-byte file is expected to
        // be hashed whole.
        EXPECT_EQ(hex_of(d), hex(testing::blake3_of(file_bytes(path, 0, 4096))));
      }
    }
    // The missing file counts as done, and its weight is in bytes_done as well, so a failure does
    // not leave the progress short.
    EXPECT_EQ(board.done.load(), s.items.size());
    EXPECT_EQ(board.bytes_done.load(), board.bytes_total.load());
  }
}

// A worker opens the files after its own ahead of their turn. An open ahead that finds the process
// out of descriptors is tried again at the file's turn; any other failure is the file's answer.
// One folder of more files than a worker keeps open, so that its places are taken again.
TEST(QuickHashStage, OpensAheadAndRetriesWhenOutOfDescriptors) {
  TempTree tree;
  EntryList list;
  std::vector<HashItem> items;
  const int files = static_cast<int>(3 * kOpenAheadFiles);
  for (int i = 0; i < files; ++i) {
    const std::string rel = testing::numbered("d/f", i);
    // Sizes and seeds differ from file to file, so a digest stored at the wrong place in out would
    // show.
    tree.add(TreeEntry::file(rel, 2000 + 37 * static_cast<std::uint64_t>(i), i));
    items.push_back({list.add(tree.path(rel)), HashMode::kWhole});
  }
  // Per file: the opens that fail, and with what. File 0 is opened at its turn, the others ahead.
  struct Fault {
    int file;
    int failing_opens;
    std::uint16_t code;
    bool valid;
  };
  // File 3 fails once and is valid on its second open. File kOpenAheadFiles + 1 does the same in a
  // place that was used before. File 7 would fail nine times, more than the two opens it gets.
  // File 9 is refused with EACCES and gets no second try.
  static const Fault faults[] = {
      {3, 1, platform::errnum::kEMFILE, true},
      {kOpenAheadFiles + 1, 1, platform::errnum::kENFILE, true},
      {7, 9, platform::errnum::kEMFILE, false},  // still out of descriptors at its turn
      {9, 1, platform::errnum::kEACCES, false},
  };
  static std::map<std::string, int>* opens = nullptr;
  static const TempTree* in = nullptr;
  std::map<std::string, int> counted;
  opens = &counted;
  in = &tree;
  platform::set_fault_hook_for_test([](platform::FileOp op, std::string_view p) -> std::uint16_t {
    if (op != platform::FileOp::kOpen) return 0;
    // n is the number of this open for this path, from 1. The map has no lock, so the test relies
    // on worker_count being 1.
    const int n = ++(*opens)[std::string(p)];
    for (const Fault& f : faults) {
      if (p == in->path(testing::numbered("d/f", f.file)) && n <= f.failing_opens) return f.code;
    }
    return 0;
  });
  std::vector<HashOutput> out(items.size());
  BatchHashRun run;
  run.entries = list.entries().data();
  run.items = items;
  run.out = out.data();
  run.worker_count = 1;
  ASSERT_EQ(quick_hash_phase(run), err::kOk);
  platform::set_fault_hook_for_test(nullptr);
  // Stops here if nothing was opened ahead, since the retries checked below would then have no
  // early open to follow.
  ASSERT_GT(run.open_ahead, 1u);
  for (int i = 0; i < files; ++i) {
    const std::string path = tree.path(testing::numbered("d/f", i));
    SCOPED_TRACE(path);
    const auto fault = std::find_if(std::begin(faults), std::end(faults),
                                    [&](const Fault& f) { return f.file == i; });
    const bool valid = fault == std::end(faults) || fault->valid;
    ASSERT_EQ(out[i].valid, valid);
    if (valid) {
      EXPECT_EQ(hex_of(out[i].digest), testing::b3sum_of(path));
    }
    // The comparison becomes 0 or 1: two opens are expected after a descriptor shortage, valid in
    // the end or not, and one for EACCES and for files without a fault.
    const int retried = fault != std::end(faults) && fault->code != platform::errnum::kEACCES;
    EXPECT_EQ(counted[path], 1 + retried);
  }
}

TEST(QuickHashStage, CancelStopsWithinOneReadPerWorker) {
  TempTree tree;
  EntryList list;
  std::vector<HashItem> items;
  // One file per folder, so that every file is a batch of its own and all workers are busy.
  for (int d = 0; d < 12; ++d) {
    tree.add(TreeEntry::dir(testing::numbered("d", d)));
    const std::string p = tree.path(testing::numbered("d", d, "/f"));
    // Sparse, so twelve files of 8 MiB cost little disk space yet need many reads.
    testing::write_sparse_file(p, 8 * kMiB + 3);
    items.push_back({list.add(p), HashMode::kWhole});
  }
  ProgressBoard board;
  board.bytes_total.store(total_weight(list, items));
  const std::uint32_t workers = 4;
  // Declared after the board, so it is destroyed first and its hook is gone before the cancel byte
  // it points to.
  testing::CancelAtRead cancel(&board.cancel, 200);
  std::vector<HashOutput> out(items.size());
  BatchHashRun run;
  run.entries = list.entries().data();
  run.items = items;
  run.out = out.data();
  run.worker_count = workers;
  run.board = &board;
  // A cancelled run still returns kOk, so the status alone does not tell that items were left out.
  ASSERT_EQ(quick_hash_phase(run), err::kOk);
  // Each worker may have passed its cancel check just before the flag was set, which allows one
  // more read apiece.
  EXPECT_LE(cancel.reads_after_cancel(), workers);
  // The weight of the skipped work is still added, so the byte progress ends full. Only done,
  // checked next, shows that not all twelve files were finished.
  EXPECT_EQ(board.bytes_done.load(), board.bytes_total.load());
  EXPECT_LT(board.done.load(), items.size());
}

TEST(QuickHashParallel, OneAndSeveralWorkersAgree) {
  for (HashMode mode : {HashMode::kQuick, HashMode::kWhole}) {
    for (bool sha : {false, true}) {
      SCOPED_TRACE(std::string(mode == HashMode::kQuick ? "quick" : "whole") +
                   (sha ? " sha" : " blake3"));
      // Built once for both passes, so one worker and six hash the very same files.
      StageTree s(mode, 30);
      std::map<std::string, std::string> results[2];
      for (int pass = 0; pass < 2; ++pass) {
        // New outputs and a new board for each pass, so nothing from the first can pass for a
        // result of the second.
        std::vector<HashOutput> out(s.items.size());
        ProgressBoard board;
        board.bytes_total.store(total_weight(s.list, s.items));
        BatchHashRun run;
        run.entries = s.list.entries().data();
        run.items = s.items;
        run.out = out.data();
        run.worker_count = pass == 0 ? 1 : 6;
        run.board = &board;
        run.sha256 = sha;
        ASSERT_EQ(quick_hash_phase(run), err::kOk);
        EXPECT_EQ(board.bytes_done.load(), board.bytes_total.load());
        EXPECT_EQ(board.done.load(), s.items.size());
        for (std::size_t k = 0; k < s.items.size(); ++k) {
          // "-" stands for an invalid result, so the comparison below also covers which files
          // failed.
          results[pass][std::string(s.list[s.items[k].file_index].path_view())] =
              out[k].valid ? hex_of(out[k].digest) : "-";
        }
      }
      // Expected values once, then the same answers from several workers.
      const std::string f = s.tree.path("d2/f3");
      // The file has 7,500 bytes (3,000 + 3 * 1,500), so asking for 1 MiB returns all of it. Quick
      // mode then uses only the first 4,096.
      const std::string bytes = file_bytes(f, 0, 1 << 20);
      const std::string used = mode == HashMode::kQuick ? bytes.substr(0, 4096) : bytes;
      EXPECT_EQ(results[0][f], hex(sha ? sha256_of(used) : testing::blake3_of(used)));
      EXPECT_EQ(results[0][s.tree.path("d2/gone")], "-");
      // Compares every path and digest. Just one file is checked against an independent value
      // above, and the rest only for agreement between the passes.
      EXPECT_EQ(results[0], results[1]);
    }
  }
}

}  // namespace
}  // namespace vorpane::engine
