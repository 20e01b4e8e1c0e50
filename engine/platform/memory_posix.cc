// Memory advice over madvise; freed memory back to the system with malloc_trim.
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/memory.h"

namespace vorpane::platform {

void advise_large_pages(void* data, std::size_t bytes) {
  constexpr std::size_t kLargePage = std::size_t{2} << 20;
  if (data == nullptr || bytes < 2 * kLargePage) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kLargePage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void release_free_memory() { ::malloc_trim(0); }

}  // namespace vorpane::platform
