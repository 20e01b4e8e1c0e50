// A whole file read into memory through the file layer.
#include <sys/mman.h>

#include <algorithm>

#include "platform/file_image.h"
#include "platform/file_layer.h"

namespace vorpane::platform {

void PagesRelease::operator()(std::uint8_t* p) const { ::munmap(p, length); }

bool FileImage::load(int fd, std::size_t length) {
  bytes_.reset();
  size_ = 0;
  if (length == 0) {
    set_last_errno(errnum::kEINVAL);
    return false;
  }
  void* pages = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) {
    set_last_errno(errnum::kENOMEM);
    return false;
  }
  // Huge pages where the system offers them: filling a large copy then takes a few hundred page
  // faults instead of one for every 4 KiB, which is most of the cost of reading a large file in.
  (void)::madvise(pages, length, MADV_HUGEPAGE);
  std::unique_ptr<std::uint8_t[], PagesRelease> bytes(static_cast<std::uint8_t*>(pages),
                                                      PagesRelease{length});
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
