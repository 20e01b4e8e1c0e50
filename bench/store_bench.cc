// Writing and opening results files of 100,000 and 1,000,000 groups (three files each): time,
// size, and the time results_open takes to map and check a file. Prints its figures.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/results_store.h"
#include "platform/file_layer.h"
#include "vorpane/engine.h"

using namespace vorpane::engine;

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "/tmp";
  for (const std::size_t groups : {std::size_t{100000}, std::size_t{1000000}}) {
    std::vector<std::string> paths;
    paths.reserve(groups * 3);
    for (std::size_t g = 0; g < groups; ++g) {
      for (int f = 0; f < 3; ++f) {
        paths.push_back("/home/user/photos/album-" + std::to_string(g % 977) + "/copy-" +
                        std::to_string(f) + "/IMG_" + std::to_string(g) + ".jpg");
      }
    }
    std::vector<StoreGroup> store(groups);
    for (std::size_t g = 0; g < groups; ++g) {
      std::memcpy(store[g].digest, &g, sizeof g);
      store[g].size = 1000 + g;
      store[g].storage_units = 3;
      for (int f = 0; f < 3; ++f) store[g].files.push_back({paths[g * 3 + f], 1700000000, 0});
    }
    StoreInput in;
    in.groups = &store;
    in.counters.duplicate_groups = groups;
    const std::string path = folder + "/store-bench-" + std::to_string(groups) + ".vps";
    const auto t0 = std::chrono::steady_clock::now();
    const ErrorCode e = results_store_write(path, in);
    const auto t1 = std::chrono::steady_clock::now();
    if (e != err::kOk) {
      std::fprintf(stderr, "write failed: %s\n", std::string(error_name(e)).c_str());
      return 1;
    }
    const auto size = vorpane::platform::stat_file_info(path.c_str()).stat.size;
    const auto t2 = std::chrono::steady_clock::now();
    ResultsSession* s = results_open(path.c_str(), "[]");
    const auto t3 = std::chrono::steady_clock::now();
    if (s == nullptr) return 1;
    results_close(s);
    auto ms = [](auto a, auto b) {
      return std::chrono::duration<double, std::milli>(b - a).count();
    };
    std::printf(
        "%zu groups: write %.1f ms, %.1f MiB (%.1f bytes per file), open and check %.2f ms\n",
        groups, ms(t0, t1), size / 1048576.0, static_cast<double>(size) / (groups * 3), ms(t2, t3));
    vorpane::platform::unlink_file(path.c_str());
  }
  return 0;
}
