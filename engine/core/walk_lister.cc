// Lists folders for the walk's workers (see walker.h): the folder rules, the entries of each
// folder, and the rounds a large folder's stats are shared out in.
#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cachedir_tag.h"
#include "core/skip_rules.h"
#include "core/walk_pool.h"
#include "core/walk_record.h"
#include "platform/file_layer.h"
#include "platform/rename_aside.h"
#include "platform/volume.h"
#include "vorpane/engine.h"

namespace vorpane::engine::walk_internal {

namespace {

constexpr std::uint64_t kEntriesPerPublication = 4096;

std::atomic<LeftOutSink> g_left_out_sink{nullptr};

// Tells the application's sink an entry left out for its set-aside-like name.
void tell_left_out(std::string_view base, std::string_view name) {
  const LeftOutSink sink = g_left_out_sink.load(std::memory_order_acquire);
  if (sink == nullptr) return;
  std::string path(base);
  if (!path.ends_with('/')) path += '/';
  path += name;
  sink(path.c_str());
}

// Lists folders for one worker. Every method runs on that worker's thread.
class FolderLister : private EntryRecorder {
 public:
  FolderLister(WalkPool& pool, WalkWorker& worker) : EntryRecorder(pool, worker) {}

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
      if (opts_.sharing.wait_for_helper) pool_.helpers_cv.notify_all();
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
    Listing l(stream, base, self.dev, self.mount, opts_.sharing);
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
  // Whether a large folder's next stats are worth sharing: some worker is idle.
  bool may_share() const {
    return opts_.sharing.without_idle_worker || pool_.sleepers.load(std::memory_order_seq_cst) > 0;
  }

  // A folder being listed: its listing, what its entries add to its record, and how far it is.
  struct Listing {
    Listing(pf::DirStream* s, std::string_view b, std::uint64_t d, std::uint64_t m,
            const WalkSharing& sharing)
        : stream(s),
          base(b),
          dev(d),
          mount(m),
          share_after(sharing.after_entries),
          check_mask(std::bit_ceil(std::max<std::uint64_t>(sharing.check_entries, 1)) - 1),
          round_names(sharing.round_names),
          chunk_names(sharing.chunk_names) {}
    pf::DirStream* stream;
    std::string_view base;  // the folder's path without a trailing "/"
    std::uint64_t dev;      // its volume
    std::uint64_t mount;    // its mount, 0 where the system does not tell
    EntryTally tally;
    std::uint64_t seen = 0;     // entries read
    std::uint64_t to_stat = 0;  // entries given a stat by the lister
    std::uint64_t share_after;  // after this many, sharing is looked at
    std::uint64_t check_mask;   // and then whenever these bits of the count are 0
    std::size_t round_names;    // names in a full round
    std::size_t chunk_names;    // names in a chunk
    bool broke_off = false;     // the listing ended on an error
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
      if (name.front() == '.' && !opts_.include_hidden) {
        ++l.tally.skipped;
        continue;
      }
      const std::uint8_t type = pf::dirstream_type(l.stream);
      const bool listed_folder = type == pf::kDtDir;
      // Hidden names the program's removals set entries aside under are never a copy or a
      // keeper: the entry is back under its own name once the removal ends or the next start
      // puts it back. It is left out as an excluded name, counted and listed with the rest.
      if (name.front() == '.' && pf::is_program_hidden_name(name)) {
        skip_entry(l.base, name, SkipReason::kExcluded, listed_folder);
        tell_left_out(l.base, name);
        ++l.tally.skipped;
        continue;
      }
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
        if (++l.to_stat >= l.share_after && (l.to_stat & l.check_mask) == 0 && may_share()) {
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
        if (opts_.sharing.wait_for_helper && pool_.running.load(std::memory_order_acquire) > 1) {
          // Asked for by a test that must see helpers take chunks: the lister lets one come first
          // (one may have come and gone by the time the lister wakes), unless every worker is a
          // lister waiting for one: none would come. The bound is only a backstop.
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
      if (helping) ++w_.chunks_helped;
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

}  // namespace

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

void set_left_out_sink(LeftOutSink sink) { g_left_out_sink.store(sink, std::memory_order_release); }

}  // namespace vorpane::engine::walk_internal

extern "C" void engine_set_left_out_sink(void (*sink)(const char* path)) {
  vorpane::engine::walk_internal::set_left_out_sink(sink);
}
