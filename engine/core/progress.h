// The progress board: the only state a run shares with the threads that poll or cancel it.
//
// Workers write without locks. Counters are single atomic words. Each worker owns one slot where
// it publishes the path it is working on under a sequence lock; readers copy a slot and retry if
// its sequence moved, so a reader never blocks a worker and never sees a torn path.
#ifndef VORPANE_ENGINE_CORE_PROGRESS_H_
#define VORPANE_ENGINE_CORE_PROGRESS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vorpane/engine.h"

namespace vorpane::engine {

inline constexpr std::size_t kProgressSlots = 64;
inline constexpr std::size_t kSlotPathBytes = 1024;

struct ProgressSlot {
  // Even when stable, odd while the owning worker writes; grows by 2 per write.
  std::atomic<std::uint64_t> sequence{0};
  std::atomic<std::uint64_t> ticket{0};  // 0 when empty
  std::atomic<std::uint64_t> length{0};  // full length of the published path
  // The last min(length, 1024) bytes of the path, from the start, in 8-byte words. Atomic words
  // (release stores, acquire loads) so that a reader racing a writer reads stale bytes, never
  // undefined ones, and then sees the sequence move.
  std::atomic<std::uint64_t> words[kSlotPathBytes / 8]{};
};

class ProgressBoard {
 public:
  std::atomic<std::uint64_t> files_found{0};
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{0};
  std::atomic<std::uint64_t> bytes_done{0};
  std::atomic<std::uint64_t> bytes_total{0};
  std::atomic<std::uint32_t> phase{0};
  std::atomic<std::uint8_t> cancel{0};
  // Another byte whose bit 0 cancels the run as the cancel byte does, or none: a caller's own stop
  // lent to a walk or a comparison it runs on a board of its own. Set before the run starts.
  const std::atomic<std::uint8_t>* also_cancel = nullptr;

  // Worker i starts on path. Indexes of 64 and more publish nothing.
  void publish_path(std::size_t worker, std::string_view path);
  // Worker i finished its item or stopped.
  void clear_slot(std::size_t worker);
  // Start of a phase: done, total and both byte counters to 0, then total, then phase.
  void stage_reset(std::uint32_t new_phase, std::uint64_t new_total);
  // Start of a run: phase 0 and the five counters 0. Slots and tickets are kept.
  void reset_for_run();
  bool cancelled() const {
    return (cancel.load(std::memory_order_relaxed) & 1) != 0 ||
           (also_cancel != nullptr && (also_cancel->load(std::memory_order_relaxed) & 1) != 0);
  }

  void read(EngineProgress* out) const;
  std::uint64_t read_path(char* buffer, std::uint64_t capacity, bool* truncated) const;

  // Test hook: runs in read_path after a slot's bytes are copied and before the copy is
  // checked, so a test can rewrite the slot at the worst moment.
  void (*after_copy_hook_for_test)(ProgressBoard*) = nullptr;

 private:
  ProgressSlot slots_[kProgressSlots];
  std::atomic<std::uint64_t> ticket_counter_{1};
  std::atomic<std::uint64_t> busy_since_[kProgressSlots]{};
};

// Adds n bytes to what the board has done; nothing without a board.
inline void credit_bytes(ProgressBoard* board, std::uint64_t n) {
  if (board != nullptr && n > 0) board->bytes_done.fetch_add(n, std::memory_order_relaxed);
}

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_CORE_PROGRESS_H_
