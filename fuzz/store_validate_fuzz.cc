// Fuzzes the results file's validity checks: any bytes must be answered with a verdict, never a
// crash, an overflow or a read outside the input.
#include <cstddef>
#include <cstdint>

#include "core/store_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorpane::engine;
  StoreHeader header;
  if (validate_store_header(data, size, &header) == err::kOk && header.space.count != 0) {
    SpaceSectionHeader section;
    (void)validate_space_section(data + header.space.offset, header.space.count, &section);
  }
  SpaceSectionHeader alone;
  (void)validate_space_section(data, size, &alone);
  return 0;
}
