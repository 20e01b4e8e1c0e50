// The walk's memory: the path arena every walked path lives in, the block lists a worker keeps
// its records in until the merge, and the helpers that ready the merged list's pages.
#ifndef VORPANE_ENGINE_CORE_WALK_MEMORY_H_
#define VORPANE_ENGINE_CORE_WALK_MEMORY_H_

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/memory.h"

namespace vorpane::engine {

// Owns path bytes; pointers it hands out stay valid as long as it lives (also when moved).
class PathArena {
 public:
  PathArena() = default;
  PathArena(PathArena&&) noexcept = default;
  PathArena& operator=(PathArena&&) noexcept = default;
  // Copies a + b + c into the arena. Throws std::bad_alloc.
  const char* store(std::string_view a, std::string_view b = {}, std::string_view c = {});
  std::size_t bytes_reserved() const { return reserved_; }

 private:
  // Blocks grow from 64 KiB to 8 MiB, so a small walk stays small and a large one touches few
  // pages (large blocks are backed by large pages where the system allows).
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* cur_ = nullptr;
  char* mapped_ = nullptr;  // the end of the current block's mapped room
  std::size_t left_ = 0;
  std::size_t reserved_ = 0;
};

namespace walk_internal {

namespace pf = vorpane::platform;

constexpr std::size_t kFirstBlockBytes = std::size_t{64} << 10;
constexpr std::size_t kLastBlockBytes = std::size_t{8} << 20;

// The size of the next block of a list that holds `reserved` bytes and needs `need` more.
inline std::size_t next_block_bytes(std::size_t reserved, std::size_t need) {
  return std::max(need, std::clamp(reserved, kFirstBlockBytes, kLastBlockBytes));
}

// Once a list holds a megabyte, its pages are mapped a little ahead of its writes, in one call
// each time: a page mapped that way costs about half of one mapped by a fault at its first write.
// The room mapped ahead is a thirty-second of what the list holds (64 KiB to 512 KiB), so little
// is mapped and not written. A smaller list's pages are left to their faults, which cost it less
// than the calls.
constexpr std::size_t kMapAheadFromBytes = std::size_t{1} << 20;
constexpr std::size_t kMinMapAheadBytes = std::size_t{64} << 10;
constexpr std::size_t kMaxMapAheadBytes = std::size_t{512} << 10;

// Maps the pages from `at` for a write of `need` bytes and some room after it, within the `left`
// bytes of the block from at, for a list that holds `reserved` bytes; answers where the mapped
// room ends (past which the next write calls again).
inline char* map_ahead(char* at, std::size_t need, std::size_t left, std::size_t reserved) {
  const std::size_t room = std::clamp(reserved / 32, kMinMapAheadBytes, kMaxMapAheadBytes);
  const std::size_t ahead = std::min(left, std::max(need, room));
  if (reserved >= kMapAheadFromBytes) pf::prefault_pages(at, ahead);
  return at + ahead;
}

// Storage for a block that is filled once, front to back. No large-page advice here nor on the
// entry list: with the kernel's usual setting (defrag on advised regions) each fault in an
// advised region may compact memory synchronously, and with the page cache full of the tree
// being scanned that stalled a scan of a million files for minutes in the kernel.
inline std::unique_ptr<char[]> new_block(std::size_t bytes) {
  return std::make_unique_for_overwrite<char[]>(bytes);
}

// Readies the pages of a list's reserved room on helper threads while the merge fills the room
// from its front. The first use of a page the process has just been given is costly on some
// systems (under a hypervisor that maps a guest's pages on their first use), and paid page by
// page on the merging thread it was most of the merge. A helper never touches a piece the fill
// has reached: the fill waits for a piece a helper is readying, and takes any other itself.
// Helpers stay at most a piece each (and one more) ahead of the fill. Where first use is costly
// they ready pages slower than the fill copies, so that lead only has to let every helper have a
// piece at once; where it is cheap they reach it and wait, and what they readied ahead is held
// before the lists it is copied from are freed, so the lead is what the merge's peak grows by.
class RoomReadier {
 public:
  static constexpr std::size_t kPieceBytes = std::size_t{256} << 10;

  RoomReadier(char* room, std::size_t bytes, std::size_t helpers)
      : room_(room),
        bytes_(bytes),
        lead_((helpers + 1) * kPieceBytes),
        states_((bytes + kPieceBytes - 1) / kPieceBytes) {}

  // A helper thread's work: pieces in order, until none is left or stop.
  void help() {
    for (;;) {
      const std::size_t p = next_.fetch_add(1, std::memory_order_relaxed);
      if (p >= states_.size()) return;
      for (;;) {
        const std::size_t filled = filled_.load(std::memory_order_acquire);
        if (filled == kStopped) return;
        if (p * kPieceBytes < filled + lead_) break;
        filled_.wait(filled, std::memory_order_acquire);
      }
      std::uint8_t state = kUntouched;
      if (!states_[p].compare_exchange_strong(state, kReadying, std::memory_order_acq_rel)) {
        continue;
      }
      const std::size_t from = p * kPieceBytes;
      pf::touch_pages(room_ + from, std::min(kPieceBytes, bytes_ - from));
      states_[p].store(kReady, std::memory_order_release);
      states_[p].notify_all();
    }
  }

  // The fill is about to write the room up to `end` bytes from its start.
  void reach(std::size_t end) {
    for (; reached_ < states_.size() && reached_ * kPieceBytes < end; ++reached_) {
      std::atomic<std::uint8_t>& s = states_[reached_];
      std::uint8_t state = kUntouched;
      if (s.compare_exchange_strong(state, kFilling, std::memory_order_acq_rel)) continue;
      while (state == kReadying) {
        s.wait(kReadying, std::memory_order_acquire);
        state = s.load(std::memory_order_acquire);
      }
    }
    filled_.store(end, std::memory_order_release);
    filled_.notify_all();
  }

  // Sends the helpers away.
  void stop() {
    filled_.store(kStopped, std::memory_order_release);
    filled_.notify_all();
  }

 private:
  static constexpr std::uint8_t kUntouched = 0;
  static constexpr std::uint8_t kReadying = 1;
  static constexpr std::uint8_t kReady = 2;
  static constexpr std::uint8_t kFilling = 3;
  static constexpr std::size_t kStopped = SIZE_MAX;

  char* room_;
  std::size_t bytes_;
  std::size_t lead_;  // how far ahead of the fill a helper may ready
  std::vector<std::atomic<std::uint8_t>> states_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> filled_{0};
  std::size_t reached_ = 0;  // the fill's: pieces it has reached
};

// A list that grows by blocks and never moves what it holds: appending costs no copies, and
// each worker's records stay where they were written until the merge reads them. The blocks are
// pages of their own rather than the allocator's: a block freed once the merge has copied it goes
// back to the system at once, so that the list and its copy are never both held whole (a small
// block from the allocator would stay with the worker's arena until the next trim).
template <typename T>
class BlockList {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  void push_back(const T& value) {
    if (left_ == 0) {
      const std::size_t bytes = next_block_bytes(reserved_, sizeof(T));
      blocks_.push_back({pf::pages_new(bytes), 0});
      reserved_ += bytes;
      left_ = bytes / sizeof(T);
      mapped_ = blocks_.back().data.get();
    }
    Block& b = blocks_.back();
    char* at = b.data.get() + b.count * sizeof(T);
    if (at + sizeof(T) > mapped_) mapped_ = map_ahead(at, sizeof(T), left_ * sizeof(T), reserved_);
    std::memcpy(at, &value, sizeof(T));
    ++b.count;
    --left_;
    ++size_;
  }
  std::size_t size() const { return size_; }
  // Appends every value to out in order, freeing each block once it is copied, so that a list
  // moved into another never needs the memory of both. With a readier, out's reserved room from
  // `room_start` is the readier's.
  void move_to(std::vector<T>& out, RoomReadier* readier = nullptr, std::size_t room_start = 0) {
    // With a readier, a block is copied a piece of room at a time, so that the helpers ready the
    // pieces after the one being filled.
    constexpr std::size_t kChunk = RoomReadier::kPieceBytes / sizeof(T);
    for (Block& b : blocks_) {
      // The values were copied in whole, which began their lives in the block's bytes.
      const T* first =
          b.count == 0 ? nullptr : std::launder(reinterpret_cast<const T*>(b.data.get()));
      if (readier != nullptr) {
        for (std::size_t done = 0; done < b.count;) {
          const std::size_t n = std::min(kChunk, b.count - done);
          readier->reach((out.size() + n - room_start) * sizeof(T));
          out.insert(out.end(), first + done, first + done + n);
          done += n;
        }
      } else if (b.count != 0) {
        // Room reserved beforehand: the pages the block fills are mapped in one call rather than
        // by a fault each.
        if (out.capacity() - out.size() >= b.count) {
          pf::prefault_pages(out.data() + out.size(), b.count * sizeof(T));
        }
        out.insert(out.end(), first, first + b.count);
      }
      b.data.reset();
    }
    clear();
  }
  void clear() {
    blocks_.clear();
    blocks_.shrink_to_fit();
    reserved_ = left_ = size_ = 0;
    mapped_ = nullptr;
  }

 private:
  struct Block {
    pf::Pages data;
    std::size_t count;
  };
  std::vector<Block> blocks_;
  std::size_t reserved_ = 0;
  std::size_t left_ = 0;
  std::size_t size_ = 0;
  char* mapped_ = nullptr;  // the end of the last block's mapped room
};

}  // namespace walk_internal

// Defined here, where every walker file sees it: a worker stores a path for each entry it keeps.
inline const char* PathArena::store(std::string_view a, std::string_view b, std::string_view c) {
  const std::size_t n = a.size() + b.size() + c.size();
  if (n > left_) {
    const std::size_t size = walk_internal::next_block_bytes(reserved_, n);
    blocks_.push_back(walk_internal::new_block(size));
    cur_ = blocks_.back().get();
    mapped_ = cur_;
    left_ = size;
    reserved_ += size;
  }
  if (cur_ + n > mapped_) mapped_ = walk_internal::map_ahead(cur_, n, left_, reserved_);
  char* out = cur_;
  if (!a.empty()) std::memcpy(out, a.data(), a.size());
  if (!b.empty()) std::memcpy(out + a.size(), b.data(), b.size());
  if (!c.empty()) std::memcpy(out + a.size() + b.size(), c.data(), c.size());
  cur_ += n;
  left_ -= n;
  return out;
}

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_CORE_WALK_MEMORY_H_
