// The refusal texts in their two shapes: the reason with a detail, and the sentence naming the
// item.
#include "base/refusals.h"

namespace vorpane::engine {

std::string refusal_reason(Refusal r, std::string_view detail) {
  const std::string_view reason = refusal_reason(r);
  std::string out;
  out.reserve(reason.size() + detail.size() + 3);
  out.append(reason).append(" (").append(detail).push_back(')');
  return out;
}

std::string refusal_sentence(std::string_view path, std::string_view reason) {
  std::string out;
  out.reserve(path.size() + reason.size() + 3);
  out.append(path);
  if (reason.starts_with("path ")) {
    out.append(": ").append(reason);
  } else {
    out.append(" ").append(reason);
    if (!reason.ends_with('.')) out.push_back('.');
  }
  return out;
}

std::string refusal_sentence(Refusal r, std::string_view path) {
  return refusal_sentence(path, refusal_reason(r));
}

}  // namespace vorpane::engine
