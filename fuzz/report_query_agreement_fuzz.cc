// Feeds one Disk Space Report query text to the shell's reader and to the engine's and stops on
// any disagreement: whatever the shell accepts, the text it passes on must mean to the engine
// what the page's text means to it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "tests/shell/report_query_agreement.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string problem = vorpane::testing::report_query_disagreement(text);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    __builtin_trap();
  }
  return 0;
}
