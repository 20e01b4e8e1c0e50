// Volume figures over statx (mount identity) and statvfs; the mount table from mountinfo.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/file_layer.h"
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
  // The three figures df gives: the size (f_blocks), the free blocks (f_bfree, root's reserve
  // included, so that total - free is df's "Used") and the blocks the caller may fill
  // (f_bavail, df's "Avail").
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

namespace {

// The next field of a mountinfo line (separated by one space), taken off the line.
std::string_view next_field(std::string_view& line) {
  const std::size_t space = line.find(' ');
  const std::string_view field = line.substr(0, space);
  line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  return field;
}

// Adds the folders of an overlay's lowerdir value (decoded): split at each ":" that no
// backslash escapes, the escapes removed; empty and relative entries left out.
void add_lower_folders(std::string_view value, std::vector<std::string>& out) {
  std::string folder;
  for (std::size_t i = 0; i <= value.size(); ++i) {
    if (i < value.size() && value[i] == '\\' && i + 1 < value.size()) {
      folder.push_back(value[++i]);
      continue;
    }
    if (i == value.size() || value[i] == ':') {
      if (!folder.empty() && folder.front() == '/') out.push_back(folder);
      folder.clear();
      continue;
    }
    folder.push_back(value[i]);
  }
}

}  // namespace

std::vector<OverlayMount> parse_overlay_mounts(std::string_view text) {
  std::vector<OverlayMount> out;
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    // Fields: mount id, parent id, major:minor, root, mount point, options, optional fields
    // ending with "-", then the type, the source and the file system's own options.
    for (int field = 0; field < 4; ++field) next_field(line);
    const std::string_view point = next_field(line);
    const std::size_t dash = line.find(" - ");
    if (point.empty() || dash == std::string_view::npos) continue;
    line = line.substr(dash + 3);
    if (next_field(line) != "overlay") continue;
    next_field(line);
    OverlayMount m;
    m.merged = decode_mount_field(point);
    std::string_view options = next_field(line);
    while (!options.empty()) {
      const std::size_t comma = options.find(',');
      const std::string option = decode_mount_field(options.substr(0, comma));
      options = comma == std::string_view::npos ? std::string_view() : options.substr(comma + 1);
      const std::size_t eq = option.find('=');
      if (eq == std::string::npos) continue;
      const std::string_view key = std::string_view(option).substr(0, eq);
      const std::string_view value = std::string_view(option).substr(eq + 1);
      if (key == "lowerdir" || key == "lowerdir+" || key == "datadir+") {
        add_lower_folders(value, m.layers);
      } else if ((key == "upperdir" || key == "workdir") && value.starts_with('/')) {
        m.layers.emplace_back(value);
      }
    }
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<OverlayMount> overlay_mounts() {
  auto text = read_file_capped("/proc/self/mountinfo", std::uint64_t{64} << 20);
  if (!text) return {};
  std::vector<OverlayMount> out = parse_overlay_mounts(text.value());
  for (OverlayMount& m : out) {
    for (std::string& layer : m.layers) {
      if (auto real = realpath_alloc_z(layer)) layer = std::move(*real);
    }
  }
  return out;
}

namespace {

// The mount table's text read straight from the system, outside the file layer (whose test hooks
// watch what a walk opens), capped at 64 MiB; empty when it cannot be read.
std::string read_mount_table() {
  std::string text;
  const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() > (std::size_t{64} << 20)) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

std::vector<std::string> trash_folders() {
  std::vector<std::string> out;
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (data != nullptr && data[0] == '/') {
    out.push_back(join_path(trim_trailing_slashes(data), "Trash"));
  } else if (home != nullptr && home[0] == '/') {
    out.push_back(join_path(trim_trailing_slashes(home), ".local/share/Trash"));
  }
  const std::string uid = std::to_string(::getuid());
  std::vector<std::string> tops = parse_mount_points(read_mount_table());
  if (tops.empty()) tops.push_back("/");
  for (const std::string& top : tops) {
    out.push_back(join_path(top, ".Trash/" + uid));
    out.push_back(join_path(top, ".Trash-" + uid));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool mount_at_or_below(const std::vector<std::string>& sorted, std::string_view folder) {
  folder = trim_trailing_slashes(folder);
  if (folder == "/") return !sorted.empty();  // every mount lies below the root
  if (std::binary_search(sorted.begin(), sorted.end(), folder, std::less<>())) return true;
  // The mount points below folder sort together, from folder + "/" on.
  const std::string below = join_path(folder, "");
  const auto it = std::lower_bound(sorted.begin(), sorted.end(), below, std::less<>());
  return it != sorted.end() && it->starts_with(below);
}

}  // namespace vorpane::platform
