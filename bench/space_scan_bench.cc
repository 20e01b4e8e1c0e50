// One disk-space run over a folder, as the application makes it: prepare the roots, walk,
// build the size tree and write the results file with its disk-space section. Prints the wall
// time, the files found and when each phase began (watched from a second thread, as the
// application polls progress); bench/space_vs_peers.py runs it beside gdu and ncdu.
//
// Run: build/release/bin/space_scan_bench ROOT [RESULTS_FILE] [THREADS] [SAME_VOLUME]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/handle.h"
#include "core/space_run.h"
#include "platform/clock.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ROOT [RESULTS_FILE] [THREADS] [SAME_VOLUME]\n", argv[0]);
    return 2;
  }
  const std::string out = argc > 2 ? argv[2] : "/tmp/vorpane-space-bench.vps";
  auto h = std::make_unique<EngineHandle>();
  h->scan_mode = vorpane::engine::ScanMode::kSpace;
  h->roots.emplace_back(argv[1]);
  if (argc > 3) h->config.threads = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  if (argc > 4) h->config.same_volume = static_cast<std::uint8_t>(std::atoi(argv[4]) != 0);
  const std::uint64_t start = vorpane::platform::monotonic_ns();
  auto since = [start] {
    return static_cast<double>(vorpane::platform::monotonic_ns() - start) / 1e9;
  };
  std::atomic<bool> done{false};
  std::vector<std::pair<std::uint32_t, double>> phases;
  std::thread watcher([&] {
    std::uint32_t seen = 99;
    while (!done.load(std::memory_order_acquire)) {
      const std::uint32_t p = h->progress_board.phase.load(std::memory_order_relaxed);
      if (p != seen) phases.emplace_back(seen = p, since());
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  const int answer = vorpane::engine::run_space_scan_to_file(*h, out);
  const double seconds = since();
  done.store(true, std::memory_order_release);
  watcher.join();
  std::printf("answer %d, %llu files found, %.3f s; phases:", answer,
              static_cast<unsigned long long>(h->progress_board.files_found.load()), seconds);
  for (const auto& [phase, at] : phases) std::printf(" %u@%.3f", phase, at);
  std::printf("\n");
  return answer;
}
