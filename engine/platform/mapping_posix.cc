// Read-only file mapping with mmap.
#include <sys/mman.h>

#include <cerrno>
#include <utility>

#include "platform/file_layer.h"
#include "platform/mapping.h"

namespace vorpane::platform {

// Holds a read-only mapping of a file as a pointer and a length. Mapping drops the old view, turns
// the engine descriptor into the system's, then calls mmap. Moves leave the source empty, so only
// one object unmaps a range.
int os_descriptor_for_mapping(int fd);

MappedView::~MappedView() { reset(); }

MappedView::MappedView(MappedView&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedView& MappedView::operator=(MappedView&& other) noexcept {
  if (this != &other) {
    reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void MappedView::reset() {
  if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

bool MappedView::map(int fd, std::size_t length) {
  // The old view is unmapped before anything can fail, so a false return leaves the object empty.
  reset();
  const int os = os_descriptor_for_mapping(fd);
  if (os < 0) return false;
  if (length == 0) {
    set_last_errno(errnum::kEINVAL);
    return false;
  }
  void* p = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, os, 0);
  if (p == MAP_FAILED) {
    set_last_errno(static_cast<std::uint16_t>(errno));
    return false;
  }
  data_ = static_cast<const std::uint8_t*>(p);
  size_ = length;
  return true;
}

}  // namespace vorpane::platform
