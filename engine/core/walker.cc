// The walker's results (see walker.h): settling same files and parent marks once a walk is
// done, the full walk of one folder, and the walk's worker counts.
#include "core/walker.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/file_layer.h"
#include "platform/thread.h"
#include "platform/worker_threads.h"

namespace vorpane::engine {

namespace pf = vorpane::platform;

namespace {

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
        // Only "/" separates: a name may begin with a backslash.
        if (key.starts_with('/')) key.remove_prefix(1);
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

}  // namespace vorpane::engine
