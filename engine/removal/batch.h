// The last step of every removal: a batch of checked and accepted paths removed permanently or
// handed to the shell's Trash callback, each outcome booked in the caller's RemovalResult; and
// the services the removers share (failure texts, the link test).
#ifndef VORPANE_ENGINE_REMOVAL_BATCH_H_
#define VORPANE_ENGINE_REMOVAL_BATCH_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "removal/removal_result.h"
#include "vorpane/engine.h"

namespace vorpane::engine {

inline constexpr std::size_t kTrashErrorBufferSize = 512;

struct RemovalItem {
  std::string_view path;   // borrowed; must outlive the RemovalResult
  std::uint64_t size = 0;  // credited to freed_bytes when removed (the scan's size)
};

// Removes the items: with use_trash through callback (one call for the whole batch, then one per
// item when the batch is refused), else permanently (files and links, never folders).
void remove_batch(std::span<const RemovalItem> items, bool use_trash, TrashCallback callback,
                  void* user_data, RemovalResult& result);

// The failure text for a file-layer error number.
std::string_view errno_reason(std::uint16_t err);

// The failure text after the callback refused a single path: its own text (copied into storage)
// when it wrote one, else "could not be moved to the Trash".
std::string_view trash_failure_reason(const char* error_buffer, std::string& storage);

// True when path is its own final path: no link on the way, same letter case, trailing "/" aside.
bool path_is_canonical(std::string_view path);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_REMOVAL_BATCH_H_
