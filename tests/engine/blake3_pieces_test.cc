// BLAKE3 in pieces: any split of an input into 64 MiB pieces, hashed separately and combined,
// gives the implementation's own whole-input digest; and reading ranges of a file reports
// complete, ended early, cancelled and failed reads.
#include "core/blake3_pieces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blake3.h"
#include "core/progress.h"
#include "engine/hash_test_support.h"
#include "platform/file_layer.h"
#include "support/temp_tree.h"

namespace vorpane::engine {
namespace {

using testing::hex;
using testing::kMiB;

// Input bytes [offset, offset + size) of a long pseudo-random stream made of 64 KiB blocks.
void stream_bytes(std::uint64_t offset, std::size_t size, std::string& out) {
  static const std::string pool = testing::seeded_bytes(7, 4 * kMiB + 65536);
  out.resize(size);
  for (std::size_t i = 0; i < size;) {
    const std::uint64_t pos = offset + i;
    // Blocks start at different places in the pool, so no two pieces hold the same bytes.
    const std::uint64_t block = pos / 65536;
    const std::size_t in_block = static_cast<std::size_t>(pos % 65536);
    const std::size_t take = std::min<std::size_t>(size - i, 65536 - in_block);
    const std::size_t start = static_cast<std::size_t>((block * 2654435761u) % (4 * kMiB));
    out.replace(i, take, pool, start + in_block, take);
    i += take;
  }
}

// Feeds [begin, end) of the stream in steps of the given size.
template <typename Sink>
void feed(Sink&& sink, std::uint64_t begin, std::uint64_t end, std::size_t step) {
  std::string buf;
  for (std::uint64_t pos = begin; pos < end;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(step, end - pos));
    stream_bytes(pos, n, buf);
    sink(buf);
    pos += n;
  }
}

Digest whole_digest(std::uint64_t size) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  feed([&](const std::string& b) { blake3_hasher_update(&h, b.data(), b.size()); }, 0, size,
       1 << 20);
  Digest d;
  blake3_hasher_finalize(&h, d.data(), d.size());
  return d;
}

Digest pieces_digest(std::uint64_t size, std::size_t step) {
  const std::uint64_t p = piece_count(size);
  std::vector<Digest> cvs;
  for (std::uint64_t k = 0; k + 1 < p; ++k) {
    PieceHasher h(k);
    feed([&](const std::string& b) { h.update(b.data(), b.size()); }, k * kPieceBytes,
         (k + 1) * kPieceBytes, step);
    cvs.push_back(blake3_subtree_cv(h));
  }
  PieceHasher last(p - 1);
  feed([&](const std::string& b) { last.update(b.data(), b.size()); }, (p - 1) * kPieceBytes, size,
       step);
  return blake3_root_from_pieces(last, cvs.data(), cvs.size());
}

TEST(Blake3Pieces, CombinedPiecesEqualTheWholeDigest) {
  // Sizes around chunk and piece edges; five pieces put earlier subtrees at two stack levels
  // (piece 4 follows a stack of one 4-piece subtree; piece 3 one of 2 + 1).
  const std::uint64_t P = kPieceBytes;
  const std::vector<std::uint64_t> sizes = {0,     1, 1023,  1024,         1025,
                                            P - 1, P, P + 1, 3 * P + 1024, 4 * P + 5};
  for (std::uint64_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string expect = hex(whole_digest(size));
    EXPECT_EQ(hex(pieces_digest(size, 65536)), expect);
    // Reads that do not fall on chunk edges take the hasher's other paths.
    if (size <= P + 1) {
      EXPECT_EQ(hex(pieces_digest(size, 1000)), expect);
    }
  }
}

TEST(Blake3Pieces, PieceCountAndSingleHasher) {
  EXPECT_EQ(piece_count(0), 1u);
  EXPECT_EQ(piece_count(kPieceBytes), 1u);
  EXPECT_EQ(piece_count(kPieceBytes + 1), 2u);
  EXPECT_EQ(piece_count(200000000), 3u);
  PieceHasher h;
  h.update("abc", 3);
  EXPECT_EQ(hex(h.finalize_whole()), hex(testing::blake3_of("abc")));
  // The root of a later piece alone differs from its subtree value and depends on its position.
  std::string block(4096, 'x');
  PieceHasher a(1), b(2);
  a.update(block.data(), block.size());
  b.update(block.data(), block.size());
  EXPECT_NE(hex(a.finalize_whole()), hex(b.finalize_whole()));
}

TEST(Blake3Pieces, HashRangeOutcomes) {
  testing::TempTree tree;
  const std::string path = tree.path("f");
  testing::write_seeded_file(path, 300000, 3);
  const int fd = platform::posix_open(path, platform::kORdOnly);
  ASSERT_GE(fd, 3);

  struct Case {
    const char* name;
    std::uint64_t start, end;
    bool cancel;
    ErrorCode status;
    bool complete;
    std::uint64_t bytes;
  };
  const Case cases[] = {
      {"whole", 0, 300000, false, err::kOk, true, 300000},
      {"middle", 70000, 200000, false, err::kOk, true, 130000},
      {"empty range", 5, 5, false, err::kOk, true, 0},
      {"ends early", 200000, 400000, false, err::kOk, false, 100000},
      {"cancelled", 0, 300000, true, err::kCancelled, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgressBoard board;
    board.cancel.store(c.cancel ? 1 : 0);
    PieceHasher h;
    std::uint64_t bytes = 0;
    const RangeOutcome r = blake3_hash_range(h, fd, c.start, c.end, &board, &bytes);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.complete, c.complete);
    EXPECT_EQ(bytes, c.bytes);
    if (c.complete) {
      std::string expect(c.end - c.start, '\0');
      ASSERT_EQ(platform::posix_pread(fd, expect.data(), expect.size(), c.start),
                static_cast<std::int64_t>(expect.size()));
      EXPECT_EQ(hex(h.finalize_whole()), hex(testing::blake3_of(expect)));
    }
  }
  platform::set_fault_hook_for_test([](platform::FileOp op, std::string_view) -> std::uint16_t {
    return op == platform::FileOp::kRead ? platform::errnum::kEIO : 0;
  });
  PieceHasher h;
  const RangeOutcome failed = blake3_hash_range(h, fd, 0, 100, nullptr, nullptr);
  platform::set_fault_hook_for_test(nullptr);
  EXPECT_EQ(failed.status, err::kReadFailed);
  EXPECT_FALSE(failed.complete);
  platform::posix_close(fd);
}

}  // namespace
}  // namespace vorpane::engine
