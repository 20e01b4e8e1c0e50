// Decoding a request's path through the engine's one rule.
#include "util/request_path.h"

#include "util/utf8.h"
#include "vorpane/engine.h"

namespace vorpane::shell {

Result<std::string, Failure> request_path(const std::string& text, PathRole role) {
  // Decoding and looking a name up never make a path longer than its text.
  std::string out(text.size() + 1, '\0');
  uint64_t length = 0;
  const int32_t code = engine_request_path(text.data(), text.size(), role == PathRole::kNew ? 1 : 0,
                                           out.data(), out.size(), &length);
  switch (code) {
    case 0:
      out.resize(length);
      return out;
    case 1:
      return Failure{repair_utf8(text) + kAmbiguousPathText};
    default:
      return Failure{"out of memory"};
  }
}

}  // namespace vorpane::shell
