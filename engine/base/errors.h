// Engine error codes: the platform's one fixed table of named codes (platform/errors.h), shared
// by every engine operation, and their messages. A code's message is its name, except for the
// three codes that have a sentence of their own.
#ifndef VORPANE_ENGINE_BASE_ERRORS_H_
#define VORPANE_ENGINE_BASE_ERRORS_H_

#include <string_view>

#include "platform/errors.h"

namespace vorpane::engine {

// The platform's codes and Result, under the engine's names.
using platform::ErrorCode;
using platform::kLastErrorCode;
using platform::Result;
namespace err = platform::err;

// The code's name ("AccessDenied"); empty for 0 and for codes outside the table.
std::string_view error_name(ErrorCode code);

// The text an engine object's last message takes for a code: 8 "out of memory", 30 "scan results
// file is invalid", 31 "scan results file is corrupted", every other code its name.
std::string_view error_message(ErrorCode code);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_BASE_ERRORS_H_
