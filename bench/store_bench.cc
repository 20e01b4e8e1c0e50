// Writing and opening results files of 100,000 and 1,000,000 groups (three files each): time,
// size, the time results_open takes to read and check a file, the time of the first groups page
// after it, and the resident memory the open session adds. Prints its figures.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/results_store.h"
#include "platform/file_layer.h"
#include "vorpane/engine.h"

using namespace vorpane::engine;

namespace {

// This process's resident memory in KiB (from /proc), or -1.
long resident_kib() {
  // Reads the VmRSS line of the status text. substr(6) drops the label, and stol skips the blanks
  // and stops at the unit, so "VmRSS:    5120 kB" gives 5120.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "/tmp";
  for (const std::size_t groups : {std::size_t{100000}, std::size_t{1000000}}) {
    std::vector<std::string> paths;
    paths.reserve(groups * 3);
    for (std::size_t g = 0; g < groups; ++g) {
      for (int f = 0; f < 3; ++f) {
        // Copy f of group g sits at index g * 3 + f, which the store loop below relies on: group
        // 2, copy 1 is path 7. The group number in the file name and the copy number in the folder
        // keep all paths distinct, while the remainder by 977 limits the album folders.
        paths.push_back("/home/user/photos/album-" + std::to_string(g % 977) + "/copy-" +
                        std::to_string(f) + "/IMG_" + std::to_string(g) + ".jpg");
      }
    }
    std::vector<StoreGroup> store(groups);
    for (std::size_t g = 0; g < groups; ++g) {
      // The group number's own bytes serve as the digest, so no two groups share one.
      std::memcpy(store[g].digest, &g, sizeof g);
      // Sizes differ from group to group, so the page sorted by size below has no ties.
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
    // paths and store are still alive here and at the second reading, so their memory cancels out
    // in the difference.
    const long rss_before = resident_kib();
    const auto t2 = std::chrono::steady_clock::now();
    ResultsSession* s = results_open(path.c_str(), "[]");
    const auto t3 = std::chrono::steady_clock::now();
    if (s == nullptr) return 1;
    const char* page = engine_get_groups(s, R"({"sort":"size","limit":50})");
    const auto t4 = std::chrono::steady_clock::now();
    if (page == nullptr) return 1;
    // Read before the session is closed and after the first page, so the figure also includes what
    // building that page left resident.
    const long rss_after = resident_kib();
    results_close(s);
    auto ms = [](auto a, auto b) {
      return std::chrono::duration<double, std::milli>(b - a).count();
    };
    // Bytes per file divides by three files a group, 300,000 in the first round. Resident memory
    // is in KiB, hence the 1024; if neither reading was available, both are -1 and the difference
    // prints as 0.0.
    std::printf(
        "%zu groups: write %.1f ms, %.1f MiB (%.1f bytes per file), open and check %.2f ms, "
        "first groups page %.2f ms, resident memory +%.1f MiB with the session open\n",
        groups, ms(t0, t1), size / 1048576.0, static_cast<double>(size) / (groups * 3), ms(t2, t3),
        ms(t3, t4), (rss_after - rss_before) / 1024.0);
    vorpane::platform::unlink_file(path.c_str());
  }
  return 0;
}
