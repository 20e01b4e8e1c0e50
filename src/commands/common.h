// Helpers shared by several command families.
#ifndef VORPANE_SHELL_COMMANDS_COMMON_H_
#define VORPANE_SHELL_COMMANDS_COMMON_H_

#include <string>
#include <string_view>

#include "lib/runtime.h"

namespace vorpane::shell {

// The kinds of blocking job whose failure a command reports with its own lead-in.
enum class JobKind { kScan, kDelete, kMove, kComparison };

// "The scan stopped after an internal error: " (or delete, move, comparison) followed by the
// runtime's description of the failed job.
std::string internal_error_text(JobKind kind, const JobFailure& failure);

// The display form of a path: every "\" becomes "/", and when the second character is ":" a
// first character a-z is upper-cased.
std::string display_path(std::string_view path);

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_COMMANDS_COMMON_H_
