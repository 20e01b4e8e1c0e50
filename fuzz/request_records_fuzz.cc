// Feeds one text to the request records' reader, in the page's forms and in the C entries',
// and stops when a refusal has no sentence, or when a text the page's forms take is refused or
// read otherwise in the C entries' (tests/shell/request_records.h). The first byte picks the
// record; the rest is the record's text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "tests/shell/request_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vorpane::testing::kRequestRecordCount;
  using vorpane::testing::RequestRecord;
  if (size == 0) return 0;
  const auto record = static_cast<RequestRecord>(data[0] % kRequestRecordCount);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  for (const auto forms :
       {vorpane::engine::RecordForms::kPage, vorpane::engine::RecordForms::kLenient}) {
    std::string problem;
    (void)vorpane::testing::read_answer(record, text, forms, problem);
    if (!problem.empty()) {
      std::fprintf(stderr, "record %u: %s\n", static_cast<unsigned>(record), problem.c_str());
      __builtin_trap();
    }
  }
  return 0;
}
