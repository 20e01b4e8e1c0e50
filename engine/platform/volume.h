// The volume that holds a path: where it is mounted and its size, free and available bytes.
#ifndef VORPANE_ENGINE_PLATFORM_VOLUME_H_
#define VORPANE_ENGINE_PLATFORM_VOLUME_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorpane::platform {

struct VolumeFigures {
  std::string mount;            // the mount point in engine path form, e.g. "/" or "/home"
  std::uint64_t total = 0;      // bytes of the volume
  std::uint64_t free = 0;       // free bytes
  std::uint64_t available = 0;  // free bytes the calling user may use
};

// The figures of the volume that holds path (an absolute engine path), or nullopt when the path
// cannot be examined. The mount point is the highest folder above path on the same mount.
std::optional<VolumeFigures> volume_figures(std::string_view path);

}  // namespace vorpane::platform

#endif  // VORPANE_ENGINE_PLATFORM_VOLUME_H_
