// WalkEntry: one file found by the directory walker, and the digests later stages attach to it.
// The walker fills the path, size, identity, times, link count and dataless flag; the other
// fields start at zero and belong to the duplicate pipeline and the hashing stages.
#ifndef VORPANE_ENGINE_CORE_WALK_ENTRY_H_
#define VORPANE_ENGINE_CORE_WALK_ENTRY_H_

#include <cstdint>
#include <string_view>

namespace vorpane::engine {

inline constexpr std::size_t kDigestBytes = 32;

struct WalkEntry {
  // Eight-byte fields first, then four-byte ones, digests and flags: no padding between them.
  const char* path = nullptr;  // engine path, no terminator, owned by the walk's arenas
  std::uint64_t path_len = 0;
  std::uint64_t size = 0;
  std::uint64_t file_id = 0;        // ino
  std::uint64_t volume_serial = 0;  // dev
  std::int64_t mtime = 0;
  std::uint64_t representative = 0;  // entry standing for the same file (analysis mode)
  std::uint64_t alloc_size = 0;
  std::uint64_t storage_key = 0;  // shared-storage identity; 0 on this platform
  std::uint64_t clone_source = 0;
  std::uint32_t link_count = 0;
  std::uint32_t storage_link_count = 0;
  std::uint8_t full_digest[kDigestBytes] = {};
  std::uint8_t quick_digest[kDigestBytes] = {};
  bool same_file = false;  // another entry stands for this file
  bool clone = false;
  bool full_digest_valid = false;
  bool quick_digest_valid = false;
  bool dataless = false;
  bool links_outside = false;

  std::string_view path_view() const { return {path, path_len}; }
};
static_assert(sizeof(WalkEntry) <= 160, "a walk keeps one WalkEntry per file");

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_CORE_WALK_ENTRY_H_
