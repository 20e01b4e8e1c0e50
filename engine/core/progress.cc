// Progress board: publishing and reading worker paths under per-slot sequence locks.
#include "core/progress.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/clock.h"

namespace vorpane::engine {

void ProgressBoard::publish_path(std::size_t worker, std::string_view path) {
  if (worker >= kProgressSlots) return;
  ProgressSlot& slot = slots_[worker];
  const std::uint64_t ticket = ticket_counter_.fetch_add(1, std::memory_order_relaxed);
  const std::uint64_t s = slot.sequence.fetch_add(1, std::memory_order_relaxed);
  // The data stores below are releases: a reader that loads any of them (with acquire) also
  // sees the odd sequence stored above, so its final sequence check fails.
  const std::size_t m = std::min(path.size(), kSlotPathBytes);
  const char* src = path.data() + (path.size() - m);
  for (std::size_t off = 0; off < m; off += 8) {
    std::uint64_t word = 0;  // the last word is padded with zero bytes
    std::memcpy(&word, src + off, std::min<std::size_t>(8, m - off));
    slot.words[off / 8].store(word, std::memory_order_release);
  }
  slot.length.store(path.size(), std::memory_order_release);
  slot.ticket.store(ticket, std::memory_order_release);
  // Release: a reader that sees the even value sees every store above.
  slot.sequence.store(s + 2, std::memory_order_release);
  busy_since_[worker].store(platform::monotonic_ns(), std::memory_order_relaxed);
}

void ProgressBoard::clear_slot(std::size_t worker) {
  if (worker >= kProgressSlots) return;
  ProgressSlot& slot = slots_[worker];
  busy_since_[worker].store(0, std::memory_order_relaxed);
  const std::uint64_t s = slot.sequence.fetch_add(1, std::memory_order_relaxed);
  slot.length.store(0, std::memory_order_release);  // releases: see publish_path
  slot.ticket.store(0, std::memory_order_release);
  slot.sequence.store(s + 2, std::memory_order_release);  // see publish_path
}

void ProgressBoard::stage_reset(std::uint32_t new_phase, std::uint64_t new_total) {
  done.store(0, std::memory_order_relaxed);
  total.store(0, std::memory_order_relaxed);
  bytes_done.store(0, std::memory_order_relaxed);
  bytes_total.store(0, std::memory_order_relaxed);
  total.store(new_total, std::memory_order_relaxed);
  phase.store(new_phase, std::memory_order_relaxed);
}

void ProgressBoard::reset_for_run() {
  phase.store(0, std::memory_order_relaxed);
  files_found.store(0, std::memory_order_relaxed);
  done.store(0, std::memory_order_relaxed);
  total.store(0, std::memory_order_relaxed);
  bytes_done.store(0, std::memory_order_relaxed);
  bytes_total.store(0, std::memory_order_relaxed);
}

void ProgressBoard::read(EngineProgress* out) const {
  out->phase = phase.load(std::memory_order_relaxed);
  out->files_found = files_found.load(std::memory_order_relaxed);
  out->done = done.load(std::memory_order_relaxed);
  out->total = total.load(std::memory_order_relaxed);
  out->bytes_done = bytes_done.load(std::memory_order_relaxed);
  out->bytes_total = bytes_total.load(std::memory_order_relaxed);
  std::uint64_t oldest = 0;
  for (const auto& since : busy_since_) {
    const std::uint64_t v = since.load(std::memory_order_relaxed);
    if (v != 0 && (oldest == 0 || v < oldest)) oldest = v;
  }
  out->stalled_ms = 0;
  if (oldest != 0) {
    const std::uint64_t now = platform::monotonic_ns();
    out->stalled_ms = now > oldest ? (now - oldest) / 1000000 : 0;
  }
  out->reserved = 0;
}

std::uint64_t ProgressBoard::read_path(char* buffer, std::uint64_t capacity,
                                       bool* truncated) const {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ProgressSlot* best = nullptr;
    std::uint64_t best_seq = 0;
    std::uint64_t best_ticket = std::numeric_limits<std::uint64_t>::max();
    for (const ProgressSlot& slot : slots_) {
      const std::uint64_t s = slot.sequence.load(std::memory_order_acquire);
      if (s & 1) continue;
      // Acquire loads keep the sequence re-check below after them (see publish_path).
      const std::uint64_t t = slot.ticket.load(std::memory_order_acquire);
      if (slot.sequence.load(std::memory_order_relaxed) != s) continue;
      if (t != 0 && t < best_ticket) {
        best = &slot;
        best_seq = s;
        best_ticket = t;
      }
    }
    if (best == nullptr) return 0;
    const std::uint64_t length = best->length.load(std::memory_order_acquire);
    const std::uint64_t stored = std::min<std::uint64_t>(length, kSlotPathBytes);
    const std::uint64_t n = std::min(stored, capacity);
    const std::uint64_t from = stored - n;
    // Copy whole words into a local image first, then the wanted bytes out of it.
    char image[kSlotPathBytes];
    for (std::uint64_t w = from / 8; w * 8 < stored; ++w) {
      const std::uint64_t word = best->words[w].load(std::memory_order_acquire);
      std::memcpy(image + w * 8, &word, 8);
    }
    if (after_copy_hook_for_test != nullptr) {
      after_copy_hook_for_test(const_cast<ProgressBoard*>(this));
    }
    if (best->sequence.load(std::memory_order_relaxed) == best_seq) {
      std::memcpy(buffer, image + from, n);
      if (truncated != nullptr) *truncated = n < length;
      return n;
    }
  }
  return 0;
}

}  // namespace vorpane::engine
