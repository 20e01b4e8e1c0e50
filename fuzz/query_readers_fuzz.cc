// Fuzzes the engine's readers of the JSON queries the page sends: any text must be answered with
// a query or an error code, never a crash, an overflow, unbounded recursion or a read outside the
// input. Nesting deeper than the reader's limit must be refused.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "session/query_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorpane::engine;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parse_page_query(text);
  {
    JsonReader r(text);
    (void)parse_filters(r);
  }
  {
    JsonReader r(text);
    (void)parse_keep_rules(r);
  }
  (void)read_json_string_array(text);
  // Every token through skip_value and to the end: the depth limit holds on every path.
  JsonReader r(text);
  int depth = 0;
  for (int i = 0; i < 1 << 20; ++i) {
    auto token = r.next();
    if (!token) break;
    if (token.value() == JsonToken::kEnd) break;
    if (token.value() == JsonToken::kArrayBegin || token.value() == JsonToken::kObjectBegin) {
      if (++depth > JsonReader::kMaxDepth) __builtin_trap();
    } else if (token.value() == JsonToken::kArrayEnd || token.value() == JsonToken::kObjectEnd) {
      --depth;
    }
  }
  return 0;
}
