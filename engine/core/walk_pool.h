// What the walker's files share: the pool of workers one walk runs on, each worker's queue of
// folders and lists of what it found, and the rounds of a large folder shared out between them
// (see walker.h for how a walk runs).
#ifndef VORPANE_ENGINE_CORE_WALK_POOL_H_
#define VORPANE_ENGINE_CORE_WALK_POOL_H_

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "core/walk_entry.h"
#include "core/walk_memory.h"
#include "core/walker.h"
#include "platform/file_layer.h"
#include "platform/thread.h"

namespace vorpane::engine::walk_internal {

namespace pf = vorpane::platform;

// Worker states.
constexpr std::uint8_t kWorking = 0;
constexpr std::uint8_t kInOpen = 1;
constexpr std::uint8_t kAbandoned = 2;
constexpr std::uint8_t kFinished = 3;

// A folder waiting to be listed. parent_dev and parent_mount are the volume and the mount (0 where
// the system does not tell) of the folder it was found in.
struct WorkItem {
  const char* path;
  std::uint64_t len;
  std::uint64_t parent_dev;
  bool is_root;
  std::uint64_t parent_mount = 0;
};

// A file's record as the walker fills it: path, size, identity, times, link count, dataless.
inline WalkEntry entry_from(std::string_view path, const pf::FileStat& st) {
  WalkEntry e;
  e.path = path.data();
  e.path_len = static_cast<std::uint32_t>(path.size());  // paths stay below kRootTooLong
  e.size = st.size;
  e.file_id = st.ino;
  e.volume_serial = static_cast<std::uint32_t>(st.dev ^ (st.dev >> 32));
  e.mtime = st.mtime;
  e.alloc_size = st.alloc_size;
  e.alloc_known = st.alloc_known ? 1 : 0;
  e.link_count = std::min(st.nlink, kMaxLinkCount);
  e.dataless = st.dataless ? 1 : 0;
  return e;
}

struct AliveCounter {
  AliveCounter();
  ~AliveCounter();
  AliveCounter(const AliveCounter&) = delete;
  AliveCounter& operator=(const AliveCounter&) = delete;
};

struct WalkPool;

// An entry name kept for a shared round: its place in the round's name bytes and its kind.
struct NameRef {
  std::uint32_t offset;
  std::uint32_t len;
  std::uint8_t type;
};

// A round of a large folder's names waiting for their stats, shared out in chunks. The worker
// listing the folder reads the names, publishes the round in its slot of the pool and takes
// chunks itself; idle workers take chunks too and add what they find to their own lists. The
// lister waits for every helper to leave before it reads on. Lives on the lister's stack.
struct SharedRound {
  const pf::DirStream* stream = nullptr;  // the folder's listing, for its stats and link reads
  std::string_view base;                  // the folder's path without a trailing "/"
  std::uint64_t dev = 0;                  // the folder's volume
  std::uint64_t mount = 0;                // and mount
  const char* names = nullptr;            // NUL-terminated names
  const NameRef* refs = nullptr;
  std::size_t count = 0;
  std::size_t chunk_names = 0;  // names in a chunk (the last may have fewer)
  std::size_t chunks = 0;
  std::size_t owner = 0;             // the lister's worker index: its slot in the pool
  bool published = false;            // set before any helper can see the round
  std::atomic<std::size_t> next{0};  // the next chunk to take
  std::size_t helpers = 0;           // helpers inside; guarded by the pool's mu
  bool helper_came = false;          // a helper has come in; guarded by the pool's mu
  std::atomic<std::uint32_t> skipped{0};
  std::atomic<bool> incomplete{false};
  std::atomic<bool> out_of_memory{false};
};

// One worker's folders waiting to be listed. The owner takes the newest (the walk goes depth
// first and its paths stay warm); an idle worker steals the oldest, which is nearest the root
// and so most likely a large piece of the tree. The lock is the queue's own: it is contended only
// while a theft is under way.
class FolderQueue {
 public:
  // Throws std::bad_alloc.
  void push(const WorkItem& item) {
    std::lock_guard lock(mu_);
    items_.push_back(item);
  }
  // The newest folder for the owner, the oldest for a thief; false when there is none.
  bool take(WorkItem& out, bool newest) {
    std::lock_guard lock(mu_);
    if (items_.empty()) return false;
    if (newest) {
      out = items_.back();
      items_.pop_back();
    } else {
      out = items_.front();
      items_.pop_front();
    }
    return true;
  }

 private:
  std::mutex mu_;
  std::deque<WorkItem> items_;
};

struct WalkWorker {
  std::size_t index = 0;
  WalkPool* pool = nullptr;  // outlived by the pool: the worker's thread holds a share of it
  FolderQueue queue;
  PathArena arena;
  BlockList<WalkEntry> files;
  std::vector<WalkFolder> folders;
  std::vector<WalkLink> links;
  std::vector<ParentMark> marks;
  std::vector<WalkSkip> skips;
  std::uint64_t folders_listed = 0;
  std::uint64_t unreadable_entries = 0;
  std::uint64_t excluded_entries = 0;
  std::uint64_t chunks_helped = 0;      // chunks of other workers' rounds this worker stat-ed
  bool crossed_mount = false;           // listed a folder on another mount than its parent's
  std::uint64_t unpublished_files = 0;  // added since the last files-found publication
  // Changed only by compare-and-swap between the worker (0 <-> 1) and the waiter (1 -> 2), so
  // a worker finishing its open and a waiter abandoning it cannot both win.
  std::atomic<std::uint8_t> state{kWorking};
  bool abandoned = false;  // the waiter's own note; only the waiter reads it
  pf::Thread* thread = nullptr;
};

// One walk's shared state, shared by the walking thread and each started thread, so that a
// worker abandoned inside a hung open can still finish after the walk has answered. One pool
// walks every root of a walk, one root after the other.
//
// Work: each folder pushed counts in `pending` until its listing is done, and in `queued` while
// it waits in a queue. A worker with nothing to pop or steal sleeps on work_cv; a root is done
// when pending reaches 0, and the workers leave once the walking thread closes the pool. A pusher
// adds to queued and then reads sleepers, a worker going to sleep adds to sleepers and then reads
// queued (all sequentially consistent), so one of the two always sees the other: either the
// pusher wakes the sleeper (under mu, which the sleeper holds until it waits) or the sleeper sees
// the work and does not sleep.
struct WalkPool {
  AliveCounter alive;
  const WalkOptions* options = nullptr;  // read-only during the walk
  // Read-only while a root is walked; the walking thread adds to it between roots.
  const std::vector<std::uint64_t>* root_volumes;
  // The user's Trash folders (sorted), read once when the pool starts; never walked.
  std::vector<std::string> trash;
  // The mount table's mount points (sorted), read once by the first worker that needs them: only
  // where the system gives no mount ids.
  std::once_flag mount_table_once;
  std::optional<std::vector<std::string>> mount_table;
  std::mutex mu;
  std::condition_variable work_cv;  // work pushed, an error, or the pool closed
  std::condition_variable done_cv;  // a root's last folder listed, or a worker finished
  std::atomic<std::size_t> pending{0};
  std::atomic<std::size_t> queued{0};
  std::atomic<std::size_t> sleepers{0};
  std::atomic<bool> stop{false};     // set with first_error: workers leave
  ErrorCode first_error = err::kOk;  // guarded by mu
  bool closing = false;              // guarded by mu: no more roots, idle workers leave
  // The root folder itself could not be opened (read by the walking thread once pending is 0).
  std::atomic<bool> root_unopened{false};
  std::vector<std::unique_ptr<WalkWorker>> workers;
  // workers[0, running) have been started; a thief looks at their queues.
  std::atomic<std::size_t> running{0};
  // The pool has workers it has not started, to start once the walk reads from storage; what
  // the process had read from storage when the pool started (-1: unknown). Set before any worker
  // starts.
  bool can_grow = false;
  std::int64_t read_bytes_at_start = -1;
  // Rounds of large folders shared out (SharedRound), by their lister's index; guarded by mu.
  // shared_open counts the slots set: a worker with nothing else to do helps with one.
  SharedRound* shared[kMaxWalkWorkers] = {};
  // Listers waiting for a helper to come, with sharing.wait_for_helper (guarded by mu).
  std::size_t awaiting_help = 0;
  std::atomic<std::size_t> shared_open{0};
  std::condition_variable helpers_cv;  // a helper left a shared round (or came, when waited for)
};

// What a started worker thread owns: its worker, and a share of the pool.
struct WorkerStart {
  std::shared_ptr<WalkPool> pool;
  WalkWorker* worker;
};

// Records the walk's first error and wakes every sleeping worker so that all leave.
inline void walk_pool_fail(WalkPool& pool, ErrorCode code) {
  std::lock_guard lock(pool.mu);
  if (pool.first_error == err::kOk) pool.first_error = code;
  pool.stop.store(true, std::memory_order_release);
  pool.work_cv.notify_all();
}

// Outcome of one folder: an engine code, or the worker was abandoned and must leave quietly.
struct FolderOutcome {
  ErrorCode code = err::kOk;
  bool abandoned = false;
};

// The worker loop: takes folders until the walk fails or the pool is closed (until_idle: until
// the root is done). In walk_lister.cc.
void walk_worker(WalkPool& pool, WalkWorker& w, bool until_idle);

// The application's function told each entry a walk leaves out for its set-aside-like name (its
// path); nullptr drops them. Called from the walk's threads.
using LeftOutSink = void (*)(const char* path);
void set_left_out_sink(LeftOutSink sink);

}  // namespace vorpane::engine::walk_internal

#endif  // VORPANE_ENGINE_CORE_WALK_POOL_H_
