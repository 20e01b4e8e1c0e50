// The page that `vorpane --serve` writes for the user to open: a file readable by the user alone
// that sends the browser on to the served address with its token, so that the token never needs
// to be given to a program on its command line (where every user of the machine can read it).
#ifndef VORPANE_SHELL_PLATFORM_FREEDESKTOP_SERVE_PAGE_H_
#define VORPANE_SHELL_PLATFORM_FREEDESKTOP_SERVE_PAGE_H_

#include <string>

#include "engine/platform/errors.h"

namespace vorpane::platform {

// The folder the page goes in: $XDG_RUNTIME_DIR when it is an absolute path to a folder of this
// user's that no one else may read or enter, else `own_folder` (the program's own 0700 folder,
// made when missing). Empty when neither can be had.
std::string serve_page_folder(const std::string& own_folder);

// Writes `contents` as `folder`/`name` (mode 0600, through a new file renamed into place, so that
// a page of an earlier run is replaced whole) and remembers it as the page to remove at the end.
// Answers the page's path, or why it could not be written.
Result<std::string, Failure> write_serve_page(const std::string& folder, const std::string& name,
                                              const std::string& contents);

// Removes the page written last, if any, once; what the end of the process runs.
void remove_serve_page();

// Forgets the page without removing it: after an update's hand-over it is the new process's.
void hand_over_serve_page();

// The file:// address of an absolute path, every byte but letters, digits, "/" and "-._~"
// percent-encoded.
std::string file_url(const std::string& path);

}  // namespace vorpane::platform

#endif  // VORPANE_SHELL_PLATFORM_FREEDESKTOP_SERVE_PAGE_H_
