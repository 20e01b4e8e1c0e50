// The process's peak resident memory, measured from a point on: the kernel's high-water mark is
// reset (clear_refs 5), so a test reads how far memory rose during what it ran.
#ifndef VORPANE_TESTS_UPDATER_PEAK_MEMORY_H_
#define VORPANE_TESTS_UPDATER_PEAK_MEMORY_H_

#include <cstdint>
#include <fstream>
#include <string>

namespace vorpane::updater {

class PeakMemory {
 public:
  // Resets the high-water mark to the present resident size and notes it.
  PeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
    start_ = read_kib("VmHWM:");
  }
  // How far the peak rose above the start, in MiB.
  uint64_t rise_mib() const {
    const uint64_t peak = read_kib("VmHWM:");
    return peak > start_ ? (peak - start_) / 1024 : 0;
  }

 private:
  static uint64_t read_kib(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind(field, 0) == 0) return std::stoull(line.substr(field.size()));
    }
    return 0;
  }
  uint64_t start_ = 0;
};

}  // namespace vorpane::updater

#endif  // VORPANE_TESTS_UPDATER_PEAK_MEMORY_H_
