// Stream hashers, hash_path, the quick and sampled hashes of one file, and the batch stage.
#include "core/hashing.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "base/sha256.h"
#include "platform/file_layer.h"
#include "platform/path_text.h"
#include "platform/worker_threads.h"

namespace vorpane::engine {

namespace {

namespace fl = vorpane::platform;

constexpr std::uint64_t kBatchMaxItems = 64;
constexpr std::uint64_t kBatchLeastItems = 4;
constexpr std::uint64_t kBatchWeightLimit = std::uint64_t{1} << 26;

// Credits a call's weight to bytes done: as bytes are read, never more than the weight, and
// whatever is left when the call ends, on every way out.
class WeightCredit {
 public:
  WeightCredit(ProgressBoard* board, std::uint64_t weight) : board_(board), remaining_(weight) {}
  ~WeightCredit() { settle(); }
  WeightCredit(const WeightCredit&) = delete;
  WeightCredit& operator=(const WeightCredit&) = delete;

  void add(std::uint64_t n) {
    const std::uint64_t c = std::min(n, remaining_);
    if (board_ != nullptr && c > 0) board_->bytes_done.fetch_add(c, std::memory_order_relaxed);
    remaining_ -= c;
  }
  void settle() { add(remaining_); }

 private:
  ProgressBoard* board_;
  std::uint64_t remaining_;
};

class Blake3Stream {
 public:
  bool ok() const { return true; }
  void update(const void* data, std::size_t size) { hasher_.update(data, size); }
  bool finish(Digest& out) {
    out = hasher_.finalize_whole();
    return true;
  }

 private:
  PieceHasher hasher_;
};

HashResult failure(ErrorCode code) { return HashResult{code, {}}; }

// An engine descriptor as the hashers read it (FolderFile reads the same way).
struct EngineFd {
  int fd;
  std::int64_t read(void* buffer, std::size_t count) const {
    return fl::posix_read(fd, buffer, count);
  }
  std::int64_t pread(void* buffer, std::size_t count, std::uint64_t offset) const {
    return fl::posix_pread(fd, buffer, count, offset);
  }
};

constexpr std::uint64_t kSizeUnknown = ~std::uint64_t{0};

// Hashes to the end of the file (or limit bytes). expected, when known, is the file's walked
// size: a read that comes back short with exactly that many bytes consumed is the end of the
// file, which saves the empty read that would otherwise confirm it (one system call per file).
// A short read anywhere else, or a file that grew, is read on to a read of 0 bytes as before.
template <typename Stream, typename File>
HashResult hash_fd(File& file, std::uint64_t limit, bool limited, ProgressBoard* board,
                   std::uint64_t weight, std::uint64_t expected = kSizeUnknown) {
  WeightCredit credit(board, weight);
  Stream stream;
  if (!stream.ok()) return failure(err::kOutOfMemory);
  alignas(64) std::uint8_t buffer[kHashReadBytes];
  std::uint64_t consumed = 0;
  while (!limited || consumed < limit) {
    if (board != nullptr && board->cancelled()) return failure(err::kCancelled);
    std::size_t want = kHashReadBytes;
    if (limited) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, limit - consumed));
    const std::int64_t n = file.read(buffer, want);
    if (n < 0) {
      if (fl::last_errno() == fl::errnum::kEINTR) continue;
      return failure(err::kReadFailed);
    }
    if (n == 0) break;
    stream.update(buffer, static_cast<std::size_t>(n));
    credit.add(static_cast<std::uint64_t>(n));
    consumed += static_cast<std::uint64_t>(n);
    if (consumed == expected && static_cast<std::size_t>(n) < want) break;
  }
  HashResult result;
  if (!stream.finish(result.digest)) return failure(err::kOutOfMemory);
  return result;
}

// The file from its position (limited: at most limit bytes); expected as in hash_fd.
template <typename File>
HashResult hash_with(bool sha256, File& file, std::uint64_t limit, bool limited,
                     ProgressBoard* board, std::uint64_t weight,
                     std::uint64_t expected = kSizeUnknown) {
  return sha256 ? hash_fd<Sha256>(file, limit, limited, board, weight, expected)
                : hash_fd<Blake3Stream>(file, limit, limited, board, weight, expected);
}

// Reads up to kSampleBytes at offset, stopping early only at the end of the file.
template <typename File>
std::int64_t read_sample(File& file, std::uint8_t* out, std::uint64_t offset) {
  std::uint64_t got = 0;
  while (got < kSampleBytes) {
    const std::int64_t n = file.pread(out + got, kSampleBytes - got, offset + got);
    if (n < 0) {
      if (fl::last_errno() == fl::errnum::kEINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::uint64_t>(n);
  }
  return static_cast<std::int64_t>(got);
}

template <typename Stream, typename File>
HashResult hash_samples(File& file, std::uint64_t size, ProgressBoard* board,
                        std::uint64_t weight) {
  WeightCredit credit(board, weight);
  Stream stream;
  if (!stream.ok()) return failure(err::kOutOfMemory);
  const SamplePlan plan = quick_sample_plan(size);
  alignas(64) std::uint8_t sample[kSampleBytes];
  for (std::uint64_t o = 0; o < plan.count; ++o) {
    const std::uint64_t offset = plan.offset(o);
    if (board != nullptr && board->cancelled()) return failure(err::kCancelled);
    const std::int64_t n = read_sample(file, sample, offset);
    if (n < 0) return failure(err::kReadFailed);
    // The offset tag: equal bytes at different places must not hash alike.
    std::uint8_t tag[8];
    for (int i = 0; i < 8; ++i) tag[i] = static_cast<std::uint8_t>(offset >> (8 * i));
    stream.update(tag, sizeof tag);
    stream.update(sample, static_cast<std::size_t>(n));
    credit.add(static_cast<std::uint64_t>(n));
  }
  HashResult result;
  if (!stream.finish(result.digest)) return failure(err::kOutOfMemory);
  return result;
}

std::uint64_t item_weight(const BatchHashRun& run, const HashItem& item) {
  const WalkEntry& e = run.entries[item.file_index];
  return item.mode == HashMode::kQuick ? quick_weight(e.size) : full_weight(e);
}

// Stores the larger of the board's done counter and value: workers finish out of order, and the
// counter must end at the run's own count.
void raise_done(ProgressBoard* board, std::uint64_t value) {
  std::uint64_t seen = board->done.load(std::memory_order_relaxed);
  while (seen < value &&
         !board->done.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

}  // namespace

SamplePlan quick_sample_plan(std::uint64_t size) {
  if (size < kSampledMinSize) return {};
  std::uint64_t w = std::min(size >> 26, kMaxSampleSteps);
  if (w < 16) w = 15;
  return {w + 1, (size - kSampleBytes) / w};
}

std::uint64_t quick_weight(std::uint64_t size) {
  if (size < kSampledMinSize) return std::min(size, kQuickBytes);
  return quick_sample_plan(size).count * kSampleBytes;
}

std::uint64_t full_weight(const WalkEntry& entry) {
  return entry.alloc_size == 0 ? entry.size : std::min(entry.size, entry.alloc_size);
}

HashResult hash_fd_blake3(int fd, std::uint64_t limit, bool limited, ProgressBoard* board,
                          std::uint64_t weight) {
  EngineFd file{fd};
  return hash_fd<Blake3Stream>(file, limit, limited, board, weight);
}

HashResult hash_fd_sha256(int fd, std::uint64_t limit, bool limited, ProgressBoard* board,
                          std::uint64_t weight) {
  EngineFd file{fd};
  return hash_fd<Sha256>(file, limit, limited, board, weight);
}

HashResult hash_path(ProgressBoard* board, bool sha256, const char* path, std::uint64_t path_len) {
  if (path_len >= fl::kPathBufSize) return failure(err::kPathTooLong);
  // A NUL inside the path would name a different file once terminated.
  if (path_len > 0 && std::memchr(path, '\0', path_len) != nullptr) {
    return failure(err::kCannotOpenFile);
  }
  char buf[fl::kPathBufSize];
  if (path_len > 0) std::memcpy(buf, path, path_len);
  buf[path_len] = '\0';
  const Result<int> fd = fl::open_regular_file(fl::kAtFdCwd, buf);
  if (!fd) return failure(fd.code());
  EngineFd file{fd.value()};
  HashResult result = hash_with(sha256, file, 0, false, board, 0);
  fl::posix_close(fd.value());
  return result;
}

namespace {

// Hashes a file open for reading as quick_hash_file does.
HashResult hash_open_file(const HashContext& context, fl::FolderFile& file, bool whole,
                          std::uint64_t size, std::uint64_t weight) {
  if (whole) return hash_with(context.sha256, file, 0, false, context.board, weight, size);
  if (size < kSampledMinSize) {
    return hash_with(context.sha256, file, kQuickBytes, true, context.board, weight);
  }
  return context.sha256 ? hash_samples<Sha256>(file, size, context.board, weight)
                        : hash_samples<Blake3Stream>(file, size, context.board, weight);
}

}  // namespace

HashResult quick_hash_file(const HashContext& context, const fl::ReadFolder* folder,
                           const char* name, bool whole, std::uint64_t size, std::uint64_t weight) {
  fl::FolderFile file;
  if (const ErrorCode e = file.open(folder, name)) {
    WeightCredit(context.board, weight).settle();
    return failure(e);
  }
  return hash_open_file(context, file, whole, size, weight);
}

HashBatch next_hash_batch(const BatchHashRun& run, std::uint64_t first) {
  const std::optional<std::string_view> parent =
      fl::parent_folder(run.entries[run.items[first].file_index].path_view());
  std::uint64_t weight = item_weight(run, run.items[first]);
  std::uint64_t end = first + 1;
  // Near the end of a run, batches shrink to a quarter of each worker's share of what is left (4
  // files at least), so that the workers finish together rather than all waiting for the last
  // full batch.
  std::uint64_t most = kBatchMaxItems;
  if (run.worker_count > 1) {
    const std::uint64_t share = (run.items.size() - first) / (std::uint64_t{4} * run.worker_count);
    most = std::clamp<std::uint64_t>(share, kBatchLeastItems, kBatchMaxItems);
  }
  while (end < run.items.size() && end - first < most && weight < kBatchWeightLimit) {
    const std::optional<std::string_view> next =
        fl::parent_folder(run.entries[run.items[end].file_index].path_view());
    if (!parent || !next || *next != *parent) break;
    weight += item_weight(run, run.items[end]);
    ++end;
  }
  return {first, end};
}

namespace {

// The files of one batch, each opened a few files before its turn with the system asked to start
// reading the bytes the stage will read of it. A worker then has several reads in flight while it
// hashes one file: on a disk, one read at a time per worker leaves the disk waiting for the
// workers and the workers for the disk. In the page cache the advice finds the bytes there and
// costs one call per file. Only the time of the reads changes: each file is opened once and read
// as before, and a file that cannot be opened fails as it would have. An open ahead that finds
// the process out of descriptors is left for the file's turn, when the files before it are
// closed again.
class BatchFiles {
 public:
  BatchFiles(const BatchHashRun& run, HashBatch batch, const fl::ReadFolder* folder)
      : run_(run), batch_(batch), folder_(folder), next_(batch.first) {}
  BatchFiles(const BatchFiles&) = delete;
  BatchFiles& operator=(const BatchFiles&) = delete;

  // Item i's file, open, or the error opening it gave; items are taken in order, each once.
  struct Taken {
    fl::FolderFile* file = nullptr;
    ErrorCode code = err::kOk;
  };
  Taken take(std::uint64_t i) {
    while (next_ < batch_.end && next_ < i + run_.open_ahead &&
           (next_ == i || asked_ < kOpenAheadBytes)) {
      const std::uint64_t k = next_++;
      open(k, k != i);
    }
    Slot& slot = slot_of(i);
    if (slot.deferred) open(i, false);
    asked_ -= slot.asked;
    slot.asked = 0;
    return {slot.code == err::kOk ? &*slot.file : nullptr, slot.code};
  }

  // Closes item i's file once it is hashed.
  void done(std::uint64_t i) { slot_of(i).file.reset(); }

 private:
  struct Slot {
    std::optional<fl::FolderFile> file;
    ErrorCode code = err::kOk;
    bool deferred = false;  // opened ahead with no descriptor to spare: opened at its turn
    std::uint64_t asked = 0;
    char name[fl::kPathBufSize];  // the name the file was opened by, which it keeps
  };

  Slot& slot_of(std::uint64_t i) { return slots_[i % kOpenAheadFiles]; }

  void open(std::uint64_t i, bool ahead) {
    Slot& slot = slot_of(i);
    slot.deferred = false;
    const HashItem& item = run_.items[i];
    const WalkEntry& entry = run_.entries[item.file_index];
    const std::string_view path = entry.path_view();
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const fl::ReadFolder* folder = nullptr;
    std::string_view opened_by = path;
    if (folder_ != nullptr && name.size() < fl::kPathBufSize) {
      folder = folder_;
      opened_by = name;
    } else if (path.size() >= fl::kPathBufSize) {
      slot.code = err::kPathTooLong;
      return;
    }
    std::memcpy(slot.name, opened_by.data(), opened_by.size());
    slot.name[opened_by.size()] = '\0';
    slot.file.emplace();
    slot.code = slot.file->open(folder, slot.name);
    if (slot.code != err::kOk) {
      slot.file.reset();
      const std::uint16_t e = fl::last_errno();
      slot.deferred = ahead && slot.code == err::kCannotOpenFile &&
                      (e == fl::errnum::kEMFILE || e == fl::errnum::kENFILE);
      return;
    }
    slot.asked = ask_ahead(*slot.file, item.mode == HashMode::kWhole, entry.size);
    asked_ += slot.asked;
  }

  // Asks for the bytes the stage reads of the file (of a whole file, kOpenAheadBytes at most: the
  // system reads on ahead of a long read by itself); answers their count.
  static std::uint64_t ask_ahead(const fl::FolderFile& file, bool whole, std::uint64_t size) {
    if (whole || size < kSampledMinSize) {
      const std::uint64_t bytes = std::min(size, whole ? kOpenAheadBytes : kQuickBytes);
      file.will_need(0, bytes);
      return bytes;
    }
    const SamplePlan plan = quick_sample_plan(size);
    for (std::uint64_t o = 0; o < plan.count; ++o) file.will_need(plan.offset(o), kSampleBytes);
    return plan.count * kSampleBytes;
  }

  const BatchHashRun& run_;
  const HashBatch batch_;
  const fl::ReadFolder* const folder_;
  std::uint64_t next_;       // the first item not opened yet
  std::uint64_t asked_ = 0;  // bytes asked for of the files open and not yet taken
  Slot slots_[kOpenAheadFiles];
};

void quick_hash_worker(BatchHashRun& run, std::uint64_t worker) {
  ProgressBoard* const board = run.board;
  const HashContext context{board, run.sha256};
  for (;;) {
    // Claims the batch at the first unclaimed item; a worker that lost the race to another
    // cuts again from where that one left off. Relaxed: the items and entries are only read, and
    // were written before the workers started.
    std::uint64_t first = run.next_item.load(std::memory_order_relaxed);
    HashBatch batch;
    do {
      if (first >= run.items.size()) return;
      batch = next_hash_batch(run, first);
    } while (!run.next_item.compare_exchange_weak(first, batch.end, std::memory_order_relaxed));
    // The batch's folder is opened once for all its files, outside the descriptor table.
    fl::ReadFolder* folder = nullptr;
    const std::string_view first_path = run.entries[run.items[batch.first].file_index].path_view();
    if (batch.end - batch.first >= 2) {
      const std::optional<std::string_view> parent = fl::parent_folder(first_path);
      if (parent && parent->size() < fl::kPathBufSize) folder = fl::read_folder_open(*parent);
    }
    {
      BatchFiles files(run, batch, folder);
      for (std::uint64_t i = batch.first; i < batch.end; ++i) {
        if (board != nullptr && board->cancelled()) {
          // The rest of the batch is left unhashed, but its weight still counts as done, so that
          // bytes done meets bytes total when the stage ends.
          for (std::uint64_t j = i; j < batch.end; ++j) {
            WeightCredit(board, item_weight(run, run.items[j])).settle();
          }
          break;
        }
        const HashItem& item = run.items[i];
        const WalkEntry& entry = run.entries[item.file_index];
        if (board != nullptr) board->publish_path(worker, entry.path_view());
        const std::uint64_t weight = item_weight(run, item);
        const BatchFiles::Taken file = files.take(i);
        HashResult result = failure(file.code);
        if (file.file != nullptr) {
          result = hash_open_file(context, *file.file, item.mode == HashMode::kWhole, entry.size,
                                  weight);
        } else {
          WeightCredit(board, weight).settle();
        }
        files.done(i);
        HashOutput& out = run.out[i];
        std::memcpy(out.digest, result.digest.data(), kDigestBytes);
        out.valid = result.status == err::kOk;
        if (board != nullptr) {
          board->clear_slot(worker);
          raise_done(board, run.done_before + run.done.fetch_add(1, std::memory_order_relaxed) + 1);
        } else {
          run.done.fetch_add(1, std::memory_order_relaxed);
        }
      }
    }
    fl::read_folder_close(folder);
    if (board != nullptr && board->cancelled()) return;
  }
}

}  // namespace

// Descriptors left for what else the process holds open: the walk's, the results' and the host's.
constexpr std::uint64_t kReservedForOthers = 64;

ErrorCode quick_hash_phase(BatchHashRun& run) {
  if (run.items.empty()) return err::kOk;
  run.next_item.store(0, std::memory_order_relaxed);
  run.done.store(0, std::memory_order_relaxed);
  // Each batch holds one item at least, so more workers than items would find nothing to do.
  const std::size_t n =
      std::min<std::size_t>(std::max<std::uint32_t>(run.worker_count, 1), run.items.size());
  // The files the workers keep open take a quarter of the descriptors the process may have at
  // most; the rest are the walk's, the results' and the host's.
  run.open_ahead = static_cast<std::size_t>(
      std::clamp<std::uint64_t>(fl::open_file_limit() / 4 / n, 1, kOpenAheadFiles));
  // Each worker keeps its files open ahead and its batch's folder; the table is grown for them
  // here, before they start, rather than by the first of them to find it full.
  fl::reserve_descriptors(kReservedForOthers + n * (run.open_ahead + 1));
  const Result<std::size_t> ran =
      platform::run_workers(n, [&run](std::size_t worker) { quick_hash_worker(run, worker); });
  if (!ran) return ran.code();
  // Items that no worker claimed (the run was cancelled) still credit their weight.
  if (run.board != nullptr) {
    const std::uint64_t claimed =
        std::min<std::uint64_t>(run.next_item.load(std::memory_order_relaxed), run.items.size());
    for (std::uint64_t i = claimed; i < run.items.size(); ++i) {
      WeightCredit(run.board, item_weight(run, run.items[i])).settle();
    }
  }
  return err::kOk;
}

}  // namespace vorpane::engine
