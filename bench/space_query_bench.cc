// The disk-space queries on a generated section of 10,000,000 files in 1,010,101 folders below
// "/bench" and a one-file second root (written once by the engine's own section writer, then
// reused): the overview, a depth-3 folder listing (also at a large offset), the listings by type
// and by size beside a bare loop that sums the mapped file table per type, the largest items,
// the skipped entries of a deep folder and the suggestions beside bare loops over the file and
// folder tables, and the index rebuild after 1,000 and after 100,000 removals; the Disk Space
// Report of the whole scan and of a folder beside the four answers it reads back, asked for
// directly; and the history of a scan with a full history file (30 entries of 3,000 folders),
// new and repeated, beside one pass over the folder table plus reading and writing that file
// once. Each measurement runs in its own child process, which reports its wall time; the parent
// adds the child's peak memory (maximum resident set).
//
// Run: build/release/bin/space_query_bench [RESULTS_FILE] [FAN]
//   (default /tmp/vorpane-space-10m.vps; FAN, default 100, is the number of folders per level: a
//   smaller one makes a small file for a quick check of the benchmark itself)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/replace_file.h"
#include "core/results_store.h"
#include "platform/clock.h"
#include "platform/file_layer.h"
#include "removal/removal_log.h"
#include "results/session.h"
#include "space/space_history.h"
#include "space/space_store.h"
#include "space/top_n.h"
#include "vorpane/engine.h"

namespace {

using namespace vorpane::engine;
namespace pf = vorpane::platform;

int fan_out = 100;                                 // folders per level, three levels below the root
constexpr std::uint64_t kBigFolderFiles = 100000;  // own files of /bench/a00, for deep offsets
constexpr std::uint64_t kLeafFiles = 10;
constexpr int kSkipEvery = 1000;  // one denied place in every 1,000th leaf folder

const char* const kNames[] = {"photo.jpg", "clip.mp4", "report.pdf", "notes.txt", "main.cc",
                              "lib.so",    "pack.zip", "data.bin",   "setup.exe", "page.html"};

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
bool write_section(const std::string& path) {
  std::vector<std::string> level_names;
  for (int i = 0; i < fan_out; ++i) level_names.push_back("d" + std::to_string(100 + i));
  static const std::string root_path = "/bench";
  std::vector<WalkFolder> folders;
  std::vector<WalkEntry> entries;
  SpaceScanResult r;
  std::uint64_t seed = 7;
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
  auto add_files = [&](std::uint32_t node, std::uint64_t count) {
    std::vector<std::uint64_t> sizes(count);
    for (auto& s : sizes) s = next(seed) % (1ull << (next(seed) % 31));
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
      SpaceTotals& t = r.nodes[node].totals;
      ++t.files;
      t.bytes += e.size;
      t.logical += e.size;
      t.type_bytes[static_cast<std::size_t>(type)] += e.size;
      ++r.type_files[static_cast<std::size_t>(type)];
    }
    r.nodes[node].direct_files = static_cast<std::uint32_t>(count);
  };
  const std::size_t total_files =
      static_cast<std::size_t>(fan_out) * fan_out * fan_out * kLeafFiles + kBigFolderFiles + 1;
  entries.reserve(total_files);
  folders.reserve(2 + fan_out + fan_out * fan_out + fan_out * fan_out * fan_out);
  r.nodes.reserve(folders.capacity());
  const std::uint32_t root = add_folder(root_path, kNoNode);
  for (int a = 0; a < fan_out; ++a) {
    const std::uint32_t na = add_folder(level_names[a], root);
    if (a == 0) add_files(na, kBigFolderFiles);
    for (int b = 0; b < fan_out; ++b) {
      const std::uint32_t nb = add_folder(level_names[b], na);
      for (int c = 0; c < fan_out; ++c) {
        const std::uint32_t nc = add_folder(level_names[c], nb);
        add_files(nc, kLeafFiles);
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
    if (r.nodes[n].subtree_end != n + 1 || n == root2 || leaf++ % kSkipEvery != 0) continue;
    r.skipped.push_back({skipped_name, n, static_cast<std::uint8_t>(SkipReason::kDenied), 1});
    ++r.skip_counts[static_cast<std::size_t>(SkipReason::kDenied)];
  }
  for (std::size_t i = r.nodes.size(); i-- > 1;) {  // roll the figures up to the root
    if (r.nodes[i].parent == kNoNode) continue;
    SpaceNode& p = r.nodes[r.nodes[i].parent];
    const SpaceTotals& t = r.nodes[i].totals;
    p.totals.files += t.files;
    p.totals.dirs += t.dirs + 1;
    p.totals.bytes += t.bytes;
    p.totals.logical += t.logical;
    for (std::size_t k = 0; k < kTypeCategoryCount; ++k) p.totals.type_bytes[k] += t.type_bytes[k];
    ++p.child_folders;
  }
  std::vector<TopNPair> room(kLargestFiles);
  TopNSelection largest{room.data(), room.size(), 0};
  for (std::size_t f = 0; f < r.file_entry.size(); ++f) {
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
  r.bytes = r.logical = r.nodes[root].totals.bytes + r.nodes[root2].totals.bytes;
  StoreInput in;
  in.space = space_section_writer(r);
  const ErrorCode e = results_store_write(path, in);
  if (e != err::kOk) std::fprintf(stderr, "cannot write %s: error %u\n", path.c_str(), e);
  return e == err::kOk;
}

double now_ms() { return static_cast<double>(pf::monotonic_ns()) / 1e6; }

// Runs body in a child process and prints its wall time (milliseconds, as the child measured
// it) and the child's peak memory.
void measure(const char* label, const std::function<double()>& body) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const double ms = body();
    if (write(fds[1], &ms, sizeof ms) != sizeof ms) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  double ms = -1;
  if (read(fds[0], &ms, sizeof ms) != sizeof ms) ms = -1;
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  std::printf("%-44s %10.3f ms   peak %8.1f MiB\n", label, ms,
              static_cast<double>(usage.ru_maxrss) / 1024.0);
  std::fflush(stdout);
}

ResultsSession* open_fresh(const std::string& path) {
  ResultsSession* s = results_open(path.c_str(), "[\"/bench\"]");  // a fresh removed-path log
  if (s == nullptr) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    _exit(1);
  }
  return s;
}

using Entry = const char* (*)(ResultsSession*, const char*);

// Opens the file, runs the query once to build the index, then times the next run.
double timed_query(const std::string& path, const char* query,
                   Entry entry = engine_space_children) {
  ResultsSession* s = open_fresh(path);
  auto run = [&] {
    const char* a = query == nullptr ? engine_space_overview(s) : entry(s, query);
    if (a == nullptr) {
      std::fprintf(stderr, "%s: %s\n", query ? query : "overview", results_last_message(s));
      _exit(1);
    }
  };
  run();
  const double start = now_ms();
  run();
  return now_ms() - start;
}

// The floor of a grouping: one pass over the mapped file table summing bytes per type (the
// second pass is timed, as the queries' second run is).
double bare_loop(const std::string& path) {
  ResultsSession* s = open_fresh(path);
  const std::uint8_t* base = s->view.data() + s->header.space.offset + s->space_header.files.offset;
  volatile std::uint64_t sink = 0;
  double ms = 0;
  for (int pass = 0; pass < 2; ++pass) {
    const double start = now_ms();
    std::uint64_t sums[8] = {};
    for (std::uint64_t i = 0; i < s->space_header.files.count; ++i) {
      const std::uint8_t* rec = base + i * space_file_rec::kSize;
      sums[rec[space_file_rec::kType] & 7] += load_u64(rec + space_file_rec::kBytes);
    }
    ms = now_ms() - start;
    for (const std::uint64_t v : sums) sink = sink + v;
  }
  return ms;
}

// The floor of the folder queries: one pass over the mapped folder table summing the bytes.
double bare_folder_loop(const std::string& path) {
  ResultsSession* s = open_fresh(path);
  const std::uint8_t* base = s->view.data() + s->header.space.offset + s->space_header.nodes.offset;
  volatile std::uint64_t sink = 0;
  double ms = 0;
  for (int pass = 0; pass < 2; ++pass) {
    const double start = now_ms();
    std::uint64_t sum = 0;
    for (std::uint64_t i = 0; i < s->space_header.nodes.count; ++i) {
      sum += load_u64(base + i * space_node_rec::kSize + space_node_rec::kTotals + 16);
    }
    ms = now_ms() - start;
    sink = sink + sum;
  }
  return ms;
}

// Books count removed leaf folders (one in every 1,000,000 / count) and times the rebuild.
double rebuild_after(const std::string& path, std::uint64_t count) {
  ResultsSession* s = open_fresh(path);
  std::vector<std::string> paths;
  const std::uint64_t leaves = static_cast<std::uint64_t>(fan_out) * fan_out * fan_out;
  for (std::uint64_t k = 0; k < count; ++k) {
    const std::uint64_t leaf = k * leaves / count;
    paths.push_back("/bench/d" + std::to_string(100 + leaf / (fan_out * fan_out)) + "/d" +
                    std::to_string(100 + leaf / fan_out % fan_out) + "/d" +
                    std::to_string(100 + leaf % fan_out));
  }
  std::vector<std::string_view> views(paths.begin(), paths.end());
  append_removal_log(s->removed, views);
  const double start = now_ms();
  if (engine_space_overview(s) == nullptr) _exit(1);
  return now_ms() - start;
}

// The four answers the report reads back, asked for as the page asks, for a folder (or none).
double report_answers(const std::string& path, const std::string& folder) {
  ResultsSession* s = open_fresh(path);
  const std::string children = "{" + folder + "\"limit\":50,\"per_group\":40,\"nested_limit\":16}";
  const std::string folders = "{" + folder + "\"kind\":\"folders\",\"limit\":50}";
  const std::string files = "{" + folder + "\"kind\":\"files\",\"limit\":100}";
  auto run = [&] {
    if (engine_space_overview(s) == nullptr ||
        engine_space_children(s, children.c_str()) == nullptr ||
        engine_space_largest(s, folders.c_str()) == nullptr ||
        engine_space_largest(s, files.c_str()) == nullptr) {
      std::fprintf(stderr, "answers: %s\n", results_last_message(s));
      _exit(1);
    }
  };
  run();
  const double start = now_ms();
  run();
  return now_ms() - start;
}

// A history file of 30 earlier scans of "/bench", each with 3,000 folders, in folder; with
// repeat, the newest entry is the open scan itself.
std::string write_full_history(const std::string& folder, ResultsSession* s, bool repeat) {
  HistoryFile file;
  for (std::size_t e = 0; e < kHistoryEntries; ++e) {
    HistoryEntry entry;
    entry.generated_at = static_cast<std::int64_t>(e) * 1000;
    if (repeat && e + 1 == kHistoryEntries) {
      entry.generated_at = s->header.generated_at * 1000;
    }
    entry.roots = {"/bench"};
    for (std::size_t f = 0; f < kHistoryFolders; ++f) {
      entry.folders.push_back(
          {"/bench/d" + std::to_string(100 + f % 100) + "/d" + std::to_string(100 + f / 100),
           (kHistoryFolders - f) * 1000000 + e});
    }
    file.entries.push_back(std::move(entry));
  }
  const std::string target = history_file_path(folder, "");
  if (replace_file(target, history_file_text(file)) != err::kOk) _exit(1);
  return target;
}

double timed_history(const std::string& path, bool repeat) {
  ResultsSession* s = open_fresh(path);
  const std::string folder = "/tmp/vorpane-space-history-bench";
  ::mkdir(folder.c_str(), 0755);
  write_full_history(folder, s, repeat);
  const double start = now_ms();
  if (engine_space_history(s, folder.c_str()) == nullptr) {
    std::fprintf(stderr, "history: %s\n", results_last_message(s));
    _exit(1);
  }
  return now_ms() - start;
}

// The floor of a history call: one pass over the folder table, then the full file read and
// written once.
double history_floor(const std::string& path) {
  ResultsSession* s = open_fresh(path);
  const std::string folder = "/tmp/vorpane-space-history-bench";
  ::mkdir(folder.c_str(), 0755);
  const std::string target = write_full_history(folder, s, false);
  const std::uint8_t* base = s->view.data() + s->header.space.offset + s->space_header.nodes.offset;
  volatile std::uint64_t sink = 0;
  const double start = now_ms();
  std::uint64_t sum = 0;
  for (std::uint64_t i = 0; i < s->space_header.nodes.count; ++i) {
    sum += load_u64(base + i * space_node_rec::kSize + space_node_rec::kTotals + 16);
  }
  sink = sink + sum;
  auto bytes = pf::read_file_capped(target.c_str(), kHistoryFileCap);
  if (!bytes || replace_file(target, bytes.value()) != err::kOk) _exit(1);
  return now_ms() - start;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "/tmp/vorpane-space-10m.vps";
  if (argc > 2) fan_out = std::max(1, std::min(100, std::atoi(argv[2])));
  bool current = false;  // a file of this benchmark's layout: two roots, largest files stored
  if (pf::posix_stat(path.c_str(), true).ok) {
    if (ResultsSession* s = results_open(path.c_str(), "[\"/bench\"]")) {
      current = s->has_space_section && s->space_header.file_index.count > 0;
      results_close(s);
    }
  }
  if (!current) {
    std::printf("writing %s ...\n", path.c_str());
    std::fflush(stdout);
    if (!write_section(path)) return 1;
  }
  measure("overview", [&] { return timed_query(path, nullptr); });
  measure("folder listing, depth 3", [&] {
    return timed_query(path, R"({"node":1,"depth":3,"limit":500,"nested_limit":60})");
  });
  measure("folder listing, offset 90,000",
          [&] { return timed_query(path, R"({"node":1,"offset":90000,"limit":500})"); });
  measure("by type, whole scan", [&] { return timed_query(path, R"({"by":"type"})"); });
  measure("by size, whole scan", [&] { return timed_query(path, R"({"by":"size"})"); });
  measure("bare loop over the file table", [&] { return bare_loop(path); });
  measure("largest files, whole scan (stored)",
          [&] { return timed_query(path, R"({"limit":200})", engine_space_largest); });
  measure("largest files of one type", [&] {
    return timed_query(path, R"({"type":"code","limit":200})", engine_space_largest);
  });
  measure("largest folders of the root", [&] {
    return timed_query(path, R"({"kind":"folders","node":0,"limit":200})", engine_space_largest);
  });
  measure("skipped entries of a deep folder",
          [&] { return timed_query(path, R"({"node":3})", engine_space_skipped); });
  // Every file was last written at 1,700,000,000: at that moment none is stale; a year and
  // more later every large file of a stale type is, and each needs its path and protection test.
  measure("suggestions, whole scan, nothing stale",
          [&] { return timed_query(path, R"({"now":1700000000})", engine_space_suggest); });
  measure("suggestions, whole scan, large files stale",
          [&] { return timed_query(path, R"({"now":1800000000})", engine_space_suggest); });
  measure("bare loop over the folder table", [&] { return bare_folder_loop(path); });
  measure("index rebuild after 1,000 removals", [&] { return rebuild_after(path, 1000); });
  measure("index rebuild after 100,000 removals", [&] { return rebuild_after(path, 100000); });
  measure("report, whole scan", [&] { return timed_query(path, "{}", engine_space_report); });
  measure("its four answers", [&] { return report_answers(path, ""); });
  measure("report of a folder",
          [&] { return timed_query(path, R"({"node":2})", engine_space_report); });
  measure("its four answers ", [&] { return report_answers(path, "\"node\":2,"); });
  measure("history, new scan, full file", [&] { return timed_history(path, false); });
  measure("history, repeated scan, full file", [&] { return timed_history(path, true); });
  measure("folder table pass + file read and written", [&] { return history_floor(path); });
  return 0;
}
