// The benchmarks' large results file: 1,000,000 duplicate groups of 3 files each (3,000,000
// paths under /home/user), generated deterministically and written by the engine's own writer.
#ifndef VORPANE_BENCH_MILLION_GROUPS_H_
#define VORPANE_BENCH_MILLION_GROUPS_H_

#include <string>

namespace vorpane::bench {

// Writes the file at path; false when it cannot be written.
bool write_million_groups(const std::string& path);

// Writes the file at path unless it exists, saying so on standard output; false (with the
// reason on standard error) when it cannot be written.
bool ensure_million_groups(const std::string& path);

}  // namespace vorpane::bench

#endif  // VORPANE_BENCH_MILLION_GROUPS_H_
