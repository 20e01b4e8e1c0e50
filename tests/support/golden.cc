// Golden text comparison and the environment switch that rewrites goldens.
#include "support/golden.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/temp_tree.h"

namespace vorpane::testing {

namespace {

// The value must be exactly "1". Unset, empty or "true" leaves the goldens alone and compares.
bool update_requested() {
  const char* v = std::getenv("VORPANE_UPDATE_GOLDENS");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

// Lines count from zero. A text with too few lines gives an empty view. The result points into
// text, which must outlive it.
std::string_view line_at(std::string_view text, std::size_t line) {
  for (std::size_t i = 0; i < line; ++i) {
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) return {};
    text.remove_prefix(nl + 1);
  }
  return text.substr(0, text.find('\n'));
}

}  // namespace

std::string golden_mismatch(std::string_view name, std::string_view actual) {
  const std::string path = std::string(VORPANE_GOLDEN_DIR) + "/" + std::string(name);
  if (update_requested()) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(actual.data(), static_cast<std::streamsize>(actual.size()));
    return out ? std::string() : "cannot write " + path;
  }
  if (!std::ifstream(path)) {
    return "no golden file " + path + " (run with VORPANE_UPDATE_GOLDENS=1 to create it)";
  }
  const std::string expected = file_contents(path);
  if (expected == actual) return {};
  // Ends at the first differing byte, or at the shorter text's end when one is a prefix of the
  // other.
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  std::size_t line = 0;
  // Both texts agree before at, so one line index fits both. With "a\nb" against "a\nc", at is 2,
  // line is 1 and the message says 2.
  for (std::size_t i = 0; i < at; ++i) line += expected[i] == '\n' ? 1 : 0;
  std::ostringstream msg;
  msg << path << " differs at line " << line + 1 << ":\n  golden: " << line_at(expected, line)
      << "\n  actual: " << line_at(actual, line);
  return msg.str();
}

}  // namespace vorpane::testing
