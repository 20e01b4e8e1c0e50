// Moving disk-space items to the Trash: files and folders named by the numbers the disk-space
// views answered, turned back into paths from the results, checked again against the disk and
// the protection rules, and handed to the Trash callback 200 at a time. Never deletes. A folder
// that holds a mount point (recorded by the scan, or in the mount table at the time of the
// request) is refused: moving it would carry the mounted files into the Trash.
#ifndef VORPANE_ENGINE_REMOVAL_SPACE_TRASH_H_
#define VORPANE_ENGINE_REMOVAL_SPACE_TRASH_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/space_requests.h"

namespace vorpane::engine {

inline constexpr std::size_t kMaxSpaceTrashItems = 10000;

// Reads a whole request {"items":[{"kind":"file"|"dir","id":n}]} (SpaceTrashRequest,
// base/space_requests.h): nothing but white space around it.
[[nodiscard]] Result<std::vector<SpaceTrashItem>> parse_space_trash_request(std::string_view text);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_REMOVAL_SPACE_TRASH_H_
