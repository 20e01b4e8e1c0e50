// Feeds one text to the shell's reader and to the engine's reader of a request record and stops on
// any disagreement (tests/shell/record_agreement.h says what agreeing means). The first byte picks
// the record; the rest is the record's value as the page would send it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "tests/shell/record_agreement.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vorpane::testing::kRequestRecordCount;
  using vorpane::testing::RequestRecord;
  if (size == 0) return 0;
  const auto record = static_cast<RequestRecord>(data[0] % kRequestRecordCount);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string problem = vorpane::testing::record_disagreement(record, text);
  if (!problem.empty()) {
    std::fprintf(stderr, "record %u: %s\n", static_cast<unsigned>(record), problem.c_str());
    __builtin_trap();
  }
  return 0;
}
