// The duplicate scan pipeline (see duplicate_scan.h).
#include "core/duplicate_scan.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

#include "core/hashing.h"
#include "core/large_file_hash.h"
#include "core/roots.h"
#include "platform/clock.h"
#include "platform/file_layer.h"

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

bool cancelled(const ProgressBoard* board) { return board != nullptr && board->cancelled(); }

// Marks entries whose storage has links the walk did not find.
void mark_links_outside(std::vector<WalkEntry>& entries) {
  std::unordered_map<StorageId, std::uint64_t, StorageIdHash> seen;
  for (const WalkEntry& e : entries) {
    if (!e.same_file && e.storage_key != 0 && e.storage_link_count > 1) {
      ++seen[{e.volume_serial, e.storage_key}];
    }
  }
  if (seen.empty()) return;
  for (WalkEntry& e : entries) {
    if (!e.same_file && e.storage_key != 0 && e.storage_link_count > 1 &&
        seen[{e.volume_serial, e.storage_key}] < e.storage_link_count) {
      e.links_outside = true;
    }
  }
}

void copy_clone_digests(std::vector<WalkEntry>& entries, std::span<const std::uint32_t> cands) {
  for (const std::uint32_t i : cands) {
    WalkEntry& e = entries[i];
    if (!e.clone) continue;
    const WalkEntry& src = entries[e.clone_source];
    std::memcpy(e.quick_digest, src.quick_digest, kDigestBytes);
    e.quick_digest_valid = src.quick_digest_valid;
    std::memcpy(e.full_digest, src.full_digest, kDigestBytes);
    e.full_digest_valid = src.full_digest_valid;
  }
}

class Pipeline {
 public:
  explicit Pipeline(ScanResult& r)
      : r_(r),
        entries_(r.entries),
        s_(r.summary),
        board_(r.config.progress_board),
        sha256_(flag_set(r.config.use_sha256)),
        workers_(walk_worker_count(r.config.threads)) {}

  ErrorCode run(std::span<const WalkFolder> folders, std::span<const WalkLink> links,
                std::uint64_t start_ns) {
    if (entries_.size() >= 0xFFFFFFFFu) return err::kTooManyEntries;
    mark_links_outside(entries_);
    if (entries_.empty()) {
      if (board_ != nullptr) board_->stage_reset(7, 0);
      return err::kOk;
    }
    size_groups();
    mark_clones();
    if (const ErrorCode e = quick_stage()) return e;
    if (const ErrorCode e = full_stage()) return e;
    digest_groups();
    order_groups(start_ns);
    // Working lists are not needed by the folder analysis.
    std::vector<std::uint32_t>().swap(cands_);
    std::vector<SizeRun>().swap(runs_);
    if (flag_set(r_.config.analyze_dirs)) {
      FolderAnalysisOptions o;
      o.max_overlaps = r_.config.overlap_pair_cap;
      o.skips = r_.skips;
      if (const ErrorCode e =
              compute_dir_signatures(r_.folder_analysis, entries_, folders, links, sha256_, o)) {
        return e;
      }
      r_.folder_analysis_present = true;
      // The analysis itself runs to its end; a cancel that came meanwhile is still honoured.
      if (cancelled(board_)) return err::kCancelled;
    }
    if (board_ != nullptr) board_->stage_reset(7, entries_.size());
    return err::kOk;
  }

 private:
  void size_groups() {
    if (board_ != nullptr) board_->stage_reset(2, entries_.size());
    const bool analyze = flag_set(r_.config.analyze_dirs);
    const Digest empty = analyze ? empty_digest(sha256_) : Digest{};
    struct SizeKey {
      std::uint64_t size;
      std::uint32_t entry;
    };
    std::vector<SizeKey> keys;
    keys.reserve(entries_.size());
    for (std::uint32_t i = 0; i < entries_.size(); ++i) {
      WalkEntry& e = entries_[i];
      if (e.same_file) continue;
      if (e.dataless) {
        ++s_.dataless_skipped;
        s_.dataless_bytes = add_saturating(s_.dataless_bytes, e.size);
      } else if (e.size == 0) {
        ++s_.empty_files;
        if (analyze) {
          std::memcpy(e.full_digest, empty.data(), kDigestBytes);
          e.full_digest_valid = true;
        }
      } else {
        keys.push_back({e.size, i});
      }
    }
    // Sorting (size, entry) pairs held side by side is several times faster than sorting entry
    // numbers that each reach into their entry: the pairs stay in cache.
    std::sort(keys.begin(), keys.end(), [](const SizeKey& a, const SizeKey& b) {
      return a.size != b.size ? a.size < b.size : a.entry < b.entry;
    });
    // Keep only sizes shared by two files or more.
    for (std::size_t i = 0; i < keys.size();) {
      std::size_t j = i + 1;
      while (j < keys.size() && keys[j].size == keys[i].size) ++j;
      if (j - i == 1) {
        ++s_.unique_size_files;
      } else {
        const auto first = static_cast<std::uint32_t>(cands_.size());
        for (std::size_t k = i; k < j; ++k) cands_.push_back(keys[k].entry);
        runs_.push_back({first, static_cast<std::uint32_t>(cands_.size())});
      }
      i = j;
    }
    cands_.shrink_to_fit();
    s_.size_groups = runs_.size();
    s_.candidate_files = cands_.size();
  }

  std::span<std::uint32_t> run_of(const SizeRun& run) {
    return std::span<std::uint32_t>(cands_).subspan(run.first, run.end - run.first);
  }

  void mark_clones() {
    std::unordered_map<StorageId, std::uint32_t, StorageIdHash> first;
    for (const SizeRun& run : runs_) {
      first.clear();
      for (const std::uint32_t i : run_of(run)) {
        WalkEntry& e = entries_[i];
        if (e.storage_key == 0) continue;
        const auto [it, inserted] = first.try_emplace({e.volume_serial, e.storage_key}, i);
        if (inserted) continue;
        e.clone = true;
        e.clone_source = it->second;
        ++s_.clone_hash_skips;
      }
    }
  }

  // Hashes the items (ascending entry numbers) with the batch runner.
  ErrorCode hash_items(const std::vector<HashItem>& items) {
    if (items.empty()) return err::kOk;
    BatchHashRun run;
    run.entries = entries_.data();
    run.items = items;
    run.worker_count = workers_;
    run.board = board_;
    run.sha256 = sha256_;
    return quick_hash_phase(run);
  }

  ErrorCode quick_stage() {
    const std::uint64_t threshold = std::max(r_.config.quick_bytes, kQuickThreshold);
    std::vector<HashItem> items;
    std::uint64_t weight = 0;
    for (const SizeRun& run : runs_) {
      if (entries_[cands_[run.first]].size <= threshold) continue;
      for (const std::uint32_t i : run_of(run)) {
        if (entries_[i].clone) continue;
        items.push_back({i, HashMode::kQuick});
        weight = add_saturating(weight, quick_weight(entries_[i].size));
      }
    }
    std::sort(items.begin(), items.end(),
              [](const HashItem& a, const HashItem& b) { return a.file_index < b.file_index; });
    s_.quick_hash_jobs = items.size();
    if (board_ != nullptr) {
      board_->stage_reset(3, items.size());
      board_->bytes_total.store(weight, std::memory_order_relaxed);
    }
    if (const ErrorCode e = hash_items(items)) return e;
    if (cancelled(board_)) return err::kCancelled;
    copy_clone_digests(entries_, cands_);
    return err::kOk;
  }

  bool quick_key_less(std::uint32_t a, std::uint32_t b) const {
    static constexpr std::uint8_t kZero[kDigestBytes] = {};
    const WalkEntry& x = entries_[a];
    const WalkEntry& y = entries_[b];
    const int c = std::memcmp(x.quick_digest_valid ? x.quick_digest : kZero,
                              y.quick_digest_valid ? y.quick_digest : kZero, kDigestBytes);
    return c != 0 ? c < 0 : a < b;
  }

  // Equal quick keys (ignoring the entry numbers).
  bool quick_keys_equal(std::uint32_t a, std::uint32_t b) const {
    static constexpr std::uint8_t kZero[kDigestBytes] = {};
    const WalkEntry& x = entries_[a];
    const WalkEntry& y = entries_[b];
    return std::memcmp(x.quick_digest_valid ? x.quick_digest : kZero,
                       y.quick_digest_valid ? y.quick_digest : kZero, kDigestBytes) == 0;
  }

  ErrorCode full_stage() {
    std::vector<HashItem> singles;
    std::vector<std::uint64_t> large_members;
    std::vector<std::pair<std::size_t, std::size_t>> large_ranges;
    for (const SizeRun& run : runs_) {
      const std::span<std::uint32_t> ids = run_of(run);
      std::sort(ids.begin(), ids.end(),
                [this](std::uint32_t a, std::uint32_t b) { return quick_key_less(a, b); });
      const std::uint64_t size = entries_[ids.front()].size;
      for (std::size_t i = 0; i < ids.size();) {
        std::size_t j = i + 1;
        while (j < ids.size() && quick_keys_equal(ids[i], ids[j])) ++j;
        if (j - i >= 2) {
          std::size_t originals = 0;
          for (std::size_t k = i; k < j; ++k) originals += entries_[ids[k]].clone ? 0 : 1;
          const bool large = originals >= 2 && size >= kLargeGroupSize;
          const std::size_t start = large_members.size();
          for (std::size_t k = i; k < j; ++k) {
            if (entries_[ids[k]].clone) continue;
            if (large) {
              large_members.push_back(ids[k]);
            } else {
              singles.push_back({ids[k], HashMode::kWhole});
            }
          }
          if (large) large_ranges.emplace_back(start, large_members.size());
        }
        i = j;
      }
    }
    std::sort(singles.begin(), singles.end(),
              [](const HashItem& a, const HashItem& b) { return a.file_index < b.file_index; });
    s_.full_hash_jobs = singles.size() + large_members.size();
    if (board_ != nullptr) {
      std::uint64_t weight = 0;
      for (const HashItem& h : singles) {
        weight = add_saturating(weight, full_weight(entries_[h.file_index]));
      }
      for (const std::uint64_t i : large_members) {
        weight = add_saturating(weight, full_weight(entries_[i]));
      }
      board_->stage_reset(4, s_.full_hash_jobs);
      board_->bytes_total.store(weight, std::memory_order_relaxed);
    }
    if (const ErrorCode e = hash_items(singles)) return e;
    if (cancelled(board_)) return err::kCancelled;
    if (!large_ranges.empty()) {
      std::vector<LargeGroup> groups;
      groups.reserve(large_ranges.size());
      for (const auto& [first, end] : large_ranges) {
        groups.push_back({large_members.data() + first, end - first});
      }
      if (const ErrorCode e =
              hash_large_groups(entries_.data(), groups, board_, sha256_, workers_)) {
        return e;
      }
    }
    if (cancelled(board_)) return err::kCancelled;
    if (board_ != nullptr) board_->stage_reset(5, 0);
    copy_clone_digests(entries_, cands_);
    return err::kOk;
  }

  // Finds the runs of equal full digests first and builds the groups afterwards, so that the
  // group list is allocated once at its final size: its growth by doubling would otherwise be the
  // largest allocation of a scan with many small groups.
  void digest_groups() {
    const std::uint64_t min_size = r_.config.min_size;
    const std::uint64_t max_size = r_.config.max_size;
    std::vector<std::uint32_t> members;  // every group's members, group after group
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;  // (first, end) into members
    std::vector<std::uint32_t> hashed;
    for (const SizeRun& run : runs_) {
      const std::uint64_t size = entries_[cands_[run.first]].size;
      if (size < min_size || (max_size != 0 && size > max_size)) continue;
      hashed.clear();
      for (const std::uint32_t i : run_of(run)) {
        if (entries_[i].full_digest_valid) hashed.push_back(i);
      }
      if (hashed.size() < 2) continue;
      std::sort(hashed.begin(), hashed.end(), [this](std::uint32_t a, std::uint32_t b) {
        const int c = std::memcmp(entries_[a].full_digest, entries_[b].full_digest, kDigestBytes);
        return c != 0 ? c < 0 : a < b;
      });
      for (std::size_t i = 0; i < hashed.size();) {
        std::size_t j = i + 1;
        while (j < hashed.size() &&
               std::memcmp(entries_[hashed[i]].full_digest, entries_[hashed[j]].full_digest,
                           kDigestBytes) == 0) {
          ++j;
        }
        if (j - i >= 2) {
          const auto first = static_cast<std::uint32_t>(members.size());
          members.insert(members.end(), hashed.begin() + static_cast<std::ptrdiff_t>(i),
                         hashed.begin() + static_cast<std::ptrdiff_t>(j));
          ranges.emplace_back(first, static_cast<std::uint32_t>(members.size()));
        }
        i = j;
      }
    }
    std::vector<std::uint32_t>().swap(hashed);
    r_.groups.reserve(ranges.size());
    for (const auto& [first, end] : ranges) {
      add_group(std::span<std::uint32_t>(members).subspan(first, end - first));
    }
  }

  void add_group(std::span<std::uint32_t> order) {
    std::sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) {
      const WalkEntry& x = entries_[a];
      const WalkEntry& y = entries_[b];
      if (x.mtime != y.mtime) return x.mtime < y.mtime;
      return x.path_view() < y.path_view();
    });
    DuplicateGroup g;
    g.size = entries_[order.front()].size;
    std::memcpy(g.digest, entries_[order.front()].full_digest, kDigestBytes);
    g.members.reserve(order.size());
    for (const std::uint32_t i : order) {
      const WalkEntry& e = entries_[i];
      g.members.push_back({e.path, e.path_len, e.mtime, 0});
    }
    assign_link_keys(g, order);
    for (const GroupMember& m : g.members) {
      if (m.link_key == 0) ++g.storage_units;
    }
    g.storage_units += g.link_keys.size();
    for (const std::uint32_t k : g.link_keys) {
      if ((k & kLinkedOutsideBit) != 0) ++g.units_linked_outside;
    }
    const std::uint64_t keep = std::max<std::uint64_t>(1, g.units_linked_outside);
    g.bytes_freed = g.storage_units > keep ? mul_saturating(g.size, g.storage_units - keep) : 0;
    r_.groups.push_back(std::move(g));
  }

  void assign_link_keys(DuplicateGroup& g, std::span<const std::uint32_t> order) {
    bool any = false;
    for (const std::uint32_t i : order) any = any || entries_[i].storage_key != 0;
    if (!any) return;
    struct Seen {
      std::uint32_t count = 0;
      bool outside = false;
      std::uint32_t key = 0;  // assigned link key
    };
    std::unordered_map<std::uint64_t, Seen> seen;
    for (const std::uint32_t i : order) {
      const WalkEntry& e = entries_[i];
      if (e.storage_key == 0) continue;
      Seen& s = seen[e.storage_key];
      ++s.count;
      s.outside = s.outside || e.links_outside;
    }
    std::uint32_t next = 0;
    for (std::size_t m = 0; m < order.size(); ++m) {
      const WalkEntry& e = entries_[order[m]];
      if (e.storage_key == 0) continue;
      Seen& s = seen[e.storage_key];
      if (s.count < 2 && !(s.count == 1 && e.links_outside)) continue;
      if (s.key == 0) {
        s.key = ++next | (e.links_outside ? kLinkedOutsideBit : 0);
        g.link_keys.push_back(s.key);
      }
      g.members[m].link_key = s.key;
    }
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
  std::uint32_t workers_;
  std::vector<std::uint32_t> cands_;  // entries of shared sizes, by size then entry number
  std::vector<SizeRun> runs_;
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

    for (const std::string& root : kept.value()) {
      const ErrorCode e = walk_tree(state, root);
      if (e == err::kCancelled || e == err::kOutOfMemory) {
        code = e;
        break;
      }
      if (e != err::kOk) ++result.failed_paths;
    }
    if (code == err::kOk) code = walk_collect(state);
    if (code == err::kOk) {
      result.entries = std::move(state.entries);
      result.arenas = std::move(state.arenas);
      result.skips = std::move(state.skips);
      result.summary.files_scanned = state.files;
      result.summary.bytes_scanned = state.bytes;
      result.summary.excluded_entries = state.excluded_entries;
      code = group_duplicates(result, state.folders, state.links, start_ns);
    }
  } catch (const std::bad_alloc&) {
    code = err::kOutOfMemory;
  }
  walk_state_deinit(state);
  return code;
}

void scan_result_deinit(ScanResult& result) {
  std::vector<WalkEntry>().swap(result.entries);
  std::vector<DuplicateGroup>().swap(result.groups);
  std::vector<WalkSkip>().swap(result.skips);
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
