// JSON queries to the engine and the copying of its answers.
#include "lib/query_bridge.h"

#include <cstring>

#include "util/utf8.h"

namespace vorpane::shell {

// Carries a query text to an engine entry and brings back an answer the shell owns. engine_query
// refuses NUL bytes, calls the entry and passes its raw pointer to engine_answer, which copies the
// text or, on NULL, asks for the session's last message. That message must be fetched before
// another call on the session. Positions in the refusal count from zero.
Result<Done, Failure> refuse_nul(std::string_view text) {
  const size_t at = text.find('\0');
  if (at == std::string_view::npos) return Done{};
  return Failure{"nul byte found in provided data at position: " + std::to_string(at)};
}

std::string engine_last_error_text(const ResultsEntries& entries, const ResultsSession* session) {
  const char* message = entries.last_message != nullptr ? entries.last_message(session) : nullptr;
  if (message == nullptr) return "The results could not be read.";
  return repair_utf8(std::string_view(message, std::strlen(message)));
}

Result<std::string, Failure> engine_answer(const ResultsEntries& entries,
                                           const ResultsSession* session, const char* answer) {
  if (answer == nullptr) return Failure{engine_last_error_text(entries, session)};
  return repair_utf8(std::string_view(answer, std::strlen(answer)));
}

Result<std::string, Failure> engine_query(const ResultsEntries& entries, ResultsSession* session,
                                          EngineQueryFn fn, std::string_view query) {
  // The entry takes a C string, which ends at the first NUL, so a query holding one would arrive
  // cut short.
  if (auto nul = refuse_nul(query); !nul.ok()) return nul.error();
  const std::string terminated(query);  // std::string keeps a NUL after its bytes
  return engine_answer(entries, session, fn(session, terminated.c_str()));
}

}  // namespace vorpane::shell
