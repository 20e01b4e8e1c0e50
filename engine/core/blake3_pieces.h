// BLAKE3 in pieces: hashing 64 MiB pieces of one file independently (on any thread, in any order)
// and combining them into the plain BLAKE3 digest of the whole file.
//
// A piece k covers bytes [k * 64 MiB, (k + 1) * 64 MiB) of a file. 64 MiB is 2^16 BLAKE3 chunks of
// 1,024 bytes, so every piece but the last starts on a 2^16-chunk boundary and is a complete
// subtree of the file's BLAKE3 tree. A PieceHasher numbers its chunks from k * 2^16, as a
// whole-file hasher would; the chaining value of a complete piece is its subtree's non-root value;
// and the stack of earlier pieces' values plus the last piece's own stack is exactly what one
// hasher holds after the same bytes, so finishing it gives the standard digest.
//
// Used by the duplicate scan's large-file stage and by removal's re-check of file contents.
#ifndef VORPANE_ENGINE_CORE_BLAKE3_PIECES_H_
#define VORPANE_ENGINE_CORE_BLAKE3_PIECES_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/errors.h"
#include "base/sha256.h"
#include "blake3.h"

namespace vorpane::engine {

class ProgressBoard;

inline constexpr std::uint64_t kPieceBytes = std::uint64_t{1} << 26;  // 64 MiB
inline constexpr std::uint64_t kChunksPerPiece = kPieceBytes / BLAKE3_CHUNK_LEN;
inline constexpr std::size_t kHashReadBytes = 65536;

// The number of pieces of a file of the given size: ceil(size / 64 MiB), at least 1.
std::uint64_t piece_count(std::uint64_t size);

// A BLAKE3 hasher for one piece of a file. Cheap to copy; holds no resources.
class PieceHasher {
 public:
  // A hasher for piece piece_index (0 for a hasher of a whole input).
  explicit PieceHasher(std::uint64_t piece_index = 0);

  void update(const void* data, std::size_t size);
  std::uint64_t piece_index() const { return piece_index_; }

  // The plain digest of what was fed, taken as a whole input. For piece 0 of a file this is the
  // file's digest when the file is one piece.
  Digest finalize_whole() const;

 private:
  friend Digest blake3_subtree_cv(const PieceHasher& piece);
  friend Digest blake3_root_from_pieces(const PieceHasher& last, const Digest* earlier,
                                        std::uint64_t count);

  blake3_hasher hasher_;
  std::uint64_t piece_index_;
  // Bottom stack slots that stand for the subtrees of earlier pieces (popcount of the index).
  // They keep the implementation's lazy merging aligned with absolute chunk counters and are
  // never merged while a single piece is fed.
  std::uint8_t reserved_depth_;
};

// The chaining value (no ROOT flag) of the subtree of a complete piece: exactly 64 MiB fed.
Digest blake3_subtree_cv(const PieceHasher& piece);

// The digest of a whole file: the hasher of its last piece, and the chaining values of its
// earlier pieces 0 .. count - 1 in order (count must equal the last piece's index). With count 0,
// the root output of the last piece's own chunks (for piece 0, the file's digest).
Digest blake3_root_from_pieces(const PieceHasher& last, const Digest* earlier, std::uint64_t count);

// What blake3_hash_range read: status 0 with complete set when the range was read to its end,
// status 0 with complete clear when the file ended first, else kCancelled or kReadFailed.
struct RangeOutcome {
  ErrorCode status = err::kOk;
  bool complete = false;
};

// Feeds bytes [start, end) of the engine descriptor fd to the hasher with positional reads of at
// most 64 KiB (interrupted reads are repeated). With a board, its cancel byte is checked before
// each read. *bytes_read (optional) grows by every byte fed.
RangeOutcome blake3_hash_range(PieceHasher& hasher, int fd, std::uint64_t start, std::uint64_t end,
                               const ProgressBoard* board, std::uint64_t* bytes_read);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_CORE_BLAKE3_PIECES_H_
