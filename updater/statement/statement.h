// The maker's signed release statement (the "mw" member of a release manifest): the record it is
// read into, the statement its signature covers, the canonical JSON form that statement is
// signed in, and the check of a statement against the configured trust list.
#ifndef VORPANE_UPDATER_STATEMENT_STATEMENT_H_
#define VORPANE_UPDATER_STATEMENT_STATEMENT_H_

#include <cstdint>
#include <optional>
#include <string>

#include "engine/platform/errors.h"
#include "updater/config/config.h"
#include "updater/config/errors.h"
#include "updater/config/rfc3339.h"
#include "util/json.h"

namespace vorpane::updater {

using platform::Done;
using platform::Result;

struct Rollout {
  uint8_t percent = 0;  // the share of installations offered the release; not range-checked
  std::optional<std::string> started_at;  // as written; only signed, never interpreted
};

struct SidecarSignature {
  std::string key_id;   // the trust-list key that signed
  std::string ed25519;  // standard Base64 of the 64-byte signature
};

struct Sidecar {
  std::string channel;
  uint64_t sequence = 0;
  std::optional<std::string> expires;  // RFC 3339, as written
  std::optional<Rollout> rollout;
  std::optional<std::string> minimum_version;  // as written
  bool critical = false;
  SidecarSignature sig;
};

// Reads the "mw" member: an object (names matched exactly, others skipped, null for the optional
// members) or an array of all seven values. Throws shell::ReadError with the reader's message
// ("missing field `sig`", "invalid value: integer `256`, expected u8", ...).
Sidecar read_sidecar(const shell::Json& v);

// What the statement's signature is made over, beside the statement's own members.
struct SignedRelease {
  const std::string& app_id;
  const std::string& version;    // the announced version in standard form, without a leading "v"
  const std::string& platform;   // the platform key the evaluation chose
  const std::string& url;        // the download URL exactly as the manifest wrote it
  const std::string& signature;  // the installer signature exactly as the manifest wrote it
};

// Writes a JSON value in canonical form (RFC 8785, integral numbers only): no whitespace, members
// ordered by their names' UTF-16 code units, strings escaped byte by byte.
Result<std::string, CanonicalJsonError> canonical_json(const shell::Json& v);

// The canonical bytes of the eleven-member statement; the optional members are present as null.
Result<std::string, SidecarError> sidecar_statement_bytes(const SignedRelease& release,
                                                          const Sidecar& sidecar);

// Checks the statement against the trust list at the instant now (read once by the caller):
// revocation, the key, its validity, the key and signature forms, the Ed25519 signature over the
// canonical bytes, and the expiry. Nothing on success.
// REQUIRES: trust has at least one key.
Result<Done, SidecarError> verify_sidecar(const Sidecar& sidecar, const SignedRelease& release,
                                          const TrustList& trust, const DateTime& now);

}  // namespace vorpane::updater

#endif  // VORPANE_UPDATER_STATEMENT_STATEMENT_H_
