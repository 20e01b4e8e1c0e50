// Protected-location classification of 1,000,000 generated paths, with the folder-kind cache (as
// one engine call on a session sees it) and without it. The paths mix system places, home data
// and credential folders, version-control stores, packages, game libraries, ordinary project
// files, and build output below a temporary folder of a generated home, which makes the
// temporary-folder waiver ask the file system about every folder on the way.
//
// Run: build/release/bin/protected_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "protection/protected.h"

namespace {

namespace fs = std::filesystem;
using vorpane::engine::classify_path_cached;
using vorpane::engine::classify_protected_folder;
using vorpane::engine::classify_protected_path;
using vorpane::engine::FolderKindCache;
using vorpane::engine::ProtectedContext;

constexpr std::size_t kPathCount = 1'000'000;
// Used both to create the projects on disk and to draw their numbers in the paths, so every
// project a path names has its folders.
constexpr int kTempProjects = 200;

// A generated home outside the system's temporary folder, so that its AppData/Local/Temp is the
// temporary place the waiver finds. Removed at exit.
struct BenchHome {
  std::string root;
  BenchHome() {
    // mkdtemp needs the six X characters at the end and writes the chosen name over them, so it is
    // given the string's own buffer.
    std::string templ = (fs::current_path() / "vorpane-bench-home-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    root = templ;
    for (int p = 0; p < kTempProjects; ++p) {
      // Only the folders and the manifest are created. The .rlib and .rs files named by the
      // generated paths do not exist, but the folders above them do.
      const fs::path proj = fs::path(root) / "AppData/Local/Temp" / ("proj" + std::to_string(p));
      fs::create_directories(proj / "target/debug/deps");
      fs::create_directories(proj / "src");
      std::ofstream(proj / "Cargo.toml") << "[package]\n";
    }
  }
  ~BenchHome() {
    // With an error code, remove_all reports failure through ec instead of throwing a file system
    // error, which would end the program if it left a destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// The home is created on the first call and removed when the program exits normally. Every caller
// shares it, so the paths and the context's home agree.
const BenchHome& bench_home() {
  static const BenchHome home;
  return home;
}

// The fixed seed keeps the mix the same from run to run, apart from the random end of the home's
// name.
std::vector<std::string> generate_paths(const std::string& home) {
  std::mt19937_64 rng(42);
  std::vector<std::string> out;
  out.reserve(kPathCount);
  // Draws one number from 0 to below - 1 and moves rng on. below must be positive.
  auto n = [&](int below) { return std::to_string(rng() % below); };
  for (std::size_t i = 0; i < kPathCount; ++i) {
    // Each of the 20 values stands for about 5 percent of the paths. Cases 10 to 13 put about
    // 200,000 paths below the temporary folder, and the default takes 14 to 19, about 30 percent.
    switch (rng() % 20) {
      case 0:
      case 1:
        out.push_back("/usr/lib/x86_64-linux-gnu/lib" + n(5000) + ".so." + n(9));
        break;
      case 2:
        out.push_back("/var/log/journal/" + n(100) + "/system@" + n(100000) + ".journal");
        break;
      case 3:
      case 4:
        out.push_back(home + "/.local/share/app" + n(50) + "/data/" + n(10000) + ".db");
        break;
      case 5:
        out.push_back(home + "/.config/app" + n(80) + "/settings" + n(10) + ".ini");
        break;
      case 6:
      case 7:
        out.push_back(home + "/projects/p" + n(300) + "/.git/objects/" + n(256) + "/" + n(1 << 30));
        break;
      case 8:
        out.push_back("/media/disk/Apps/Tool" + n(100) + ".app/Contents/Resources/r" + n(1000));
        break;
      case 9:
        out.push_back("/media/games/steamapps/common/game" + n(50) + "/data/" + n(1000) + ".pak");
        break;
      case 10:
      case 11:
      case 12:
        // About 150,000 paths fall into just 200 such folders, so the same folders come up again
        // and again within one batch.
        out.push_back(home + "/AppData/Local/Temp/proj" + n(kTempProjects) +
                      "/target/debug/deps/lib" + n(2000) + ".rlib");
        break;
      case 13:
        out.push_back(home + "/AppData/Local/Temp/proj" + n(kTempProjects) + "/src/main" + n(100) +
                      ".rs");
        break;
      default:
        out.push_back(home + "/projects/p" + n(300) + "/src/module" + n(100) + "/file" + n(5000) +
                      ".rs");
        break;
    }
  }
  return out;
}

const std::vector<std::string>& bench_paths() {
  static const std::vector<std::string> paths = generate_paths(bench_home().root);
  return paths;
}

// Keeps one folder per path, repeats included, so the folder runs classify as many inputs as the
// path runs. The cut is at the last slash: /usr/lib/x86_64-linux-gnu/lib7.so.1 gives
// /usr/lib/x86_64-linux-gnu.
std::vector<std::string> folders_of(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.push_back(p.substr(0, p.rfind('/')));
  return out;
}

// The paths that never reach the waiver: the string tests alone.
std::vector<std::string> outside_temp(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) {
    if (p.find("/AppData/Local/Temp/") == std::string::npos) out.push_back(p);
  }
  return out;
}

enum class Inputs { kPaths, kFolders, kPathsOutsideTemp };

// Both lists are built before the timed loop. Being static in a template, they exist once for each
// value of kInputs, so the cached and uncached runs of one kind share them.
template <Inputs kInputs>
void run(benchmark::State& state, bool cached) {
  static const std::vector<std::string> folders = folders_of(bench_paths());
  static const std::vector<std::string> strings_only = outside_temp(bench_paths());
  constexpr bool kFolders = kInputs == Inputs::kFolders;
  const std::vector<std::string>& inputs = kFolders                               ? folders
                                           : kInputs == Inputs::kPathsOutsideTemp ? strings_only
                                                                                  : bench_paths();
  // The second entry covers one of the 300 generated project folders; no generated path lies below
  // the first.
  const std::vector<std::string> user = {"/srv/keep", bench_home().root + "/projects/p7"};
  FolderKindCache cache;
  ProtectedContext ctx;
  ctx.home = bench_home().root;
  ctx.user_paths = user;
  ctx.folder_kind = &classify_path_cached;
  // Both variants call the same function and differ only in this pointer, so the gap between their
  // times shows what the cache brings.
  ctx.folder_kind_user = cached ? &cache : nullptr;
  ctx.allow_temp_build_output = true;
  std::size_t protected_count = 0;
  for (auto _ : state) {
    // The clearing is inside the timed loop. Every iteration starts with an empty cache, and hits
    // can come only from earlier inputs of the same batch.
    cache.clear();  // one engine call classifies the whole batch
    // Without this reset the count would add up over the iterations, and the share reported below
    // could exceed 1.
    protected_count = 0;
    for (const auto& p : inputs) {
      protected_count +=
          kFolders ? classify_protected_folder(ctx, p) : classify_protected_path(ctx, p);
    }
    // Makes the count a used result, so the compiler cannot drop the classification as dead work.
    benchmark::DoNotOptimize(protected_count);
  }
  // Three iterations over 1,000,000 inputs count as 3,000,000 items, from which the library
  // derives the rate per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * inputs.size()));
  state.counters["protected_share"] = static_cast<double>(protected_count) / inputs.size();
}

void BM_ClassifyPathCached(benchmark::State& s) { run<Inputs::kPaths>(s, true); }
void BM_ClassifyPathUncached(benchmark::State& s) { run<Inputs::kPaths>(s, false); }
void BM_ClassifyFolderCached(benchmark::State& s) { run<Inputs::kFolders>(s, true); }
void BM_ClassifyFolderUncached(benchmark::State& s) { run<Inputs::kFolders>(s, false); }
void BM_ClassifyPathOutsideTemp(benchmark::State& s) { run<Inputs::kPathsOutsideTemp>(s, false); }

// A fixed count replaces the library's own choice of iterations, so each benchmark here makes
// three passes over its inputs.
BENCHMARK(BM_ClassifyPathCached)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ClassifyPathUncached)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ClassifyFolderCached)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ClassifyFolderUncached)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ClassifyPathOutsideTemp)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// The home and the paths are made when the first benchmark runs, so merely listing the benchmarks
// creates no folders.
BENCHMARK_MAIN();
