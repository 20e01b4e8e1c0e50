// The duplicate group views.
#include "results/group_views.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <new>
#include <thread>

#include "base/c_guard.h"
#include "platform/worker_threads.h"
#include "protection/protected.h"
#include "results/keeper.h"
#include "vorpane/engine.h"

namespace vorpane::engine {

// Turns the stored duplicate groups of a results session into sorted, filtered pages of JSON rows
// with the bytes each group could free. A query enters at engine_get_groups, select_groups picks
// or builds a list of group indices, and visit_group_rows reads the records of one page for
// write_groups_json. Scans over whole groups are cut into chunks that workers claim from an atomic
// counter. Orders, lock flags and scratch vectors live in s.views; the cached ones are reused only
// while the removed and protected generations they were built from still match. Spans handed out
// point into that shared state, so later calls on the session can overwrite them.
Result<GroupRef> read_group(const ResultsSession& s, std::uint64_t index) {
  const StoreHeader& h = s.header;
  if (index >= h.groups.count) return Result<GroupRef>::failure(err::kOutOfRange);
  const std::uint8_t* r = s.view.data() + h.groups.offset + index * group_rec::kSize;
  GroupRef g;
  g.digest = r + group_rec::kDigest;
  g.size = load_u64(r + group_rec::kBytes);
  g.first = load_u64(r + group_rec::kFirstFile);
  g.count = load_u32(r + group_rec::kFileCount);
  g.linked_copies = load_u32(r + group_rec::kLinkedCopies);
  // The first test keeps the subtraction in the second from wrapping, and no sum of first and
  // count is formed that could overflow. With 10 stored files, first 8 and count 3 fail because 3
  // is more than the 2 that remain. Code that walks a group's file records relies on this check.
  if (g.first > h.group_files.count || g.count > h.group_files.count - g.first) {
    return Result<GroupRef>::failure(err::kOutOfRange);
  }
  return g;
}

namespace {

// The file at position pos (< g.count) of the group; none when its path lies outside the strings.
std::optional<LiveFile> stored_file(const ResultsSession& s, const GroupRef& g, std::uint32_t pos) {
  // pos is not tested here. The record lies inside the table only because read_group has checked
  // the group's range and the caller keeps pos below g.count.
  const std::uint8_t* r =
      s.view.data() + s.header.group_files.offset + (g.first + pos) * group_file_rec::kSize;
  auto path =
      s.string_at(load_u64(r + group_file_rec::kPath), load_u32(r + group_file_rec::kPathLength));
  if (!path) return std::nullopt;
  return LiveFile{*path, load_i64(r + group_file_rec::kMtime), pos,
                  load_u32(r + group_file_rec::kLinkKey)};
}

}  // namespace

// The checked way to reach a single file: a position past the group's end and a path outside the
// strings both give kOutOfRange, so a caller can't tell them apart by code.
Result<LiveFile> group_file_at(const ResultsSession& s, const GroupRef& g, std::uint32_t pos) {
  if (pos >= g.count) return Result<LiveFile>::failure(err::kOutOfRange);
  auto f = stored_file(s, g, pos);
  if (!f) return Result<LiveFile>::failure(err::kOutOfRange);
  return *f;
}

// Works only on the caller's vector and reads the session, which lets visit_groups run it on
// several workers, each with its own list. Each file keeps its stored position in index, so after
// removals the indices have gaps. On failure out holds the files read before the bad one.
ErrorCode collect_live_files(const ResultsSession& s, const GroupRef& g, bool include_removed,
                             std::vector<LiveFile>& out) {
  out.clear();
  // With no removed paths the set lookup is skipped for every file.
  const bool check_removed = !include_removed && !s.removed.paths.empty();
  for (std::uint32_t i = 0; i < g.count; ++i) {
    auto f = stored_file(s, g, i);
    if (!f) return err::kOutOfRange;
    if (check_removed && s.removed.contains(f->path)) continue;
    out.push_back(*f);
  }
  return err::kOk;
}

// The span points at s.views.live, which the next call for any group refills, so a caller must be
// done with one group's files before asking for another's.
Result<std::span<const LiveFile>> group_live_files(ResultsSession& s, const GroupRef& g,
                                                   bool include_removed) {
  if (const ErrorCode e = collect_live_files(s, g, include_removed, s.views.live)) {
    return Result<std::span<const LiveFile>>::failure(e);
  }
  return std::span<const LiveFile>(s.views.live);
}

// Counts in r the separate copies whose removal frees space, then holds one back unless a copy
// survives anyway. Files with key 0 count one by one, and files sharing a key count once together.
// With size 100, keys 0, 0, 5, 5 and nothing locked, r is 2 + 1 = 3, one is held back, and the
// result is 200. keys is scratch that is cleared first.
std::uint64_t freeable_bytes(std::vector<std::pair<std::uint32_t, std::uint8_t>>& keys,
                             std::uint64_t size, std::span<const LiveFile> files,
                             std::span<const std::uint8_t> locked) {
  // Link sets are told apart by sorting their (key, locked) pairs: cheap for the small groups
  // that are the rule, and without a map to empty between groups.
  constexpr std::uint8_t kLocked = 1, kUnlocked = 2;
  keys.clear();
  std::uint64_t r = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // An empty locked span means that no file is locked; otherwise it must have an entry for each
    // file.
    const bool is_locked = !locked.empty() && locked[i] != 0;
    if (files[i].link_key == 0) {
      // A locked file without a link key adds nothing to r and doesn't set survives either. One
      // locked and two unlocked files with key 0 give r = 2, and one of those two is still held
      // back.
      if (!is_locked) ++r;
    } else {
      keys.emplace_back(files[i].link_key, is_locked ? kLocked : kUnlocked);
    }
  }
  bool survives = false;
  if (!keys.empty()) {
    std::sort(keys.begin(), keys.end());
    for (std::size_t i = 0; i < keys.size();) {
      std::uint8_t flags = 0;
      const std::uint32_t key = keys[i].first;
      // Sorting has put equal keys side by side, so one pass gathers whether the set has locked
      // names, unlocked names or both.
      for (; i < keys.size() && keys[i].first == key; ++i) flags |= keys[i].second;
      if (!(flags & kUnlocked)) continue;
      // Deleting the unlocked names of such a set frees nothing, since a locked name or a link
      // outside still holds the data. That data is then the copy that remains, so none of the
      // others has to be held back: this set plus two unlocked files with key 0 gives 2 sizes, not
      // 1.
      if ((key & group_file_rec::kLinkedOutsideBit) != 0 || (flags & kLocked) != 0) {
        survives = true;
      } else {
        ++r;
      }
    }
  }
  // The test for r > 0 keeps the unsigned count from wrapping when every file is locked.
  if (!survives && r > 0) --r;
  return saturating_mul(size, r);
}

// Classifies each path on the spot, which suits a single group; scans over all groups go through
// the flags of group_file_locks instead. It overwrites s.views.locked, so a span into that vector
// doesn't outlast the call.
std::uint64_t group_deletable_bytes(ResultsSession& s, std::uint64_t size,
                                    std::span<const LiveFile> files) {
  if (files.size() < 2) return 0;
  std::vector<std::uint8_t>& locked = s.views.locked;
  locked.resize(files.size());
  const ProtectedContext ctx = s.protected_context();
  for (std::size_t i = 0; i < files.size(); ++i) {
    locked[i] = classify_protected_path(ctx, files[i].path) ? 1 : 0;
  }
  return freeable_bytes(s.views, size, files, locked);
}

// The result lies between 1 and 64 and doesn't exceed the chunks, except that no chunks still give
// one worker. hardware_concurrency may report 0, hence the inner max. With threads 0, 8 hardware
// threads and 3 chunks, the answer is 3.
unsigned worker_count(unsigned threads, std::uint64_t chunks) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(
      std::min<std::uint64_t>({threads, 64, std::max<std::uint64_t>(chunks, 1)}));
}

void run_chunk_workers(unsigned threads, const std::function<void()>& work) {
  auto ran = platform::run_workers(threads, [&work](std::size_t) { work(); });
  // When the workers can't be run, the calling thread calls work once. That covers everything only
  // because work is a loop that claims chunks until none is left; a work that did one fixed share
  // would leave the rest undone.
  if (!ran) work();
}

// Calls visit once for each group, in rising order within a chunk but in no fixed order between
// chunks. Calls run at the same time on different workers, so a visitor may write only to storage
// that belongs to its worker, chunk or group number. With with_files false, live stays empty.
// Otherwise it leaves out removed files.
ErrorCode visit_groups(const ResultsSession& s, unsigned workers, const GroupVisitor& visit,
                       const std::function<void(unsigned, std::uint64_t)>& chunk_end,
                       bool with_files) {
  const std::uint64_t groups = s.header.groups.count;
  const std::uint64_t chunks = group_chunks(s);
  std::atomic<std::uint64_t> next_chunk{0};
  std::atomic<unsigned> next_worker{0};
  std::atomic<int> failure{0};
  std::atomic<bool> out_of_memory{false};
  const auto fail = [&](ErrorCode e) {
    int none = 0;
    // The exchange succeeds only while failure is still 0, so the first error recorded is the one
    // returned.
    failure.compare_exchange_strong(none, static_cast<int>(e), std::memory_order_relaxed);
  };
  auto work = [&] {
    // Each run of work draws its own number, which visitors use to pick scratch that no other
    // worker touches.
    const unsigned me = next_worker.fetch_add(1, std::memory_order_relaxed);
    try {
      // Kept across groups so that its memory is reused and not allocated for each group.
      std::vector<LiveFile> live;
      for (;;) {
        const std::uint64_t c = next_chunk.fetch_add(1, std::memory_order_relaxed);
        // The failure flag is looked at between chunks only, so other workers finish the chunk
        // they are in after one has failed.
        if (c >= chunks || failure.load(std::memory_order_relaxed) != 0) break;
        const std::uint64_t end = std::min(groups, (c + 1) * kGroupChunk);
        for (std::uint64_t g = c * kGroupChunk; g < end; ++g) {
          auto group = read_group(s, g);
          if (!group) return fail(group.code());
          if (with_files) {
            if (const ErrorCode e = collect_live_files(s, group.value(), false, live)) {
              return fail(e);
            }
          }
          visit(me, c, g, group.value(), live);
        }
        if (chunk_end) chunk_end(me, c);
      }
    } catch (const std::bad_alloc&) {
      // The exception is caught within the worker and kept as a flag, then thrown again on the
      // calling thread once the workers have ended. Other workers may go on claiming chunks, but
      // their results are dropped by that throw.
      out_of_memory.store(true, std::memory_order_relaxed);
    }
  };
  run_chunk_workers(workers, work);
  // join() orders every worker's writes before these reads.
  if (out_of_memory.load(std::memory_order_relaxed)) throw std::bad_alloc();
  return static_cast<ErrorCode>(failure.load(std::memory_order_relaxed));
}

// Fills out with one flag per stored file, indexed by the file's position in the whole table and
// not within its group. Files that belong to no group keep 0. On failure the flags may be only
// partly filled, so callers must discard them.
ErrorCode classify_group_files(ResultsSession& s, unsigned threads,
                               std::vector<std::uint8_t>& out) {
  const std::uint64_t groups = s.header.groups.count;
  out.assign(s.header.group_files.count, 0);
  constexpr std::uint64_t kChunk = 4096;
  // Rounds up, so 4097 groups make 2 chunks and 0 groups make none.
  const std::uint64_t chunks = (groups + kChunk - 1) / kChunk;
  threads = worker_count(threads, chunks);
  std::atomic<std::uint64_t> next_chunk{0};
  std::atomic<bool> corrupted{false};
  std::atomic<bool> out_of_memory{false};
  const ProtectedContext base = s.protected_context();
  const std::uint8_t* files = s.view.data() + s.header.group_files.offset;
  auto work = [&] {
    try {
      // Every worker has its own folder cache, and its copy of the context points at that one, so
      // the workers don't share a cache that changes while they classify.
      FolderKindCache kinds;
      ProtectedContext ctx = base;
      ctx.folder_kind_user = &kinds;
      for (;;) {
        // Each chunk's groups own disjoint file ranges, so workers write disjoint flags.
        const std::uint64_t c = next_chunk.fetch_add(1, std::memory_order_relaxed);
        if (c >= chunks) break;
        const std::uint64_t end = std::min(groups, (c + 1) * kChunk);
        for (std::uint64_t g = c * kChunk; g < end; ++g) {
          auto group = read_group(s, g);
          if (!group) {
            corrupted.store(true, std::memory_order_relaxed);
            return;
          }
          for (std::uint64_t f = group->first; f < group->first + group->count; ++f) {
            const std::uint8_t* r = files + f * group_file_rec::kSize;
            auto path = s.string_at(load_u64(r + group_file_rec::kPath),
                                    load_u32(r + group_file_rec::kPathLength));
            if (!path) {
              corrupted.store(true, std::memory_order_relaxed);
              return;
            }
            out[f] = classify_protected_path(ctx, *path) ? 1 : 0;
          }
        }
      }
    } catch (const std::bad_alloc&) {
      out_of_memory.store(true, std::memory_order_relaxed);
    }
  };
  run_chunk_workers(threads, work);
  // join() orders every worker's writes before these reads.
  if (out_of_memory.load(std::memory_order_relaxed)) throw std::bad_alloc();
  return corrupted.load(std::memory_order_relaxed) ? err::kOutOfRange : err::kOk;
}

// Caches the flags of all stored files. They depend on the protected paths but not on what has
// been removed, so only protected_generation is compared. The pointer covers the whole table, and
// a later rebuild replaces the vector behind it.
Result<const std::uint8_t*> group_file_locks(ResultsSession& s) {
  FileLockCache& c = s.views.file_locks;
  if (!c.valid || c.protected_generation != s.protected_generation) {
    // Built aside and moved in at the end, so a failed classification leaves the cache fields as
    // they were.
    std::vector<std::uint8_t> flags;
    if (const ErrorCode e = classify_group_files(s, 0, flags)) {
      return Result<const std::uint8_t*>::failure(e);
    }
    c.flags = std::move(flags);
    c.protected_generation = s.protected_generation;
    c.valid = true;
  }
  return static_cast<const std::uint8_t*>(c.flags.data());
}

namespace {

// group_deletable_bytes of a group's live files, from the flags of its stored files.
std::uint64_t deletable_from_locks(std::vector<std::uint8_t>& locked,
                                   std::vector<std::pair<std::uint32_t, std::uint8_t>>& link_keys,
                                   std::uint64_t size, std::span<const LiveFile> live,
                                   const std::uint8_t* locks) {
  if (live.size() < 2) return 0;
  locked.resize(live.size());
  // locks must already point at the flag of the group's first stored file, because index counts
  // from there. If the middle one of three files was removed, the live indices are 0 and 2, and
  // locks[0] and locks[2] are read.
  for (std::size_t i = 0; i < live.size(); ++i) locked[i] = locks[live[i].index];
  return freeable_bytes(link_keys, size, live, locked);
}

}  // namespace

// Gives one figure per group, at the group's own index, with 0 for groups of fewer than two live
// files. It runs on the calling thread and uses the session's scratch vectors, unlike
// build_base_order, which gives each worker its own.
ErrorCode deletable_figures(ResultsSession& s, bool include_removed,
                            std::vector<std::uint64_t>& out) {
  auto flags = group_file_locks(s);
  if (!flags) return flags.code();
  out.assign(s.header.groups.count, 0);
  for (std::uint64_t g = 0; g < s.header.groups.count; ++g) {
    auto group = read_group(s, g);
    if (!group) return group.code();
    auto live = group_live_files(s, group.value(), include_removed);
    if (!live) return live.code();
    out[g] = deletable_from_locks(s.views.locked, s.views.link_keys, group->size, live.value(),
                                  flags.value() + group->first);
  }
  return err::kOk;
}

// The path tests and the text may be met by different files: a group passes when one file
// satisfies the path filters and another contains the text.
bool group_matches(const PreparedFilters& f, std::uint64_t size, std::span<const LiveFile> files) {
  if (files.size() < 2 || size < f.min_bytes) return false;
  if (f.has_path_tests()) {
    bool any = false;
    for (const LiveFile& lf : files) {
      if (path_matches_filters(f, lf.path)) {
        any = true;
        break;
      }
    }
    if (!any) return false;
  }
  if (!f.text.empty()) {
    for (const LiveFile& lf : files) {
      if (contains_lowered(lf.path, f.text)) return true;
    }
    return false;
  }
  return true;
}

namespace {

// Decides whether select_groups may reuse its filtered list. A field added to Filters has to be
// compared here too, or a query that differs only in that field would get the earlier list back.
bool same_filters(const Filters& a, const Filters& b) {
  return a.text == b.text && a.min_bytes == b.min_bytes && a.under == b.under && a.name == b.name &&
         a.ext == b.ext && a.redundant_only == b.redundant_only;
}

// Whether the filters let every group with two live files through.
bool passes_all(const PreparedFilters& f) {
  return f.min_bytes == 0 && !f.has_path_tests() && f.text.empty();
}

// A group's sort keys, copied out of the records so that sorting and merging need no further
// reads. first decides, second breaks its ties, and index is the group number that ends up in the
// order.
struct SortRow {
  std::uint64_t first;
  std::uint64_t second;
  std::uint32_t index;
};

// The order of the rows: larger keys first, and equal keys in file order. Every row has an index
// of its own, so the order is total and any sort gives the same list.
bool before(const SortRow& a, const SortRow& b) {
  if (a.first != b.first) return a.first > b.first;
  if (a.second != b.second) return a.second > b.second;
  return a.index < b.index;
}

// Merges sorted runs into one list of group indices on several workers: splitter rows sampled from
// the runs cut every run into slices, and each worker merges the runs' parts of one slice into
// its own stretch of out.
void merge_runs(const std::vector<std::vector<SortRow>>& runs, unsigned threads,
                std::vector<std::uint32_t>& out) {
  std::size_t total = 0;
  for (const auto& r : runs) total += r.size();
  out.resize(total);
  const unsigned workers = worker_count(threads, runs.size());
  // Aims at four slices a worker to even out the load, but makes no more slices than there are
  // full 4096 rows. With 8 workers and 20000 rows, total / 4096 is 4, so there are 4 slices and
  // not 32.
  const std::size_t slices =
      std::min<std::size_t>(std::size_t{workers} * 4, std::max<std::size_t>(total / 4096, 1));
  std::vector<SortRow> splitters;
  if (slices > 1) {
    // Takes about 16 sample rows per slice: 20000 rows in 4 slices give a step of 312. Runs too
    // short to reach the first sample point add none.
    const std::size_t step = std::max<std::size_t>(total / (slices * 16), 1);
    std::vector<SortRow> sample;
    for (const auto& r : runs) {
      for (std::size_t i = step / 2; i < r.size(); i += step) sample.push_back(r[i]);
    }
    std::sort(sample.begin(), sample.end(), before);
    for (std::size_t k = 1; k < slices && !sample.empty(); ++k) {
      // Picks evenly spaced samples as borders: 64 samples and 4 slices give samples 16, 32 and
      // 48. If there are no samples, no splitter is made and the merge runs as a single slice.
      splitters.push_back(sample[k * sample.size() / slices]);
    }
  }
  // cuts[j * runs + r]: where slice j begins in run r; the last row of cuts is every run's end.
  const std::size_t n = splitters.size() + 1;
  std::vector<std::size_t> cuts((n + 1) * runs.size(), 0);
  for (std::size_t r = 0; r < runs.size(); ++r) {
    for (std::size_t j = 0; j < splitters.size(); ++j) {
      // Rows before the splitter stay in the earlier slice, and the splitter itself opens the
      // next. As the order is total, every run is cut at the same point of the final list, and the
      // slices can be merged apart and still join up.
      cuts[(j + 1) * runs.size() + r] = static_cast<std::size_t>(
          std::lower_bound(runs[r].begin(), runs[r].end(), splitters[j], before) - runs[r].begin());
    }
    cuts[n * runs.size() + r] = runs[r].size();
  }
  // Every worker's heap holds at most a cursor a run and is made here: the merges allocate nothing.
  struct Cursor {
    const SortRow* at;
    const SortRow* end;
  };
  // The standard heap keeps its largest element in front, so the comparison is reversed to bring
  // the earliest row there.
  const auto later = [](const Cursor& a, const Cursor& b) { return before(*b.at, *a.at); };
  const unsigned mergers = worker_count(threads, n);
  std::vector<std::vector<Cursor>> heaps(mergers);
  for (auto& h : heaps) h.reserve(runs.size());
  std::atomic<std::uint64_t> next{0};
  std::atomic<unsigned> next_heap{0};
  run_chunk_workers(mergers, [&] {
    std::vector<Cursor>& heap = heaps[next_heap.fetch_add(1, std::memory_order_relaxed)];
    for (;;) {
      const std::uint64_t j = next.fetch_add(1, std::memory_order_relaxed);
      if (j >= n) break;
      std::size_t at = 0;
      heap.clear();
      for (std::size_t r = 0; r < runs.size(); ++r) {
        const std::size_t from = cuts[j * runs.size() + r];
        const std::size_t to = cuts[(j + 1) * runs.size() + r];
        // The slice's starting points in all runs add up to the number of rows that come before
        // it, which is where its output begins. If it starts at 3 in one run and 5 in another, it
        // writes from out[8].
        at += from;
        // An empty part gets no cursor, since the heap comparison reads the row at each cursor.
        if (from < to) heap.push_back({runs[r].data() + from, runs[r].data() + to});
      }
      std::make_heap(heap.begin(), heap.end(), later);
      while (!heap.empty()) {
        // Moves the cursor with the earliest row to the back. There it is advanced in place and
        // either pushed in again or dropped at the end of its part.
        std::pop_heap(heap.begin(), heap.end(), later);
        Cursor& c = heap.back();
        out[at++] = c.at->index;
        if (++c.at == c.end) {
          heap.pop_back();
        } else {
          std::push_heap(heap.begin(), heap.end(), later);
        }
      }
    }
  });
}

// Every group with two live files or more, ordered by sort (stable: ties keep file order). The
// deletable figures of every group (the savings order's first key) are rebuilt in the same pass
// when either generation has moved.
ErrorCode build_base_order(ResultsSession& s, GroupSort sort, unsigned threads,
                           std::vector<std::uint32_t>& out) {
  DeletableCache& deletable = s.views.deletable;
  // Only the savings order uses the deletable figures, so the other sorts neither check nor
  // refresh them.
  const bool rebuild = sort == GroupSort::kSavings &&
                       (!deletable.valid || deletable.removed_generation != s.removed.generation ||
                        deletable.protected_generation != s.protected_generation);
  const std::uint8_t* locks = nullptr;
  std::vector<std::uint64_t> figures;
  if (rebuild) {
    auto l = group_file_locks(s);
    if (!l) return l.code();
    locks = l.value();
    figures.assign(s.header.groups.count, 0);
  }
  const bool nothing_removed = s.removed.paths.empty();
  // With nothing removed every stored file is live, and the records alone give the keys.
  const bool with_files = rebuild || !nothing_removed;

  // Each chunk's rows come out sorted, in a list of their own, and the figures a worker writes
  // belong to its own groups.
  const unsigned workers = worker_count(threads, group_chunks(s));
  std::vector<std::vector<SortRow>> parts(group_chunks(s));
  // Scratch indexed by worker number; the vectors in s.views can't serve here because several
  // workers compute figures at once.
  std::vector<std::vector<std::uint8_t>> locked(workers);
  std::vector<std::vector<std::pair<std::uint32_t, std::uint8_t>>> link_keys(workers);
  const auto visit = [&](unsigned w, std::uint64_t c, std::uint64_t g, const GroupRef& gr,
                         std::span<const LiveFile> live) {
    if (rebuild) {
      // Stored before groups with fewer than two live files are dropped, so that the cached
      // figures have an entry for every group index.
      figures[g] = deletable_from_locks(locked[w], link_keys[w], gr.size, live, locks + gr.first);
    }
    // Without file lists live is empty, and the count comes from the record. That holds because
    // files are skipped only when nothing has been removed.
    const std::uint64_t count = with_files ? live.size() : gr.count;
    if (count < 2) return;
    SortRow row{0, 0, static_cast<std::uint32_t>(g)};
    switch (sort) {
      case GroupSort::kSavings: {
        row.first = rebuild ? figures[g] : deletable.figures[g];
        if (nothing_removed) {
          // Counts the copies left after linked ones are taken off, less the one that is kept: 5
          // files with 2 linked copies leave 3, so 2 sizes count. If a record claims more linked
          // copies than files, the subtraction wraps to a huge number, and the upper bound turns
          // that into 0.
          const std::uint64_t spare = std::uint64_t{gr.count} - gr.linked_copies;
          row.second = saturating_mul(gr.size, spare > 1 && spare <= gr.count ? spare - 1 : 0);
        } else {
          // Called without lock flags, so the second key is the saving as if no file were
          // protected.
          row.second = freeable_bytes(link_keys[w], gr.size, live);
        }
        break;
      }
      case GroupSort::kSize:
        row.first = gr.size;
        break;
      case GroupSort::kCount:
        row.first = count;
        break;
    }
    parts[c].push_back(row);
  };
  const auto chunk_end = [&](unsigned, std::uint64_t c) {
    std::sort(parts[c].begin(), parts[c].end(), before);
  };
  if (const ErrorCode e = visit_groups(s, workers, visit, chunk_end, with_files)) return e;
  merge_runs(parts, threads, out);
  if (rebuild) {
    // Reached only after the scan and the merge have succeeded, so an error before this leaves the
    // earlier figures and generations in place.
    deletable.figures = std::move(figures);
    deletable.removed_generation = s.removed.generation;
    deletable.protected_generation = s.protected_generation;
    deletable.valid = true;
  }
  return err::kOk;
}

// The groups of base that match the filters, in base's order. The groups are tested in file
// order, chunks of them on several workers, so that their paths are read front to back; a size
// floor alone needs only the group records, since every group of a base order has two live files.
// matches is scratch, one flag per group.
ErrorCode filter_order(const ResultsSession& s, std::span<const std::uint32_t> base,
                       const PreparedFilters& f, unsigned threads,
                       std::vector<std::uint8_t>& matches, std::vector<std::uint32_t>& out) {
  const bool size_only = !f.has_path_tests() && f.text.empty();
  matches.assign(s.header.groups.count, 0);
  const auto visit = [&](unsigned, std::uint64_t, std::uint64_t g, const GroupRef& gr,
                         std::span<const LiveFile> live) {
    // Workers set flags of different groups at the same time. That works with one byte per group,
    // but would not with packed bits, where neighbours share a word.
    matches[g] = (size_only ? gr.size >= f.min_bytes : group_matches(f, gr.size, live)) ? 1 : 0;
  };
  const unsigned workers = worker_count(threads, group_chunks(s));
  if (const ErrorCode e = visit_groups(s, workers, visit, nullptr, !size_only)) return e;
  // The base order is read in chunks too: once to count each chunk's matches, once to write them
  // where the chunks before leave off. out keeps its memory from call to call.
  const std::uint64_t base_chunks = (base.size() + kGroupChunk - 1) / kGroupChunk;
  std::vector<std::size_t> starts(base_chunks + 1, 0);
  std::atomic<std::uint64_t> next{0};
  const auto over_base =
      [&](const std::function<void(std::uint64_t, std::size_t, std::size_t)>& each) {
        // The counter is spent after the first pass and must start again from 0 for the second.
        next.store(0, std::memory_order_relaxed);
        run_chunk_workers(worker_count(threads, base_chunks), [&] {
          for (;;) {
            const std::uint64_t c = next.fetch_add(1, std::memory_order_relaxed);
            if (c >= base_chunks) break;
            each(c, c * kGroupChunk, std::min<std::size_t>(base.size(), (c + 1) * kGroupChunk));
          }
        });
      };
  over_base([&](std::uint64_t c, std::size_t from, std::size_t to) {
    std::size_t n = 0;
    for (std::size_t i = from; i < to; ++i) n += matches[base[i]];
    // Each count is stored one place ahead, so that the running sum leaves in starts[c] the number
    // of matches before chunk c. Counts of 3, 0 and 2 become 0, 3, 3, 5, and the last entry is the
    // size of the result.
    starts[c + 1] = n;
  });
  for (std::uint64_t c = 0; c < base_chunks; ++c) starts[c + 1] += starts[c];
  out.resize(starts[base_chunks]);
  over_base([&](std::uint64_t c, std::size_t from, std::size_t to) {
    // Each chunk writes its own stretch of out, so the workers don't meet and the order of base is
    // kept.
    std::size_t at = starts[c];
    for (std::size_t i = from; i < to; ++i) {
      if (matches[base[i]] != 0) out[at++] = base[i];
    }
  });
  return err::kOk;
}

}  // namespace

// Works on two levels: a base order for each sort, and one filtered list for the last sort and
// filters that needed filtering. The span points into the cache, and a later call that rebuilds
// the list makes it stale.
Result<std::span<const std::uint32_t>> select_groups(ResultsSession& s, GroupSort sort,
                                                     const Filters& filters, unsigned threads) {
  using Answer = Result<std::span<const std::uint32_t>>;
  GroupViewCache& cache = s.views.groups;
  // When the asked sort's order must be built, the other sorts' orders are built with it, one
  // after the other: a first change of the sort then finds its order ready.
  GroupBaseOrder& base = cache.bases[static_cast<std::size_t>(sort)];
  const auto current = [&s](const GroupBaseOrder& b) {
    return b.valid && b.removed_generation == s.removed.generation &&
           b.protected_generation == s.protected_generation;
  };
  if (!current(base)) {
    // The asked sort comes first and turns up again later in the list, where current() skips it.
    // If building one of the others fails, the call fails too, but the orders finished before it
    // stay cached.
    for (const GroupSort k : {sort, GroupSort::kSavings, GroupSort::kSize, GroupSort::kCount}) {
      GroupBaseOrder& b = cache.bases[static_cast<std::size_t>(k)];
      if (current(b)) continue;
      std::vector<std::uint32_t> order;
      if (const ErrorCode e = build_base_order(s, k, threads, order)) return Answer::failure(e);
      b.order = std::move(order);
      b.removed_generation = s.removed.generation;
      b.protected_generation = s.protected_generation;
      b.valid = true;
    }
  }
  const PreparedFilters f = prepare_filters(filters);
  // Every group in a base order already has two live files, so filters that pass everything need
  // neither a scan nor a copy.
  if (passes_all(f)) return std::span<const std::uint32_t>(base.order);
  if (cache.valid && cache.sort == sort && same_filters(cache.filters, filters) &&
      cache.removed_generation == s.removed.generation &&
      cache.protected_generation == s.protected_generation) {
    return std::span<const std::uint32_t>(cache.order);
  }
  // filter_order overwrites cache.order in place. Clearing valid first keeps a half-written list
  // from being taken for an answer if it fails or throws, and valid is set again only after all
  // the keys are stored.
  cache.valid = false;
  if (const ErrorCode e = filter_order(s, base.order, f, threads, cache.matches, cache.order)) {
    return Answer::failure(e);
  }
  cache.sort = sort;
  cache.filters = filters;
  cache.removed_generation = s.removed.generation;
  cache.protected_generation = s.protected_generation;
  cache.valid = true;
  return std::span<const std::uint32_t>(cache.order);
}

void free_view_cache(ResultsSession& s) { s.views.free_view_cache(); }

// Reads exactly 32 bytes from digest and appends 64 characters, high half of each byte first, so
// 0xa7 becomes a7. Existing text in out is kept.
void append_digest_hex(std::string& out, const std::uint8_t* digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < 32; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
}

Result<GroupQuery> parse_group_query(std::string_view text) { return read_query<GroupQuery>(text); }

// Files with the same nonzero number are links to the same data within the group. A key that no
// other live file shares gives 0, so keys 5, 5, 7 become 5, 5, 0. The outside bit takes part in
// the comparison and is removed only from the result.
std::uint32_t clone_number(std::span<const LiveFile> files, std::size_t k) {
  const std::uint32_t key = files[k].link_key;
  std::size_t same = 0;
  if (key != 0) {
    for (const LiveFile& other : files) same += other.link_key == key ? 1 : 0;
  }
  return same >= 2 ? key & ~group_file_rec::kLinkedOutsideBit : 0;
}

// Walks one page of order and hands each group to visit as a finished row. The row's spans point
// at session scratch and at the local keeper choice, so they hold only during the call, and a
// visitor must not load another group's files meanwhile. The first error, including one from
// visit, ends the walk.
ErrorCode visit_group_rows(ResultsSession& s, std::span<const std::uint32_t> order,
                           const GroupQuery& q, const PreparedFilters& bulk,
                           const GroupRowVisitor& visit) {
  const auto [start, end] = page_bounds(order.size(), q.offset, q.limit);
  for (std::uint64_t i = start; i < end; ++i) {
    auto group = read_group(s, order[i]);
    if (!group) return group.code();
    const GroupRef& g = group.value();
    auto live_r = group_live_files(s, g);
    if (!live_r) return live_r.code();
    const std::span<const LiveFile> live = live_r.value();
    const std::size_t n = live.size();
    const KeepChoice choice = choose_keeper(s, q.keep, g.digest, live);
    if (choice.error != err::kOk) return choice.error;
    std::vector<std::uint8_t>& locked = s.views.locked;
    locked.resize(n);
    // The locks come from the keeper choice, which must have an item for each live file in the
    // same order. They share the vector that group_deletable_bytes writes.
    for (std::size_t k = 0; k < n; ++k) locked[k] = choice.items[k].locked ? 1 : 0;

    GroupRow row;
    row.digest = g.digest;
    row.size = g.size;
    row.savings = freeable_bytes(s.views, g.size, live);
    // Differs from savings only by the locks: for two unlinked files of 100 bytes with one locked,
    // savings is 100 and deletable is 0, because the one unlocked copy is held back.
    row.deletable = n > 1 ? freeable_bytes(s.views, g.size, live, locked) : 0;
    row.files = live;
    if (choice.has_keeper) row.keeper = choice.keeper;
    row.locked = std::span<const std::uint8_t>(locked.data(), n);
    row.targets = choice.targets;
    row.bulk = bulk.present && group_matches(bulk, g.size, live);
    if (const ErrorCode e = visit(row)) return e;
  }
  return err::kOk;
}

// Writes each group as an object with parallel arrays: entry k of files, mtimes, locked, targets,
// clones and elsewhere describes the same file. An error stops in the middle of the JSON, so the
// caller must throw away what was written.
ErrorCode write_groups_json(ResultsSession& s, JsonWriter& w, std::span<const std::uint32_t> order,
                            const GroupQuery& q, const PreparedFilters& bulk) {
  std::string hex;
  w.begin_object().key("rows").begin_array();
  const ErrorCode e = visit_group_rows(s, order, q, bulk, [&](const GroupRow& row) {
    const std::span<const LiveFile> live = row.files;
    // Only the arrays are cut to this length; count, savings and deletable still cover all live
    // files.
    const std::size_t shown = std::min(live.size(), kFilesPerGroupRow);
    hex.clear();
    append_digest_hex(hex, row.digest);
    w.begin_object();
    w.key("hash").string(hex);
    w.key("count").number(live.size());
    w.key("size").number(row.size);
    w.key("savings").number(row.savings);
    w.key("deletable").number(row.deletable);
    w.path_list_member("files", shown, [&live](std::size_t k) { return live[k].path; });
    w.key("mtimes").begin_array();
    for (std::size_t k = 0; k < shown; ++k) w.signed_number(seconds_to_ms(live[k].mtime));
    w.end_array();
    if (row.keeper) {
      // Written as a path and not as an index, since the keeper may lie beyond the files that are
      // shown.
      w.path_member("keeper", live[*row.keeper].path);
    } else {
      w.key("keeper").null();
    }
    w.key("locked").begin_array();
    for (std::size_t k = 0; k < shown; ++k) w.boolean(row.locked[k] != 0);
    w.end_array().key("targets").begin_array();
    for (std::size_t k = 0; k < shown; ++k) w.boolean(row.targets[k] != 0);
    w.end_array().key("clones").begin_array();
    // Looks through all live files, so a shown file whose link partner was cut from the row still
    // gets its number.
    for (std::size_t k = 0; k < shown; ++k) w.number(clone_number(live, k));
    w.end_array().key("elsewhere").begin_array();
    for (std::size_t k = 0; k < shown; ++k) w.boolean(linked_elsewhere(live[k]));
    w.end_array();
    w.key("bulk").boolean(row.bulk);
    w.end_object();
    return err::kOk;
  });
  if (e != err::kOk) return e;
  // total is the number of groups that match the query, not the rows on this page, and offset is
  // repeated as it was asked for.
  w.end_array().key("total").number(order.size()).key("offset").number(q.offset).end_object();
  return err::kOk;
}

namespace {

// Every failure here puts its reason in s.message and returns null. The JSON is built in s.answer,
// a buffer of the session, so a row that fails leaves part of it there, but no pointer to it is
// returned.
const char* get_groups(ResultsSession& s, const char* text) {
  s.begin_call();
  auto q = parse_group_query(text);
  if (!q) {
    set_query_refusal(s.message, q.code(), "group query is not valid JSON");
    return nullptr;
  }
  auto order = select_groups(s, q->sort, q->filters);
  if (!order) {
    s.message.set_from_error(order.code());
    return nullptr;
  }
  PreparedFilters bulk;
  if (q->bulk) bulk = prepare_filters(*q->bulk);
  JsonWriter w(s.answer);
  if (const ErrorCode e = write_groups_json(s, w, order.value(), q.value(), bulk)) {
    s.message.set_from_error(e);
    return nullptr;
  }
  return s.finish_answer();
}

}  // namespace
}  // namespace vorpane::engine

extern "C" {

const char* engine_get_groups(ResultsSession* session, const char* query) {
  // With a null session there is nowhere to put a message, so both null cases return without one.
  if (session == nullptr || query == nullptr) return nullptr;
  // The scans can throw bad_alloc, which must not cross into C callers, so the call runs inside
  // guarded with null as its fallback and the session's message to report to.
  return vorpane::engine::guarded<const char*>(
      nullptr, &session->message, [&] { return vorpane::engine::get_groups(*session, query); });
}

}  // extern "C"
