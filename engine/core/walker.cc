// The parallel directory walker (see walker.h).
#include "core/walker.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/paths.h"
#include "core/cachedir_tag.h"
#include "platform/clock.h"
#include "platform/file_layer.h"
#include "platform/memory.h"
#include "platform/thread.h"
#include "platform/volume.h"
#include "platform/worker_threads.h"

namespace vorpane::engine {

namespace pf = vorpane::platform;

namespace {

constexpr std::size_t kFirstBlockBytes = std::size_t{64} << 10;
constexpr std::size_t kLastBlockBytes = std::size_t{8} << 20;

// The size of the next block of a list that holds `reserved` bytes and needs `need` more.
std::size_t next_block_bytes(std::size_t reserved, std::size_t need) {
  return std::max(need, std::clamp(reserved, kFirstBlockBytes, kLastBlockBytes));
}

// Once a list holds a megabyte, its pages are mapped a little ahead of its writes, in one call
// each time: a page mapped that way costs about half of one mapped by a fault at its first write.
// The room mapped ahead is a thirty-second of what the list holds (64 KiB to 512 KiB), so little
// is mapped and not written. A smaller list's pages are left to their faults, which cost it less
// than the calls.
constexpr std::size_t kMapAheadFromBytes = std::size_t{1} << 20;
constexpr std::size_t kMinMapAheadBytes = std::size_t{64} << 10;
constexpr std::size_t kMaxMapAheadBytes = std::size_t{512} << 10;

// Maps the pages from `at` for a write of `need` bytes and some room after it, within the `left`
// bytes of the block from at, for a list that holds `reserved` bytes; answers where the mapped
// room ends (past which the next write calls again).
char* map_ahead(char* at, std::size_t need, std::size_t left, std::size_t reserved) {
  const std::size_t room = std::clamp(reserved / 32, kMinMapAheadBytes, kMaxMapAheadBytes);
  const std::size_t ahead = std::min(left, std::max(need, room));
  if (reserved >= kMapAheadFromBytes) pf::prefault_pages(at, ahead);
  return at + ahead;
}

// Storage for a block that is filled once, front to back. No large-page advice here nor on the
// entry list: with the kernel's usual setting (defrag on advised regions) each fault in an
// advised region may compact memory synchronously, and with the page cache full of the tree
// being scanned that stalled a scan of a million files for minutes in the kernel.
std::unique_ptr<char[]> new_block(std::size_t bytes) {
  return std::make_unique_for_overwrite<char[]>(bytes);
}

// Readies the pages of a list's reserved room on helper threads while the merge fills the room
// from its front. The first use of a page the process has just been given is costly on some
// systems (under a hypervisor that maps a guest's pages on their first use), and paid page by
// page on the merging thread it was most of the merge. A helper never touches a piece the fill
// has reached: the fill waits for a piece a helper is readying, and takes any other itself.
// Helpers stay at most a piece each (and one more) ahead of the fill. Where first use is costly
// they ready pages slower than the fill copies, so that lead only has to let every helper have a
// piece at once; where it is cheap they reach it and wait, and what they readied ahead is held
// before the lists it is copied from are freed, so the lead is what the merge's peak grows by.
class RoomReadier {
 public:
  static constexpr std::size_t kPieceBytes = std::size_t{256} << 10;

  RoomReadier(char* room, std::size_t bytes, std::size_t helpers)
      : room_(room),
        bytes_(bytes),
        lead_((helpers + 1) * kPieceBytes),
        states_((bytes + kPieceBytes - 1) / kPieceBytes) {}

  // A helper thread's work: pieces in order, until none is left or stop.
  void help() {
    for (;;) {
      const std::size_t p = next_.fetch_add(1, std::memory_order_relaxed);
      if (p >= states_.size()) return;
      for (;;) {
        const std::size_t filled = filled_.load(std::memory_order_acquire);
        if (filled == kStopped) return;
        if (p * kPieceBytes < filled + lead_) break;
        filled_.wait(filled, std::memory_order_acquire);
      }
      std::uint8_t state = kUntouched;
      if (!states_[p].compare_exchange_strong(state, kReadying, std::memory_order_acq_rel)) {
        continue;
      }
      const std::size_t from = p * kPieceBytes;
      pf::touch_pages(room_ + from, std::min(kPieceBytes, bytes_ - from));
      states_[p].store(kReady, std::memory_order_release);
      states_[p].notify_all();
    }
  }

  // The fill is about to write the room up to `end` bytes from its start.
  void reach(std::size_t end) {
    for (; reached_ < states_.size() && reached_ * kPieceBytes < end; ++reached_) {
      std::atomic<std::uint8_t>& s = states_[reached_];
      std::uint8_t state = kUntouched;
      if (s.compare_exchange_strong(state, kFilling, std::memory_order_acq_rel)) continue;
      while (state == kReadying) {
        s.wait(kReadying, std::memory_order_acquire);
        state = s.load(std::memory_order_acquire);
      }
    }
    filled_.store(end, std::memory_order_release);
    filled_.notify_all();
  }

  // Sends the helpers away.
  void stop() {
    filled_.store(kStopped, std::memory_order_release);
    filled_.notify_all();
  }

 private:
  static constexpr std::uint8_t kUntouched = 0;
  static constexpr std::uint8_t kReadying = 1;
  static constexpr std::uint8_t kReady = 2;
  static constexpr std::uint8_t kFilling = 3;
  static constexpr std::size_t kStopped = SIZE_MAX;

  char* room_;
  std::size_t bytes_;
  std::size_t lead_;  // how far ahead of the fill a helper may ready
  std::vector<std::atomic<std::uint8_t>> states_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> filled_{0};
  std::size_t reached_ = 0;  // the fill's: pieces it has reached
};

// A list that grows by blocks and never moves what it holds: appending costs no copies, and
// each worker's records stay where they were written until the merge reads them. The blocks are
// pages of their own rather than the allocator's: a block freed once the merge has copied it goes
// back to the system at once, so that the list and its copy are never both held whole (a small
// block from the allocator would stay with the worker's arena until the next trim).
template <typename T>
class BlockList {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  void push_back(const T& value) {
    if (left_ == 0) {
      const std::size_t bytes = next_block_bytes(reserved_, sizeof(T));
      blocks_.push_back({pf::pages_new(bytes), 0});
      reserved_ += bytes;
      left_ = bytes / sizeof(T);
      mapped_ = blocks_.back().data.get();
    }
    Block& b = blocks_.back();
    char* at = b.data.get() + b.count * sizeof(T);
    if (at + sizeof(T) > mapped_) mapped_ = map_ahead(at, sizeof(T), left_ * sizeof(T), reserved_);
    std::memcpy(at, &value, sizeof(T));
    ++b.count;
    --left_;
    ++size_;
  }
  std::size_t size() const { return size_; }
  // Appends every value to out in order, freeing each block once it is copied, so that a list
  // moved into another never needs the memory of both. With a readier, out's reserved room from
  // `room_start` is the readier's.
  void move_to(std::vector<T>& out, RoomReadier* readier = nullptr, std::size_t room_start = 0) {
    // With a readier, a block is copied a piece of room at a time, so that the helpers ready the
    // pieces after the one being filled.
    constexpr std::size_t kChunk = RoomReadier::kPieceBytes / sizeof(T);
    for (Block& b : blocks_) {
      // The values were copied in whole, which began their lives in the block's bytes.
      const T* first =
          b.count == 0 ? nullptr : std::launder(reinterpret_cast<const T*>(b.data.get()));
      if (readier != nullptr) {
        for (std::size_t done = 0; done < b.count;) {
          const std::size_t n = std::min(kChunk, b.count - done);
          readier->reach((out.size() + n - room_start) * sizeof(T));
          out.insert(out.end(), first + done, first + done + n);
          done += n;
        }
      } else if (b.count != 0) {
        // Room reserved beforehand: the pages the block fills are mapped in one call rather than
        // by a fault each.
        if (out.capacity() - out.size() >= b.count) {
          pf::prefault_pages(out.data() + out.size(), b.count * sizeof(T));
        }
        out.insert(out.end(), first, first + b.count);
      }
      b.data.reset();
    }
    clear();
  }
  void clear() {
    blocks_.clear();
    blocks_.shrink_to_fit();
    reserved_ = left_ = size_ = 0;
    mapped_ = nullptr;
  }

 private:
  struct Block {
    pf::Pages data;
    std::size_t count;
  };
  std::vector<Block> blocks_;
  std::size_t reserved_ = 0;
  std::size_t left_ = 0;
  std::size_t size_ = 0;
  char* mapped_ = nullptr;  // the end of the last block's mapped room
};
// A merge of this many bytes of entries or more has their room readied by helpers.
constexpr std::size_t kReadiedMergeBytes = std::size_t{4} << 20;
constexpr std::uint64_t kEntriesPerPublication = 4096;
// A folder whose listing has given this many entries a stat shares the rest of its stats with the
// workers that are idle, as soon as there are any (looked at every kShareCheckEntries entries): a
// folder of many thousand files would otherwise keep one worker busy while the others wait at the
// end of the walk. Its next names are read a round at a time, each round stat-ed in chunks by
// whichever workers take them while the lister reads the next.
constexpr std::uint64_t kShareAfterEntries = 512;
constexpr std::uint64_t kShareAfterEntriesForTest = 16;
constexpr std::uint64_t kShareCheckEntries = 64;
constexpr std::size_t kSharedRoundNames = 4096;
constexpr std::size_t kSharedChunkNames = 128;
// For tests: small rounds and chunks, so that a folder of a few thousand files takes many.
constexpr std::size_t kSharedRoundNamesForTest = 256;
constexpr std::size_t kSharedChunkNamesForTest = 16;
constexpr std::uint64_t kAbandonAfterNs = 250'000'000;
constexpr auto kPoll = std::chrono::milliseconds(10);
constexpr std::size_t kLinkTargetBytes = 4096;
// A walk starts one lister per worker, and the rest of its listers once the process has read
// this much from storage since the walk began: its listings then wait on the disk.
constexpr std::int64_t kMoreListersAfterReadBytes = 1 << 20;
constexpr auto kMoreListersPoll = std::chrono::milliseconds(2);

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
WalkEntry entry_from(std::string_view path, const pf::FileStat& st) {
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

std::atomic<std::size_t> g_alive{0};
std::atomic<bool> g_disk_read_for_test{false};
std::atomic<std::size_t> g_listers_started{0};
std::atomic<bool> g_share_for_test{false};
std::atomic<std::size_t> g_chunks_helped{0};

// Counts the pools alive (walk_objects_alive_for_test).
struct AliveCounter {
  AliveCounter() { g_alive.fetch_add(1, std::memory_order_relaxed); }
  // Release, paired with the acquire in walk_objects_alive_for_test: whoever sees the count
  // drop also sees everything the abandoned thread did before it let go.
  ~AliveCounter() { g_alive.fetch_sub(1, std::memory_order_release); }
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
  bool helper_came = false;          // for tests: a helper has come in; guarded by the pool's mu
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
  // For tests: listers waiting for a helper to come (guarded by mu).
  std::size_t awaiting_help = 0;
  std::atomic<std::size_t> shared_open{0};
  std::condition_variable helpers_cv;  // a helper left a shared round (or, for tests, came)
};

// What a started worker thread owns: its worker, and a share of the pool.
struct WorkerStart {
  std::shared_ptr<WalkPool> pool;
  WalkWorker* worker;
};

// Records the walk's first error and wakes every sleeping worker so that all leave.
void walk_pool_fail(WalkPool& pool, ErrorCode code) {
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

// Lists folders for one worker. Every method runs on that worker's thread.
class FolderLister {
 public:
  FolderLister(WalkPool& pool, WalkWorker& worker)
      : pool_(pool), w_(worker), opts_(*pool.options), board_(opts_.progress) {}

  FolderOutcome run(const WorkItem& item) {
    FolderOutcome out;
    try {
      out = list(item);
    } catch (const std::bad_alloc&) {
      out.code = err::kOutOfMemory;
    }
    if (!out.abandoned) publish_found();
    return out;
  }

  // Takes chunks of a round another worker shares out, if one is open; false when none was.
  bool help() {
    SharedRound* round = nullptr;
    {
      std::lock_guard lock(pool_.mu);
      for (SharedRound* r : pool_.shared) {
        if (r != nullptr) {
          round = r;
          break;
        }
      }
      if (round == nullptr) return false;
      ++round->helpers;
      round->helper_came = true;
      if (g_share_for_test.load(std::memory_order_relaxed)) pool_.helpers_cv.notify_all();
    }
    take_chunks(*round, true);
    std::lock_guard lock(pool_.mu);
    // The lister may free the round as soon as the lock is let go.
    if (--round->helpers == 0) pool_.helpers_cv.notify_all();
    return true;
  }

 private:
  FolderOutcome list(const WorkItem& item) {
    const std::string_view path(item.path, item.len);
    const bool root = item.is_root;
    // Folder rules, in order.
    if (!root && !opts_.excluded_paths.empty() && path_in_list(opts_.excluded_paths, path)) {
      skip_folder(path, SkipReason::kExcluded);
      return {};
    }
    if (!root && opts_.skip_library_folders && is_app_library_path(path)) {
      skip_folder(path, SkipReason::kAppLibrary);
      return {};
    }
    // What was thrown away is never a copy to keep, nor space the user still has in use.
    if (!root && is_trash_folder(pool_.trash, path)) {
      skip_folder(path, SkipReason::kTrash);
      return {};
    }
    std::uint8_t expected = kWorking;
    w_.state.compare_exchange_strong(expected, kInOpen, std::memory_order_acq_rel);
    pf::DirStream* stream = pf::dirstream_open(path);
    const std::uint16_t e = pf::last_errno();
    expected = kInOpen;
    if (!w_.state.compare_exchange_strong(expected, kWorking, std::memory_order_acq_rel)) {
      // Abandoned by the waiter: the walk has already answered; touch nothing shared.
      pf::posix_closedir(stream);
      return {err::kOk, true};
    }
    if (stream == nullptr && item.is_root) {
      // The root is the walk's answer, not an entry of it: nothing is recorded.
      pool_.root_unopened.store(true, std::memory_order_relaxed);
      return {};
    }
    if (stream == nullptr) {
      constexpr std::uint16_t kEPERM = 1;
      const bool denied = e == kEPERM || e == pf::errnum::kEACCES;
      fail_folder(path, denied ? SkipReason::kDenied : SkipReason::kUnreadable);
      return {};
    }
    const FolderOutcome out = list_open(item, path, stream);
    pf::posix_closedir(stream);
    return out;
  }

  FolderOutcome list_open(const WorkItem& item, std::string_view path, pf::DirStream* stream) {
    const bool root = item.is_root;
    if (!root && opts_.skip_cache_dirs && has_cachedir_tag(stream)) {
      skip_folder(path, SkipReason::kExcluded);
      return {};
    }
    const pf::FileStat& self = pf::dirstream_folder_stat(stream);
    if (!root) {
      // A mount point: another volume, or another mount of one (a bind mount shares the
      // device, not the mount).
      const bool mount_point =
          self.dev != item.parent_dev ||
          (self.mount != 0 && item.parent_mount != 0 ? self.mount != item.parent_mount
                                                     : is_listed_mount(path));
      if (opts_.same_volume) {
        const auto& vols = *pool_.root_volumes;
        if (std::find(vols.begin(), vols.end(), self.dev) == vols.end() ||
            (opts_.skip_mount_points && mount_point)) {
          skip_folder(path, SkipReason::kOtherVolume);
          return {};
        }
      }
      // Files below it may be reached another way too: collect keys them all.
      if (mount_point) w_.crossed_mount = true;
      // The kernel's virtual file systems are never data, also with same_volume off.
      if (path == "/proc" || path == "/sys" || path == "/dev" ||
          (self.dev != item.parent_dev && pf::dirstream_on_virtual_fs(stream))) {
        skip_folder(path, SkipReason::kOtherVolume);
        return {};
      }
    }
    ++w_.folders_listed;

    // Children are built as base + "/" + name; a root such as "/" keeps no trailing "/".
    const std::string_view base = path.ends_with('/') ? path.substr(0, path.size() - 1) : path;
    Listing l(stream, base, self.dev, self.mount);
    if (g_share_for_test.load(std::memory_order_relaxed)) {
      l.share_after = kShareAfterEntriesForTest;
      l.round_names = kSharedRoundNamesForTest;
      l.chunk_names = kSharedChunkNamesForTest;
    }
    ReadStop r = read_on(l, nullptr);
    if (r == ReadStop::kShare) {
      // The rest of the folder in rounds: while helpers stat one, the lister reads the next.
      Round* now = &rounds_[0];
      Round* next = &rounds_[1];
      now->clear();
      next->clear();
      r = read_on(l, now);
      while (r != ReadStop::kCancelled && !now->refs.empty()) {
        if (const ErrorCode e = stat_round(l, *now, *next, r)) return {e, false};
        std::swap(now, next);
        if (now->refs.empty() && r == ReadStop::kRound) r = read_on(l, now);
      }
    }
    if (r == ReadStop::kCancelled) return {err::kCancelled, false};
    if (l.broke_off) {
      // The listing broke off: what was read stays, the folder is incomplete.
      ++w_.unreadable_entries;
      record_skip(path, {}, SkipReason::kUnreadable, true);
      l.tally.incomplete = true;
    }
    if (opts_.analysis_mode) {
      w_.folders.push_back(
          {item.path, item.len, l.tally.skipped, l.tally.incomplete, self.alloc_size});
    }
    return {};
  }

 private:
  // What the entries of a folder add to its record.
  struct EntryTally {
    std::uint32_t skipped = 0;
    bool incomplete = false;
  };

  // An entry the listing does not call a folder: a link is recorded, anything else stat-ed and
  // added as a file, pushed as a folder or counted as skipped. Runs on the lister's thread or on
  // a helper's, each adding to its own worker's lists. Throws std::bad_alloc.
  void stat_entry(const pf::DirStream* stream, std::string_view base, std::string_view name,
                  const char* name_z, std::uint8_t type, std::uint64_t dev, std::uint64_t mount,
                  EntryTally& tally) {
    if (type == pf::kDtLnk) {
      if (!link_rule(stream, base, name_z)) tally.incomplete = true;
      return;
    }
    const pf::StatResult st = pf::dirstream_stat_basic(stream, name_z);
    if (st.code != err::kOk) {
      ++w_.unreadable_entries;
      record_skip(base, name, SkipReason::kUnreadable, false);
      tally.incomplete = true;
      return;
    }
    if (st.stat.is_dir()) {
      push_folder(base, name, dev, mount);
    } else if (st.stat.is_file()) {
      if (!opts_.excluded_paths.empty() && joined_in_list(base, name)) {
        skip_entry(base, name, SkipReason::kExcluded, false);
        ++tally.skipped;
      } else {
        walk_add_file(base, name, st.stat);
      }
    } else if (st.stat.is_link()) {
      if (!link_rule(stream, base, name_z)) tally.incomplete = true;
    } else {
      ++tally.skipped;
    }
  }

  // Whether a large folder's next stats are worth sharing: some worker is idle.
  bool may_share() const {
    return g_share_for_test.load(std::memory_order_relaxed) ||
           pool_.sleepers.load(std::memory_order_seq_cst) > 0;
  }

  // A folder being listed: its listing, what its entries add to its record, and how far it is.
  struct Listing {
    Listing(pf::DirStream* s, std::string_view b, std::uint64_t d, std::uint64_t m)
        : stream(s), base(b), dev(d), mount(m) {}
    pf::DirStream* stream;
    std::string_view base;  // the folder's path without a trailing "/"
    std::uint64_t dev;      // its volume
    std::uint64_t mount;    // its mount, 0 where the system does not tell
    EntryTally tally;
    std::uint64_t seen = 0;                          // entries read
    std::uint64_t to_stat = 0;                       // entries given a stat by the lister
    std::uint64_t share_after = kShareAfterEntries;  // after this many, sharing is looked at
    std::size_t round_names = kSharedRoundNames;     // names in a full round
    std::size_t chunk_names = kSharedChunkNames;     // names in a chunk
    bool broke_off = false;                          // the listing ended on an error
  };

  // Names of a folder kept for a round of stats.
  struct Round {
    std::vector<char> names;  // NUL-terminated
    std::vector<NameRef> refs;
    void clear() {
      names.clear();
      refs.clear();
    }
  };

  enum class ReadStop {
    kEnd,        // the listing is read to its end
    kShare,      // the folder is large and a worker idle: its next stats are worth sharing
    kRound,      // the round is full
    kCancelled,  // the scan was cancelled
  };

  // Reads the listing on. Without a round, stats each entry here, until the end or until the
  // folder is worth sharing; with one, keeps the names to stat in it until it is full or the
  // listing ends. Folders, and entries skipped by name, are handled as they come. Throws
  // std::bad_alloc.
  ReadStop read_on(Listing& l, Round* keep) {
    for (;;) {
      // Reset before each read: a failed stat or link read of an entry must not look like a
      // failed listing.
      pf::set_last_errno(0);
      const char* name_z = pf::posix_readdir(l.stream);
      if (name_z == nullptr) {
        l.broke_off = pf::last_errno() != 0;
        return ReadStop::kEnd;
      }
      const std::string_view name(name_z);
      if (name == "." || name == "..") continue;
      if (++l.seen % kEntriesPerPublication == 0) {
        publish_found();
        if (board_ != nullptr && board_->cancelled()) return ReadStop::kCancelled;
      }
      if (!opts_.include_hidden && name.front() == '.') {
        ++l.tally.skipped;
        continue;
      }
      const std::uint8_t type = pf::dirstream_type(l.stream);
      const bool listed_folder = type == pf::kDtDir;
      if (!opts_.excluded_names.empty() && path_in_list(opts_.excluded_names, name)) {
        skip_entry(l.base, name,
                   is_credential_name(name) ? SkipReason::kCredentials : SkipReason::kExcluded,
                   listed_folder);
        ++l.tally.skipped;
        continue;
      }
      if (opts_.skip_library_packages && is_media_library_package(name)) {
        skip_entry(l.base, name, SkipReason::kAppLibrary, listed_folder);
        ++l.tally.skipped;
        continue;
      }
      if (l.base.size() + 1 + name.size() > kMaxWalkPath) {
        ++w_.unreadable_entries;
        record_skip(l.base, name, SkipReason::kUnreadable, listed_folder);
        l.tally.incomplete = true;
        continue;
      }
      if (listed_folder) {
        push_folder(l.base, name, l.dev, l.mount);
        continue;
      }
      if (keep == nullptr) {
        stat_entry(l.stream, l.base, name, name_z, type, l.dev, l.mount, l.tally);
        if (++l.to_stat >= l.share_after && l.to_stat % kShareCheckEntries == 0 && may_share()) {
          return ReadStop::kShare;
        }
        continue;
      }
      const auto offset = static_cast<std::uint32_t>(keep->names.size());
      keep->names.insert(keep->names.end(), name.begin(), name.end());
      keep->names.push_back('\0');
      keep->refs.push_back({offset, static_cast<std::uint32_t>(name.size()), type});
      if (keep->refs.size() == l.round_names) return ReadStop::kRound;
    }
  }

  // Stats the names of `now`, shared with the idle workers when there are any, and empties it.
  // While helpers take chunks and the listing has more (`r` is kRound), reads the next round into
  // `next` and sets `r` to how that read stopped. 0, kOutOfMemory or kCancelled.
  ErrorCode stat_round(Listing& l, Round& now, Round& next, ReadStop& r) {
    SharedRound round;
    round.stream = l.stream;
    round.base = l.base;
    round.dev = l.dev;
    round.mount = l.mount;
    round.names = now.names.data();
    round.refs = now.refs.data();
    round.count = now.refs.size();
    round.chunk_names = l.chunk_names;
    round.chunks = (round.count + round.chunk_names - 1) / round.chunk_names;
    round.owner = w_.index;
    round.published = round.chunks > 1 && may_share();
    bool read_failed = false;
    if (round.published) {
      {
        std::unique_lock lock(pool_.mu);
        pool_.shared[round.owner] = &round;
        pool_.shared_open.fetch_add(1, std::memory_order_seq_cst);
        pool_.work_cv.notify_all();
        if (g_share_for_test.load(std::memory_order_relaxed) &&
            pool_.running.load(std::memory_order_acquire) > 1) {
          // So that a test sees helpers take chunks, the lister lets one come first (one may
          // have come and gone by the time the lister wakes), unless every worker is a lister
          // waiting for one: none would come. The bound is only a backstop.
          ++pool_.awaiting_help;
          pool_.helpers_cv.notify_all();
          pool_.helpers_cv.wait_for(lock, std::chrono::seconds(10), [&] {
            return round.helper_came ||
                   pool_.awaiting_help >= pool_.running.load(std::memory_order_acquire);
          });
          --pool_.awaiting_help;
        }
      }
      if (r == ReadStop::kRound) {
        // Nothing may leave this frame while the round is open: helpers read its names.
        try {
          r = read_on(l, &next);
        } catch (const std::bad_alloc&) {
          read_failed = true;
        }
      }
    }
    take_chunks(round, false);
    if (round.published) {
      // Every chunk is taken, and the round retired by whoever took the last: no helper comes
      // in, and those inside leave once their chunks are done.
      std::unique_lock lock(pool_.mu);
      pool_.helpers_cv.wait(lock, [&] { return round.helpers == 0; });
    }
    l.tally.skipped += round.skipped.load(std::memory_order_relaxed);
    if (round.incomplete.load(std::memory_order_relaxed)) l.tally.incomplete = true;
    now.clear();
    if (read_failed || round.out_of_memory.load(std::memory_order_relaxed)) {
      return err::kOutOfMemory;
    }
    if (board_ != nullptr && board_->cancelled()) return err::kCancelled;
    return err::kOk;
  }

  // Takes the round's chunks until none is left. Whoever takes the last retires the round from
  // the pool, so that idle workers stop looking at it.
  void take_chunks(SharedRound& round, bool helping) {
    for (;;) {
      const std::size_t c = round.next.fetch_add(1, std::memory_order_relaxed);
      if (c >= round.chunks) return;
      if (c + 1 == round.chunks && round.published) {
        std::lock_guard lock(pool_.mu);
        pool_.shared[round.owner] = nullptr;
        pool_.shared_open.fetch_sub(1, std::memory_order_seq_cst);
      }
      if (helping) g_chunks_helped.fetch_add(1, std::memory_order_relaxed);
      stat_chunk(round, c);
    }
  }

  // Stats one chunk of a round into this worker's lists. Never throws: the lister's round must
  // outlive every helper inside it.
  void stat_chunk(SharedRound& round, std::size_t chunk) {
    if (round.out_of_memory.load(std::memory_order_relaxed) ||
        pool_.stop.load(std::memory_order_acquire) || (board_ != nullptr && board_->cancelled())) {
      return;
    }
    EntryTally t;
    try {
      const std::size_t end = std::min(round.count, (chunk + 1) * round.chunk_names);
      for (std::size_t i = chunk * round.chunk_names; i < end; ++i) {
        const NameRef& r = round.refs[i];
        const char* name_z = round.names + r.offset;
        stat_entry(round.stream, round.base, {name_z, r.len}, name_z, r.type, round.dev,
                   round.mount, t);
      }
    } catch (const std::bad_alloc&) {
      round.out_of_memory.store(true, std::memory_order_relaxed);
    }
    if (t.skipped != 0) round.skipped.fetch_add(t.skipped, std::memory_order_relaxed);
    if (t.incomplete) round.incomplete.store(true, std::memory_order_relaxed);
    publish_found();
  }

  // Whether the mount table lists a mount at path; asked only where the system gives no mount
  // ids. A table that cannot be read lists none.
  bool is_listed_mount(std::string_view path) {
    std::call_once(pool_.mount_table_once, [this] { pool_.mount_table = pf::mount_points(); });
    if (!pool_.mount_table) return false;
    const std::vector<std::string>& table = *pool_.mount_table;
    return std::binary_search(table.begin(), table.end(), path,
                              [](std::string_view a, std::string_view b) { return a < b; });
  }

  // A folder passed over by a folder rule.
  void skip_folder(std::string_view path, SkipReason reason) {
    ++w_.excluded_entries;
    walk_mark_parent(path, true);
    record_skip(path, {}, reason, true);
  }

  // A folder that could not be opened or listed.
  void fail_folder(std::string_view path, SkipReason reason) {
    ++w_.unreadable_entries;
    walk_mark_parent(path, false);
    record_skip(path, {}, reason, true);
  }

  void skip_entry(std::string_view base, std::string_view name, SkipReason reason, bool is_folder) {
    ++w_.excluded_entries;
    record_skip(base, name, reason, is_folder);
  }

  // walk_record_skip: base (+ "/" + name when a name is given), in analysis mode only.
  void record_skip(std::string_view folder, std::string_view name, SkipReason reason,
                   bool is_folder) {
    if (!opts_.analysis_mode) return;
    // Without a name the folder path itself is recorded; it already lives in a walk arena.
    std::string_view path = folder;
    if (!name.empty()) {
      const std::string_view base =
          folder.ends_with('/') ? folder.substr(0, folder.size() - 1) : folder;
      path = store(base, "/", name);
    }
    w_.skips.push_back({path.data(), path.size(), static_cast<std::uint8_t>(reason), is_folder});
  }

  // walk_mark_parent, in analysis mode only.
  void walk_mark_parent(std::string_view path, bool skipped) {
    if (!opts_.analysis_mode) return;
    const std::optional<std::string_view> found = parent_folder(path);
    if (!found) return;
    const std::string_view parent = *found;
    // The parent is a prefix of a path the walk owns, so its bytes live as long as the walk.
    w_.marks.push_back({parent.data(), parent.size(), skipped});
  }

  std::string_view store(std::string_view a, std::string_view b = {}, std::string_view c = {}) {
    const char* p = w_.arena.store(a, b, c);
    return {p, a.size() + b.size() + c.size()};
  }

  bool joined_in_list(std::string_view base, std::string_view name) const {
    const std::size_t len = base.size() + 1 + name.size();
    for (const std::string& p : opts_.excluded_paths) {
      if (p.size() == len && p.compare(0, base.size(), base) == 0 && p[base.size()] == '/' &&
          p.compare(base.size() + 1, name.size(), name) == 0) {
        return true;
      }
    }
    return false;
  }

  void push_folder(std::string_view base, std::string_view name, std::uint64_t dev,
                   std::uint64_t mount) {
    const std::string_view child = store(base, "/", name);
    // Counted before it can be taken: a thief that finished it first must not see the walk end.
    pool_.pending.fetch_add(1, std::memory_order_relaxed);
    try {
      w_.queue.push({child.data(), child.size(), dev, false, mount});
    } catch (const std::bad_alloc&) {
      pool_.pending.fetch_sub(1, std::memory_order_relaxed);
      throw;
    }
    pool_.queued.fetch_add(1, std::memory_order_seq_cst);
    if (pool_.sleepers.load(std::memory_order_seq_cst) > 0) {
      std::lock_guard lock(pool_.mu);
      pool_.work_cv.notify_one();
    }
  }

  // In analysis mode records the link and its target; false when the target cannot be read.
  bool link_rule(const pf::DirStream* stream, std::string_view base, const char* name_z) {
    if (!opts_.analysis_mode) return true;
    const std::string_view name(name_z);
    char target[kLinkTargetBytes];
    const std::int64_t n = pf::dirstream_readlink(stream, name_z, target, sizeof target);
    if (n < 0) {
      ++w_.unreadable_entries;
      record_skip(base, name, SkipReason::kUnreadable, false);
      return false;
    }
    const std::string_view link = store(base, "/", name);
    const std::string_view to = store(std::string_view(target, static_cast<std::size_t>(n)));
    w_.links.push_back({link.data(), link.size(), to.data(), to.size()});
    return true;
  }

  void walk_add_file(std::string_view base, std::string_view name, const pf::FileStat& st) {
    if (st.size < opts_.min_size || (opts_.max_size != 0 && st.size > opts_.max_size)) return;
    const std::string_view path = store(base, "/", name);
    w_.files.push_back(entry_from(path, st));
    ++w_.unpublished_files;
  }

  void publish_found() {
    if (board_ != nullptr && w_.unpublished_files != 0) {
      board_->files_found.fetch_add(w_.unpublished_files, std::memory_order_relaxed);
    }
    w_.unpublished_files = 0;
  }

  WalkPool& pool_;
  WalkWorker& w_;
  const WalkOptions& opts_;
  ProgressBoard* board_;
  // A large folder's names kept for its shared rounds (the one stat-ed and the one read ahead),
  // reused from folder to folder.
  Round rounds_[2];
};

// Takes a folder from the worker's own queue, else steals one from another worker's, else helps
// stat a large folder another worker shares out, else sleeps until there is work. False when the
// walk has failed or the pool is closed, and for a worker running on the walking thread
// (until_idle) when the root is done.
bool take_folder(WalkPool& pool, WalkWorker& w, FolderLister& lister, WorkItem& item,
                 bool until_idle) {
  for (;;) {
    if (pool.stop.load(std::memory_order_acquire)) return false;
    const std::size_t n = pool.running.load(std::memory_order_acquire);
    bool found = w.queue.take(item, true);
    for (std::size_t k = 1; !found && k < n; ++k) {
      found = pool.workers[(w.index + k) % n]->queue.take(item, false);
    }
    if (found) {
      pool.queued.fetch_sub(1, std::memory_order_relaxed);
      return true;
    }
    if (pool.shared_open.load(std::memory_order_seq_cst) > 0 && lister.help()) continue;
    const auto idle_end = [&] {
      return pool.closing || (until_idle && pool.pending.load(std::memory_order_acquire) == 0);
    };
    std::unique_lock lock(pool.mu);
    pool.sleepers.fetch_add(1, std::memory_order_seq_cst);
    while (pool.queued.load(std::memory_order_seq_cst) == 0 &&
           pool.shared_open.load(std::memory_order_seq_cst) == 0 && !idle_end() &&
           !pool.stop.load(std::memory_order_acquire)) {
      pool.work_cv.wait(lock);
    }
    pool.sleepers.fetch_sub(1, std::memory_order_relaxed);
    if (pool.queued.load(std::memory_order_seq_cst) == 0 &&
        pool.shared_open.load(std::memory_order_seq_cst) == 0 && idle_end()) {
      return false;
    }
  }
}

// The worker loop: takes folders until the walk fails or the pool is closed (until_idle: until
// the root is done).
void walk_worker(WalkPool& pool, WalkWorker& w, bool until_idle) {
  ProgressBoard* board = pool.options->progress;
  FolderLister lister(pool, w);
  WorkItem item{};
  while (take_folder(pool, w, lister, item, until_idle)) {
    FolderOutcome out;
    if (board != nullptr && board->cancelled()) {
      out.code = err::kCancelled;
    } else {
      if (board != nullptr) board->publish_path(w.index, {item.path, item.len});
      out = lister.run(item);
      if (out.abandoned) return;  // leaves the pool's bookkeeping alone
      if (board != nullptr) board->clear_slot(w.index);
    }

    if (out.code != err::kOk) {
      walk_pool_fail(pool, out.code);
      return;
    }
    // The folder and everything it pushed are counted; the last folder ends the root.
    if (pool.pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::lock_guard lock(pool.mu);
      pool.done_cv.notify_all();
    }
  }
}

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
  if (g_disk_read_for_test.load(std::memory_order_relaxed)) return true;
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
    g_listers_started.store(started_, std::memory_order_relaxed);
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
  if (root.size() > path_root_len(root) && root.ends_with('/')) root.remove_suffix(1);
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

bool path_less(const WalkEntry& a, const WalkEntry& b) { return a.path_view() < b.path_view(); }

// What walk_collect reads from every entry: the sum of the sizes and, when asked, the entries
// with more than one link, in entry order. Read in parts on the walk's threads.
struct EntryFigures {
  std::uint64_t bytes = 0;
  std::vector<std::size_t> linked;
};
constexpr std::size_t kEntriesPerPart = 65536;

EntryFigures read_entry_figures(const WalkState& state, bool want_linked) {
  const std::vector<WalkEntry>& entries = state.entries;
  const std::size_t parts = (entries.size() + kEntriesPerPart - 1) / kEntriesPerPart;
  std::vector<EntryFigures> found(parts);
  std::atomic<bool> out_of_memory{false};
  pf::run_parts(walk_worker_count(state.options.threads), parts, [&](std::size_t p) {
    EntryFigures& f = found[p];
    const std::size_t end = std::min(entries.size(), (p + 1) * kEntriesPerPart);
    try {
      for (std::size_t i = p * kEntriesPerPart; i < end; ++i) {
        f.bytes += entries[i].size;
        if (want_linked && entries[i].link_count != 1) f.linked.push_back(i);
      }
    } catch (const std::bad_alloc&) {
      out_of_memory.store(true, std::memory_order_relaxed);
    }
  });
  if (out_of_memory.load(std::memory_order_relaxed)) throw std::bad_alloc();
  EntryFigures all;
  for (const EntryFigures& f : found) {
    all.bytes += f.bytes;
    all.linked.insert(all.linked.end(), f.linked.begin(), f.linked.end());
  }
  return all;
}

struct IdentityKey {
  std::uint64_t file_id;
  std::uint64_t volume;
  bool operator==(const IdentityKey&) const = default;
};
struct IdentityHash {
  std::size_t operator()(const IdentityKey& k) const {
    return std::hash<std::uint64_t>()(k.file_id * 0x9E3779B97F4A7C15ULL ^ k.volume);
  }
};

// Whether walk_collect keys every file rather than the hard-linked ones only: a file reached
// through two roots, or through a mount inside a root (a bind mount of a folder walked anyway), has
// link count 1 and is still one file.
bool keys_every_file(const WalkState& state) {
  return state.roots_walked > 1 || state.crossed_mount;
}

// Whether two entries on different volumes are one file seen through two views of it (an overlay
// and its lower folder, a FUSE mirror): same inode number and size, and the same modification and
// change times to the nanosecond, read again now. Asked only for entries whose inode number, size
// and whole-second time already agree, so a walk gives few of them a stat.
bool same_file_seen_twice(const WalkEntry& a, const WalkEntry& b) {
  const std::string pa(a.path_view());
  const std::string pb(b.path_view());
  const pf::FileStat sa = pf::posix_stat(pa.c_str(), false);
  const pf::FileStat sb = pf::posix_stat(pb.c_str(), false);
  return sa.is_file() && sa.ino == a.file_id && sb.ino == b.file_id && pf::is_same_file(sa, sb);
}

// walk_collect's step for merge_same_files: one entry per file identity. The entry with the
// smallest path stands for the file; in analysis mode the others stay, marked as the same file
// (walk_representatives finds the one standing for them), otherwise they are dropped. Files and
// figures.bytes lose what the others counted. When every file is keyed and the walk met more than
// one volume, entries of one inode number, size and time on two volumes are compared once more
// (same_file_seen_twice); a marked one then takes the volume of the entry standing for it.
void settle_same_files(WalkState& state, EntryFigures& figures, std::uint64_t& files) {
  std::vector<WalkEntry>& entries = state.entries;
  const bool key_all = keys_every_file(state);
  auto each_keyed = [&](auto fn) {
    if (!key_all) {
      for (const std::size_t i : figures.linked) fn(i);
      return;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) fn(i);
  };
  std::vector<bool> drop;
  auto fold = [&](std::size_t i, std::size_t w) {
    WalkEntry& e = entries[i];
    ++state.same_file_entries;
    --files;
    figures.bytes -= e.size;
    if (state.options.analysis_mode) {
      e.same_file = 1;
      // A count of 1 is real (the same file through two roots), not a hard link.
      if (entries[w].link_count == 0) entries[w].link_count = 2;
    } else {
      if (drop.empty()) drop.assign(entries.size(), false);
      drop[i] = true;
    }
  };
  std::unordered_map<IdentityKey, std::size_t, IdentityHash> winners;
  bool several_volumes = false;
  each_keyed([&](std::size_t i) {
    const WalkEntry& e = entries[i];
    if (e.volume_serial != entries[0].volume_serial) several_volumes = true;
    const auto [it, inserted] = winners.try_emplace({e.file_id, e.volume_serial}, i);
    if (!inserted && path_less(e, entries[it->second])) it->second = i;
  });
  each_keyed([&](std::size_t i) {
    const std::size_t w = winners.find({entries[i].file_id, entries[i].volume_serial})->second;
    if (w != i) fold(i, w);
  });
  if (key_all && several_volumes) {
    // Keyed by (inode number, size, whole-second time) without the volume; a hit on another
    // volume is a candidate.
    struct ViewKey {
      std::uint64_t ino, size;
      std::int64_t mtime;
      bool operator==(const ViewKey&) const = default;
    };
    struct ViewHash {
      std::size_t operator()(const ViewKey& k) const {
        return std::hash<std::uint64_t>()(k.ino * 0x9E3779B97F4A7C15ULL ^ k.size ^
                                          static_cast<std::uint64_t>(k.mtime) << 17);
      }
    };
    std::unordered_map<ViewKey, std::size_t, ViewHash> seen;
    std::unordered_map<IdentityKey, std::uint32_t, IdentityHash> moved;  // old identity -> volume
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].same_file || (!drop.empty() && drop[i]) || entries[i].file_id == 0) continue;
      const auto [it, inserted] =
          seen.try_emplace({entries[i].file_id, entries[i].size, entries[i].mtime}, i);
      if (inserted) continue;
      std::size_t w = it->second;
      std::size_t other = i;
      if (entries[w].volume_serial == entries[other].volume_serial ||
          !same_file_seen_twice(entries[w], entries[other])) {
        continue;
      }
      if (path_less(entries[other], entries[w])) std::swap(w, other);
      it->second = w;
      fold(other, w);
      moved.emplace(IdentityKey{entries[other].file_id, entries[other].volume_serial},
                    entries[w].volume_serial);
    }
    if (!moved.empty()) {
      for (WalkEntry& e : entries) {
        const auto m = moved.find({e.file_id, e.volume_serial});
        if (m != moved.end()) e.volume_serial = m->second;
      }
    }
  }
  if (!drop.empty()) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!drop[i]) entries[out++] = entries[i];
    }
    entries.resize(out);
  }
}

// walk_collect's step for the parent marks: each listed folder takes the skipped entries and the
// incompleteness its children's folder rules and failures left for it.
void settle_parent_marks(WalkState& state) {
  std::unordered_map<std::string_view, std::size_t> by_path;
  by_path.reserve(state.folders.size());
  for (std::size_t i = 0; i < state.folders.size(); ++i) {
    by_path.emplace(state.folders[i].path_view(), i);
  }
  for (const ParentMark& m : state.parent_marks) {
    const auto it = by_path.find({m.path, m.path_len});
    if (it == by_path.end()) continue;  // the parent of a root
    WalkFolder& f = state.folders[it->second];
    if (m.skipped) {
      ++f.skipped_entries;
    } else {
      f.incomplete = true;
    }
  }
  std::vector<ParentMark>().swap(state.parent_marks);
}

}  // namespace

const char* PathArena::store(std::string_view a, std::string_view b, std::string_view c) {
  const std::size_t n = a.size() + b.size() + c.size();
  if (n > left_) {
    const std::size_t size = next_block_bytes(reserved_, n);
    blocks_.push_back(new_block(size));
    cur_ = blocks_.back().get();
    mapped_ = cur_;
    left_ = size;
    reserved_ += size;
  }
  if (cur_ + n > mapped_) mapped_ = map_ahead(cur_, n, left_, reserved_);
  char* out = cur_;
  if (!a.empty()) std::memcpy(out, a.data(), a.size());
  if (!b.empty()) std::memcpy(out + a.size(), b.data(), b.size());
  if (!c.empty()) std::memcpy(out + a.size() + b.size(), c.data(), c.size());
  cur_ += n;
  left_ -= n;
  return out;
}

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

ErrorCode walk_collect(WalkState& state) {
  if (state.collected) return err::kOk;
  try {
    const bool merge = state.options.merge_same_files;
    const bool key_all = keys_every_file(state);
    EntryFigures figures = read_entry_figures(state, merge && !key_all);
    std::uint64_t files = state.entries.size();
    if (merge) settle_same_files(state, figures, files);
    if (!state.parent_marks.empty()) settle_parent_marks(state);
    state.files = files;
    state.bytes = figures.bytes;
    state.collected = true;
    return err::kOk;
  } catch (const std::bad_alloc&) {
    return err::kOutOfMemory;
  }
}

void walk_state_deinit(WalkState& state) {
  std::vector<WalkEntry>().swap(state.entries);
  std::vector<WalkSkip>().swap(state.skips);
  std::vector<WalkFolder>().swap(state.folders);
  std::vector<WalkLink>().swap(state.links);
  std::vector<ParentMark>().swap(state.parent_marks);
  std::vector<const char*>().swap(state.roots);
  std::vector<PathArena>().swap(state.arenas);
}

Result<PathMap> walk_full(const WalkOptions& options, std::string_view root) {
  using Out = Result<PathMap>;
  try {
    WalkState state;
    state.options.progress = options.progress;
    state.options.min_size = options.min_size;
    state.options.max_size = options.max_size;
    state.options.threads = walk_worker_count(options.threads);
    state.options.include_hidden = options.include_hidden;
    state.options.same_volume = options.same_volume;
    if (const ErrorCode e = walk_tree(state, root)) return Out::failure(e);
    if (const ErrorCode e = walk_collect(state)) return Out::failure(e);
    PathMap map;
    map.reserve(state.entries.size());
    for (const WalkEntry& e : state.entries) {
      std::string_view key = e.path_view();
      if (key.starts_with(root)) {
        key.remove_prefix(root.size());
        if (!key.empty() && (key.front() == '/' || key.front() == '\\')) key.remove_prefix(1);
      }
      map.insert_or_assign(std::string(key), PathMapValue{std::string(e.path_view()), e.size});
    }
    return map;
  } catch (const std::bad_alloc&) {
    return Out::failure(err::kOutOfMemory);
  }
}

void path_map_deinit(PathMap& map) { PathMap().swap(map); }

std::uint32_t walk_worker_count(std::uint32_t threads) {
  const std::uint32_t n = threads == 0 ? pf::processor_count() : threads;
  return std::clamp<std::uint32_t>(n, 1, kMaxWalkWorkers);
}

std::uint32_t walk_lister_count(std::uint32_t threads) {
  if (threads != 0) return walk_worker_count(threads);
  return std::clamp<std::uint32_t>(4 * pf::processor_count(), 1, kMaxWalkWorkers);
}

std::unordered_map<std::uint32_t, std::uint32_t> walk_representatives(
    std::span<const WalkEntry> entries) {
  constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  std::unordered_map<IdentityKey, std::uint32_t, IdentityHash> standing;
  for (const WalkEntry& e : entries) {
    if (e.same_file) standing.try_emplace({e.file_id, e.volume_serial}, kNone);
  }
  std::unordered_map<std::uint32_t, std::uint32_t> out;
  if (standing.empty()) return out;
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    if (entries[i].same_file) continue;
    const auto it = standing.find({entries[i].file_id, entries[i].volume_serial});
    if (it != standing.end()) it->second = i;
  }
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].same_file) continue;
    const std::uint32_t w = standing.find({entries[i].file_id, entries[i].volume_serial})->second;
    if (w != kNone) out.emplace(i, w);
  }
  return out;
}

std::size_t walk_objects_alive_for_test() { return g_alive.load(std::memory_order_acquire); }

void set_walk_disk_read_for_test(bool on) {
  g_disk_read_for_test.store(on, std::memory_order_relaxed);
}

std::size_t walk_listers_started_for_test() {
  return g_listers_started.load(std::memory_order_relaxed);
}

void set_walk_share_for_test(bool on) {
  g_share_for_test.store(on, std::memory_order_relaxed);
  g_chunks_helped.store(0, std::memory_order_relaxed);
}

std::size_t walk_chunks_helped_for_test() {
  return g_chunks_helped.load(std::memory_order_relaxed);
}

}  // namespace vorpane::engine
