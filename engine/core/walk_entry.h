// WalkEntry: one file found by the directory walker, in a compact record of 48 bytes (a walk keeps
// one per file, so its size is most of a scan's memory beyond the paths). The walker fills the
// path, size, identity, times, allocation, link count and dataless flag; walk_collect sets the
// same-file mark (walk_representatives finds the entry standing for a marked one). Digests are not
// part of it: the hashing stages write them into records of their own, one per file they hash
// (HashOutput), and the duplicate scan keeps the full digests of the files that have one in a
// FullDigests table.
#ifndef VORPANE_ENGINE_CORE_WALK_ENTRY_H_
#define VORPANE_ENGINE_CORE_WALK_ENTRY_H_

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vorpane::engine {

inline constexpr std::size_t kDigestBytes = 32;
inline constexpr std::uint32_t kMaxLinkCount = 2047;  // WalkEntry's link count saturates here

struct WalkEntry {
  const char* path = nullptr;  // engine path, no terminator, owned by the walk's arenas
  std::uint64_t size = 0;
  std::uint64_t file_id = 0;  // ino
  std::int64_t mtime = 0;     // whole seconds
  std::uint64_t alloc_size = 0;
  // The volume (dev): the kernel's device numbers (12-bit major, 20-bit minor) fit in 32 bits;
  // the walker folds a wider one into them. An entry marked same_file that a view of another
  // volume showed (an overlay over its lower folder) carries the volume of the entry standing
  // for it, so that (file_id, volume_serial) names one file.
  std::uint32_t volume_serial = 0;
  std::uint32_t path_len : 18 = 0;    // a walk lists none of 8,192 bytes or more
  std::uint32_t alloc_known : 1 = 0;  // alloc_size was reported (0 is then the answer)
  // Saturated at kMaxLinkCount: readers only ask whether a file has one link or more.
  std::uint32_t link_count : 11 = 0;
  std::uint32_t same_file : 1 = 0;  // another entry stands for this file
  std::uint32_t dataless : 1 = 0;

  std::string_view path_view() const { return {path, path_len}; }
};
static_assert(sizeof(WalkEntry) == 48, "a walk keeps one WalkEntry per file");

// Shared storage of an entry, read by the duplicate scan: the identity key of the storage, the
// link count read with it, and whether the storage has links the walk did not find. The walker
// on this platform finds no shared storage, so a scan's list of these is empty; when it is not,
// it runs parallel to the entries.
struct EntryStorage {
  std::uint64_t storage_key = 0;  // 0: storage of its own
  std::uint32_t storage_link_count = 0;
  bool links_outside = false;  // set by the duplicate scan
};

// The full-content digests of some entries of a list (those the duplicate scan gave one).
struct FullDigests {
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  std::vector<std::uint32_t> slot;  // per entry: its digest's place in digests, or kNone
  std::vector<std::array<std::uint8_t, kDigestBytes>> digests;

  // Entry i's digest, or nullptr when it has none.
  const std::uint8_t* find(std::size_t i) const {
    return i < slot.size() && slot[i] != kNone ? digests[slot[i]].data() : nullptr;
  }
};

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_CORE_WALK_ENTRY_H_
