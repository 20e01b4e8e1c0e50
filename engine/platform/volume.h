// The volume that holds a path: where it is mounted and its size, free and available bytes.
#ifndef VORPANE_ENGINE_PLATFORM_VOLUME_H_
#define VORPANE_ENGINE_PLATFORM_VOLUME_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorpane::platform {

struct VolumeFigures {
  std::string mount;            // the mount point in engine path form, e.g. "/" or "/home"
  std::uint64_t total = 0;      // the volume's size (df Size: f_blocks)
  std::uint64_t free = 0;       // its free bytes, root's reserve included (f_bfree; df Used is
                                // total - free)
  std::uint64_t available = 0;  // free bytes the calling user may fill (df Avail: f_bavail)
};

// The figures of the volume that holds path (an absolute engine path), or nullopt when the path
// cannot be examined. The mount point is the highest folder above path on the same mount.
std::optional<VolumeFigures> volume_figures(std::string_view path);

// The mount points of the calling process's mount table (/proc/self/mountinfo), decoded and
// sorted byte by byte; nullopt when the table cannot be read.
std::optional<std::vector<std::string>> mount_points();

// The mount points of one mountinfo text, octal escapes decoded, sorted byte by byte.
std::vector<std::string> parse_mount_points(std::string_view mountinfo);

// An overlay mount of the mount table: its merged view and the folders it is made of (upperdir,
// workdir and each lowerdir, as absolute paths; a relative one is left out). A file of a layer
// and the file shown for it in the merged view are one copy, whatever their identities read.
struct OverlayMount {
  std::string merged;
  std::vector<std::string> layers;
};

// The overlay mounts of one mountinfo text, fields decoded (a lowerdir list split at each ":"
// that no backslash escapes).
std::vector<OverlayMount> parse_overlay_mounts(std::string_view mountinfo);

// The overlay mounts of the calling process's mount table, each layer replaced by its final path
// where it can be resolved; empty when the table cannot be read.
std::vector<OverlayMount> overlay_mounts();

// The calling user's Trash folders on every mounted volume, sorted byte by byte: the home Trash
// ($XDG_DATA_HOME/Trash when that is absolute, else $HOME/.local/share/Trash) and, at the top of
// each mount point of the table, .Trash/<uid> and .Trash-<uid>. Without a readable mount table
// only the home Trash and those of the root folder.
std::vector<std::string> trash_folders();

// Whether a mount point of sorted (as mount_points answers it) lies at folder or below it.
bool mount_at_or_below(const std::vector<std::string>& sorted, std::string_view folder);

}  // namespace vorpane::platform

#endif  // VORPANE_ENGINE_PLATFORM_VOLUME_H_
