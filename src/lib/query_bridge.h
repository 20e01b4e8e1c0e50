// The one road from a command to the engine's JSON query entries on an open results session.
//
// REQUIRES: the caller holds the lock of the slot through which it reached the session, from
// before the call until the bridge has returned; the engine's answer is only valid until the
// next call on the session, and the bridge copies it before returning.
#ifndef VORPANE_SHELL_LIB_QUERY_BRIDGE_H_
#define VORPANE_SHELL_LIB_QUERY_BRIDGE_H_

#include <string>
#include <string_view>

#include "engine/platform/errors.h"
#include "lib/results_api.h"

namespace vorpane::shell {

using platform::Done;
using platform::Failure;
using platform::Result;

// The error text for a failed entry: the session's last message (UTF-8 repaired), or
// "The results could not be read." when there is none.
std::string engine_last_error_text(const ResultsEntries& entries, const ResultsSession* session);

// Turns what an entry on the session answered (a text or NULL) into the answer text (UTF-8
// repaired, owned by the shell) or the failure.
Result<std::string, Failure> engine_answer(const ResultsEntries& entries,
                                           const ResultsSession* session, const char* answer);

// Sends query (refused without an engine call when it holds a NUL byte) to fn.
Result<std::string, Failure> engine_query(const ResultsEntries& entries, ResultsSession* session,
                                          EngineQueryFn fn, std::string_view query);

// Refuses a text holding a NUL byte with "nul byte found in provided data at position: N".
Result<Done, Failure> refuse_nul(std::string_view text);

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_LIB_QUERY_BRIDGE_H_
