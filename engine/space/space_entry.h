// The calling order every disk-space query entry with a query text shares: start the call on the
// session, read the query (each query has its own refusal), obtain the view, write the answer.
#ifndef VORPANE_ENGINE_SPACE_SPACE_ENTRY_H_
#define VORPANE_ENGINE_SPACE_SPACE_ENTRY_H_

#include <string_view>

#include "base/c_guard.h"
#include "base/json.h"
#include "session/session.h"
#include "session/space_index.h"

namespace vorpane::engine {

template <typename Query>
const char* answer_space_query(ResultsSession& s, const char* text,
                               Result<Query> (*parse)(std::string_view), std::string_view refusal,
                               ErrorCode (*write)(const SpaceView&, JsonWriter&, const Query&)) {
  s.begin_call();
  auto q = parse(text);
  if (!q) {
    set_query_refusal(s.message, q.code(), refusal);
    return nullptr;
  }
  std::optional<SpaceView> view = space_index_get(s);
  if (!view) return nullptr;
  JsonWriter w(s.answer);
  return finish_space_query(s, write(*view, w, q.value()));
}

// The C entry's body: NULL for a NULL argument, the answer otherwise, never an exception.
template <typename Query>
const char* space_query_entry(ResultsSession* s, const char* text,
                              Result<Query> (*parse)(std::string_view), std::string_view refusal,
                              ErrorCode (*write)(const SpaceView&, JsonWriter&, const Query&)) {
  if (s == nullptr || text == nullptr) return nullptr;
  return guarded<const char*>(nullptr, &s->message,
                              [&] { return answer_space_query(*s, text, parse, refusal, write); });
}

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_SPACE_SPACE_ENTRY_H_
