// The system's text for an error number, in the one shape every message of the application shows:
// "<message> (os error N)", as in "Permission denied (os error 13)".
#ifndef VORPANE_ENGINE_PLATFORM_OS_ERROR_H_
#define VORPANE_ENGINE_PLATFORM_OS_ERROR_H_

#include <string>

namespace vorpane::platform {

std::string os_error_text(int code);

}  // namespace vorpane::platform

#endif  // VORPANE_ENGINE_PLATFORM_OS_ERROR_H_
