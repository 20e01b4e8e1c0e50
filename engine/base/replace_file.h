// Replacing a file through "<target>.partial" and a rename, without ever replacing (or writing
// into) something that is not a regular file: a device node, a pipe, a socket, a folder or a link
// at the target is refused and left as it was. Every writer that replaces a whole file goes
// through these functions.
#ifndef VORPANE_ENGINE_BASE_REPLACE_FILE_H_
#define VORPANE_ENGINE_BASE_REPLACE_FILE_H_

#include <string>
#include <string_view>

#include "base/errors.h"

namespace vorpane::engine {

// kOk when path may be replaced: nothing is there, or a regular file is. kNotRegularFile when
// something else is there; a link is described itself, never followed. kStatFailed when the
// question cannot be answered (the file layer's errno keeps the reason).
[[nodiscard]] ErrorCode check_replaceable(const std::string& path);

// Opens the temporary file partial for writing once the target and any leftover file at partial
// have passed check_replaceable: a leftover regular file is removed and partial created anew
// (exclusively, a link not followed), so that nothing another name shares with it is ever written
// into. With owner_only it is created readable and writable by its owner only. The engine
// descriptor, or kNotRegularFile (nothing created or changed) or kCannotCreateFile.
[[nodiscard]] Result<int> open_partial_for(const std::string& target, const std::string& partial,
                                           bool owner_only = false);

// How replace_file writes.
struct ReplaceOptions {
  // The temporary name the bytes are written under; empty: "<target>.partial".
  std::string partial;
  // The file is readable and writable by its owner only (0600); otherwise as the umask allows.
  bool owner_only = false;
};

// Writes bytes to target through a temporary file beside it (options.partial), a flush of its
// data to the device and a rename. kOk, kNotRegularFile (target untouched, nothing created),
// kCannotCreateFile, kWriteFailed or kRenameFailed, the file layer's errno keeping the reason;
// on failure the target keeps its previous contents and no temporary file is left.
[[nodiscard]] ErrorCode replace_file(const std::string& target, std::string_view bytes,
                                     const ReplaceOptions& options = {});

// The refusal's text: "<path> is not a regular file; it was left as it was".
std::string not_regular_file_text(std::string_view path);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_BASE_REPLACE_FILE_H_
