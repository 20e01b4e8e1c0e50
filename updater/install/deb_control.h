// Reading a Debian package's control file without unpacking it: the package's ar archive is
// read in place, its control archive (control.tar, or compressed with gzip, xz or zstd)
// decompressed in memory, and the tar stream read up to the member ./control. At most
// kControlArchiveBytes of the decompressed stream are ever produced: a control archive that
// holds more before its control file is refused, and nothing of it is written anywhere.
#ifndef VORPANE_UPDATER_INSTALL_DEB_CONTROL_H_
#define VORPANE_UPDATER_INSTALL_DEB_CONTROL_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/platform/errors.h"

namespace vorpane::updater {

using platform::Failure;
using platform::Result;

// The most of a control archive's decompressed stream read before its control file must be
// found; vorpane's own holds a few kilobytes.
inline constexpr size_t kControlArchiveBytes = 1024 * 1024;

// The text of the package's control file, or why it cannot be read ("it is not an ar archive",
// "its control archive holds more than 1 MiB before its control file", ...).
Result<std::string, Failure> read_deb_control(std::string_view package,
                                              size_t bound = kControlArchiveBytes);

}  // namespace vorpane::updater

#endif  // VORPANE_UPDATER_INSTALL_DEB_CONTROL_H_
