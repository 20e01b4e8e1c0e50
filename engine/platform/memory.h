// Memory advice for the engine's largest lists, and giving freed memory back.
#ifndef VORPANE_ENGINE_PLATFORM_MEMORY_H_
#define VORPANE_ENGINE_PLATFORM_MEMORY_H_

#include <cstddef>
#include <memory>

namespace vorpane::platform {

// Asks the system to back the whole pages of [data, data + bytes) with large pages where it can,
// so that filling a list of hundreds of megabytes takes a few hundred page faults, not tens of
// thousands. Only advice: nothing changes for the caller when it is not taken.
void advise_large_pages(void* data, std::size_t bytes);

// The size of the system's pages, in bytes.
std::size_t page_bytes();

// Maps the pages holding [data, data + bytes) for writing in one call, where a first write to each
// would otherwise fault it in alone; their contents stay as they are. Only advice: nothing
// changes for the caller when it is not taken.
void prefault_pages(void* data, std::size_t bytes);

// Maps the pages holding [data, data + bytes) for writing and reads a byte of each in
// [data, data + bytes), so that the writes that fill them meet no fault. Where the system's first
// use of a page it has just given is costly (as under a hypervisor that maps a guest's pages on
// their first use), that first use is most of the cost of filling new memory, and this lets it be
// paid on another thread or on several at once. The bytes are only read; for memory whose bytes
// in that range no other thread writes meanwhile.
void touch_pages(void* data, std::size_t bytes);

// touch_pages over [data, data + bytes) on up to `workers` threads, each taking a piece.
void ready_pages(void* data, std::size_t bytes, std::size_t workers);

// Gives the pages of memory freed so far back to the system. A stage that frees its working
// lists before the next one fills others calls it, so that the process's peak is the larger
// stage's memory and not the sum of both (the allocator keeps freed small blocks otherwise).
void release_free_memory();

// Frees a block of pages_new.
struct PagesFree {
  std::size_t bytes = 0;
  void operator()(char* data) const noexcept;
};
using Pages = std::unique_ptr<char[], PagesFree>;

// A block of whole pages of its own (bytes rounded up), given back to the system the moment it
// is freed, whatever the allocator would keep: for a list freed piece by piece while another
// grows. Its pages are taken as they are first written. Throws std::bad_alloc.
Pages pages_new(std::size_t bytes);

}  // namespace vorpane::platform

#endif  // VORPANE_ENGINE_PLATFORM_MEMORY_H_
