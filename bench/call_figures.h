// Median and 99th percentile of the timed calls of a benchmark, in milliseconds.
#ifndef VORPANE_BENCH_CALL_FIGURES_H_
#define VORPANE_BENCH_CALL_FIGURES_H_

#include <algorithm>
#include <chrono>
#include <vector>

namespace vorpane::bench {

using Clock = std::chrono::steady_clock;

inline double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
  double median = 0;
  double p99 = 0;
};

// REQUIRES: v is not empty.
inline Figures figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

}  // namespace vorpane::bench

#endif  // VORPANE_BENCH_CALL_FIGURES_H_
