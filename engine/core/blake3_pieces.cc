// Subtree arithmetic over the BLAKE3 C implementation: its hasher does the chunk and lazy-merge
// work for one piece; the parent and chunk-output compressions here finish pieces and files.
#include "core/blake3_pieces.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/progress.h"
#include "platform/file_layer.h"

// The implementation's internal header declares its compression function and flags; it also
// defines helpers this file does not use.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wpedantic"
extern "C" {
#include "blake3_impl.h"
}
#pragma GCC diagnostic pop

namespace vorpane::engine {

namespace {

constexpr std::size_t kStackSlots = BLAKE3_MAX_DEPTH + 1;

void store_words(const std::uint32_t words[8], std::uint8_t* out) {
  for (int i = 0; i < 8; ++i) {
    out[4 * i] = static_cast<std::uint8_t>(words[i]);
    out[4 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
    out[4 * i + 2] = static_cast<std::uint8_t>(words[i] >> 16);
    out[4 * i + 3] = static_cast<std::uint8_t>(words[i] >> 24);
  }
}

// The non-root chaining value of a parent node over two child values.
Digest parent_cv(const blake3_hasher& h, const std::uint8_t* left, const std::uint8_t* right) {
  std::uint8_t block[BLAKE3_BLOCK_LEN];
  std::memcpy(block, left, 32);
  std::memcpy(block + 32, right, 32);
  std::uint32_t cv[8];
  std::memcpy(cv, h.key, sizeof cv);
  blake3_compress_in_place(cv, block, BLAKE3_BLOCK_LEN, 0,
                           static_cast<std::uint8_t>(h.chunk.flags | PARENT));
  Digest out;
  store_words(cv, out.data());
  return out;
}

// The non-root chaining value of the hasher's current chunk. The implementation keeps the
// unused tail of the chunk's block buffer zeroed.
Digest chunk_cv(const blake3_hasher& h) {
  const blake3_chunk_state& c = h.chunk;
  std::uint8_t flags = static_cast<std::uint8_t>(c.flags | CHUNK_END);
  if (c.blocks_compressed == 0) flags = static_cast<std::uint8_t>(flags | CHUNK_START);
  std::uint32_t cv[8];
  std::memcpy(cv, c.cv, sizeof cv);
  blake3_compress_in_place(cv, c.buf, c.buf_len, c.chunk_counter, flags);
  Digest out;
  store_words(cv, out.data());
  return out;
}

std::size_t chunk_len(const blake3_chunk_state& c) {
  return std::size_t{c.blocks_compressed} * BLAKE3_BLOCK_LEN + c.buf_len;
}

// The hashing library finds the processor's features on first use and keeps them in a global it
// writes without a lock. Hashing once under a static's initialisation does that before any other
// thread can hash, and orders the write before every later read.
void find_processor_features_once() {
  static const bool found = [] {
    static const std::uint8_t zeros[4096] = {};
    blake3_hasher h;
    blake3_hasher_init(&h);
    blake3_hasher_update(&h, zeros, sizeof zeros);
    std::uint8_t out[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&h, out, sizeof out);
    return true;
  }();
  (void)found;
}

}  // namespace

std::uint64_t piece_count(std::uint64_t size) {
  return std::max<std::uint64_t>(1, size / kPieceBytes + (size % kPieceBytes != 0 ? 1 : 0));
}

PieceHasher::PieceHasher(std::uint64_t piece_index)
    : piece_index_(piece_index),
      reserved_depth_(static_cast<std::uint8_t>(std::popcount(piece_index))) {
  find_processor_features_once();
  blake3_hasher_init(&hasher_);
  hasher_.chunk.chunk_counter = piece_index * kChunksPerPiece;
  // The implementation merges its stack down to popcount(chunks so far) entries; the reserved
  // slots make that count right for a piece that starts past chunk 0. Within one piece the
  // count never drops below them, so they are never read.
  std::memset(hasher_.cv_stack, 0, std::size_t{reserved_depth_} * BLAKE3_OUT_LEN);
  hasher_.cv_stack_len = reserved_depth_;
}

void PieceHasher::update(const void* data, std::size_t size) {
  blake3_hasher_update(&hasher_, data, size);
}

Digest PieceHasher::finalize_whole() const { return blake3_root_from_pieces(*this, nullptr, 0); }

Digest blake3_subtree_cv(const PieceHasher& piece) {
  const blake3_hasher& h = piece.hasher_;
  const std::size_t base = piece.reserved_depth_;
  std::size_t remaining = h.cv_stack_len - base;
  Digest out;
  if (chunk_len(h.chunk) > 0) {
    out = chunk_cv(h);
  } else {
    // The implementation leaves the last two subtree values unmerged when the input ended on a
    // chunk boundary; the top of its stack is then a pair.
    remaining -= 2;
    out = parent_cv(h, &h.cv_stack[(base + remaining) * BLAKE3_OUT_LEN],
                    &h.cv_stack[(base + remaining + 1) * BLAKE3_OUT_LEN]);
  }
  while (remaining > 0) {
    --remaining;
    out = parent_cv(h, &h.cv_stack[(base + remaining) * BLAKE3_OUT_LEN], out.data());
  }
  return out;
}

Digest blake3_root_from_pieces(const PieceHasher& last, const Digest* earlier,
                               std::uint64_t count) {
  blake3_hasher h = last.hasher_;
  // The earlier pieces' values merged as a single hasher would hold them: after the i-th value
  // (from 1), as many merges as i has trailing zero bits.
  std::uint8_t stack[kStackSlots][BLAKE3_OUT_LEN];
  std::size_t depth = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::memcpy(stack[depth++], earlier[i].data(), BLAKE3_OUT_LEN);
    for (int t = std::countr_zero(i + 1); t > 0; --t) {
      const Digest merged = parent_cv(h, stack[depth - 2], stack[depth - 1]);
      --depth;
      std::memcpy(stack[depth - 1], merged.data(), BLAKE3_OUT_LEN);
    }
  }
  const std::size_t own = last.hasher_.cv_stack_len - last.reserved_depth_;
  std::memcpy(&h.cv_stack[depth * BLAKE3_OUT_LEN],
              &last.hasher_.cv_stack[std::size_t{last.reserved_depth_} * BLAKE3_OUT_LEN],
              own * BLAKE3_OUT_LEN);
  if (depth > 0) std::memcpy(h.cv_stack, stack, depth * BLAKE3_OUT_LEN);
  h.cv_stack_len = static_cast<std::uint8_t>(depth + own);
  Digest out;
  blake3_hasher_finalize(&h, out.data(), out.size());
  return out;
}

RangeOutcome blake3_hash_range(PieceHasher& hasher, int fd, std::uint64_t start, std::uint64_t end,
                               const ProgressBoard* board, std::uint64_t* bytes_read) {
  alignas(64) std::uint8_t buffer[kHashReadBytes];
  std::uint64_t position = start;
  while (position < end) {
    if (board != nullptr && board->cancelled()) return {err::kCancelled, false};
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kHashReadBytes, end - position));
    const std::int64_t n = platform::posix_pread(fd, buffer, want, position);
    if (n < 0) {
      if (platform::last_errno() == platform::errnum::kEINTR) continue;
      return {err::kReadFailed, false};
    }
    if (n == 0) return {err::kOk, false};
    hasher.update(buffer, static_cast<std::size_t>(n));
    position += static_cast<std::uint64_t>(n);
    if (bytes_read != nullptr) *bytes_read += static_cast<std::uint64_t>(n);
  }
  return {err::kOk, true};
}

}  // namespace vorpane::engine
