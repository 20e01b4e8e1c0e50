// The benchmarks' results file of 1,000,000 groups.
#include "million_groups.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include "core/results_store.h"
#include "platform/file_layer.h"

namespace vorpane::bench {

namespace {

using vorpane::engine::StoreFile;
using vorpane::engine::StoreGroup;
using vorpane::engine::StoreInput;

// Group numbers run to 999,999 and so fit the seven digits of the generated file names.
constexpr std::size_t kGroups = 1000000;

// Deterministic 64-bit generator.
std::uint64_t next(std::uint64_t& s) {
  // The caller's s carries the sequence: each call moves it on by an odd constant, and the shifts
  // and multiplications below mix only the copy in z.
  s += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = s;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

// Every random value comes from one seeded sequence, so adding or removing a draw changes all
// values after it. The first pass makes the paths and the second attaches them to their groups,
// when paths no longer grows and its strings stay in place.
bool write_million_groups(const std::string& path) {
  static const char* kExt[] = {".jpg", ".png", ".txt", ".pdf", ".mp3", ".dll", ""};
  std::vector<std::string> paths;
  paths.reserve(kGroups * 3);
  std::vector<StoreGroup> groups(kGroups);
  std::uint64_t seed = 42;
  for (std::size_t g = 0; g < kGroups; ++g) {
    StoreGroup& sg = groups[g];
    for (std::size_t b = 0; b < 32; b += 8) {
      const std::uint64_t v = next(seed);
      // The product is taken before the shift, so the low byte goes first: k = 1 stores bits 8 to
      // 15 of v.
      for (std::size_t k = 0; k < 8; ++k) sg.digest[b + k] = static_cast<std::uint8_t>(v >> 8 * k);
    }
    // Sizes run from 1 to 67,108,864 bytes, so no group consists of empty files.
    sg.size = 1 + next(seed) % (64ull << 20);
    const char* ext = kExt[next(seed) % 7];
    sg.storage_units = 3;
    for (int c = 0; c < 3; ++c) {
      char buf[160];
      std::snprintf(buf, sizeof buf, "/home/user/%s/dir%03u/sub%03u/File_%07zu_%d%s",
                    c == 0   ? "Photos"
                    : c == 1 ? "Backup"
                             : "Downloads",
                    static_cast<unsigned>(next(seed) % 500),
                    static_cast<unsigned>(next(seed) % 200), g, c, ext);
      paths.emplace_back(buf);
    }
  }
  for (std::size_t g = 0; g < kGroups; ++g) {
    for (int c = 0; c < 3; ++c) {
      // Path g * 3 + c belongs to copy c of group g: group 5, copy 1 takes paths[16]. In every
      // tenth group copies 1 and 2 share the value 7, and the line below counts them as one
      // storage unit, leaving 2.
      groups[g].files.push_back({paths[g * 3 + c],
                                 static_cast<std::int64_t>(1600000000 + next(seed) % 100000000),
                                 g % 10 == 0 && c > 0 ? 7u : 0u});
    }
    if (g % 10 == 0) groups[g].storage_units = 2;
  }
  // The scan's figures, counted as a scan counts them: every listed file was scanned, and each
  // group frees its size once per storage unit beyond the one kept.
  StoreInput in;
  in.groups = &groups;
  for (const StoreGroup& g : groups) {
    // Three files of 100 bytes add 3 files, 300 bytes and 2 duplicates. They add 200 to the
    // savings with 3 storage units, but 100 with 2.
    in.counters.files_scanned += g.files.size();
    in.counters.bytes_scanned += g.size * g.files.size();
    in.counters.duplicate_files += g.files.size() - 1;
    in.counters.space_savings += g.size * (g.storage_units - 1);
  }
  in.counters.duplicate_groups = groups.size();
  return vorpane::engine::results_store_write(path, in) == 0;
}

bool ensure_million_groups(const std::string& path) {
  // Only the existence of the path is tested, not its content. After a change to the generator the
  // old file must be deleted to get a new one.
  if (vorpane::platform::posix_stat(path.c_str(), true).ok) return true;
  std::printf("generating %s ...\n", path.c_str());
  const auto t0 = std::chrono::steady_clock::now();
  if (!write_million_groups(path)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
  }
  std::printf(
      "generated in %.0f ms\n",
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  return true;
}

}  // namespace vorpane::bench
