// The cache directory tag check, through the engine's file layer.
#include "core/cachedir_tag.h"

#include <cstring>

#include "platform/file_layer.h"

namespace vorpane::engine {

namespace fl = vorpane::platform;

namespace {

// Whether the file open on fd (closed here) is a regular file that begins with the signature.
bool tag_file_signed(int fd) {
  bool tagged = false;
  if (fl::posix_fstat(fd).is_file()) {
    char head[kCachedirTagSignature.size()];
    std::size_t got = 0;
    while (got < sizeof head) {
      // posix_read repeats an interrupted read itself; 0 is the end of the file.
      const std::int64_t n = fl::posix_read(fd, head + got, sizeof head - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    tagged =
        got == sizeof head && std::memcmp(head, kCachedirTagSignature.data(), sizeof head) == 0;
  }
  fl::posix_close(fd);
  return tagged;
}

constexpr std::uint32_t kTagOpen = fl::kORdOnly | fl::kONoFollow;

}  // namespace

bool has_cachedir_tag(int dir_fd) {
  if (dir_fd < 3) {
    fl::set_last_errno(fl::errnum::kEBADF);
    return false;
  }
  const int fd = fl::posix_openat(dir_fd, kCachedirTagName.data(), kTagOpen);
  return fd >= 0 && tag_file_signed(fd);
}

bool has_cachedir_tag(const fl::DirStream* folder) {
  // Most folders hold no tag: a stat answers that without opening anything.
  if (!fl::dirstream_stat_basic(folder, kCachedirTagName.data()).stat.is_file()) return false;
  const int fd = fl::dirstream_openat(folder, kCachedirTagName.data(), kTagOpen);
  return fd >= 0 && tag_file_signed(fd);
}

}  // namespace vorpane::engine
