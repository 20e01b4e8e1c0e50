// Read-only memory mapping of a whole file.
#ifndef VORPANE_ENGINE_PLATFORM_MAPPING_H_
#define VORPANE_ENGINE_PLATFORM_MAPPING_H_

#include <cstddef>
#include <cstdint>

namespace vorpane::platform {

// A read-only view of a file's bytes; unmapped when destroyed. The view stays valid after the
// descriptor it was made from is closed.
class MappedView {
 public:
  MappedView() = default;
  ~MappedView();
  MappedView(MappedView&& other) noexcept;
  MappedView& operator=(MappedView&& other) noexcept;
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;

  // Maps length bytes of the file open on the engine descriptor fd; false (errno set) on failure.
  bool map(int fd, std::size_t length);
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void reset();
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace vorpane::platform

#endif  // VORPANE_ENGINE_PLATFORM_MAPPING_H_
