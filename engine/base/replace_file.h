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

// Opens "<target>.partial" for writing (created or truncated, a link not followed) once the target
// and any leftover ".partial" file have passed check_replaceable. The engine descriptor, or
// kNotRegularFile (nothing created or changed) or kCannotCreateFile.
[[nodiscard]] Result<int> open_partial_for(const std::string& target, const std::string& partial);

// Writes bytes to target through "<target>.partial", a flush and a rename. kOk, kNotRegularFile
// (target untouched, nothing created), kCannotCreateFile, kWriteFailed or kRenameFailed; on
// failure the target keeps its previous contents and no ".partial" file is left.
[[nodiscard]] ErrorCode replace_file(const std::string& target, std::string_view bytes);

// The refusal's text: "<path> is not a regular file; it was left as it was".
std::string not_regular_file_text(std::string_view path);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_BASE_REPLACE_FILE_H_
