// Preparing the memory that a large download is written into.
#ifndef VORPANE_UPDATER_RELEASE_MEMORY_H_
#define VORPANE_UPDATER_RELEASE_MEMORY_H_

#include <cstddef>

namespace vorpane::updater {

// Backs the whole pages of [data, data + bytes), a buffer that is about to be filled from start
// to end, with memory at once: large pages where the system has them, and the pages set up in
// one call rather than one fault per page as the body arrives. Appending an installer of a
// gigabyte then costs a few hundred page faults, not a quarter of a million. Only advice:
// nothing changes for the caller when it is not taken, and nothing is done for small buffers.
void prepare_fill(char* data, std::size_t bytes);

}  // namespace vorpane::updater

#endif  // VORPANE_UPDATER_RELEASE_MEMORY_H_
