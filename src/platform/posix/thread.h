// Running a piece of start-up work on a thread with a stack of a chosen size.
#ifndef VORPANE_SHELL_PLATFORM_POSIX_THREAD_H_
#define VORPANE_SHELL_PLATFORM_POSIX_THREAD_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "engine/platform/errors.h"

namespace vorpane::platform {

// Runs fn on a new thread named `name` with a stack of stack_bytes and waits for it. Answers
// the system's reason when the thread cannot be created.
Result<Done, Failure> run_on_thread_with_stack(size_t stack_bytes, const char* name,
                                               const std::function<void()>& fn);

}  // namespace vorpane::platform

#endif  // VORPANE_SHELL_PLATFORM_POSIX_THREAD_H_
