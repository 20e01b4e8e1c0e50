// The benchmarks' disk-space results file.
#include "space_section.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_types.h"
#include "core/results_store.h"
#include "core/space_store.h"
#include "core/top_n.h"
#include "platform/file_layer.h"
#include "session/session.h"
#include "vorpane/engine.h"

namespace vorpane::bench {

namespace {

using namespace vorpane::engine;
namespace pf = vorpane::platform;

constexpr std::uint64_t kBigFolderFiles = 100000;  // own files of /bench/a00, for deep offsets
constexpr std::uint64_t kLeafFiles = 10;
constexpr int kSkipEvery = 1000;  // one denied place in every 1,000th leaf folder

const char* const kNames[] = {"photo.jpg", "clip.mp4", "report.pdf", "notes.txt", "main.cc",
                              "lib.so",    "pack.zip", "data.bin",   "setup.exe", "page.html"};

// One SplitMix64 step: the caller's s advances by a fixed odd constant and a mixed copy is
// returned. The arithmetic relies on unsigned wraparound, and the whole state is in s, so the
// sequence depends only on the starting seed.
std::uint64_t next(std::uint64_t& s) {
  s += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = s;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Builds the scan result by hand (nodes in pre-order, each folder's files largest first) and
// writes it with the engine's writer. Names stand alone: the writer keeps what follows the last
// "/" of a file's path and a folder's path from its name start.
bool write_section(const std::string& path, int fan_out) {
  // Folder records keep raw pointers to these characters, so the vector must be complete before
  // the first add_folder call and must stay unchanged until the writer returns. Counting from 100
  // gives each name three digits for a fan_out up to 100 (d100 to d199), so text order equals
  // number order.
  std::vector<std::string> level_names;
  for (int i = 0; i < fan_out; ++i) level_names.push_back("d" + std::to_string(100 + i));
  static const std::string root_path = "/bench";
  std::vector<WalkFolder> folders;
  std::vector<WalkEntry> entries;
  SpaceScanResult r;
  std::uint64_t seed = 7;
  // Appends one folder record and one node together, so both have the same index, and returns that
  // index. first_file is the number of entries so far, so a folder's own files must be added
  // before those of a folder created after it.
  auto add_folder = [&](const std::string& name, std::uint32_t parent) {
    WalkFolder f;
    f.path = name.data();
    f.path_len = name.size();
    folders.push_back(f);
    SpaceNode n;
    n.folder_record = static_cast<std::uint32_t>(folders.size() - 1);
    n.parent = parent;
    n.first_file = entries.size();
    r.nodes.push_back(n);
    return static_cast<std::uint32_t>(r.nodes.size() - 1);
  };
  // Adds count files to a node, in one unbroken run from its first_file. The node's totals cover
  // only its own files at this stage; subfolders are added in the roll-up further down.
  auto add_files = [&](std::uint32_t node, std::uint64_t count) {
    std::vector<std::uint64_t> sizes(count);
    // The shift is 0 to 30, which spreads sizes over many magnitudes below 1 GiB: a shift of 0
    // always gives size 0, a shift of 10 gives 0 to 1,023.
    for (auto& s : sizes) s = next(seed) % (1ull << (next(seed) % 31));
    // Sorting through reverse iterators leaves the largest size first.
    std::sort(sizes.rbegin(), sizes.rend());
    for (std::uint64_t i = 0; i < count; ++i) {
      WalkEntry e;
      const char* name = kNames[next(seed) % std::size(kNames)];
      e.path = name;
      e.path_len = std::string_view(name).size();
      e.size = sizes[i];
      e.mtime = 1700000000;
      e.link_count = 1;
      const auto type = file_type(name, FolderClass::kNone);
      r.file_entry.push_back(static_cast<std::uint32_t>(entries.size()));
      r.file_folder.push_back(node);
      r.file_type.push_back(static_cast<std::uint8_t>(type));
      entries.push_back(e);
      // This reference stays valid because no node is appended while the loop runs.
      SpaceTotals& t = r.nodes[node].totals;
      ++t.files;
      t.bytes += e.size;
      t.logical += e.size;
      t.type_bytes[static_cast<std::size_t>(type)] += e.size;
      ++r.type_files[static_cast<std::size_t>(type)];
    }
    r.nodes[node].direct_files = static_cast<std::uint32_t>(count);
  };
  // With fan_out 100 this is 100 * 100 * 100 * 10 + 100,000 + 1 = 10,100,001 entries; the folders
  // come to 2 + 100 + 10,000 + 1,000,000 = 1,010,102.
  const std::size_t total_files =
      static_cast<std::size_t>(fan_out) * fan_out * fan_out * kLeafFiles + kBigFolderFiles + 1;
  entries.reserve(total_files);
  folders.reserve(2 + fan_out + fan_out * fan_out + fan_out * fan_out * fan_out);
  r.nodes.reserve(folders.capacity());
  const std::uint32_t root = add_folder(root_path, kNoNode);
  for (int a = 0; a < fan_out; ++a) {
    const std::uint32_t na = add_folder(level_names[a], root);
    // The big folder gets its own files before any subfolder exists, so they take entries 0 to
    // 99,999 and the first leaf starts at entry 100,000.
    if (a == 0) add_files(na, kBigFolderFiles);
    for (int b = 0; b < fan_out; ++b) {
      const std::uint32_t nb = add_folder(level_names[b], na);
      for (int c = 0; c < fan_out; ++c) {
        const std::uint32_t nc = add_folder(level_names[c], nb);
        add_files(nc, kLeafFiles);
        // subtree_end is one past the last node of the subtree, so a leaf ends at its own index
        // plus one. With fan_out 2, the first middle folder is node 2, its leaves are 3 and 4, and
        // its subtree_end is 5.
        r.nodes[nc].subtree_end = nc + 1;
      }
      r.nodes[nb].subtree_end = static_cast<std::uint32_t>(r.nodes.size());
    }
    r.nodes[na].subtree_end = static_cast<std::uint32_t>(r.nodes.size());
  }
  r.nodes[root].subtree_end = static_cast<std::uint32_t>(r.nodes.size());
  // A second root, so that a query without a folder asks about the whole scan.
  static const std::string second_root = "/bench2";
  const std::uint32_t root2 = add_folder(second_root, kNoNode);
  add_files(root2, 1);
  r.nodes[root2].subtree_end = root2 + 1;
  // Skipped places in leaf folders (the stored records, ordered by folder).
  static const std::string skipped_name = "locked";
  for (std::uint32_t n = 0, leaf = 0; n < r.nodes.size(); ++n) {
    // A node is a leaf when its subtree holds only itself; the second root also fits that test and
    // is excluded by name. leaf advances only when the first two tests let the node through, so it
    // counts leaves alone and picks numbers 0, 1,000, 2,000 and so on.
    if (r.nodes[n].subtree_end != n + 1 || n == root2 || leaf++ % kSkipEvery != 0) continue;
    r.skipped.push_back({skipped_name, n, static_cast<std::uint8_t>(SkipReason::kDenied), 1});
    ++r.skip_counts[static_cast<std::size_t>(SkipReason::kDenied)];
  }
  // Pre-order puts each parent before its children, so going backwards completes a node's totals
  // before they are added to its parent. Node 0 is not visited, as it has no parent.
  for (std::size_t i = r.nodes.size(); i-- > 1;) {  // roll the figures up to the root
    if (r.nodes[i].parent == kNoNode) continue;
    SpaceNode& p = r.nodes[r.nodes[i].parent];
    const SpaceTotals& t = r.nodes[i].totals;
    p.totals.files += t.files;
    // The extra 1 is the child folder itself: a leaf passes 1 to its parent, and a middle folder
    // with 100 leaves passes 101.
    p.totals.dirs += t.dirs + 1;
    p.totals.bytes += t.bytes;
    p.totals.logical += t.logical;
    for (std::size_t k = 0; k < kTypeCategoryCount; ++k) p.totals.type_bytes[k] += t.type_bytes[k];
    ++p.child_folders;
  }
  std::vector<TopNPair> room(kLargestFiles);
  TopNSelection largest{room.data(), room.size(), 0};
  for (std::size_t f = 0; f < r.file_entry.size(); ++f) {
    // The file's number travels as the tie value, which is how the loop after the sort gets back
    // from a selected size to its file.
    top_n_offer(largest, entries[r.file_entry[f]].size, f);
  }
  top_n_sort(largest);
  for (std::size_t i = 0; i < largest.count; ++i) {
    r.largest.push_back(static_cast<std::uint32_t>(largest.entries[i].tie));
  }
  r.entries = entries;
  r.folder_records = folders;
  r.files = entries.size();
  r.dirs = r.nodes.size();
  // Each root's totals already include everything below it, so adding the two roots counts each
  // file once. Both figures are equal because add_files adds the same size to each.
  r.bytes = r.logical = r.nodes[root].totals.bytes + r.nodes[root2].totals.bytes;
  StoreInput in;
  in.space = space_section_writer(r);
  const ErrorCode e = results_store_write(path, in);
  if (e != err::kOk) std::fprintf(stderr, "cannot write %s: error %u\n", path.c_str(), e);
  return e == err::kOk;
}

}  // namespace

// fan_out matters only when a file is written: an existing file that passes the check is used at
// whatever size it has, so another fan_out needs another path.
bool ensure_space_section(const std::string& path, int fan_out) {
  bool current = false;  // a file of this layout: two roots, largest files stored
  if (pf::posix_stat(path.c_str(), true).ok) {
    // A file that cannot be opened as results leaves current false and is written anew. The
    // session is closed before write_section can write to the same path.
    if (ResultsSession* s = results_open(path.c_str(), "[\"/bench\"]")) {
      current = s->has_space_section && s->space_header.file_index.count > 0;
      results_close(s);
    }
  }
  if (current) return true;
  std::printf("writing %s ...\n", path.c_str());
  // Flushed so that the message shows before the long write begins.
  std::fflush(stdout);
  return write_section(path, fan_out);
}

}  // namespace vorpane::bench
