// Folder-tree comparison of two generated trees (4,000 files of 16 KiB in 40 folders and four
// files of 64 MiB each, about 320 MiB per tree; a few files differ in their last byte, one only
// in its first), with all workers and with one, beside GNU diff's recursive brief comparison
// (`diff -rq`) of the same trees. The trees stay in the page cache between runs, so the figures
// compare the work of comparing, not the disk.
//
// Run: build/release/bin/compare_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/compare.h"

namespace {

namespace fs = std::filesystem;
using vorpane::engine::compare_folder_trees;
using vorpane::engine::FolderCompareOptions;

constexpr int kSmallFiles = 4000;
constexpr std::size_t kSmallBytes = 16 << 10;
constexpr int kLargeFiles = 4;
constexpr std::size_t kLargeBytes = std::size_t{64} << 20;

std::string bytes_for(std::uint64_t seed, std::size_t size) {
  std::mt19937_64 gen(seed);
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t v = gen();
    for (std::size_t k = 0; k < 8 && i + k < size; ++k) s[i + k] = static_cast<char>(v >> (8 * k));
  }
  return s;
}

// prefix followed by the number. (Appending keeps GCC 12's -Wrestrict false positive on
// "literal" + std::string away from -Werror builds.)
std::string numbered(const char* prefix, int n) {
  std::string s(prefix);
  s.append(std::to_string(n));
  return s;
}

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct BenchTrees {
  std::string root;
  std::string a;
  std::string b;
  BenchTrees() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ(tmp != nullptr && *tmp ? tmp : "/tmp");
    templ.append("/vorpane-cmp-XXXXXX");
    if (::mkdtemp(templ.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    root = templ;
    a = (fs::path(root) / "a").string();
    b = (fs::path(root) / "b").string();
    for (int i = 0; i < kSmallFiles; ++i) {
      const fs::path rel = fs::path(numbered("d", i % 40)) / numbered("f", i);
      std::string bytes = bytes_for(static_cast<std::uint64_t>(i), kSmallBytes);
      write_file(fs::path(a) / rel, bytes);
      if (i % 500 == 7) bytes.back() ^= 1;
      write_file(fs::path(b) / rel, bytes);
    }
    for (int i = 0; i < kLargeFiles; ++i) {
      const fs::path rel = fs::path("large") / numbered("l", i);
      std::string bytes = bytes_for(100000 + static_cast<std::uint64_t>(i), kLargeBytes);
      write_file(fs::path(a) / rel, bytes);
      if (i == 1) bytes.back() ^= 1;
      if (i == 2) bytes.front() ^= 1;
      write_file(fs::path(b) / rel, bytes);
    }
  }
  ~BenchTrees() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

const BenchTrees& trees() {
  static const BenchTrees t;
  return t;
}

void run_compare(benchmark::State& state, std::uint32_t threads) {
  const BenchTrees& t = trees();
  FolderCompareOptions options;
  options.config.min_size = 0;
  options.config.threads = threads;
  for (auto _ : state) {
    auto r = compare_folder_trees(options, t.a, t.b);
    if (!r.ok() || r->modified.size() != kSmallFiles / 500 + 2) {
      state.SkipWithError("unexpected comparison");
      return;
    }
    benchmark::DoNotOptimize(r->identical.data());
  }
}

void BM_CompareFolderTrees(benchmark::State& state) { run_compare(state, 0); }
void BM_CompareFolderTreesOneWorker(benchmark::State& state) { run_compare(state, 1); }

void BM_DiffRecursiveBrief(benchmark::State& state) {
  const BenchTrees& t = trees();
  std::string cmd("diff -rq '");
  cmd.append(t.a).append("' '").append(t.b).append("' > /dev/null");
  for (auto _ : state) {
    // diff exits 1 when the trees differ, as they do here.
    const int rc = std::system(cmd.c_str());
    if (!WIFEXITED(rc) || WEXITSTATUS(rc) != 1) {
      state.SkipWithError("diff failed");
      return;
    }
  }
}

BENCHMARK(BM_CompareFolderTrees)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CompareFolderTreesOneWorker)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DiffRecursiveBrief)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
