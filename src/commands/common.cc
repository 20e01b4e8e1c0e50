// Helpers shared by several command families.
#include "commands/common.h"

namespace vorpane::shell {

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
