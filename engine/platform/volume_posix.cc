// Volume figures over statx (mount identity) and statvfs.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <string>

#include "platform/path_text.h"
#include "platform/volume.h"

namespace vorpane::platform {
namespace {

// The mount a path lies on: the kernel's mount id where it reports one, else the device.
struct MountKey {
  std::uint64_t id = 0;
  bool by_mount_id = false;
  bool ok = false;
  bool operator==(const MountKey&) const = default;
};

MountKey mount_key(const std::string& path) {
  struct statx sx {};
  MountKey k;
  if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_MNT_ID,
              &sx) != 0) {
    return k;
  }
  k.ok = true;
  if ((sx.stx_mask & STATX_MNT_ID) != 0) {
    k.by_mount_id = true;
    k.id = sx.stx_mnt_id;
  } else {
    k.id = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  }
  return k;
}

std::uint64_t times(std::uint64_t blocks, std::uint64_t size) {
  if (size != 0 && blocks > UINT64_MAX / size) return UINT64_MAX;
  return blocks * size;
}

}  // namespace

std::optional<VolumeFigures> volume_figures(std::string_view path) {
  if (path_root_len(path) == 0) return std::nullopt;
  std::string mount(trim_trailing_slashes(path));
  const MountKey key = mount_key(mount);
  if (!key.ok) return std::nullopt;
  for (;;) {
    const std::optional<std::string_view> parent = parent_folder(mount);
    if (!parent) break;
    const std::string up(*parent);
    if (mount_key(up) != key) break;
    mount = up;
  }
  struct statvfs vs {};
  if (::statvfs(mount.c_str(), &vs) != 0) return std::nullopt;
  VolumeFigures out;
  out.mount = std::move(mount);
  out.total = times(vs.f_blocks, vs.f_frsize);
  out.free = times(vs.f_bfree, vs.f_frsize);
  out.available = times(vs.f_bavail, vs.f_frsize);
  return out;
}

}  // namespace vorpane::platform
