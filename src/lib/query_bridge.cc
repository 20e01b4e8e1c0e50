// JSON queries to the engine and the copying of its answers.
#include "lib/query_bridge.h"

#include <cstring>

#include "lib/utf8.h"

namespace vorpane::shell {

std::string nul_byte_error(std::string_view text) {
  const size_t at = text.find('\0');
  if (at == std::string_view::npos) return {};
  return "nul byte found in provided data at position: " + std::to_string(at);
}

std::string engine_last_error_text(const ResultsEntries& entries, const ResultsSession* session) {
  const char* message = entries.last_message != nullptr ? entries.last_message(session) : nullptr;
  if (message == nullptr) return "The results could not be read.";
  return repair_utf8(std::string_view(message, std::strlen(message)));
}

QueryOutcome engine_answer(const ResultsEntries& entries, const ResultsSession* session,
                           const char* answer) {
  if (answer == nullptr) return {false, engine_last_error_text(entries, session)};
  return {true, repair_utf8(std::string_view(answer, std::strlen(answer)))};
}

QueryOutcome engine_query(const ResultsEntries& entries, ResultsSession* session, EngineQueryFn fn,
                          std::string_view query) {
  if (std::string nul = nul_byte_error(query); !nul.empty()) return {false, std::move(nul)};
  const std::string terminated(query);  // std::string keeps a NUL after its bytes
  return engine_answer(entries, session, fn(session, terminated.c_str()));
}

}  // namespace vorpane::shell
