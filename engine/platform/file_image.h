// A whole file's bytes, read into memory the holder owns.
#ifndef VORPANE_ENGINE_PLATFORM_FILE_IMAGE_H_
#define VORPANE_ENGINE_PLATFORM_FILE_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vorpane::platform {

// Gives back pages of their own that held length bytes.
struct PagesRelease {
  std::size_t length = 0;
  void operator()(std::uint8_t* p) const;
};

// A copy of a file's bytes taken once. Later changes to the file (a truncation, a rewrite, its
// removal) never reach it, so reading it can neither fault nor see half-written data, which a
// mapping of the file could not promise. It stays valid after the descriptor is closed.
class FileImage {
 public:
  // Reads length bytes of the file open on the engine descriptor fd from its start; false (errno
  // set, EIO when the file ends before length bytes) on failure, leaving the image empty.
  bool load(int fd, std::size_t length);
  const std::uint8_t* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }

 private:
  std::unique_ptr<std::uint8_t[], PagesRelease> bytes_;
  std::size_t size_ = 0;
};

}  // namespace vorpane::platform

#endif  // VORPANE_ENGINE_PLATFORM_FILE_IMAGE_H_
