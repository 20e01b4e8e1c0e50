// The duplicate scan pipeline (see duplicate_scan.h).
#include "core/duplicate_scan.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>

#include "core/hashing.h"
#include "core/large_file_hash.h"
#include "core/roots.h"
#include "platform/clock.h"
#include "platform/file_layer.h"
#include "platform/memory.h"
#include "platform/worker_threads.h"

namespace vorpane::engine {

namespace {

namespace pf = vorpane::platform;

constexpr std::uint64_t kMax = ~std::uint64_t{0};

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return a > kMax - b ? kMax : a + b;
}

std::uint64_t mul_saturating(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  return __builtin_mul_overflow(a, b, &out) ? kMax : out;
}

struct StorageId {
  std::uint64_t volume;
  std::uint64_t key;
  bool operator==(const StorageId&) const = default;
};
struct StorageIdHash {
  std::size_t operator()(const StorageId& k) const {
    return std::hash<std::uint64_t>()(k.key * 0x9E3779B97F4A7C15ULL ^ k.volume);
  }
};

// A run of entry numbers of one size inside the candidate list.
struct SizeRun {
  std::uint32_t first;
  std::uint32_t end;
};

// A group found by the full stage: its members' places in the member list, and its size.
struct GroupRange {
  std::uint32_t first;
  std::uint32_t end;
  std::uint64_t size;
};

// Files the full stage hashes one by one in one turn, at most (see full_stage). A turn's lists
// take about 90 bytes a file, more than a file's entry and path: a scan of fewer candidates than
// 8 turns' worth takes turns of an eighth of them, down to kMinTurnFiles, so that its turns
// never make its peak. Tests set the turn's size themselves (ScanConfig::full_stage_turn_files).
constexpr std::size_t kTurnFiles = std::size_t{1} << 14;
constexpr std::size_t kMinTurnFiles = std::size_t{1} << 12;

std::size_t turn_files_for(std::size_t set, std::size_t candidates) {
  return set != 0 ? set : std::clamp(candidates / 8, kMinTurnFiles, kTurnFiles);
}

bool cancelled(const ProgressBoard* board) { return board != nullptr && board->cancelled(); }

// Marks entries whose storage has links the walk did not find.
void mark_links_outside(std::span<const WalkEntry> entries, std::vector<EntryStorage>& storage) {
  if (storage.size() != entries.size()) return;
  std::unordered_map<StorageId, std::uint64_t, StorageIdHash> seen;
  const auto counted = [&](std::size_t i) {
    return !entries[i].same_file && storage[i].storage_key != 0 &&
           storage[i].storage_link_count > 1;
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (counted(i)) ++seen[{entries[i].volume_serial, storage[i].storage_key}];
  }
  if (seen.empty()) return;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (counted(i) &&
        seen[{entries[i].volume_serial, storage[i].storage_key}] < storage[i].storage_link_count) {
      storage[i].links_outside = true;
    }
  }
}

// Runs fn(part) for every part in [0, parts) on up to workers threads; a std::bad_alloc thrown by
// a part is thrown again here, once every part ran.
template <typename Fn>
void run_parts_or_throw(std::uint32_t workers, std::size_t parts, const Fn& fn) {
  std::atomic<bool> failed{false};
  pf::run_parts(workers, parts, [&](std::size_t part) {
    try {
      fn(part);
    } catch (const std::bad_alloc&) {
      failed.store(true, std::memory_order_relaxed);
    }
  });
  if (failed.load(std::memory_order_relaxed)) throw std::bad_alloc();
}

constexpr std::uint8_t kZeroDigest[kDigestBytes] = {};

// A file with a full digest: its size, the digest's first 8 bytes as a number that orders as
// they do, where the digest is, and the file's entry number. Sorting these reads no entry.
struct FullRef {
  std::uint64_t size;
  std::uint64_t prefix;
  const std::uint8_t* digest;
  std::uint32_t entry;
};

FullRef full_ref(std::uint64_t size, const std::uint8_t* digest, std::uint32_t entry) {
  std::uint64_t prefix = 0;
  for (int i = 0; i < 8; ++i) prefix = prefix << 8 | digest[i];
  return {size, prefix, digest, entry};
}

bool operator<(const FullRef& a, const FullRef& b) {
  if (a.size != b.size) return a.size < b.size;
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  const int c = std::memcmp(a.digest, b.digest, kDigestBytes);
  return c != 0 ? c < 0 : a.entry < b.entry;
}

bool same_content(const FullRef& a, const FullRef& b) {
  return a.size == b.size && a.prefix == b.prefix &&
         std::memcmp(a.digest, b.digest, kDigestBytes) == 0;
}

// The stages after the walk. Digests live in the hashing stages' outputs, one per file hashed,
// never in the entries: a scan's memory per file is its entry and path, plus a digest only for
// the files that share a size with another.
class Pipeline {
 public:
  explicit Pipeline(ScanResult& r)
      : r_(r),
        entries_(r.entries),
        s_(r.summary),
        board_(r.config.progress_board),
        sha256_(flag_set(r.config.use_sha256)),
        analyze_(flag_set(r.config.analyze_dirs)),
        workers_(walk_worker_count(r.config.threads)),
        entry_count_(r.entries.size()) {}

  ErrorCode run(std::span<const WalkFolder> folders, std::span<const WalkLink> links,
                std::uint64_t start_ns) {
    if (entries_.size() >= 0xFFFFFFFFu) return err::kTooManyEntries;
    mark_links_outside(entries_, r_.storage);
    if (entries_.empty()) {
      if (board_ != nullptr) board_->stage_reset(7, 0);
      return err::kOk;
    }
    size_groups();
    mark_clones();
    if (const ErrorCode e = quick_stage()) return e;
    if (const ErrorCode e = full_stage()) return e;
    build_groups();
    order_groups(start_ns);
    clone_of_.clear();
    if (analyze_) {
      FolderAnalysisOptions o;
      o.max_overlaps = r_.config.overlap_pair_cap;
      o.skips = r_.skips;
      o.digests = &r_.full_digests;
      if (storage_used()) o.storage = r_.storage;
      if (const ErrorCode e =
              compute_dir_signatures(r_.folder_analysis, entries_, folders, links, sha256_, o)) {
        return e;
      }
      r_.folder_analysis_present = true;
      // The analysis itself runs to its end; a cancel that came meanwhile is still honoured.
      if (cancelled(board_)) return err::kCancelled;
    }
    if (board_ != nullptr) board_->stage_reset(7, entry_count_);
    return err::kOk;
  }

 private:
  bool storage_used() const { return entry_count_ != 0 && r_.storage.size() == entry_count_; }
  std::uint64_t storage_key(std::uint32_t i) const {
    return storage_used() ? r_.storage[i].storage_key : 0;
  }
  bool links_outside(std::uint32_t i) const {
    return storage_used() && r_.storage[i].links_outside;
  }
  bool is_clone(std::uint32_t i) const { return !clone_of_.empty() && clone_of_.contains(i); }

  void size_groups() {
    if (board_ != nullptr) board_->stage_reset(2, entries_.size());
    struct SizeKey {
      std::uint64_t size;
      std::uint32_t entry;
    };
    // The entries are read in parts on the workers (up to 8), each part writing the keys of its
    // files from its own first place on and sorting them. Sorting (size, entry) pairs held side
    // by side is several times faster than sorting entry numbers that each reach into their
    // entry: the pairs stay in cache. The sorted parts are read back merged.
    struct Part {
      std::size_t first = 0;  // the part's keys: [first, end)
      std::size_t end = 0;
      std::uint64_t dataless = 0;
      std::uint64_t dataless_bytes = 0;
      std::uint64_t empty = 0;
      std::vector<std::uint32_t> empties;  // folder analysis only
    };
    const auto less = [](const SizeKey& x, const SizeKey& y) {
      return x.size != y.size ? x.size < y.size : x.entry < y.entry;
    };
    const std::size_t n = entries_.size();
    const std::size_t parts = std::max<std::size_t>(1, std::min<std::size_t>({n, workers_, 8}));
    std::unique_ptr<SizeKey[]> keys(new SizeKey[n]);
    std::vector<Part> part(parts);
    run_parts_or_throw(workers_, parts, [&](std::size_t p) {
      Part& out = part[p];
      out.first = n * p / parts;
      out.end = out.first;
      for (std::size_t i = out.first; i < n * (p + 1) / parts; ++i) {
        const WalkEntry& e = entries_[i];
        if (e.same_file) continue;
        if (e.dataless) {
          ++out.dataless;
          out.dataless_bytes = add_saturating(out.dataless_bytes, e.size);
        } else if (e.size == 0) {
          ++out.empty;
          if (analyze_) out.empties.push_back(static_cast<std::uint32_t>(i));  // empty digest
        } else {
          keys[out.end++] = {e.size, static_cast<std::uint32_t>(i)};
        }
      }
      std::sort(keys.get() + out.first, keys.get() + out.end, less);
    });
    for (const Part& p : part) {
      s_.dataless_skipped += p.dataless;
      s_.dataless_bytes = add_saturating(s_.dataless_bytes, p.dataless_bytes);
      s_.empty_files += p.empty;
      empties_.insert(empties_.end(), p.empties.begin(), p.empties.end());
    }
    // Calls fn with the entries of each size in turn, in ascending entry order.
    std::vector<std::uint32_t> same;
    const auto each_size = [&](const auto& fn) {
      std::vector<std::size_t> at(parts);
      for (std::size_t p = 0; p < parts; ++p) at[p] = part[p].first;
      std::uint64_t size = 0;
      same.clear();
      for (;;) {
        std::size_t best = parts;
        for (std::size_t p = 0; p < parts; ++p) {
          if (at[p] != part[p].end && (best == parts || less(keys[at[p]], keys[at[best]]))) {
            best = p;
          }
        }
        if (best == parts) break;
        const SizeKey& k = keys[at[best]++];
        if (!same.empty() && k.size != size) {
          fn(std::span<const std::uint32_t>(same));
          same.clear();
        }
        size = k.size;
        same.push_back(k.entry);
      }
      if (!same.empty()) fn(std::span<const std::uint32_t>(same));
    };
    // Keep only sizes shared by two files or more. The lists are allocated once, for every key:
    // what they do not fill is never touched, so it takes no memory.
    std::size_t keyed = 0;
    for (const Part& p : part) keyed += p.end - p.first;
    cands_.reserve(keyed);
    runs_.reserve(keyed / 2);
    each_size([&](std::span<const std::uint32_t> files) {
      if (files.size() == 1) {
        ++s_.unique_size_files;
        return;
      }
      const auto first = static_cast<std::uint32_t>(cands_.size());
      cands_.insert(cands_.end(), files.begin(), files.end());
      runs_.push_back({first, static_cast<std::uint32_t>(cands_.size())});
    });
    std::vector<std::uint32_t>().swap(same);
    keys.reset();
    pf::release_free_memory();
    s_.size_groups = runs_.size();
    s_.candidate_files = cands_.size();
  }

  std::span<const std::uint32_t> run_of(const SizeRun& run) const {
    return std::span<const std::uint32_t>(cands_).subspan(run.first, run.end - run.first);
  }

  std::span<std::uint32_t> members_of(const GroupRange& range) {
    return std::span<std::uint32_t>(group_members_).subspan(range.first, range.end - range.first);
  }

  // Within each size, every later entry of a shared storage copies the first one's digests.
  void mark_clones() {
    if (!storage_used()) return;
    std::unordered_map<StorageId, std::uint32_t, StorageIdHash> first;
    for (const SizeRun& run : runs_) {
      first.clear();
      for (const std::uint32_t i : run_of(run)) {
        const std::uint64_t key = storage_key(i);
        if (key == 0) continue;
        const auto [it, inserted] = first.try_emplace({entries_[i].volume_serial, key}, i);
        if (inserted) continue;
        clone_of_.emplace(i, it->second);
        ++s_.clone_hash_skips;
      }
    }
  }

  // Hashes the items (ascending entry numbers) with the batch runner into out (one per item);
  // done_before items of the same stage were hashed by earlier calls.
  ErrorCode hash_items(std::span<const HashItem> items, HashOutput* out,
                       std::uint64_t done_before = 0) {
    if (items.empty()) return err::kOk;
    BatchHashRun run;
    run.done_before = done_before;
    run.entries = entries_.data();
    run.items = items;
    run.out = out;
    run.worker_count = workers_;
    run.board = board_;
    run.sha256 = sha256_;
    return quick_hash_phase(run);
  }

  static void by_entry(std::vector<HashItem>& items) {
    std::sort(items.begin(), items.end(),
              [](const HashItem& a, const HashItem& b) { return a.file_index < b.file_index; });
  }

  ErrorCode quick_stage() {
    const std::uint64_t threshold = std::max(r_.config.quick_bytes, kQuickThreshold);
    std::uint64_t weight = 0;
    for (const SizeRun& run : runs_) {
      if (entries_[cands_[run.first]].size <= threshold) continue;
      for (const std::uint32_t i : run_of(run)) {
        if (is_clone(i)) continue;
        quick_items_.push_back({i, HashMode::kQuick});
        weight = add_saturating(weight, quick_weight(entries_[i].size));
      }
    }
    by_entry(quick_items_);
    s_.quick_hash_jobs = quick_items_.size();
    if (board_ != nullptr) {
      board_->stage_reset(3, quick_items_.size());
      board_->bytes_total.store(weight, std::memory_order_relaxed);
    }
    quick_out_.resize(quick_items_.size());
    if (const ErrorCode e = hash_items(quick_items_, quick_out_.data())) return e;
    if (cancelled(board_)) return err::kCancelled;
    return err::kOk;
  }

  // The key a file is grouped by in the full stage: its quick digest (a clone's: its source's),
  // or 32 zero bytes when it has none.
  const std::uint8_t* quick_key(std::uint32_t i) const {
    if (is_clone(i)) i = clone_of_.at(i);
    const auto it = std::lower_bound(
        quick_items_.begin(), quick_items_.end(), i,
        [](const HashItem& item, std::uint32_t entry) { return item.file_index < entry; });
    if (it == quick_items_.end() || it->file_index != i) return kZeroDigest;
    const HashOutput& out = quick_out_[static_cast<std::size_t>(it - quick_items_.begin())];
    return out.valid ? out.digest : kZeroDigest;
  }

  // What marking one size run for the full stage found: its files hashed one by one, and their
  // weight (counted only with a board).
  struct RunMarks {
    std::uint64_t alone = 0;
    std::uint64_t weight = 0;
    bool done = true;  // false: the run has quick keys and was given no room to sort them
  };
  struct KeyRef {
    const std::uint8_t* key;
    std::uint32_t entry;
    std::uint32_t at;  // place in cands_
  };

  // Marks the files of one size run that share a quick key with another: in hashed_alone (by
  // place in cands_), or, for a large group, in large_members with its range in large_ranges
  // (both needed only for runs of kLargeGroupSize and more). refs is room to sort the run's
  // quick keys in; without it a run that has some is left as it is.
  RunMarks mark_run(const SizeRun& run, std::vector<KeyRef>* refs,
                    std::vector<std::uint8_t>& hashed_alone,
                    std::vector<std::uint64_t>* large_members,
                    std::vector<std::pair<std::size_t, std::size_t>>* large_ranges) const {
    RunMarks marks;
    const std::uint64_t size = size_of(run);
    // Marks one group of files that share a key; each(fn) calls fn(entry, place) for its files.
    const auto mark = [&](const auto& each) {
      std::size_t originals = 0;
      each([&](std::uint32_t entry, std::uint32_t) { originals += is_clone(entry) ? 0 : 1; });
      const bool large = originals >= 2 && size >= kLargeGroupSize;
      const std::size_t start = large ? large_members->size() : 0;
      each([&](std::uint32_t entry, std::uint32_t at) {
        if (is_clone(entry)) return;
        if (large) {
          large_members->push_back(entry);
        } else {
          hashed_alone[at] = 1;
          ++marks.alone;
        }
        if (board_ != nullptr) {
          marks.weight = add_saturating(marks.weight, full_weight(entries_[entry]));
        }
      });
      if (large) large_ranges->emplace_back(start, large_members->size());
    };
    bool keyed = false;
    for (std::uint32_t at = run.first; at < run.end && !keyed; ++at) {
      keyed = quick_key(cands_[at]) != kZeroDigest;
    }
    // Without a quick key (its files are too small for one, or none could be read) the run is
    // one group, and no list of keys is made.
    if (!keyed) {
      mark([&](const auto& fn) {
        for (std::uint32_t at = run.first; at < run.end; ++at) fn(cands_[at], at);
      });
      return marks;
    }
    if (refs == nullptr) {
      marks.done = false;
      return marks;
    }
    std::vector<KeyRef>& keys = *refs;
    keys.clear();
    for (std::uint32_t at = run.first; at < run.end; ++at) {
      keys.push_back({quick_key(cands_[at]), cands_[at], at});
    }
    std::sort(keys.begin(), keys.end(), [](const KeyRef& a, const KeyRef& b) {
      const int c = std::memcmp(a.key, b.key, kDigestBytes);
      return c != 0 ? c < 0 : a.entry < b.entry;
    });
    for (std::size_t i = 0; i < keys.size();) {
      std::size_t j = i + 1;
      while (j < keys.size() && std::memcmp(keys[i].key, keys[j].key, kDigestBytes) == 0) ++j;
      if (j - i >= 2) {
        mark([&](const auto& fn) {
          for (std::size_t k = i; k < j; ++k) fn(keys[k].entry, keys[k].at);
        });
      }
      i = j;
    }
    return marks;
  }

  // The full stage. Within each size, the files that share a quick key with another are hashed
  // in full: large same-size groups together (hash_large_groups), the rest one by one. The size
  // runs are hashed and grouped a few at a time (whole runs of up to 16,384 candidates in all, or
  // one larger run, so that every group is complete within its turn): the stage holds the hashing
  // state of one turn and the groups found so far, never a digest for every candidate at once.
  // The runs come in ascending size, so the groups come out ordered by size, digest and entry
  // numbers, as they would from one turn.
  ErrorCode full_stage() {
    std::vector<std::uint8_t> hashed_alone(cands_.size(), 0);  // by place in cands_
    std::vector<std::uint64_t> large_members;                  // full-stage files hashed as groups
    std::vector<std::pair<std::size_t, std::size_t>> large_ranges;
    std::uint64_t alone = 0;
    std::uint64_t weight = 0;
    {
      // The runs below the large sizes that have no quick keys are marked on the workers (the
      // entries they reach are spread over the whole list; they need no memory of their own);
      // the others, and the few large ones after them, in order, here.
      std::size_t small = 0;
      while (small < runs_.size() && size_of(runs_[small]) < kLargeGroupSize) ++small;
      std::vector<std::uint8_t> later(small, 0);
      std::atomic<std::uint64_t> alone_sum{0};
      std::atomic<std::uint64_t> weight_sum{0};
      pf::run_parts(workers_, small, [&](std::size_t r) {
        const RunMarks m = mark_run(runs_[r], nullptr, hashed_alone, nullptr, nullptr);
        later[r] = m.done ? 0 : 1;
        alone_sum.fetch_add(m.alone, std::memory_order_relaxed);
        weight_sum.fetch_add(m.weight, std::memory_order_relaxed);
      });
      alone = alone_sum.load(std::memory_order_relaxed);
      weight = weight_sum.load(std::memory_order_relaxed);
      std::vector<KeyRef> refs;
      for (std::size_t r = 0; r < runs_.size(); ++r) {
        if (r < small && later[r] == 0) continue;
        const RunMarks m = mark_run(runs_[r], &refs, hashed_alone, &large_members, &large_ranges);
        alone += m.alone;
        weight = add_saturating(weight, m.weight);
      }
    }
    // The quick digests have done their work.
    std::vector<HashItem>().swap(quick_items_);
    std::vector<HashOutput>().swap(quick_out_);
    pf::release_free_memory();
    s_.full_hash_jobs = alone + large_members.size();
    if (board_ != nullptr) {
      board_->stage_reset(4, s_.full_hash_jobs);
      board_->bytes_total.store(weight, std::memory_order_relaxed);
    }
    if (analyze_) r_.full_digests.slot.assign(entry_count_, FullDigests::kNone);
    // Room for the groups found (clones aside, there can be no more); room not used is never
    // touched.
    group_members_.reserve(s_.full_hash_jobs);
    group_ranges_.reserve(s_.full_hash_jobs / 2);
    group_digests_.reserve(s_.full_hash_jobs / 2);

    std::vector<HashItem> items;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> picked;  // (entry, place in cands_)
    std::vector<std::uint32_t> item_at;  // per place in the turn's candidates: its item
    std::vector<HashOutput> outs;
    std::vector<FullRef> full;
    std::uint64_t done = 0;
    const std::size_t turn_files = turn_files_for(r_.config.full_stage_turn_files, cands_.size());
    for (std::size_t first = 0; first < runs_.size();) {
      // This turn's runs: whole runs of turn_files candidates in all, or one larger run; the turn
      // that reaches the sizes of the large groups takes every run left, and the large groups.
      const bool large_turn = size_of(runs_[first]) >= kLargeGroupSize;
      std::size_t end = first + 1;
      std::size_t files = runs_[first].end - runs_[first].first;
      while (end < runs_.size() &&
             (large_turn || (size_of(runs_[end]) < kLargeGroupSize &&
                             files + (runs_[end].end - runs_[end].first) <= turn_files))) {
        files += runs_[end].end - runs_[end].first;
        ++end;
      }
      // The turn's files, hashed in entry order (a folder's files stay together); each place in
      // the turn's candidates remembers its item, so that the digests are read back run by run.
      const std::uint32_t base = runs_[first].first;
      picked.clear();
      for (std::uint32_t at = base; at < runs_[end - 1].end; ++at) {
        if (hashed_alone[at] != 0) picked.push_back({cands_[at], at});
      }
      std::sort(picked.begin(), picked.end());
      items.clear();
      item_at.assign(runs_[end - 1].end - base, 0);
      for (const auto& [entry, at] : picked) {
        item_at[at - base] = static_cast<std::uint32_t>(items.size());
        items.push_back({entry, HashMode::kWhole});
      }
      outs.assign(items.size(), HashOutput{});
      if (const ErrorCode e = hash_items(items, outs.data(), done)) return e;
      done += items.size();
      if (cancelled(board_)) return err::kCancelled;
      std::vector<HashOutput> large_out;
      if (large_turn && !large_ranges.empty()) {
        large_out.resize(large_members.size());
        std::vector<LargeGroup> groups;
        groups.reserve(large_ranges.size());
        for (const auto& [at, stop] : large_ranges) {
          groups.push_back({large_members.data() + at, stop - at, large_out.data() + at});
        }
        if (const ErrorCode e =
                hash_large_groups(entries_.data(), groups, board_, sha256_, workers_)) {
          return e;
        }
        if (cancelled(board_)) return err::kCancelled;
      }
      full.clear();
      for (std::size_t r = first; r < end; ++r) {
        const std::uint64_t size = size_of(runs_[r]);
        for (std::uint32_t at = runs_[r].first; at < runs_[r].end; ++at) {
          if (hashed_alone[at] == 0) continue;
          const HashOutput& out = outs[item_at[at - base]];
          if (out.valid) full.push_back(full_ref(size, out.digest, cands_[at]));
        }
      }
      for (std::size_t k = 0; k < large_out.size(); ++k) {
        if (large_out[k].valid) {
          const auto entry = static_cast<std::uint32_t>(large_members[k]);
          full.push_back(full_ref(entries_[entry].size, large_out[k].digest, entry));
        }
      }
      add_clone_refs(full, first, end);
      add_digest_runs(full);
      // What the turn's lists and the growing group lists let go of goes back at once.
      pf::release_free_memory();
      first = end;
    }
    if (cancelled(board_)) return err::kCancelled;
    std::vector<std::uint32_t>().swap(cands_);
    std::vector<SizeRun>().swap(runs_);
    if (analyze_ && !empties_.empty()) {
      FullDigests& d = r_.full_digests;
      const auto empty = static_cast<std::uint32_t>(d.digests.size());
      const Digest digest = empty_digest(sha256_);
      std::memcpy(d.digests.emplace_back().data(), digest.data(), kDigestBytes);
      for (const std::uint32_t i : empties_) d.slot[i] = empty;
    }
    if (board_ != nullptr) board_->stage_reset(5, 0);
    return err::kOk;
  }

  std::uint64_t size_of(const SizeRun& run) const { return entries_[cands_[run.first]].size; }

  // Every clone of the runs [first, end) with its source's digest, when its source has one.
  void add_clone_refs(std::vector<FullRef>& full, std::size_t first, std::size_t end) const {
    if (clone_of_.empty()) return;
    std::unordered_map<std::uint32_t, FullRef> ref_of;
    for (const FullRef& f : full) ref_of.emplace(f.entry, f);
    for (std::size_t r = first; r < end; ++r) {
      for (const std::uint32_t i : run_of(runs_[r])) {
        const auto clone = clone_of_.find(i);
        if (clone == clone_of_.end()) continue;
        const auto it = ref_of.find(clone->second);
        if (it == ref_of.end()) continue;
        FullRef ref = it->second;
        ref.entry = i;
        full.push_back(ref);
      }
    }
  }

  // Sorts the files of one turn by size, digest and entry and adds every run of two or more
  // equal digests of a size in the scan's range to the groups found; with the folder analysis,
  // keeps every digest too.
  void add_digest_runs(std::vector<FullRef>& full) {
    if (analyze_) {
      FullDigests& d = r_.full_digests;
      for (const FullRef& f : full) {
        d.slot[f.entry] = static_cast<std::uint32_t>(d.digests.size());
        std::memcpy(d.digests.emplace_back().data(), f.digest, kDigestBytes);
      }
    }
    std::sort(full.begin(), full.end());
    const std::uint64_t min_size = r_.config.min_size;
    const std::uint64_t max_size = r_.config.max_size;
    for (std::size_t i = 0; i < full.size();) {
      const std::uint64_t size = full[i].size;
      std::size_t j = i + 1;
      while (j < full.size() && same_content(full[i], full[j])) ++j;
      const bool in_range = size >= min_size && (max_size == 0 || size <= max_size);
      if (j - i >= 2 && in_range) {
        const auto at = static_cast<std::uint32_t>(group_members_.size());
        for (std::size_t k = i; k < j; ++k) group_members_.push_back(full[k].entry);
        group_ranges_.push_back({at, static_cast<std::uint32_t>(group_members_.size()), size});
        std::memcpy(group_digests_.emplace_back().data(), full[i].digest, kDigestBytes);
      }
      i = j;
    }
  }

  // Builds the group list from the groups found. Each group's members are put in order (oldest
  // first, then by path bytes) and their paths and times copied out of the entries; without the
  // folder analysis nothing reads the entries after that, so they are given back before the
  // group list takes its memory. The list is allocated once, at its final size (its growth by
  // doubling would otherwise be the largest allocation of a scan with many small groups). Both
  // steps run on the workers.
  void build_groups() {
    pf::release_free_memory();
    std::vector<GroupMember> held(group_members_.size());
    each_group_on_workers([&](std::size_t g) {
      const std::span<std::uint32_t> order = members_of(group_ranges_[g]);
      std::sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) {
        const WalkEntry& x = entries_[a];
        const WalkEntry& y = entries_[b];
        if (x.mtime != y.mtime) return x.mtime < y.mtime;
        return x.path_view() < y.path_view();
      });
      GroupMember* out = held.data() + group_ranges_[g].first;
      for (const std::uint32_t i : order) {
        const WalkEntry& e = entries_[i];
        *out++ = {e.path, e.mtime, e.path_len, 0};
      }
    });
    if (!analyze_) std::vector<WalkEntry>().swap(entries_);
    // The members' entry numbers only serve the link keys, which only shared storage gives.
    const bool keyed = storage_used();
    if (!keyed) std::vector<std::uint32_t>().swap(group_members_);
    pf::release_free_memory();
    r_.groups.resize(group_ranges_.size());
    each_group_on_workers([&](std::size_t g) {
      const GroupRange& range = group_ranges_[g];
      fill_group(r_.groups[g],
                 std::span<const GroupMember>(held).subspan(range.first, range.end - range.first),
                 keyed ? members_of(range) : std::span<const std::uint32_t>(), range.size,
                 group_digests_[g].data());
    });
    std::vector<std::uint32_t>().swap(group_members_);
    std::vector<GroupRange>().swap(group_ranges_);
    std::vector<std::array<std::uint8_t, kDigestBytes>>().swap(group_digests_);
  }

  // Runs fn(g) for every group found, on the workers, a slice of groups each: what the groups
  // reach is spread over the whole entry list and the arenas.
  template <typename Fn>
  void each_group_on_workers(const Fn& fn) {
    constexpr std::size_t kGroupsPerPart = 2048;
    const std::size_t groups = group_ranges_.size();
    run_parts_or_throw(workers_, (groups + kGroupsPerPart - 1) / kGroupsPerPart,
                       [&](std::size_t part) {
                         const std::size_t stop = std::min(groups, (part + 1) * kGroupsPerPart);
                         for (std::size_t g = part * kGroupsPerPart; g < stop; ++g) fn(g);
                       });
  }

  // Fills g, a group of the given members (in order) and the entry numbers they came from (none
  // when no entry has shared storage).
  void fill_group(DuplicateGroup& g, std::span<const GroupMember> members,
                  std::span<const std::uint32_t> order, std::uint64_t size,
                  const std::uint8_t* digest) const {
    g.size = size;
    std::memcpy(g.digest, digest, kDigestBytes);
    g.members.assign(members.begin(), members.end());
    const std::vector<std::uint32_t> link_keys = assign_link_keys(g, order);
    for (const GroupMember& m : g.members) {
      if (m.link_key == 0) ++g.storage_units;
    }
    g.storage_units += link_keys.size();
    for (const std::uint32_t k : link_keys) {
      if ((k & kLinkedOutsideBit) != 0) ++g.units_linked_outside;
    }
    const std::uint64_t keep = std::max<std::uint64_t>(1, g.units_linked_outside);
    g.bytes_freed = g.storage_units > keep ? mul_saturating(g.size, g.storage_units - keep) : 0;
  }

  // Gives the members sharing a storage their link key; answers the distinct non-zero keys.
  std::vector<std::uint32_t> assign_link_keys(DuplicateGroup& g,
                                              std::span<const std::uint32_t> order) const {
    std::vector<std::uint32_t> keys;
    bool any = false;
    for (const std::uint32_t i : order) any = any || storage_key(i) != 0;
    if (!any) return keys;
    struct Seen {
      std::uint32_t count = 0;
      bool outside = false;
      std::uint32_t key = 0;  // assigned link key
    };
    std::unordered_map<std::uint64_t, Seen> seen;
    for (const std::uint32_t i : order) {
      if (storage_key(i) == 0) continue;
      Seen& s = seen[storage_key(i)];
      ++s.count;
      s.outside = s.outside || links_outside(i);
    }
    std::uint32_t next = 0;
    for (std::size_t m = 0; m < order.size(); ++m) {
      const std::uint32_t i = order[m];
      if (storage_key(i) == 0) continue;
      Seen& s = seen[storage_key(i)];
      const bool outside = links_outside(i);
      if (s.count < 2 && !(s.count == 1 && outside)) continue;
      if (s.key == 0) {
        s.key = ++next | (outside ? kLinkedOutsideBit : 0);
        keys.push_back(s.key);
      }
      g.members[m].link_key = s.key;
    }
    return keys;
  }

  void order_groups(std::uint64_t start_ns) {
    std::sort(r_.groups.begin(), r_.groups.end(),
              [](const DuplicateGroup& a, const DuplicateGroup& b) {
                if (a.bytes_freed != b.bytes_freed) return a.bytes_freed > b.bytes_freed;
                return std::memcmp(a.digest, b.digest, kDigestBytes) < 0;
              });
    const std::uint64_t now = pf::monotonic_ns();
    s_.scan_time_ns = now > start_ns ? now - start_ns : 0;
    s_.duplicate_groups = r_.groups.size();
    for (const DuplicateGroup& g : r_.groups) {
      s_.duplicate_files += g.members.size() - 1;
      s_.space_savings = add_saturating(s_.space_savings, g.bytes_freed);
    }
  }

  ScanResult& r_;
  std::vector<WalkEntry>& entries_;
  ScanSummary& s_;
  ProgressBoard* board_;
  bool sha256_;
  bool analyze_;
  std::uint32_t workers_;
  std::size_t entry_count_;           // the entries the scan started with
  std::vector<std::uint32_t> cands_;  // entries of shared sizes, by size then entry number
  std::vector<SizeRun> runs_;
  std::vector<std::uint32_t> empties_;                         // empty files (folder analysis only)
  std::unordered_map<std::uint32_t, std::uint32_t> clone_of_;  // clone entry -> its source
  std::vector<HashItem> quick_items_;                          // by entry number
  std::vector<HashOutput> quick_out_;                          // one per quick item
  std::vector<std::uint32_t> group_members_;  // the groups found: members, group after group
  std::vector<GroupRange> group_ranges_;
  std::vector<std::array<std::uint8_t, kDigestBytes>> group_digests_;  // one per range
};

}  // namespace

ErrorCode group_duplicates(ScanResult& result, std::span<const WalkFolder> folders,
                           std::span<const WalkLink> links, std::uint64_t start_ns) {
  try {
    return Pipeline(result).run(folders, links, start_ns);
  } catch (const std::bad_alloc&) {
    return err::kOutOfMemory;
  }
}

ErrorCode run_duplicate_scan(ScanResult& result, std::span<const std::string> roots) {
  const std::uint64_t start_ns = pf::monotonic_ns();
  const ScanConfig& c = result.config;
  ProgressBoard* board = c.progress_board;
  if (board != nullptr) board->stage_reset(1, 0);
  WalkState state;
  ErrorCode code = err::kOk;
  try {
    WalkOptions& o = state.options;
    o.progress = board;
    o.excluded_names = c.excludes;
    o.threads = walk_worker_count(c.threads);
    o.listers = walk_lister_count(c.threads);
    o.include_hidden = flag_set(c.include_hidden);
    o.skip_library_folders = flag_set(c.skip_app_libraries);
    o.skip_library_packages = flag_set(c.skip_app_libraries);
    o.skip_cache_dirs = flag_set(c.use_default_excludes);
    o.same_volume = flag_set(c.same_volume);
    o.merge_same_files = true;
    o.analysis_mode = flag_set(c.analyze_dirs);
    // The folder analysis must see every file; the size limits then apply to the groups only.
    if (!o.analysis_mode) {
      o.min_size = c.min_size;
      o.max_size = c.max_size;
    }
    Result<std::vector<std::string>> kept = prepare_roots(roots);
    if (!kept) return kept.code();
    result.summary.overlapping_roots = roots.size() - kept->size();
    o.excluded_paths.reserve(c.exclude_paths.size());
    for (const std::string& p : c.exclude_paths) o.excluded_paths.push_back(pf::realpath_alloc(p));

    std::vector<ErrorCode> codes(kept->size(), err::kOk);
    code = walk_roots(state, kept.value(), codes);
    if (code == err::kOk) {
      result.failed_paths += static_cast<std::uint64_t>(
          std::ranges::count_if(codes, [](ErrorCode e) { return e != err::kOk; }));
      code = walk_collect(state);
    }
    if (code == err::kOk) {
      result.entries = std::move(state.entries);
      result.arenas = std::move(state.arenas);
      result.skips = std::move(state.skips);
      result.summary.files_scanned = state.files;
      result.summary.bytes_scanned = state.bytes;
      result.summary.excluded_entries = state.excluded_entries;
      code = group_duplicates(result, state.folders, state.links, start_ns);
      if (code == err::kOk) result.folders = std::move(state.folders);
    }
  } catch (const std::bad_alloc&) {
    code = err::kOutOfMemory;
  }
  walk_state_deinit(state);
  return code;
}

void scan_result_deinit(ScanResult& result) {
  std::vector<WalkEntry>().swap(result.entries);
  std::vector<EntryStorage>().swap(result.storage);
  result.full_digests = FullDigests();
  std::vector<DuplicateGroup>().swap(result.groups);
  std::vector<WalkSkip>().swap(result.skips);
  std::vector<WalkFolder>().swap(result.folders);
  if (result.folder_analysis_present) {
    std::vector<FolderSet>().swap(result.folder_analysis.sets);
    std::vector<FolderOverlap>().swap(result.folder_analysis.overlaps);
    result.folder_analysis.arena = PathArena();
    result.folder_analysis_present = false;
  }
  std::vector<PathArena>().swap(result.arenas);
}

StoreInput ScanStoreInput::input() const {
  StoreInput in;
  in.groups = &groups;
  in.counters = counters;
  in.failed_paths = failed_paths;
  in.folders = has_folders ? &folders : nullptr;
  in.sha256 = sha256;
  return in;
}

Result<ScanStoreInput> store_input_from_scan(const ScanResult& result) {
  using Out = Result<ScanStoreInput>;
  try {
    ScanStoreInput out;
    const ScanSummary& s = result.summary;
    StoreCounters& c = out.counters;
    c.files_scanned = s.files_scanned;
    c.bytes_scanned = s.bytes_scanned;
    c.duplicate_groups = s.duplicate_groups;
    c.duplicate_files = s.duplicate_files;
    c.space_savings = s.space_savings;
    c.scan_time_ns = s.scan_time_ns;
    c.excluded_entries = s.excluded_entries;
    c.overlapping_roots = s.overlapping_roots;
    c.dataless_skipped = s.dataless_skipped;
    c.dataless_bytes = s.dataless_bytes;
    c.clone_hash_skips = s.clone_hash_skips;
    out.failed_paths = result.failed_paths;
    out.sha256 = flag_set(result.config.use_sha256);
    out.groups.reserve(result.groups.size());
    for (const DuplicateGroup& g : result.groups) {
      StoreGroup sg;
      std::memcpy(sg.digest, g.digest, kDigestBytes);
      sg.size = g.size;
      sg.storage_units = g.storage_units;
      sg.units_linked_outside = g.units_linked_outside;
      sg.files.reserve(g.members.size());
      for (const GroupMember& m : g.members)
        sg.files.push_back({m.path_view(), m.mtime, m.link_key});
      out.groups.push_back(std::move(sg));
    }
    if (result.folder_analysis_present) {
      const FolderAnalysis& fa = result.folder_analysis;
      out.has_folders = true;
      out.folders.dirs_analyzed = fa.dirs_analyzed;
      out.folders.dirs_incomplete = fa.dirs_incomplete;
      out.folders.pair_limit_hit = fa.overlaps_capped;
      out.folders.sets.reserve(fa.sets.size());
      for (const FolderSet& s2 : fa.sets) {
        StoreSet ss;
        std::memcpy(ss.digest, s2.digest, kDigestBytes);
        ss.file_count = s2.files;
        ss.bytes = s2.bytes;
        for (const FolderSetMember& m : s2.members) {
          ss.folders.push_back(
              {m.path, m.newest_mtime, m.skipped_entries, m.exclusive_bytes, m.storage_class});
        }
        out.folders.sets.push_back(std::move(ss));
      }
      const auto side = [](const OverlapSide& s2) {
        StoreOverlapSide o;
        o.path = s2.path;
        o.files = s2.files;
        o.bytes = s2.bytes;
        o.newest_mtime = s2.newest_mtime;
        o.skipped_entries = s2.skipped_entries;
        o.identical_copies = s2.identical_copies;
        o.shared_files = s2.shared_files;
        o.shared_bytes = s2.shared_bytes;
        o.only_count = s2.only_count;
        o.listed_only = s2.only_paths;
        o.complete = s2.complete;
        return o;
      };
      for (const FolderOverlap& ov : fa.overlaps) {
        out.folders.overlaps.push_back(
            {static_cast<std::uint32_t>(ov.relation), side(ov.a), side(ov.b)});
      }
    }
    return out;
  } catch (const std::bad_alloc&) {
    return Out::failure(err::kOutOfMemory);
  }
}

}  // namespace vorpane::engine
