// The benchmarks' disk-space results file: a section of 10,000,000 files in 1,010,101 folders
// below "/bench" (100 folders per level, three levels; ten files in each leaf folder, 100,000
// own files in the first folder, one denied place in every 1,000th leaf) and a one-file second
// root "/bench2", written by the engine's own section writer and reused while it is current.
#ifndef VORPANE_BENCH_SPACE_SECTION_H_
#define VORPANE_BENCH_SPACE_SECTION_H_

#include <string>

namespace vorpane::bench {

inline constexpr const char* kSpaceSectionFile = "/tmp/vorpane-space-10m.vps";

// Writes the file at path unless it already holds a section of this layout (two roots, the
// largest files stored). fan_out (1 to 100, the folders per level) makes a smaller file for a
// quick check of a benchmark. False, with the reason printed, when it cannot be written.
bool ensure_space_section(const std::string& path, int fan_out = 100);

}  // namespace vorpane::bench

#endif  // VORPANE_BENCH_SPACE_SECTION_H_
