// The system's text for an error number on POSIX systems: strerror's words with the number.
#include <system_error>

#include "platform/os_error.h"

namespace vorpane::platform {

std::string os_error_text(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace vorpane::platform
