// Clocks and processor count over POSIX.
#include <fcntl.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"

namespace vorpane::platform {
namespace {

// Relaxed ordering is enough for this offset: it is a single number that publishes no other data,
// so readers need only an untorn value.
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

std::int64_t wall_clock_ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void set_unix_seconds_offset_for_test(std::int64_t offset) {
  g_seconds_offset.store(offset, std::memory_order_relaxed);
}

std::uint32_t processor_count() {
  // The affinity mask comes first because it can be narrower than the machine: a process pinned to
  // 2 of 16 processors gets 2. The online count serves only when the call fails, as it does when
  // the kernel's mask is larger than cpu_set_t.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::uint32_t>(n);
  }
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<std::uint32_t>(n) : 1;
}

std::int64_t storage_read_bytes() {
  const int fd = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[512];
  // One byte stays free for the terminator that strstr and strtoll need.
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return -1;
  text[n] = '\0';
  // "read_bytes: N" on a line of its own ("rchar" counts what the page cache answered too).
  static constexpr char kKey[] = "\nread_bytes: ";
  // The key's leading newline anchors the match to the start of a line.
  const char* at = std::strstr(text, kKey);
  if (at == nullptr) return -1;
  char* end = nullptr;
  const long long value = std::strtoll(at + sizeof kKey - 1, &end, 10);
  // An unmoved end means no digits followed the key, which keeps a real count of 0 apart from -1.
  return end != at + sizeof kKey - 1 && value >= 0 ? value : -1;
}

}  // namespace vorpane::platform
