// Benchmark of the in-memory duplicate scan on a generated tree: wall time at 1, 2 and 8
// threads, bytes read against bytes scanned (a file whose size no other file has must cost no
// read), and peak memory per file beyond the bytes of its path; side by side with jdupes and
// rdfind on the same tree when they are installed (bench/setup.sh).
//
// The tree (default 200,000 files in 2,000 folders, a third of them copies of others, sizes from
// 0 to 100 MiB, a few near copies that differ only in the middle or at the end) is generated once
// from a fixed seed as sparse files, so it takes little disk and seconds to make, and is reused by
// later runs. Every measurement runs in a child process of its own, so peaks do not mix.
//
//   pipeline_bench [--files N] [--dir PATH] [--no-peers]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/duplicate_scan.h"
#include "platform/file_layer.h"

namespace {

namespace eng = vorpane::engine;
namespace pf = vorpane::platform;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kSeed = 20261214;

struct FileSpec {
  std::uint64_t size;
  std::uint64_t start_seed;  // bytes at the beginning
  std::uint64_t mid_seed;    // bytes in the middle
  std::uint64_t end_seed;    // bytes at the end
};

std::uint64_t log_uniform(std::mt19937_64& rng, std::uint64_t max) {
  std::uniform_real_distribution<double> u(0.0, std::log(static_cast<double>(max) + 1.0));
  return static_cast<std::uint64_t>(std::exp(u(rng))) - 1;
}

std::vector<FileSpec> plan_tree(std::uint64_t files) {
  std::mt19937_64 rng(kSeed);
  const std::uint64_t copies = files / 3;
  const std::uint64_t originals = files - copies;
  std::vector<FileSpec> out;
  out.reserve(files);
  std::uniform_real_distribution<double> p(0.0, 1.0);
  for (std::uint64_t i = 0; i < originals; ++i) {
    FileSpec f{};
    const double r = p(rng);
    if (r < 0.0005) {
      f.size = kMiB + log_uniform(rng, 99 * kMiB);  // 1 to 100 MiB
    } else if (r < 0.01) {
      f.size = 0;
    } else {
      f.size = log_uniform(rng, 256 * 1024);
    }
    f.start_seed = f.mid_seed = f.end_seed = i + 1;
    // A few near copies of the previous original: same size and beginning, another middle or end.
    if (i > 0 && r > 0.97 && out.back().size > 256) {
      f = out.back();
      (r > 0.985 ? f.mid_seed : f.end_seed) = 1'000'000'000 + i;
    }
    out.push_back(f);
  }
  std::uniform_int_distribution<std::uint64_t> pick(0, originals - 1);
  for (std::uint64_t i = 0; i < copies; ++i) out.push_back(out[pick(rng)]);
  return out;
}

std::string file_path(const std::string& root, std::uint64_t i) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "/d%02llu/e%02llu/f%06llu",
                static_cast<unsigned long long>(i % 50),
                static_cast<unsigned long long>((i / 50) % 40), static_cast<unsigned long long>(i));
  return root + buf;
}

void patch(int fd, std::uint64_t offset, std::uint64_t seed, std::uint64_t limit) {
  std::mt19937_64 rng(seed);
  char bytes[32];
  for (std::size_t k = 0; k < sizeof bytes; k += 8) {
    const std::uint64_t v = rng();
    std::memcpy(bytes + k, &v, 8);
  }
  const std::uint64_t n = std::min<std::uint64_t>(sizeof bytes, limit - offset);
  if (n > 0 && ::pwrite(fd, bytes, n, static_cast<off_t>(offset)) < 0) std::perror("pwrite");
}

void generate(const std::string& root, const std::vector<FileSpec>& plan) {
  const std::string marker = root + "/.complete";
  if (std::filesystem::exists(marker)) return;
  std::filesystem::remove_all(root);
  std::printf("generating %zu files under %s ...\n", plan.size(), root.c_str());
  std::fflush(stdout);
  for (std::uint64_t i = 0; i < plan.size(); ++i) {
    const std::string path = file_path(root, i);
    if (i < 2000) std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
      std::perror(path.c_str());
      std::exit(1);
    }
    const FileSpec& f = plan[i];
    if (f.size > 0) {
      if (::ftruncate(fd, static_cast<off_t>(f.size)) != 0) std::perror("ftruncate");
      patch(fd, 0, f.start_seed, f.size);
      if (f.size > 256) {
        patch(fd, f.size / 2, f.mid_seed, f.size);
        patch(fd, f.size - 32, f.end_seed, f.size);
      }
    }
    ::close(fd);
    // Spread modification times so member order is exercised.
    const struct timespec times[2] = {{0, UTIME_OMIT},
                                      {static_cast<time_t>(1'600'000'000 + i % 1000), 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
  std::ofstream(marker) << "ok\n";
}

std::uint64_t proc_value(const char* file, const char* key) {
  std::ifstream in(file);
  std::string line;
  const std::size_t n = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, n, key) == 0) return std::strtoull(line.c_str() + n, nullptr, 10);
  }
  return 0;
}

std::unordered_set<std::string>* g_unique_paths = nullptr;
std::atomic<std::uint64_t> g_unique_reads{0};

void on_read(std::string_view path, std::uint64_t, std::size_t) {
  if (g_unique_paths->count(std::string(path)) != 0) {
    g_unique_reads.fetch_add(1, std::memory_order_relaxed);
  }
}

// What one measured run reports to the parent through a pipe.
struct Figures {
  double seconds = 0;
  std::uint64_t bytes_read = 0;
  std::uint64_t peak_bytes = 0;  // above the baseline
  std::uint64_t name_bytes = 0;
  std::uint64_t unique_reads = 0;
  eng::ScanSummary summary;
  std::uint64_t sets = 0, overlaps = 0;
  int status = 0;
};

// The walk and its collection with the scan's options. 0 or the walk's code.
int walk_as_scan(eng::WalkState& w, const std::string& root, std::uint32_t threads) {
  w.options.threads = threads;
  w.options.min_size = 1;
  w.options.merge_same_files = true;
  const int status = eng::walk_tree(w, root);
  return status != 0 ? status : eng::walk_collect(w);
}

// walk_only: the walk and its collection alone, with the scan's options, to show what of the
// peak is the walk's own.
Figures measure_scan(const std::string& root, std::uint32_t threads, bool analyze,
                     const std::vector<std::string>& unique_paths, bool walk_only = false,
                     bool count_unique = false) {
  int fds[2];
  if (::pipe(fds) != 0) std::exit(1);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The read hook looks up every read's path, which costs time: only the checking run has it.
    std::unordered_set<std::string> unique;
    if (count_unique) {
      unique.insert(unique_paths.begin(), unique_paths.end());
      g_unique_paths = &unique;
      pf::set_read_hook_for_test(on_read);
    }
    Figures f;
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the current size
    const std::uint64_t base_kb = proc_value("/proc/self/status", "VmRSS:");
    const std::uint64_t rchar0 = proc_value("/proc/self/io", "rchar: ");
    eng::ScanResult r;
    r.config.threads = threads;
    r.config.analyze_dirs = analyze ? 1 : 0;
    const auto t0 = std::chrono::steady_clock::now();
    if (walk_only) {
      eng::WalkState w;
      f.status = walk_as_scan(w, root, threads);
      r.entries = std::move(w.entries);
      r.arenas = std::move(w.arenas);
      r.summary.files_scanned = w.files;
      r.summary.bytes_scanned = w.bytes;
    } else {
      f.status = run_duplicate_scan(r, std::vector<std::string>{root});
    }
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::uint64_t peak_kb = proc_value("/proc/self/status", "VmHWM:");
    f.bytes_read = proc_value("/proc/self/io", "rchar: ") - rchar0;
    f.peak_bytes = (peak_kb > base_kb ? peak_kb - base_kb : 0) * 1024;
    if (r.entries.empty() && f.status == 0) {
      // A scan without the folder analysis gives its entries back: the names are counted by a
      // walk of their own, after the peak was read.
      eng::WalkState w;
      if (walk_as_scan(w, root, threads) == 0) r.entries = std::move(w.entries);
      eng::walk_state_deinit(w);
    }
    for (const eng::WalkEntry& e : r.entries) f.name_bytes += e.path_len;
    f.unique_reads = g_unique_reads.load();
    f.summary = r.summary;
    f.sets = r.folder_analysis.sets.size();
    f.overlaps = r.folder_analysis.overlaps.size();
    if (::write(fds[1], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) std::_Exit(2);
    std::_Exit(0);
  }
  ::close(fds[1]);
  Figures f;
  if (::read(fds[0], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) f.status = -1;
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return f;
}

struct PeerRun {
  double seconds = 0;
  std::uint64_t peak_bytes = 0;
  bool ran = false;
};

PeerRun run_peer(const std::vector<std::string>& argv) {
  PeerRun out;
  if (::access(argv[0].c_str(), X_OK) != 0) return out;
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    std::_Exit(127);
  }
  int status = 0;
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  out.peak_bytes = static_cast<std::uint64_t>(ru.ru_maxrss) * 1024;
  out.ran = WIFEXITED(status) && WEXITSTATUS(status) != 127;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t files = 200'000;
  std::string dir = (std::filesystem::temp_directory_path() / "vorpane-pipeline-bench").string();
  bool peers = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--files" && i + 1 < argc) {
      files = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (a == "--no-peers") {
      peers = false;
    } else {
      std::fprintf(stderr, "usage: %s [--files N] [--dir PATH] [--no-peers]\n", argv[0]);
      return 2;
    }
  }
  const std::string root = dir + "/" + std::to_string(files);
  const std::vector<FileSpec> plan = plan_tree(files);
  generate(root, plan);

  std::map<std::uint64_t, std::uint64_t> per_size;
  std::uint64_t apparent = 0;
  for (const FileSpec& f : plan) {
    ++per_size[f.size];
    apparent += f.size;
  }
  std::vector<std::string> unique_paths;
  for (std::uint64_t i = 0; i < plan.size(); ++i) {
    if (plan[i].size > 0 && per_size[plan[i].size] == 1) unique_paths.push_back(file_path(root, i));
  }
  std::printf("tree: %llu files, %.2f GiB apparent, %zu of a size of their own\n",
              static_cast<unsigned long long>(files), static_cast<double>(apparent) / (1 << 30),
              unique_paths.size());

  // Warm the page cache once so that every run reads the same way.
  (void)measure_scan(root, 8, false, unique_paths);

  std::printf("\n%-22s %8s %7s %8s %10s %9s %11s %12s %8s\n", "run", "seconds", "groups", "quick",
              "full", "read/scan", "peak MiB", "B/file-name", "uniq rd");
  double ours1 = 0, ours8 = 0;
  std::uint64_t ours_peak1 = 0;
  struct Config {
    std::uint32_t threads;
    bool analyze;
    bool walk_only;
    bool count_unique;
  };
  for (const Config c : {Config{1, false, true, false}, Config{1, false, false, false},
                         Config{2, false, false, false}, Config{8, false, false, false},
                         Config{8, true, false, false}, Config{8, false, false, true}}) {
    const Figures f =
        measure_scan(root, c.threads, c.analyze, unique_paths, c.walk_only, c.count_unique);
    if (f.status != 0) {
      std::printf("scan failed with code %d\n", f.status);
      return 1;
    }
    const double files_scanned =
        static_cast<double>(std::max<std::uint64_t>(1, f.summary.files_scanned));
    const double per_file =
        (static_cast<double>(f.peak_bytes) - static_cast<double>(f.name_bytes)) / files_scanned;
    char name[64];
    std::snprintf(name, sizeof name, "%s %u thr%s",
                  c.walk_only ? "walk only" : (c.count_unique ? "reads checked" : "vorpane"),
                  c.threads, c.analyze ? " +folders" : "");
    std::printf("%-22s %8.2f %7llu %8llu %10llu %9.4f %11.1f %12.1f %8llu\n", name, f.seconds,
                static_cast<unsigned long long>(f.summary.duplicate_groups),
                static_cast<unsigned long long>(f.summary.quick_hash_jobs),
                static_cast<unsigned long long>(f.summary.full_hash_jobs),
                static_cast<double>(f.bytes_read) /
                    static_cast<double>(std::max<std::uint64_t>(1, f.summary.bytes_scanned)),
                static_cast<double>(f.peak_bytes) / kMiB, per_file,
                static_cast<unsigned long long>(f.unique_reads));
    if (c.analyze) {
      std::printf("%-22s sets %llu, overlaps %llu\n", "", static_cast<unsigned long long>(f.sets),
                  static_cast<unsigned long long>(f.overlaps));
    }
    if (c.walk_only || c.count_unique) continue;
    if (!c.analyze && c.threads == 1) {
      ours1 = f.seconds;
      ours_peak1 = f.peak_bytes;
    }
    if (!c.analyze && c.threads == 8) ours8 = f.seconds;
  }
  if (!peers) return 0;
  const std::string out_file = dir + "/rdfind-results.txt";
  const std::vector<std::pair<std::string, std::vector<std::string>>> peer_cmds = {
      {"jdupes -r", {"/usr/bin/jdupes", "-r", "-q", root}},
      {"rdfind -dryrun", {"/usr/bin/rdfind", "-dryrun", "true", "-outputname", out_file, root}},
  };
  std::printf("\n%-22s %8s %11s %16s %16s %14s\n", "peer", "seconds", "peak MiB", "ours(1)/peer t",
              "ours(8)/peer t", "ours/peer mem");
  for (const auto& [label, cmd] : peer_cmds) {
    const PeerRun p = run_peer(cmd);
    if (!p.ran) {
      std::printf("%-22s not installed (bench/setup.sh)\n", label.c_str());
      continue;
    }
    std::printf("%-22s %8.2f %11.1f %16.3f %16.3f %14.3f\n", label.c_str(), p.seconds,
                static_cast<double>(p.peak_bytes) / kMiB, ours1 / p.seconds, ours8 / p.seconds,
                static_cast<double>(ours_peak1) / static_cast<double>(p.peak_bytes));
  }
  return 0;
}
