// The folder-tree comparison: walk, pair, plan chunks, compare on workers, sort into lists.
#include "core/compare.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "core/progress.h"
#include "core/walker.h"
#include "platform/file_layer.h"
#include "platform/worker_threads.h"

namespace vorpane::engine {

namespace {

namespace fl = vorpane::platform;

// One relative path present in both trees. The texts belong to the two file maps.
struct ComparePair {
  const std::string* relative = nullptr;
  const PathMapValue* a = nullptr;
  const PathMapValue* b = nullptr;
};

// What the workers change about a pair. Separate from ComparePair so that the pairs can be
// built and sorted as plain values first.
struct PairState {
  std::atomic<std::uint64_t> chunks_left{0};
  // Only ever set to 1; a hint to the workers while they run, the verdict after they joined.
  std::atomic<std::uint8_t> modified{0};
};

struct CompareChunk {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // exclusive
  std::size_t pair = 0;
};

// The worker context: everything the content workers share.
struct CompareRun {
  const ComparePair* pairs = nullptr;
  PairState* states = nullptr;
  const CompareChunk* chunks = nullptr;
  std::size_t chunk_count = 0;
  ProgressBoard* board = nullptr;
  char* buffers = nullptr;  // 2 * kCompareStepBytes per worker
  std::atomic<std::size_t> next_chunk{0};
};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

enum class StepRead { kFull, kShort, kFailed };

// Reads exactly count bytes at offset into buffer; kShort when the file ends first.
StepRead read_step(int fd, char* buffer, std::size_t count, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < count) {
    const std::int64_t n = fl::posix_pread(fd, buffer + got, count - got, offset + got);
    if (n < 0) {
      if (fl::last_errno() == fl::errnum::kEINTR) continue;
      return StepRead::kFailed;
    }
    if (n == 0) return StepRead::kShort;
    got += static_cast<std::size_t>(n);
  }
  return StepRead::kFull;
}

// Opens a file of the pair for reading; -1 when it cannot be opened or stat-ed, or when its size
// is no longer the one the walk saw.
int open_walked_file(const PathMapValue& file) {
  const Result<int> opened = fl::open_regular_file(fl::kAtFdCwd, file.path.c_str());
  if (!opened) return -1;
  const fl::FileStat st = fl::posix_fstat(opened.value());
  if (!st.ok || st.size != file.size) {
    fl::posix_close(opened.value());
    return -1;
  }
  return opened.value();
}

enum class ChunkOutcome { kSame, kDifferent, kCancelled };

// Compares one chunk of a pair, crediting bytes done as it goes. *weight_left is what the chunk
// has not credited yet.
ChunkOutcome compare_chunk(CompareRun& run, const CompareChunk& chunk, std::size_t worker,
                           std::uint64_t* weight_left) {
  const ComparePair& pair = run.pairs[chunk.pair];
  const PairState& state = run.states[chunk.pair];
  ProgressBoard* const board = run.board;
  const int fd_a = open_walked_file(*pair.a);
  const int fd_b = fd_a < 0 ? -1 : open_walked_file(*pair.b);
  ChunkOutcome outcome = fd_b < 0 ? ChunkOutcome::kDifferent : ChunkOutcome::kSame;
  char* const half_a = run.buffers + worker * 2 * kCompareStepBytes;
  char* const half_b = half_a + kCompareStepBytes;
  for (std::uint64_t pos = chunk.start; outcome == ChunkOutcome::kSame && pos < chunk.end;) {
    if (board != nullptr && board->cancelled()) {
      outcome = ChunkOutcome::kCancelled;
      break;
    }
    // Another worker found the pair different: this chunk's bytes no longer matter.
    if (state.modified.load(std::memory_order_relaxed) != 0) {
      outcome = ChunkOutcome::kDifferent;
      break;
    }
    const auto step = static_cast<std::size_t>(std::min(kCompareStepBytes, chunk.end - pos));
    if (read_step(fd_a, half_a, step, pos) != StepRead::kFull ||
        read_step(fd_b, half_b, step, pos) != StepRead::kFull ||
        std::memcmp(half_a, half_b, step) != 0) {
      outcome = ChunkOutcome::kDifferent;
      break;
    }
    const std::uint64_t c = std::min<std::uint64_t>(std::uint64_t{2} * step, *weight_left);
    credit_bytes(board, c);
    *weight_left -= c;
    pos += step;
  }
  if (fd_a >= 0) fl::posix_close(fd_a);
  if (fd_b >= 0) fl::posix_close(fd_b);
  return outcome;
}

// The body of one content worker: takes chunks until none is left or the run is cancelled.
void compare_worker(CompareRun& run, std::size_t worker) {
  ProgressBoard* const board = run.board;
  while (board == nullptr || !board->cancelled()) {
    // Relaxed: the plan was complete before the workers started; the counter only hands out
    // each index once.
    const std::size_t index = run.next_chunk.fetch_add(1, std::memory_order_relaxed);
    if (index >= run.chunk_count) return;
    const CompareChunk& chunk = run.chunks[index];
    PairState& state = run.states[chunk.pair];
    std::uint64_t weight_left = std::uint64_t{2} * (chunk.end - chunk.start);
    if (state.modified.load(std::memory_order_relaxed) == 0) {
      if (board != nullptr) board->publish_path(worker, run.pairs[chunk.pair].a->path);
      const ChunkOutcome outcome = compare_chunk(run, chunk, worker, &weight_left);
      if (board != nullptr) board->clear_slot(worker);
      if (outcome == ChunkOutcome::kCancelled) {
        credit_bytes(board, weight_left);
        return;
      }
      if (outcome == ChunkOutcome::kDifferent) {
        state.modified.store(1, std::memory_order_relaxed);
      }
    }
    // Skipped and failed chunks credit what they did not read, so bytes done meets bytes total.
    credit_bytes(board, weight_left);
    // Relaxed: the verdicts are read only after the workers joined; exactly one worker sees 1.
    if (state.chunks_left.fetch_sub(1, std::memory_order_relaxed) == 1 && board != nullptr) {
      board->done.fetch_add(1, std::memory_order_relaxed);
    }
  }
}

// The files of one tree, keyed by their paths relative to its root (see FolderCompareResult).
Result<PathMap> walk_tree_files(const FolderCompareOptions& options, const std::string& root) {
  WalkOptions w;
  w.progress = options.config.progress_board;
  w.min_size = options.config.min_size;
  w.max_size = options.config.max_size;
  w.threads = options.config.threads;
  w.include_hidden = flag_set(options.config.include_hidden);
  w.same_volume = flag_set(options.config.same_volume);
  return walk_full(w, root);
}

std::vector<std::string> sorted_copies(const std::vector<const std::string*>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const std::string* t : texts) out.push_back(*t);
  std::sort(out.begin(), out.end());
  return out;
}

Result<FolderCompareResult> compare_trees(const FolderCompareOptions& options, std::string_view a,
                                          std::string_view b) {
  using Out = Result<FolderCompareResult>;
  ProgressBoard* const board = options.config.progress_board;
  FolderCompareResult result;
  result.folder_a = fl::realpath_alloc(a);
  result.folder_b = fl::realpath_alloc(b);

  if (board != nullptr) {
    board->done.store(0, std::memory_order_relaxed);
    board->total.store(0, std::memory_order_relaxed);
    board->bytes_done.store(0, std::memory_order_relaxed);
    board->bytes_total.store(0, std::memory_order_relaxed);
    board->phase.store(ENGINE_PHASE_FINDING_FILES, std::memory_order_relaxed);
  }
  Result<PathMap> map_a = walk_tree_files(options, result.folder_a);
  if (!map_a) return Out::failure(map_a.code());
  Result<PathMap> map_b = walk_tree_files(options, result.folder_b);
  if (!map_b) return Out::failure(map_b.code());
  if (board != nullptr && board->cancelled()) return Out::failure(err::kCancelled);

  // Classify, in byte order of the relative paths.
  std::vector<ComparePair> pairs;
  std::vector<const std::string*> only_a;
  std::vector<const std::string*> only_b;
  for (const auto& [relative, file] : map_a.value()) {
    const auto it = map_b->find(relative);
    if (it == map_b->end()) {
      only_a.push_back(&relative);
    } else {
      pairs.push_back(ComparePair{&relative, &file, &it->second});
    }
  }
  for (const auto& [relative, file] : map_b.value()) {
    if (!map_a->contains(relative)) only_b.push_back(&relative);
  }
  std::sort(pairs.begin(), pairs.end(),
            [](const ComparePair& x, const ComparePair& y) { return *x.relative < *y.relative; });
  result.only_in_a = sorted_copies(only_a);
  result.only_in_b = sorted_copies(only_b);

  // Plan the reads: unequal sizes are different and empty pairs identical without a read.
  const auto states = std::make_unique<PairState[]>(pairs.size());
  std::vector<CompareChunk> chunks;
  std::uint64_t settled = 0;
  std::uint64_t bytes_total = 0;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const std::uint64_t size = pairs[i].a->size;
    if (size != pairs[i].b->size) {
      states[i].modified.store(1, std::memory_order_relaxed);
      ++settled;
      continue;
    }
    if (size == 0) {
      ++settled;
      continue;
    }
    const std::uint64_t count = (size - 1) / options.chunk_size + 1;
    states[i].chunks_left.store(count, std::memory_order_relaxed);
    for (std::uint64_t c = 0; c < count; ++c) {
      const std::uint64_t start = c * options.chunk_size;
      chunks.push_back(CompareChunk{start, std::min(size, start + options.chunk_size), i});
    }
    bytes_total = saturating_add(bytes_total, saturating_add(size, size));
  }
  // Largest files first, so that one large file does not finish alone at the end.
  std::stable_sort(chunks.begin(), chunks.end(),
                   [&pairs](const CompareChunk& x, const CompareChunk& y) {
                     return pairs[x.pair].a->size > pairs[y.pair].a->size;
                   });

  if (board != nullptr) {
    board->done.store(0, std::memory_order_relaxed);
    board->total.store(pairs.size(), std::memory_order_relaxed);
    board->bytes_done.store(0, std::memory_order_relaxed);
    board->bytes_total.store(bytes_total, std::memory_order_relaxed);
    board->phase.store(ENGINE_PHASE_COMPARING_CONTENTS, std::memory_order_relaxed);
    board->done.fetch_add(settled, std::memory_order_relaxed);
  }

  if (!chunks.empty()) {
    const std::size_t workers = std::min<std::size_t>(
        std::min(walk_worker_count(options.config.threads), kMaxCompareWorkers), chunks.size());
    const std::unique_ptr<char[]> buffers(new char[workers * 2 * kCompareStepBytes]);
    CompareRun run;
    run.pairs = pairs.data();
    run.states = states.get();
    run.chunks = chunks.data();
    run.chunk_count = chunks.size();
    run.board = board;
    run.buffers = buffers.get();
    const Result<std::size_t> ran =
        fl::run_workers(workers, [&run](std::size_t w) { compare_worker(run, w); });
    if (!ran) return Out::failure(ran.code());
  }
  if (board != nullptr && board->cancelled()) return Out::failure(err::kCancelled);

  for (std::size_t i = 0; i < pairs.size(); ++i) {
    auto& list = states[i].modified.load(std::memory_order_relaxed) != 0 ? result.modified
                                                                         : result.identical;
    list.push_back(*pairs[i].relative);
  }
  return result;
}

}  // namespace

Result<FolderCompareResult> compare_folder_trees(const FolderCompareOptions& options,
                                                 std::string_view a, std::string_view b) {
  try {
    return compare_trees(options, a, b);
  } catch (const std::bad_alloc&) {
    return Result<FolderCompareResult>::failure(err::kOutOfMemory);
  }
}

void free_folder_compare(FolderCompareResult& result) { result = FolderCompareResult(); }

}  // namespace vorpane::engine
