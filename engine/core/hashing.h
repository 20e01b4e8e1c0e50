// Content digests and the batch hashing stage.
//
// A digest is 32 bytes: BLAKE3 by default, SHA-256 when a run asks for it. Stream hashers read an
// open descriptor in 64 KiB reads; hash_path hashes a whole file by path (removal hashes again
// with it right before it removes a file, so its answer must equal the scan's stored digest);
// quick_hash_file hashes a file's first 4,096 bytes, offset-tagged 4 KiB samples of a file of
// 64 MiB and more, or the whole file; quick_hash_phase hashes a list of files in batches of one
// folder on worker threads.
//
// Progress: every call given a board adds exactly its weight to the board's bytes done, whether
// it succeeds, fails or is cancelled, so bytes done reaches bytes total at the end of a stage.
#ifndef VORPANE_ENGINE_CORE_HASHING_H_
#define VORPANE_ENGINE_CORE_HASHING_H_

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "core/blake3_pieces.h"
#include "core/progress.h"
#include "core/walk_entry.h"

namespace vorpane::platform {
struct ReadFolder;
}  // namespace vorpane::platform

namespace vorpane::engine {

// Status 0 with the digest, or an engine error code with 32 zero bytes.
struct HashResult {
  ErrorCode status = err::kOk;
  Digest digest{};
};

inline constexpr std::uint64_t kQuickBytes = 4096;
inline constexpr std::uint64_t kSampleBytes = 4096;
inline constexpr std::uint64_t kSampledMinSize = std::uint64_t{1} << 26;  // 64 MiB
inline constexpr std::uint64_t kMaxSampleSteps = 4096;

// The quick stage's sampling plan for a file of at least 64 MiB: count = w + 1 samples of 4 KiB,
// sample o at (stride * o) rounded down to a multiple of 4,096.
struct SamplePlan {
  std::uint64_t count = 0;
  std::uint64_t stride = 0;
  std::uint64_t offset(std::uint64_t o) const { return (stride * o) & ~(kSampleBytes - 1); }
};
SamplePlan quick_sample_plan(std::uint64_t size);

// Bytes one file adds to bytes done in the quick stage, and in the full stage.
std::uint64_t quick_weight(std::uint64_t size);
std::uint64_t full_weight(const WalkEntry& entry);

// Stream hashers: the descriptor's bytes from its current position, to its end or (limited) at
// most limit bytes. With a board, the cancel byte is checked before each read and weight is
// credited as described above.
HashResult hash_fd_blake3(int fd, std::uint64_t limit, bool limited, ProgressBoard* board,
                          std::uint64_t weight);
HashResult hash_fd_sha256(int fd, std::uint64_t limit, bool limited, ProgressBoard* board,
                          std::uint64_t weight);

// The whole content of the file at path (engine path form, no terminator): kPathTooLong for
// 4,096 bytes or more, kCannotOpenFile, kNotRegularFile, kReadFailed, kCancelled (board only).
HashResult hash_path(ProgressBoard* board, bool sha256, const char* path, std::uint64_t path_len);

struct HashContext {
  ProgressBoard* board = nullptr;
  bool sha256 = false;
};

// One file of the quick or full stage. name is NUL-terminated, relative to folder, or a whole path
// with no folder. size is the walked size: the sampling plan follows it, not the file as opened,
// and a whole file still of that size is read without the empty read that would confirm its end.
HashResult quick_hash_file(const HashContext& context, const platform::ReadFolder* folder,
                           const char* name, bool whole, std::uint64_t size, std::uint64_t weight);

enum class HashMode : std::uint8_t { kQuick, kWhole };

struct HashItem {
  std::uint32_t file_index = 0;  // position in the entry list (a scan has fewer than 2^32)
  HashMode mode = HashMode::kQuick;
};

// What hashing one file gave: its digest and whether it is valid (false: the file could not be
// read, or was not reached).
struct HashOutput {
  std::uint8_t digest[kDigestBytes] = {};
  bool valid = false;
};

// A batch stage worker keeps up to kOpenAheadFiles files of its batch open (the one it hashes and
// the next ones), the system asked to start reading what the stage reads of each, while what it
// asked for of the files after its own stays below kOpenAheadBytes.
inline constexpr std::size_t kOpenAheadFiles = 16;
inline constexpr std::uint64_t kOpenAheadBytes = std::uint64_t{8} << 20;

struct HashBatch {
  std::uint64_t first = 0;
  std::uint64_t end = 0;
};

// The state one quick_hash_phase call shares with its workers. The caller fills entries, items
// (ascending file index), out (one per item), worker_count, board, sha256 and, when a stage hashes
// its files in several runs, done_before; the run builds the rest.
struct BatchHashRun {
  const WalkEntry* entries = nullptr;
  std::span<const HashItem> items;
  HashOutput* out = nullptr;  // out[k] receives items[k]'s digest
  std::uint32_t worker_count = 1;
  ProgressBoard* board = nullptr;
  bool sha256 = false;
  std::uint64_t done_before = 0;  // files of the stage hashed by earlier runs (the board's done)

  std::atomic<std::uint64_t> next_item{0};  // the first item no batch has claimed
  std::size_t open_ahead = 1;               // files each worker keeps open, its own included
  std::atomic<std::uint64_t> done{0};
};

// The batch of items that starts at first (below items.size()): the items after it of the same
// folder, at most 64 in all, while their weight is below 64 MiB; with several workers, at most a
// quarter of each one's share of the items from first on (but 4 if that is fewer), so that the
// last batches are small and the workers finish together. A batch's files are read through one
// open folder.
HashBatch next_hash_batch(const BatchHashRun& run, std::uint64_t first);

// Hashes the items on up to worker_count workers, each claiming the next batch when it is done
// with one (batches are cut as they are claimed, so no thread cuts them all before hashing
// starts), and writes each item's digest and valid flag into its output. 0, or kOutOfMemory
// (nothing hashed). Returns after every worker finished; a cancel leaves the items no worker
// reached untouched.
[[nodiscard]] ErrorCode quick_hash_phase(BatchHashRun& run);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_CORE_HASHING_H_
