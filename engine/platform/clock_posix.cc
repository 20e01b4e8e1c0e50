// Clocks and processor count over POSIX.
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "platform/clock.h"

namespace vorpane::platform {
namespace {

std::atomic<std::int64_t> g_seconds_offset{0};

}  // namespace

std::uint64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ULL +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

std::int64_t unix_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec + g_seconds_offset.load(std::memory_order_relaxed);
}

void set_unix_seconds_offset_for_test(std::int64_t offset) {
  g_seconds_offset.store(offset, std::memory_order_relaxed);
}

std::uint32_t processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::uint32_t>(n);
  }
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<std::uint32_t>(n) : 1;
}

}  // namespace vorpane::platform
