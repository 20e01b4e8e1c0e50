// Fuzzes the reader of minisign public keys and signature files: the input is split at its
// first two NUL bytes into the public-key file, the signature file and the signed content, so
// each part varies on its own. Any text must be refused with an error or verified, never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updater/config/base64.h"
#include "updater/release/signature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorpane;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto take = [&text] {
    const size_t nul = text.find('\0');
    const std::string_view part = text.substr(0, nul);
    text.remove_prefix(nul == std::string_view::npos ? text.size() : nul + 1);
    return part;
  };
  const std::string key = updater::base64_encode(take());
  const std::string signature = updater::base64_encode(take());
  for (const bool legacy : {false, true}) {
    (void)updater::verify_minisign(text, {key, signature, "1.4.0", true, legacy});
  }
  (void)updater::check_signed_version(signature, "1.4.0", false);
  return 0;
}
