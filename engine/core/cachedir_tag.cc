// The cache directory tag check, through the engine's file layer.
#include "core/cachedir_tag.h"

#include <cstring>

#include "platform/file_layer.h"

namespace vorpane::engine {

namespace fl = vorpane::platform;

bool has_cachedir_tag(int dir_fd) {
  if (dir_fd < 3) {
    fl::set_last_errno(fl::errnum::kEBADF);
    return false;
  }
  const int fd = fl::posix_openat(dir_fd, kCachedirTagName.data(), fl::kORdOnly | fl::kONoFollow);
  if (fd < 0) return false;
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

}  // namespace vorpane::engine
