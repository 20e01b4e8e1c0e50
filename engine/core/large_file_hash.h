// Full-content hashing of groups of large, same-size files, so that a file that stops matching
// its group is dropped before the rest of it is read.
//
// BLAKE3 (the piece path): every file is cut into 64 MiB pieces that workers hash in parallel,
// first pieces of all files before any second piece. Once every live member of a group has
// finished piece k their values are compared, and a member with no equal partner is dropped; the
// last worker on a group merges each member's pieces into its plain BLAKE3 digest.
//
// SHA-256 (the lock-step path): one worker takes a whole group and reads its members 64 MiB at a
// time, comparing the digests of the prefixes read so far after each window.
//
// Either way a member gets a full digest only when another member ends with the same digest.
// Every member's full weight is credited to bytes done by the time the stage returns, however
// early it was dropped, and also after a failure or a cancel.
#ifndef VORPANE_ENGINE_CORE_LARGE_FILE_HASH_H_
#define VORPANE_ENGINE_CORE_LARGE_FILE_HASH_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/errors.h"
#include "core/blake3_pieces.h"
#include "core/hashing.h"
#include "core/progress.h"
#include "core/walk_entry.h"

namespace vorpane::engine {

// Entry indexes of files of one size (the first member's size) with equal quick results, and
// where each member's full digest goes (out[i] for members[i]).
struct LargeGroup {
  const std::uint64_t* members = nullptr;
  std::uint64_t count = 0;
  HashOutput* out = nullptr;
};

// ---- Lock step (SHA-256) -------------------------------------------------------------------

struct LockstepRun {
  const WalkEntry* entries = nullptr;
  std::span<const LargeGroup> groups;
  ProgressBoard* board = nullptr;
  std::atomic<std::uint64_t> claim{0};
  std::atomic<ErrorCode> status{err::kOk};  // the first failure of any worker
  std::atomic<std::uint8_t> stop{0};        // set once, with status
};

void full_hash_worker(LockstepRun& run, std::uint64_t worker);

// ---- Pieces (BLAKE3) -----------------------------------------------------------------------

struct PieceMember {
  std::uint64_t entry_index = 0;
  std::unique_ptr<Digest[]> values;            // per piece; guarded by the group's lock
  std::unique_ptr<std::uint8_t[]> done_flags;  // per piece; guarded by the group's lock
  std::optional<PieceHasher> last_piece;       // written by the worker of the last piece
  std::atomic<std::uint64_t> remaining_weight{0};
  std::atomic<std::uint8_t> alive{1};
};

struct PieceGroup {
  std::unique_ptr<PieceMember[]> members;
  HashOutput* out = nullptr;  // out[i] for members[i]
  std::uint64_t member_count = 0;
  std::uint64_t size = 0;
  std::uint32_t piece_count = 1;
  std::atomic<std::uint64_t> open_pieces{0};
  std::atomic<std::uint8_t> lock{0};
};

struct PieceTask {
  std::uint32_t group = 0;
  std::uint32_t member = 0;
  std::uint32_t piece = 0;
};

struct PieceRun {
  const WalkEntry* entries = nullptr;
  std::unique_ptr<PieceGroup[]> groups;
  std::uint64_t group_count = 0;
  std::vector<PieceTask> tasks;
  ProgressBoard* board = nullptr;
  std::atomic<std::uint64_t> claim{0};
};

// The run for the given groups: every member alive with its full weight to credit, tasks ordered
// by piece number first. kOutOfMemory when it cannot be allocated.
[[nodiscard]] Result<std::unique_ptr<PieceRun>> build_piece_run(const WalkEntry* entries,
                                                                std::span<const LargeGroup> groups,
                                                                ProgressBoard* board);
void piece_hash_worker(PieceRun& run, std::uint64_t worker);
void piece_group_complete(PieceRun& run, PieceGroup& group);

// ---- The stage -----------------------------------------------------------------------------

// Hashes the groups with SHA-256 in lock step or BLAKE3 in pieces on at most worker_count
// workers (pieces: at most 64), joined before it returns; then writes the full digests of the
// members that matched a partner into their groups' outputs. 0, or kOutOfMemory. A cancel answers
// 0: the caller checks the board's cancel byte.
[[nodiscard]] ErrorCode hash_large_groups(const WalkEntry* entries,
                                          std::span<const LargeGroup> groups, ProgressBoard* board,
                                          bool sha256, std::uint32_t worker_count);

// True when a's digest is smaller than b's, byte by byte as unsigned values.
bool digest_order(const HashOutput& a, const HashOutput& b);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_CORE_LARGE_FILE_HASH_H_
