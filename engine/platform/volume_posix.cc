// Volume figures over statx (mount identity) and statvfs; the mount table from mountinfo.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <functional>
#include <string>

#include "core/paths.h"
#include "platform/file_layer.h"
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
  if (vorpane::engine::path_root_len(path) == 0) return std::nullopt;
  std::string mount(vorpane::engine::trim_trailing_slashes(path));
  const MountKey key = mount_key(mount);
  if (!key.ok) return std::nullopt;
  for (;;) {
    const std::optional<std::string_view> parent = vorpane::engine::parent_folder(mount);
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

namespace {

// A mountinfo field with its octal escapes (a backslash and three octal digits) decoded.
std::string decode_mount_field(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto octal = [&](std::size_t k) { return field[k] >= '0' && field[k] <= '7'; };
    if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(field[i]);
  }
  return out;
}

}  // namespace

std::vector<std::string> parse_mount_points(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    // Fields: mount id, parent id, major:minor, root, mount point, ...
    for (int field = 0; field < 4 && !line.empty(); ++field) {
      const std::size_t space = line.find(' ');
      line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    }
    const std::string_view point = line.substr(0, line.find(' '));
    if (!point.empty()) out.push_back(decode_mount_field(point));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::optional<std::vector<std::string>> mount_points() {
  auto text = read_file_capped("/proc/self/mountinfo", std::uint64_t{64} << 20);
  if (!text) return std::nullopt;
  return parse_mount_points(text.value());
}

bool mount_at_or_below(const std::vector<std::string>& sorted, std::string_view folder) {
  folder = vorpane::engine::trim_trailing_slashes(folder);
  if (folder == "/") return !sorted.empty();  // every mount lies below the root
  if (std::binary_search(sorted.begin(), sorted.end(), folder, std::less<>())) return true;
  // The mount points below folder sort together, from folder + "/" on.
  std::string below(folder);
  below.push_back('/');
  const auto it = std::lower_bound(sorted.begin(), sorted.end(), below, std::less<>());
  return it != sorted.end() && it->starts_with(below);
}

}  // namespace vorpane::platform
