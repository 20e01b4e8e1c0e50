// Reading the update plugin's configuration section.
#include "updater/config/config.h"

#include <limits>

#include "updater/config/errors.h"
#include "util/record_reader.h"

namespace vorpane::updater {

namespace {

using shell::FieldSpec;
using shell::Json;
using shell::ReadError;

// Turns the JSON section into a ConfigWire by way of field tables, which tie each key to a
// callback that stores one member. The nested readers do the same for their own records and let
// ReadError pass through; updater_config_read alone catches it and returns a Failure. The HTTPS
// rule is applied last, to the finished record.
constexpr size_t kConfigWireMinElements = 8;  // up to and including `windows`

// A URL the parser refuses is rethrown as ReadError, so one bad endpoint fails the section the
// same way a wrongly typed value does.
std::vector<Url> read_endpoints(const Json& v) {
  return shell::read_list<Url>(v, [](const Json& item) {
    auto url = url_parse(shell::read_string(item));
    if (!url) throw ReadError(error_message(url.error()));
    return std::move(url).value();
  });
}

InstallMode read_install_mode(const Json& v) {
  // The result of read_enum is cast straight to InstallMode, so these names must stay in the order
  // of the enumerators: "quiet" is at index 1, as kQuiet is.
  static constexpr const char* kNames[] = {"basicUi", "quiet", "passive"};
  return static_cast<InstallMode>(shell::read_enum(v, kNames));
}

// Null gives no value, while an empty object gives a WindowsConfig with its defaults: no arguments
// and kPassive.
std::optional<WindowsConfig> read_windows(const Json& v) {
  if (v.is_null()) return std::nullopt;
  WindowsConfig w;
  const FieldSpec fields[] = {
      {"installerArgs", false,
       [&](const Json& x) { w.installer_args = shell::read_string_list(x); }, "installer-args"},
      {"installMode", false, [&](const Json& x) { w.install_mode = read_install_mode(x); },
       "install-mode"},
  };
  shell::read_record(v, "WindowsConfig", fields);
  return w;
}

TrustKey read_trust_key(const Json& v) {
  TrustKey k;
  const FieldSpec fields[] = {
      {"keyId", true, [&](const Json& x) { k.key_id = shell::read_string(x); }},
      {"publicKey", true, [&](const Json& x) { k.public_key = shell::read_string(x); }},
      {"notAfter", false, [&](const Json& x) { k.not_after = shell::read_optional_string(x); }},
  };
  shell::read_record(v, "TrustKey", fields);
  return k;
}

// Null means no trust list; an empty object is a list that is present but names no keys. Callers
// can tell the two apart.
std::optional<TrustList> read_trust_list(const Json& v) {
  if (v.is_null()) return std::nullopt;
  TrustList t;
  const FieldSpec fields[] = {
      {"keys", false,
       [&](const Json& x) { t.keys = shell::read_list<TrustKey>(x, read_trust_key); }},
      {"revoked", false, [&](const Json& x) { t.revoked = shell::read_string_list(x); }},
  };
  shell::read_record(v, "TrustList", fields);
  return t;
}

}  // namespace

std::string default_release_channel() { return "stable"; }

Result<ConfigWire, Failure> updater_config_read(const Json& section) {
  ConfigWire c;
  c.channel = default_release_channel();
  // The callback refers to the member of c itself, not to a copy, so c has to outlive the table.
  auto flag = [](bool& field) { return [&field](const Json& x) { field = shell::read_bool(x); }; };
  const FieldSpec fields[] = {
      {"dangerousInsecureTransportProtocol", false, flag(c.dangerous_insecure_transport_protocol),
       "dangerous-insecure-transport-protocol"},
      {"dangerousAcceptInvalidCerts", false, flag(c.dangerous_accept_invalid_certs),
       "dangerous-accept-invalid-certs"},
      {"dangerousAcceptInvalidHostnames", false, flag(c.dangerous_accept_invalid_hostnames),
       "dangerous-accept-invalid-hostnames"},
      {"endpoints", false, [&](const Json& x) { c.endpoints = read_endpoints(x); }},
      {"pubkey", true, [&](const Json& x) { c.pubkey = shell::read_string(x); }},
      {"requireSignedVersion", false, flag(c.require_signed_version), "require-signed-version"},
      {"allowDowngrades", false, flag(c.allow_downgrades), "allow-downgrades"},
      {"windows", false, [&](const Json& x) { c.windows = read_windows(x); }},
      {"channel", false, [&](const Json& x) { c.channel = shell::read_string(x); },
       "release-channel"},
      {"allowLegacySignatures", false, flag(c.allow_legacy_signatures), "allow-legacy-signatures"},
      {"maxArtifactSize", false,
       [&](const Json& x) {
         c.max_artifact_size = shell::read_unsigned(x, "u64", std::numeric_limits<uint64_t>::max());
       },
       "max-artifact-size"},
      {"requireSidecar", false, flag(c.require_sidecar), "require-sidecar"},
      {"trustList", false, [&](const Json& x) { c.trust_list = read_trust_list(x); }, "trust-list"},
      {"app", false, [&](const Json& x) { c.app = shell::read_optional_string(x); }},
  };
  try {
    // The minimum of 8 is the position of `windows` in the table. Since the array form follows
    // field order, inserting or moving an entry changes the meaning of existing arrays.
    shell::read_record(section, "ConfigWire", fields, kConfigWireMinElements);
  } catch (const ReadError& e) {
    return Failure{e.what()};
  }
  // Checked only after the whole record is read, because the flag that waives the rule belongs to
  // the same record and may follow the endpoints. One endpoint with another scheme fails the read;
  // an empty list passes.
  if (!c.dangerous_insecure_transport_protocol) {
    for (const Url& endpoint : c.endpoints) {
      if (endpoint.scheme != "https") return Failure{kInsecureEndpointText};
    }
  }
  return c;
}

}  // namespace vorpane::updater
