// Fuzzes the readers of minisign public keys and signatures and of release manifests, the
// signed statement under "mw" included: any text must be read or refused with a message, never
// a crash. A release that reads also
// has its statement written in canonical form and checked against a trust list, and the whole
// document is written in canonical form, as the statement's writer would meet it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updater/config/base64.h"
#include "updater/release/manifest.h"
#include "updater/release/signature.h"
#include "updater/statement/statement.h"
#include "util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorpane;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The same text as a minisign public-key file and as a signature file.
  const std::string as_base64 = updater::base64_encode(text);
  const std::string key =
      "dW50cnVzdGVkIGNvbW1lbnQ6IGsKUldRQkFnTUVCUVlIQ0NncEtpc3NMUzR2TURFeU16UTFOamM0T1RvN1BEMCtQMEJC"
      "UWtORVJVWkgK";
  (void)updater::verify_minisign(text, {as_base64, as_base64, "1.4.0", true, true});
  (void)updater::verify_minisign(text, {key, as_base64, "1.4.0", true, false});
  if (shell::json_too_deep(text)) return 0;
  const shell::Json value = shell::Json::parse(text, nullptr, false);
  if (value.is_discarded()) return 0;
  (void)updater::canonical_json(value);
  auto release = updater::remote_release_read(value);
  if (!release || !release->mw) return 0;
  const std::string app = "com.marrowind.vorpane", version = release->version.to_string(),
                    platform = "windows-x86_64", url = "https://a/", signature = "s";
  const updater::SignedRelease signed_release{app, version, platform, url, signature};
  (void)updater::sidecar_statement_bytes(signed_release, *release->mw);
  const updater::TrustList trust{
      {{release->mw->sig.key_id,
        "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=", "2030-01-01T00:00:00Z"}},
      {}};
  (void)updater::verify_sidecar(*release->mw, signed_release, trust,
                                updater::DateTime{1772366400, 0, 0});
  return 0;
}
