// Memory advice over madvise; freed memory back to the system with malloc_trim; blocks of pages
// over mmap.
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <new>

#include "platform/memory.h"
#include "platform/worker_threads.h"

namespace vorpane::platform {

// Rounds byte ranges to page bounds and hands them to the kernel as advice, or maps and unmaps
// blocks of its own. ready_pages splits a range into pieces for run_parts, and each piece goes
// through touch_pages, which prefaults it and then reads it. The results of madvise are ignored.
std::size_t page_bytes() {
  static const auto bytes = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return bytes;
}

void advise_large_pages(void* data, std::size_t bytes) {
  constexpr std::size_t kLargePage = std::size_t{2} << 20;
  if (data == nullptr || bytes < 2 * kLargePage) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // Rounds inward, so memory outside the range gets no advice: 6 MB starting at address 3 MB gives
  // 4 MB to 8 MB.
  const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kLargePage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void prefault_pages(void* data, std::size_t bytes) {
  if (data == nullptr || bytes == 0) return;
  const std::uintptr_t page = page_bytes();
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // Rounds outward, as madvise needs a page-aligned start: with 4096-byte pages, 10 bytes at 4090
  // cover 0 to 8192.
  const std::uintptr_t first = begin & ~(page - 1);
  const std::uintptr_t last = (begin + bytes + page - 1) & ~(page - 1);
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
}

void touch_pages(void* data, std::size_t bytes) {
  if (data == nullptr || bytes == 0) return;
  prefault_pages(data, bytes);
  const std::uintptr_t page = page_bytes();
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t end = begin + bytes;
  // Starts at data itself, then steps to page starts, so no byte outside the range is read.
  for (std::uintptr_t at = begin; at < end; at = (at & ~(page - 1)) + page) {
    (void)*reinterpret_cast<const volatile unsigned char*>(at);
  }
}

void ready_pages(void* data, std::size_t bytes, std::size_t workers) {
  // A thread takes pieces of half a megabyte: fewer pages cost less than starting it.
  constexpr std::size_t kPiece = std::size_t{512} << 10;
  if (data == nullptr || bytes == 0) return;
  const std::size_t pieces = (bytes + kPiece - 1) / kPiece;
  run_parts(workers, pieces, [&](std::size_t p) {
    const std::size_t from = p * kPiece;
    touch_pages(static_cast<char*>(data) + from, std::min(kPiece, bytes - from));
  });
}

void release_free_memory() { ::malloc_trim(0); }

void PagesFree::operator()(char* data) const noexcept {
  if (data != nullptr) ::munmap(data, bytes);
}

Pages pages_new(std::size_t bytes) {
  const std::size_t page = page_bytes();
  // mmap refuses a zero length, so 0 bytes still takes one page; 5000 becomes 8192 with 4096-byte
  // pages. PagesFree keeps the rounded length for munmap.
  const std::size_t rounded = (std::max<std::size_t>(bytes, 1) + page - 1) / page * page;
  void* data = ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) throw std::bad_alloc();
  return Pages(static_cast<char*>(data), PagesFree{rounded});
}

}  // namespace vorpane::platform
