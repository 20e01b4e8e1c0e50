// Memory advice over madvise for the download's body buffer.
#include <sys/mman.h>

#include <cstdint>

#include "updater/release/memory.h"

namespace vorpane::updater {

void prepare_fill(char* data, std::size_t bytes) {
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  constexpr std::uintptr_t kSmallPage = 4096;
  if (data == nullptr || bytes < 4 * kLargePage) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t end = begin + bytes;
  const std::uintptr_t large_first = (begin + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t large_last = end & ~(kLargePage - 1);
  ::madvise(reinterpret_cast<void*>(large_first), large_last - large_first, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
  // madvise takes a page-aligned start: the partial pages at either end fault as usual. Systems
  // older than this advice answer EINVAL, which changes nothing.
  const std::uintptr_t first = (begin + kSmallPage - 1) & ~(kSmallPage - 1);
  const std::uintptr_t last = end & ~(kSmallPage - 1);
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#endif
}

}  // namespace vorpane::updater
