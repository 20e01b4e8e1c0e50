// The update plugin's settings: the record its configuration section is read into, with every
// key, alias, type and default, and the rule that endpoints use HTTPS. The section is read once,
// at start-up; afterwards it is read-only and every update check works on a copy.
#ifndef VORPANE_UPDATER_CONFIG_CONFIG_H_
#define VORPANE_UPDATER_CONFIG_CONFIG_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/platform/errors.h"
#include "updater/config/url.h"
#include "util/json.h"

namespace vorpane::updater {

using platform::Failure;
using platform::Result;

// How much of the installer's interface is shown, in this order.
enum class InstallMode { kBasicUi, kQuiet, kPassive };

struct WindowsConfig {
  std::vector<std::string> installer_args;  // appended to the installer's command line
  InstallMode install_mode = InstallMode::kPassive;
};

// A key that may sign the release statement. Its public key is checked when it is used.
struct TrustKey {
  std::string key_id;
  std::string public_key;                // standard Base64 of an Ed25519 public key, as configured
  std::optional<std::string> not_after;  // RFC 3339, as configured
};

struct TrustList {
  std::vector<TrustKey> keys;
  std::vector<std::string> revoked;  // key ids
};

inline constexpr uint64_t kDefaultMaxArtifactSize = 1'073'741'824;

struct ConfigWire {
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  std::vector<Url> endpoints;
  std::string pubkey;
  bool require_signed_version = true;
  bool allow_downgrades = false;
  std::optional<WindowsConfig> windows;
  std::string channel;
  bool allow_legacy_signatures = false;
  uint64_t max_artifact_size = kDefaultMaxArtifactSize;  // 0: no limit
  bool require_sidecar = false;
  std::optional<TrustList> trust_list;
  std::optional<std::string> app;
};

// The channel an installation follows unless its configuration names another.
std::string default_release_channel();

// Reads the configuration section (an object, or an array of 8 to 14 values in field order).
// The failure's message is the reader's ("missing field `pubkey`", "duplicate field `channel`",
// a URL parser's message, the insecure-endpoint text, ...); nothing is kept from a failed read.
Result<ConfigWire, Failure> updater_config_read(const shell::Json& section);

}  // namespace vorpane::updater

#endif  // VORPANE_UPDATER_CONFIG_CONFIG_H_
