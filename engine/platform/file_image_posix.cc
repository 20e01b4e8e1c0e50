// A whole file read into memory through the file layer.
#include <algorithm>
#include <new>

#include "platform/file_image.h"
#include "platform/file_layer.h"

namespace vorpane::platform {

bool FileImage::load(int fd, std::size_t length) {
  bytes_.reset();
  size_ = 0;
  if (length == 0) {
    set_last_errno(errnum::kEINVAL);
    return false;
  }
  std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[length]);
  if (!bytes) {
    set_last_errno(errnum::kENOMEM);
    return false;
  }
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  std::size_t done = 0;
  while (done < length) {
    const std::int64_t n =
        posix_pread(fd, bytes.get() + done, std::min(kPiece, length - done), done);
    if (n < 0) return false;
    if (n == 0) {  // the file got shorter since its size was taken
      set_last_errno(errnum::kEIO);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  bytes_ = std::move(bytes);
  size_ = length;
  return true;
}

}  // namespace vorpane::platform
