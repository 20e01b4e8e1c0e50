// The walk's workers (see walker.h): starting them, waiting for each root, merging what they
// found into the walk's state, and letting them go.
#include "core/walk_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/walker.h"
#include "platform/clock.h"
#include "platform/file_layer.h"
#include "platform/memory.h"
#include "platform/path_text.h"
#include "platform/thread.h"
#include "platform/volume.h"
#include "platform/worker_threads.h"

namespace vorpane::engine::walk_internal {

namespace {

std::atomic<std::size_t> g_alive{0};

// A merge of this many bytes of entries or more has their room readied by helpers.
constexpr std::size_t kReadiedMergeBytes = std::size_t{4} << 20;
constexpr std::uint64_t kAbandonAfterNs = 250'000'000;
constexpr auto kPoll = std::chrono::milliseconds(10);
// A walk starts one lister per worker, and the rest of its listers once the process has read
// this much from storage since the walk began: its listings then wait on the disk.
constexpr std::int64_t kMoreListersAfterReadBytes = 1 << 20;
constexpr auto kMoreListersPoll = std::chrono::milliseconds(2);

}  // namespace

AliveCounter::AliveCounter() { g_alive.fetch_add(1, std::memory_order_relaxed); }
// Release, paired with the acquire in walk_objects_alive_for_test: whoever sees the count drop
// also sees everything the abandoned thread did before it let go.
AliveCounter::~AliveCounter() { g_alive.fetch_sub(1, std::memory_order_release); }

namespace {

void walk_worker_thread(void* raw) {
  const std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(raw));
  WalkPool& pool = *start->pool;
  WalkWorker& w = *start->worker;
  walk_worker(pool, w, false);
  std::lock_guard lock(pool.mu);
  w.state.store(kFinished, std::memory_order_release);
  pool.done_cv.notify_all();
}

// Waits until every started worker has finished or been abandoned; joins the finished and
// detaches the abandoned. Answers whether any was abandoned.
bool walk_pool_wait(WalkPool& pool, std::size_t started) {
  ProgressBoard* board = pool.options->progress;
  std::uint64_t cancel_seen_ns = 0;
  std::unique_lock lock(pool.mu);
  for (;;) {
    bool running = false;
    for (std::size_t i = 0; i < started; ++i) {
      const std::uint8_t s = pool.workers[i]->state.load(std::memory_order_acquire);
      if (s == kWorking || s == kInOpen) running = true;
    }
    if (!running) break;
    if (board != nullptr && board->cancelled()) {
      if (cancel_seen_ns == 0) {
        if (pool.first_error == err::kOk) pool.first_error = err::kCancelled;
        pool.stop.store(true, std::memory_order_release);
        pool.work_cv.notify_all();
        cancel_seen_ns = pf::monotonic_ns();
      } else if (pf::monotonic_ns() - cancel_seen_ns >= kAbandonAfterNs) {
        // An open on a hung path can no longer hold up the walk.
        for (std::size_t i = 0; i < started; ++i) {
          std::uint8_t expected = kInOpen;
          WalkWorker& w = *pool.workers[i];
          if (w.state.compare_exchange_strong(expected, kAbandoned, std::memory_order_acq_rel)) {
            w.abandoned = true;
          }
        }
        // Fall through to the wait: it lets go of the lock, which the workers still busy
        // outside an open need in order to finish.
      }
    }
    pool.done_cv.wait_for(lock, kPoll);
  }
  lock.unlock();
  bool any_abandoned = false;
  for (std::size_t i = 0; i < started; ++i) {
    WalkWorker& w = *pool.workers[i];
    if (w.abandoned) {
      any_abandoned = true;
      if (board != nullptr) board->clear_slot(w.index);
      pf::thread_detach(w.thread);
    } else {
      pf::thread_join(w.thread);
    }
    w.thread = nullptr;
  }
  return any_abandoned;
}

// Moves a worker's results for the root just walked into the state, and empties the worker for
// the next root. With a readier, the entries' reserved room from room_start is the readier's.
void walk_merge_worker(WalkState& state, WalkWorker& w, RoomReadier* readier,
                       std::size_t room_start) {
  state.arenas.push_back(std::exchange(w.arena, PathArena()));
  state.folders_listed += std::exchange(w.folders_listed, 0);
  state.unreadable_entries += std::exchange(w.unreadable_entries, 0);
  state.excluded_entries += std::exchange(w.excluded_entries, 0);
  state.chunks_helped += std::exchange(w.chunks_helped, 0);
  if (std::exchange(w.crossed_mount, false)) state.crossed_mount = true;
  w.files.move_to(state.entries, readier, room_start);
  state.folders.insert(state.folders.end(), w.folders.begin(), w.folders.end());
  state.links.insert(state.links.end(), w.links.begin(), w.links.end());
  state.parent_marks.insert(state.parent_marks.end(), w.marks.begin(), w.marks.end());
  state.skips.insert(state.skips.end(), w.skips.begin(), w.skips.end());
  w.folders.clear();
  w.links.clear();
  w.marks.clear();
  w.skips.clear();
}

enum class RootWait { kDone, kStopped, kMoreListers };

// Whether the process has read enough from storage since the pool started for more listers.
bool walk_reads_disk(const WalkPool& pool) {
  if (pool.options->all_listers_at_start) return true;
  if (pool.read_bytes_at_start < 0) return false;
  return pf::storage_read_bytes() - pool.read_bytes_at_start >= kMoreListersAfterReadBytes;
}

// Waits until the root's last folder is listed (kDone), the walk failed or a cancel came
// (kStopped), or, when watch_more, the walk reads from storage (kMoreListers). The system's count
// is read without the pool's lock, which the workers take to sleep and to end a root.
RootWait walk_root_wait(WalkPool& pool, bool watch_more) {
  ProgressBoard* board = pool.options->progress;
  for (;;) {
    if (watch_more && walk_reads_disk(pool)) return RootWait::kMoreListers;
    std::unique_lock lock(pool.mu);
    if (pool.pending.load(std::memory_order_acquire) == 0) return RootWait::kDone;
    if (pool.stop.load(std::memory_order_acquire) || (board != nullptr && board->cancelled())) {
      return RootWait::kStopped;
    }
    pool.done_cv.wait_for(lock, watch_more ? kMoreListersPoll : kPoll);
  }
}

// The workers of one walk: started at its first root folder, they walk every root folder after
// it, and leave when the walk's roots are done (or at the first error or cancel).
class WalkThreads {
 public:
  explicit WalkThreads(WalkState& state) : state_(state) {}
  WalkThreads(const WalkThreads&) = delete;
  WalkThreads& operator=(const WalkThreads&) = delete;
  ~WalkThreads() { close(); }

  // Walks a root folder (its path in the state's arenas) and merges its results: 0,
  // kCannotOpenDirectory (nothing was added), kCancelled or kOutOfMemory.
  ErrorCode walk(const char* root, std::size_t len, std::uint64_t dev) {
    if (pool_ == nullptr) {
      if (const ErrorCode e = start()) return e;
    }
    WalkPool& pool = *pool_;
    pool.root_unopened.store(false, std::memory_order_relaxed);
    pool.pending.fetch_add(1, std::memory_order_relaxed);
    try {
      pool.workers[0]->queue.push({root, len, dev, true});
    } catch (const std::bad_alloc&) {
      pool.pending.fetch_sub(1, std::memory_order_relaxed);
      return err::kOutOfMemory;
    }
    pool.queued.fetch_add(1, std::memory_order_seq_cst);
    {
      std::lock_guard lock(pool.mu);
      pool.work_cv.notify_all();
    }
    if (started_ == 0) {
      walk_worker(pool, *pool.workers[0], true);
      if (pool.stop.load(std::memory_order_acquire)) return stopped();
    } else {
      for (;;) {
        const RootWait r = walk_root_wait(pool, pool.can_grow && !grown_);
        if (r == RootWait::kStopped) return stopped();
        if (r == RootWait::kDone) break;
        grown_ = true;
        start_workers(pool.workers.size());
      }
    }
    if (pool.root_unopened.load(std::memory_order_relaxed)) return err::kCannotOpenDirectory;
    try {
      std::size_t files = 0;
      for (const auto& w : pool.workers) files += w->files.size();
      state_.entries.reserve(state_.entries.size() + files);
      merge_workers(files);
    } catch (const std::bad_alloc&) {
      close();
      return err::kOutOfMemory;
    }
    return err::kOk;
  }

  // Moves every worker's results into the state, in the workers' order, into entry room reserved
  // for `files` more. A large list's room is readied by helpers as it is filled. Throws
  // std::bad_alloc.
  void merge_workers(std::size_t files) {
    WalkPool& pool = *pool_;
    const std::size_t helpers = walk_worker_count(state_.options.threads) - 1;
    if (files * sizeof(WalkEntry) < kReadiedMergeBytes || helpers == 0) {
      for (const auto& w : pool.workers) walk_merge_worker(state_, *w, nullptr, 0);
      return;
    }
    const std::size_t start = state_.entries.size();
    RoomReadier readier(reinterpret_cast<char*>(state_.entries.data() + start),
                        files * sizeof(WalkEntry), helpers);
    bool out_of_memory = false;
    const Result<std::size_t> ran = pf::run_workers(helpers + 1, [&](std::size_t me) {
      if (me != 0) {
        readier.help();
        return;
      }
      try {
        for (const auto& w : pool.workers) walk_merge_worker(state_, *w, &readier, start);
      } catch (const std::bad_alloc&) {
        out_of_memory = true;
      }
      readier.stop();
    });
    if (!ran || out_of_memory) throw std::bad_alloc();
  }

  // Lets the workers go and joins them.
  void close() {
    if (pool_ == nullptr) return;
    state_.listers_started = started_;
    {
      std::lock_guard lock(pool_->mu);
      pool_->closing = true;
      pool_->work_cv.notify_all();
    }
    if (started_ != 0) walk_pool_wait(*pool_, started_);
    pool_.reset();
  }

 private:
  // Makes the pool with a worker for each lister and starts as many as the walk has workers.
  ErrorCode start() {
    const WalkOptions& o = state_.options;
    const std::uint32_t count =
        o.listers != 0 ? std::min(o.listers, kMaxWalkWorkers) : walk_worker_count(o.threads);
    const std::uint32_t workers = std::min(count, walk_worker_count(o.threads));
    try {
      pool_ = std::make_shared<WalkPool>();
      pool_->options = &state_.options;
      pool_->root_volumes = &state_.root_volumes;
      pool_->trash = pf::trash_folders();
      pool_->workers.reserve(count);
      for (std::uint32_t i = 0; i < count; ++i) {
        auto w = std::make_unique<WalkWorker>();
        w->index = i;
        w->pool = pool_.get();
        pool_->workers.push_back(std::move(w));
      }
    } catch (const std::bad_alloc&) {
      pool_.reset();
      return err::kOutOfMemory;
    }
    pool_->can_grow = count > workers;
    if (pool_->can_grow) pool_->read_bytes_at_start = pf::storage_read_bytes();
    start_workers(workers);
    return err::kOk;
  }

  // Starts the pool's workers up to count (fewer when a thread cannot be started).
  void start_workers(std::size_t count) {
    for (; started_ < count; ++started_) {
      WalkWorker& w = *pool_->workers[started_];
      auto start = std::unique_ptr<WorkerStart>(new (std::nothrow) WorkerStart{pool_, &w});
      if (start == nullptr) break;
      pool_->running.store(started_ + 1, std::memory_order_release);
      w.thread = pf::thread_start(walk_worker_thread, start.get());
      if (w.thread == nullptr) break;
      start.release();  // the worker's thread owns it now
    }
  }

  // The walk failed or was cancelled: every worker leaves (one stuck in an open after a cancel is
  // abandoned), and the first error is the answer.
  ErrorCode stopped() {
    WalkPool& pool = *pool_;
    const bool abandoned = started_ != 0 && walk_pool_wait(pool, started_);
    ErrorCode code = err::kCancelled;
    if (!abandoned) {
      std::lock_guard lock(pool.mu);
      if (pool.first_error != err::kOk) code = pool.first_error;
    }
    pool_.reset();
    return code;
  }

  WalkState& state_;
  std::shared_ptr<WalkPool> pool_;
  std::size_t started_ = 0;
  bool grown_ = false;  // the rest of the listers were asked for and started
};

// Walks one root into the state with the walk's workers (walk_tree's codes).
ErrorCode walk_one_root(WalkState& state, WalkThreads& threads, std::string_view root) {
  if (root.size() >= kRootTooLong) return err::kPathTooLong;
  if (root.size() > platform::path_root_len(root) && root.ends_with('/')) root.remove_suffix(1);
  const std::string terminated(root);
  const pf::FileStat st = pf::posix_stat(terminated.c_str(), true);
  if (!st.ok) return err::kStatFailed;
  ProgressBoard* board = state.options.progress;

  if (st.is_file()) {
    const WalkOptions& o = state.options;
    if (st.size < o.min_size || (o.max_size != 0 && st.size > o.max_size)) return err::kOk;
    if (state.arenas.empty()) state.arenas.emplace_back();
    const char* path = state.arenas.back().store(root);
    state.entries.push_back(entry_from({path, root.size()}, st));
    ++state.roots_walked;
    if (board != nullptr) board->files_found.fetch_add(1, std::memory_order_relaxed);
    return err::kOk;
  }
  if (!st.is_dir()) return err::kNotADirectory;

  if (state.arenas.empty()) state.arenas.emplace_back();
  const char* path = state.arenas.back().store(root);
  state.roots.push_back(path);
  state.root_volumes.push_back(st.dev);
  const ErrorCode e = threads.walk(path, root.size(), st.dev);
  if (e == err::kCannotOpenDirectory) {
    // A root that could not be opened leaves the state as it was.
    state.roots.pop_back();
    state.root_volumes.pop_back();
  } else {
    ++state.roots_walked;
  }
  return e;
}

}  // namespace

}  // namespace vorpane::engine::walk_internal

namespace vorpane::engine {

using walk_internal::walk_one_root;
using walk_internal::WalkThreads;

ErrorCode walk_roots(WalkState& state, std::span<const std::string> roots,
                     std::span<ErrorCode> codes) {
  WalkThreads threads(state);
  for (std::size_t i = 0; i < roots.size(); ++i) {
    ErrorCode e = err::kOk;
    try {
      e = walk_one_root(state, threads, roots[i]);
    } catch (const std::bad_alloc&) {
      e = err::kOutOfMemory;
    }
    if (i < codes.size()) codes[i] = e;
    if (e == err::kCancelled || e == err::kOutOfMemory) return e;
  }
  return err::kOk;
}

ErrorCode walk_tree(WalkState& state, std::string_view root) {
  try {
    const std::string one(root);
    ErrorCode code = err::kOk;
    const ErrorCode e = walk_roots(state, std::span<const std::string>(&one, 1), {&code, 1});
    return e != err::kOk ? e : code;
  } catch (const std::bad_alloc&) {
    return err::kOutOfMemory;
  }
}

std::size_t walk_objects_alive_for_test() {
  return walk_internal::g_alive.load(std::memory_order_acquire);
}

}  // namespace vorpane::engine
