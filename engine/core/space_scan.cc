// The disk-space scan (see space_scan.h).
#include "core/space_scan.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <unordered_map>

#include "core/top_n.h"
#include "platform/memory.h"
#include "platform/path_text.h"
#include "platform/volume.h"
#include "platform/worker_threads.h"

namespace vorpane::engine {
namespace {

constexpr std::size_t kMaxVolumeRootPath = 4096;
constexpr std::size_t kMaxMountBytes = 1024;

using PathIndex = std::unordered_map<std::string_view, std::uint32_t>;

// Unsigned byte order, a prefix before the longer text.
bool bytes_less(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  return c != 0 ? c < 0 : a.size() < b.size();
}

void add_totals(SpaceTotals& into, const SpaceTotals& from) {
  into.files = sat_add(into.files, from.files);
  into.dirs = sat_add(sat_add(into.dirs, from.dirs), 1);
  into.bytes = sat_add(into.bytes, from.bytes);
  into.logical = sat_add(into.logical, from.logical);
  into.dataless = sat_add(into.dataless, from.dataless);
  for (std::size_t t = 0; t < kTypeCategoryCount; ++t) {
    into.type_bytes[t] = sat_add(into.type_bytes[t], from.type_bytes[t]);
  }
}

// Steps 1 to 3: the nodes in pre-order with parents, names, classes and subtree ends.
void build_nodes(const WalkResult& walk, SpaceScanResult& r, PathIndex& index) {
  const std::size_t count = walk.folders.size();
  std::vector<std::uint32_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<std::uint32_t>(i);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return space_path_less(walk.folders[a].path_view(), walk.folders[b].path_view());
  });
  index.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    index.insert_or_assign(walk.folders[order[k]].path_view(), static_cast<std::uint32_t>(k));
  }
  r.nodes.resize(count);
  for (std::size_t k = 0; k < count; ++k) {
    SpaceNode& n = r.nodes[k];
    const WalkFolder& f = walk.folders[order[k]];
    const std::string_view path = f.path_view();
    n.folder_record = order[k];
    n.subtree_end = static_cast<std::uint32_t>(k + 1);
    n.skipped_entries = f.skipped_entries;
    n.read_error = f.incomplete ? 1 : 0;
    n.incomplete = n.read_error;
    if (n.read_error != 0) ++r.incomplete_dirs;
    if (const std::optional<std::string_view> up = platform::parent_folder(path)) {
      const auto it = index.find(*up);
      if (it != index.end() && it->second < k) n.parent = it->second;
    }
    std::optional<std::string_view> parent_name;
    FolderClass parent_class = FolderClass::kNone;
    if (n.parent != kNoNode) {
      n.name_start = static_cast<std::uint32_t>(path.rfind('/') + 1);
      const SpaceNode& p = r.nodes[n.parent];
      parent_name = r.node_name(p);
      parent_class = p.folder_class;
    }
    n.folder_class = folder_class(path.substr(n.name_start), path, parent_name, parent_class);
  }
  for (std::size_t k = count; k-- > 0;) {
    const SpaceNode& n = r.nodes[k];
    if (n.parent == kNoNode) continue;
    SpaceNode& p = r.nodes[n.parent];
    p.subtree_end = std::max(p.subtree_end, n.subtree_end);
    ++p.child_folders;
  }
}

// Step 4: the skipped places on their folders, the first 1,000 of each reason kept.
void place_skips(const WalkResult& walk, SpaceScanResult& r, const PathIndex& index) {
  std::vector<SkippedEntry> found;
  for (const WalkSkip& s : walk.skips) {
    const std::string_view path = s.path_view();
    if (s.reason == static_cast<std::uint8_t>(SkipReason::kPartial)) {
      const auto it = index.find(path);
      if (it != index.end()) found.push_back({{}, it->second, s.reason, 1});
      continue;
    }
    const std::optional<std::string_view> up = platform::parent_folder(path);
    if (!up) continue;
    const auto it = index.find(*up);
    if (it == index.end()) continue;
    found.push_back({platform::last_path_component(path), it->second, s.reason,
                     static_cast<std::uint8_t>(s.is_folder ? 1 : 0)});
    if (s.reason == static_cast<std::uint8_t>(SkipReason::kOtherVolume) ||
        s.reason == static_cast<std::uint8_t>(SkipReason::kAppLibrary)) {
      r.nodes[it->second].holds_mount_or_library = 1;
    }
  }
  std::sort(found.begin(), found.end(), [](const SkippedEntry& a, const SkippedEntry& b) {
    if (a.node != b.node) return a.node < b.node;
    if (a.reason != b.reason) return a.reason < b.reason;
    return bytes_less(a.name, b.name);
  });
  for (const SkippedEntry& e : found) {
    // Reasons outside the table are kept under no count; the walker gives none.
    if (e.reason >= kSkipReasonCount) continue;
    if (r.skip_counts[e.reason]++ < kKeptSkipsPerReason) r.skipped.push_back(e);
  }
}

// Steps 5 and 9 read the entries and the file records in parts of this many, on the scan's
// workers.
constexpr std::size_t kEntriesPerPart = 16384;

// Sizes a list that is then written whole: its pages are mapped and first used on the scan's
// workers at once, rather than one by one as its elements are set.
template <typename T>
void size_to_fill(std::vector<T>& list, std::size_t count, std::size_t workers) {
  list.reserve(count);
  platform::ready_pages(list.data(), count * sizeof(T), workers);
  list.resize(count);
}

// Placed entries of one part that follow one another on one folder: the folder and how many.
// Once counted, `slot` is where the first of them goes among the file records.
struct PlacedRun {
  std::uint32_t node = 0;
  std::uint32_t count = 0;
  std::uint32_t slot = 0;
};

struct PlacedPart {
  std::vector<std::uint32_t> node_of;  // per entry of the part: its node, or kNoNode
  std::vector<PlacedRun> runs;
  std::uint64_t placed = 0;
  std::uint64_t hard_links = 0;
  bool out_of_memory = false;
};

// Step 5 for one part: each entry's node and the part's runs. The files of a folder usually
// follow one another in the walk, so the previous folder is tried before the map.
void find_folders(const WalkResult& walk, const PathIndex& index, std::size_t begin,
                  std::size_t end, PlacedPart& part) {
  std::string_view last_parent;
  std::uint32_t last_node = kNoNode;
  try {
    part.node_of.assign(end - begin, kNoNode);
    for (std::size_t i = begin; i < end; ++i) {
      const WalkEntry& e = walk.entries[i];
      if (e.same_file) {
        ++part.hard_links;
        continue;
      }
      const std::optional<std::string_view> up = platform::parent_folder(e.path_view());
      if (!up) continue;
      if (last_node == kNoNode || *up != last_parent) {
        const auto it = index.find(*up);
        if (it == index.end()) continue;
        last_parent = *up;
        last_node = it->second;
      }
      ++part.placed;
      part.node_of[i - begin] = last_node;
      if (part.runs.empty() || part.runs.back().node != last_node) {
        part.runs.push_back({last_node, 0, 0});
      }
      ++part.runs.back().count;
    }
  } catch (const std::bad_alloc&) {
    part.out_of_memory = true;
  }
}

// Step 5: every file on its folder, the files of one folder next to one another in entry order.
ErrorCode place_files(const WalkResult& walk, SpaceScanResult& r, const PathIndex& index) {
  // Entries are indexed by u32.
  if (walk.entries.size() > UINT32_MAX) return err::kTooManyFiles;
  const std::size_t count = walk.entries.size();
  const std::size_t parts = (count + kEntriesPerPart - 1) / kEntriesPerPart;
  std::vector<PlacedPart> found(parts);
  auto range = [&](std::size_t p) {
    return std::pair{p * kEntriesPerPart, std::min(count, (p + 1) * kEntriesPerPart)};
  };
  platform::run_parts(r.threads, parts, [&](std::size_t p) {
    const auto [begin, end] = range(p);
    find_folders(walk, index, begin, end, found[p]);
  });
  std::uint64_t placed = 0;
  for (const PlacedPart& part : found) {
    if (part.out_of_memory) throw std::bad_alloc();
    placed += part.placed;
    r.hard_links += part.hard_links;
    for (const PlacedRun& run : part.runs) r.nodes[run.node].direct_files += run.count;
  }
  if (placed > kMaxSpaceFiles) return err::kTooManyFiles;
  std::uint64_t running = 0;
  std::vector<std::uint32_t> next(r.nodes.size());
  for (std::size_t k = 0; k < r.nodes.size(); ++k) {
    r.nodes[k].first_file = running;
    next[k] = static_cast<std::uint32_t>(running);
    running += r.nodes[k].direct_files;
  }
  for (PlacedPart& part : found) {
    for (PlacedRun& run : part.runs) {
      run.slot = next[run.node];
      next[run.node] += run.count;
    }
  }
  size_to_fill(r.file_entry, placed, r.threads);
  size_to_fill(r.file_folder, placed, r.threads);
  platform::run_parts(r.threads, parts, [&](std::size_t p) {
    const auto [begin, end] = range(p);
    const std::vector<std::uint32_t>& node_of = found[p].node_of;
    auto run = found[p].runs.begin();
    std::uint32_t taken = 0;
    for (std::size_t i = begin; i < end; ++i) {
      if (node_of[i - begin] == kNoNode) continue;
      if (taken == run->count) {
        ++run;
        taken = 0;
      }
      const std::uint32_t slot = run->slot + taken++;
      r.file_entry[slot] = static_cast<std::uint32_t>(i);
      r.file_folder[slot] = run->node;
    }
  });
  return err::kOk;
}

// Contiguous runs of nodes holding about kFilesPerRun files each (a folder is never split), so
// workers taking whole runs touch disjoint files and nodes.
constexpr std::uint64_t kFilesPerRun = 16384;

std::vector<std::uint32_t> node_runs(const SpaceScanResult& r) {
  std::vector<std::uint32_t> ends;
  std::uint64_t in_run = 0;
  for (std::size_t k = 0; k < r.nodes.size(); ++k) {
    in_run += r.nodes[k].direct_files;
    if (in_run >= kFilesPerRun) {
      ends.push_back(static_cast<std::uint32_t>(k + 1));
      in_run = 0;
    }
  }
  if (ends.empty() || ends.back() != r.nodes.size()) {
    ends.push_back(static_cast<std::uint32_t>(r.nodes.size()));
  }
  return ends;
}

// Figures the whole scan adds up; each worker keeps its own and they are summed at the end.
struct ScanWideFigures {
  std::uint64_t dataless_logical = 0;
  std::uint64_t type_files[kTypeCategoryCount] = {};
};

// Step 6 for one folder: its files largest first, then by name.
void order_files(const WalkResult& walk, SpaceScanResult& r, const SpaceNode& n) {
  // The files of one folder share its path up to their names, so names decide the ties.
  const std::size_t shared = r.node_path(n).size();
  auto first = r.file_entry.begin() + static_cast<std::ptrdiff_t>(n.first_file);
  std::sort(first, first + n.direct_files, [&](std::uint32_t a, std::uint32_t b) {
    const WalkEntry& x = walk.entries[a];
    const WalkEntry& y = walk.entries[b];
    const std::uint64_t bx = space_file_bytes(x);
    const std::uint64_t by = space_file_bytes(y);
    if (bx != by) return bx > by;
    return bytes_less(x.path_view().substr(shared), y.path_view().substr(shared));
  });
}

// Step 7 for one folder: each file's name length and type, and the folder's own figures. A
// folder's own blocks are space on disk as well, as du counts them: they go into its bytes as
// type "other", so that the per-type bytes still add up to the total.
void type_files(const WalkResult& walk, SpaceScanResult& r, SpaceNode& n, ScanWideFigures& wide) {
  const std::uint64_t own = walk.folders[n.folder_record].alloc_size;
  n.totals.bytes = sat_add(n.totals.bytes, own);
  constexpr auto kOther = static_cast<std::size_t>(TypeCategory::kOther);
  n.totals.type_bytes[kOther] = sat_add(n.totals.type_bytes[kOther], own);
  const std::uint64_t end = n.first_file + n.direct_files;
  for (std::uint64_t f = n.first_file; f < end; ++f) {
    const WalkEntry& e = walk.entries[r.file_entry[f]];
    const std::string_view name = platform::last_path_component(e.path_view());
    r.file_name_length[f] = static_cast<std::uint32_t>(name.size());
    const auto t = static_cast<std::uint8_t>(file_type(name, n.folder_class));
    r.file_type[f] = t;
    const std::uint64_t bytes = space_file_bytes(e);
    SpaceTotals& s = n.totals;
    s.files = sat_add(s.files, 1);
    s.bytes = sat_add(s.bytes, bytes);
    s.logical = sat_add(s.logical, e.size);
    s.type_bytes[t] = sat_add(s.type_bytes[t], bytes);
    if (e.dataless) {
      s.dataless = sat_add(s.dataless, 1);
      wide.dataless_logical = sat_add(wide.dataless_logical, e.size);
    }
    wide.type_files[t] = sat_add(wide.type_files[t], 1);
  }
}

// Steps 6 and 7 over every folder, on the scan's workers; each worker takes whole runs of folders.
void order_and_type_files(const WalkResult& walk, SpaceScanResult& r) {
  const std::size_t count = r.file_entry.size();
  size_to_fill(r.file_type, count, r.threads);
  size_to_fill(r.file_name_length, count, r.threads);
  const std::vector<std::uint32_t> ends = node_runs(r);
  const std::size_t workers =
      std::max<std::size_t>(1, std::min<std::size_t>(r.threads, ends.size()));
  std::vector<ScanWideFigures> wide(workers);
  std::atomic<std::size_t> next_run{0};
  const Result<std::size_t> ran = platform::run_workers(workers, [&](std::size_t me) {
    for (std::size_t run = next_run.fetch_add(1, std::memory_order_relaxed); run < ends.size();
         run = next_run.fetch_add(1, std::memory_order_relaxed)) {
      for (std::size_t k = run == 0 ? 0 : ends[run - 1]; k < ends[run]; ++k) {
        SpaceNode& n = r.nodes[k];
        order_files(walk, r, n);
        type_files(walk, r, n, wide[me]);
      }
    }
  });
  if (!ran) throw std::bad_alloc();
  for (const ScanWideFigures& w : wide) {
    r.dataless_logical = sat_add(r.dataless_logical, w.dataless_logical);
    for (std::size_t t = 0; t < kTypeCategoryCount; ++t) {
      r.type_files[t] = sat_add(r.type_files[t], w.type_files[t]);
    }
  }
}

// Step 8: subtree figures from the leaves up, and the scan's totals from the roots.
void roll_up(SpaceScanResult& r) {
  for (std::size_t k = r.nodes.size(); k-- > 0;) {
    SpaceNode& n = r.nodes[k];
    if (n.parent == kNoNode) {
      r.files = sat_add(r.files, n.totals.files);
      r.dirs = sat_add(sat_add(r.dirs, n.totals.dirs), 1);
      r.bytes = sat_add(r.bytes, n.totals.bytes);
      r.logical = sat_add(r.logical, n.totals.logical);
      r.dataless_files = sat_add(r.dataless_files, n.totals.dataless);
      continue;
    }
    SpaceNode& p = r.nodes[n.parent];
    add_totals(p.totals, n.totals);
    if (n.incomplete != 0) p.incomplete = 1;
    if (n.holds_mount_or_library != 0 || is_app_library_path(r.node_path(n))) {
      p.holds_mount_or_library = 1;
    }
  }
}

// Step 9: the 1,000 largest files, largest first, equal bytes by record. Each part of the records
// picks its own on the scan's workers; the largest of all are among theirs.
void pick_largest(SpaceScanResult& r) {
  const std::size_t count = r.file_entry.size();
  const std::size_t keep = std::min(count, kLargestFiles);
  const std::size_t parts = (count + kEntriesPerPart - 1) / kEntriesPerPart;
  std::vector<TopNPair> part_room(parts * keep);
  std::vector<std::size_t> held(parts);
  platform::run_parts(r.threads, parts, [&](std::size_t p) {
    TopNSelection part{part_room.data() + p * keep, keep, 0};
    const std::size_t end = std::min(count, (p + 1) * kEntriesPerPart);
    for (std::size_t f = p * kEntriesPerPart; f < end; ++f) {
      top_n_offer(part, space_file_bytes(r.file(f)), f);
    }
    held[p] = part.count;
  });
  std::vector<TopNPair> room(keep);
  TopNSelection sel{room.data(), room.size(), 0};
  for (std::size_t p = 0; p < parts; ++p) {
    for (std::size_t i = 0; i < held[p]; ++i) {
      const TopNPair& pair = part_room[p * keep + i];
      top_n_offer(sel, pair.key, pair.tie);
    }
  }
  top_n_sort(sel);
  r.largest.resize(sel.count);
  for (std::size_t i = 0; i < sel.count; ++i) {
    r.largest[i] = static_cast<std::uint32_t>(room[i].tie);
  }
}

// Step 10: the figures of the first root's volume; a failure leaves them empty.
void take_volume(const WalkResult& walk, SpaceScanResult& r) {
  if (!walk.first_root || walk.first_root->size() >= kMaxVolumeRootPath) return;
  std::optional<platform::VolumeFigures> v = platform::volume_figures(*walk.first_root);
  if (!v || v->mount.empty() || v->mount.size() > kMaxMountBytes) return;
  r.mount = std::move(v->mount);
  r.volume_total = v->total;
  r.volume_free = v->free;
  r.volume_available = v->available;
}

}  // namespace

WalkResult walk_result_of(const WalkState& state, std::optional<std::string_view> first_root) {
  WalkResult w;
  w.entries = state.entries;
  w.folders = state.folders;
  w.skips = state.skips;
  w.excluded = state.excluded_entries;
  w.errors = state.unreadable_entries;
  w.first_root = first_root;
  w.threads = walk_worker_count(state.options.threads);
  return w;
}

bool space_path_less(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  const std::size_t same = static_cast<std::size_t>(
      std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin()).first -
      a.begin());
  if (same == n) return a.size() < b.size();
  const auto x = static_cast<unsigned char>(a[same]);
  const auto y = static_cast<unsigned char>(b[same]);
  if (x == '/') return true;
  if (y == '/') return false;
  return x < y;
}

Result<SpaceScanResult> space_scan(const WalkResult& walk) {
  using Out = Result<SpaceScanResult>;
  if (walk.folders.size() > kMaxSpaceFolders) return Out::failure(err::kTooManyFolders);
  try {
    SpaceScanResult r;
    r.entries = walk.entries;
    r.folder_records = walk.folders;
    r.excluded = walk.excluded;
    r.errors = walk.errors;
    r.threads = std::max<std::uint32_t>(1, walk.threads);
    PathIndex index;
    build_nodes(walk, r, index);
    place_skips(walk, r, index);
    if (const ErrorCode e = place_files(walk, r, index)) return Out::failure(e);
    PathIndex().swap(index);
    order_and_type_files(walk, r);
    roll_up(r);
    pick_largest(r);
    take_volume(walk, r);
    return r;
  } catch (const std::bad_alloc&) {
    return Out::failure(err::kOutOfMemory);
  }
}

}  // namespace vorpane::engine
