// The read floor of a duplicate scan: the time one process needs to read, with 8 threads, exactly
// the bytes a scan of the same tree had to read, and nothing else (no walk, no hashing).
//
//   read_floor plan PLAN_FILE ROOT...
//     Runs the duplicate scan of `vorpane-engine report` (the handle's default settings) on the
//     roots with the file layer's read hook recording every read, and writes the plan: one line
//     per file read, "<prefix bytes> <range count> [<offset> <length>]... <path>". Sequential
//     reads (the stream hashers) become a prefix of the file, positional reads (samples, large
//     file pieces) ranges; overlapping reads of one file are counted once. Prints the scan's
//     own read figures: bytes asked for, and the plan's bytes.
//
//   read_floor read PLAN_FILE [THREADS]
//     Reads the plan's bytes on THREADS threads (default 8), files handed out one at a time, each
//     with open, pread of 64 KiB at most, close. Prints the seconds the reading took.
//
//   read_floor hash PLAN_FILE [THREADS]
//     The same reads, and every byte read is also hashed with BLAKE3 (one hasher per file, its
//     ranges fed in order), as the scan hashes what it reads: the floor of a scan that must
//     both read and hash its bytes on these threads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "blake3.h"
#include "core/duplicate_scan.h"
#include "core/handle.h"
#include "platform/file_layer.h"
#include "vorpane/engine.h"

namespace {

namespace eng = vorpane::engine;
namespace pf = vorpane::platform;

struct FileReads {
  std::uint64_t sequential = 0;  // bytes asked for by reads at the current position
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;  // (offset, length)
};

std::mutex g_mu;
std::unordered_map<std::string, FileReads>* g_reads = nullptr;
std::uint64_t g_asked = 0;

void on_read(std::string_view path, std::uint64_t offset, std::size_t count) {
  std::lock_guard lock(g_mu);
  FileReads& f = (*g_reads)[std::string(path)];
  g_asked += count;
  if (offset == pf::kReadAtPosition) {
    f.sequential += count;
  } else {
    f.ranges.emplace_back(offset, count);
  }
}

int plan(const char* out_path, int argc, char** argv) {
  std::unordered_map<std::string, FileReads> reads;
  g_reads = &reads;
  EngineHandle* h = engine_handle_new();
  engine_set_mode(h, ENGINE_MODE_DUPLICATES);
  eng::ScanResult r;
  r.config = eng::duplicate_run_config(*h);
  r.config.progress_board = nullptr;
  std::vector<std::string> roots(argv, argv + argc);
  pf::set_read_hook_for_test(on_read);
  const eng::ErrorCode code = eng::run_duplicate_scan(r, roots);
  pf::set_read_hook_for_test(nullptr);
  if (code != 0) {
    std::fprintf(stderr, "read_floor: the scan failed with code %d\n", static_cast<int>(code));
    return 1;
  }
  // The scan frees its entries once they are grouped, so each read file's size is taken from the
  // file itself (the tree does not change while the benchmark runs).
  std::ofstream out(out_path);
  std::uint64_t total = 0, files = 0;
  for (auto& [path, f] : reads) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;  // not a walked file
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t prefix = std::min(f.sequential, size);
    // Ranges clipped to the file, past the prefix, merged.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
    std::sort(f.ranges.begin(), f.ranges.end());
    for (auto [off, len] : f.ranges) {
      std::uint64_t a = std::max(off, prefix);
      const std::uint64_t b = std::min(off + len, size);
      if (a >= b) continue;
      if (!merged.empty() && a <= merged.back().first + merged.back().second) {
        auto& m = merged.back();
        m.second = std::max(m.first + m.second, b) - m.first;
        continue;
      }
      merged.emplace_back(a, b - a);
    }
    std::uint64_t bytes = prefix;
    for (const auto& m : merged) bytes += m.second;
    if (bytes == 0) continue;
    total += bytes;
    ++files;
    out << prefix << ' ' << merged.size();
    for (const auto& m : merged) out << ' ' << m.first << ' ' << m.second;
    out << ' ' << path << '\n';
  }
  std::printf("files_scanned %llu bytes_scanned %llu quick_jobs %llu full_jobs %llu\n",
              static_cast<unsigned long long>(r.summary.files_scanned),
              static_cast<unsigned long long>(r.summary.bytes_scanned),
              static_cast<unsigned long long>(r.summary.quick_hash_jobs),
              static_cast<unsigned long long>(r.summary.full_hash_jobs));
  std::printf("read_asked %llu plan_files %llu plan_bytes %llu\n",
              static_cast<unsigned long long>(g_asked), static_cast<unsigned long long>(files),
              static_cast<unsigned long long>(total));
  eng::scan_result_deinit(r);
  engine_handle_free(h);
  return 0;
}

struct PlanFile {
  std::string path;
  std::uint64_t prefix = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
};

int read_plan(const char* plan_path, unsigned threads, bool hash) {
  std::vector<PlanFile> files;
  std::ifstream in(plan_path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    PlanFile f;
    std::size_t n = 0;
    s >> f.prefix >> n;
    for (std::size_t i = 0; i < n; ++i) {
      std::uint64_t a = 0, b = 0;
      s >> a >> b;
      f.ranges.emplace_back(a, b);
    }
    s.get();
    std::getline(s, f.path);
    files.push_back(std::move(f));
  }
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> total{0};
  std::atomic<unsigned> sink{0};
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      static constexpr std::size_t kBuf = 65536;
      std::vector<char> buf(kBuf);
      std::uint64_t got = 0;
      for (;;) {
        const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
        if (i >= files.size()) break;
        const PlanFile& f = files[i];
        const int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        blake3_hasher hasher;
        blake3_hasher_init(&hasher);
        const auto read_range = [&](std::uint64_t off, std::uint64_t len) {
          while (len > 0) {
            const ssize_t n = ::pread(fd, buf.data(), std::min<std::uint64_t>(len, kBuf),
                                      static_cast<off_t>(off));
            if (n <= 0) return;
            if (hash) blake3_hasher_update(&hasher, buf.data(), static_cast<std::size_t>(n));
            got += static_cast<std::uint64_t>(n);
            off += static_cast<std::uint64_t>(n);
            len -= static_cast<std::uint64_t>(n);
          }
        };
        read_range(0, f.prefix);
        for (const auto& [off, len] : f.ranges) read_range(off, len);
        ::close(fd);
        if (hash) {
          std::uint8_t digest[BLAKE3_OUT_LEN];
          blake3_hasher_finalize(&hasher, digest, sizeof digest);
          sink.fetch_xor(digest[0], std::memory_order_relaxed);  // the work cannot be left out
        }
      }
      total.fetch_add(got, std::memory_order_relaxed);
    });
  }
  for (std::thread& t : pool) t.join();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("floor_files %zu floor_bytes %llu floor_seconds %.4f hashed %d digest_bits %u\n",
              files.size(), static_cast<unsigned long long>(total.load()), s, hash ? 1 : 0,
              sink.load());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "plan") == 0) return plan(argv[2], argc - 3, argv + 3);
  const bool read = argc >= 2 && std::strcmp(argv[1], "read") == 0;
  const bool hash = argc >= 2 && std::strcmp(argv[1], "hash") == 0;
  if ((argc == 3 || argc == 4) && (read || hash)) {
    const unsigned threads = argc == 4 ? static_cast<unsigned>(std::atoi(argv[3])) : 8;
    return read_plan(argv[2], std::max(1u, threads), hash);
  }
  std::fprintf(stderr,
               "usage: read_floor plan PLAN_FILE ROOT...\n"
               "       read_floor read|hash PLAN_FILE [THREADS]\n");
  return 2;
}
