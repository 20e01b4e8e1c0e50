// Helpers shared by several command families.
#include "commands/common.h"

namespace vorpane::shell {

std::string internal_error_text(JobKind kind, const JobFailure& failure) {
  const char* lead = "The scan stopped after an internal error: ";
  switch (kind) {
    case JobKind::kScan:
      break;
    case JobKind::kDelete:
      lead = "The delete stopped after an internal error: ";
      break;
    case JobKind::kMove:
      lead = "The move stopped after an internal error: ";
      break;
    case JobKind::kComparison:
      lead = "The comparison stopped after an internal error: ";
      break;
  }
  return lead + failure.description;
}

std::string display_path(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  if (out.size() >= 2 && out[1] == ':' && out[0] >= 'a' && out[0] <= 'z') {
    out[0] = static_cast<char>(out[0] - 'a' + 'A');
  }
  return out;
}

}  // namespace vorpane::shell
