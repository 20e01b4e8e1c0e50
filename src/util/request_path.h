// The path a command's request names. The page sends back the paths it got from answers: a path
// whose shown text holds U+FFFD travels in its exact form (a NUL and two hex digits for each byte
// of an ill-formed UTF-8 sequence or of a U+FFFD character; see engine_request_path), any other
// path as its text. Every command that acts on a path it was sent decodes it here, so a name that
// is not valid UTF-8 reaches exactly the item the answer listed, and a text that two names show as
// is refused.
#ifndef VORPANE_SHELL_UTIL_REQUEST_PATH_H_
#define VORPANE_SHELL_UTIL_REQUEST_PATH_H_

#include <string>

#include "engine/platform/errors.h"

namespace vorpane::shell {

using platform::Failure;
using platform::Result;

// What the path names: an item that is there, or (kNew) an item to be made, whose last
// component is taken as written.
enum class PathRole { kItem, kNew };

inline constexpr const char* kAmbiguousPathText =
    ": names more than one item (names that are not valid UTF-8 show as the same text); choose it "
    "again from a fresh listing";

// The bytes of the path text names, or the refusal "<text>: names more than one item ..." for a
// text that two names show as. A text holding a NUL that begins no escape names no item and is
// answered as written, for the command to refuse it as it refuses any path holding a NUL.
Result<std::string, Failure> request_path(const std::string& text, PathRole role = PathRole::kItem);

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_UTIL_REQUEST_PATH_H_
