// The installer's minisign signature check: the bytes against the configured public key and
// the signature the manifest gave, with the updater's own rules on top (legacy signatures
// refused unless allowed, and the signed-for version in the trusted comment). It only reads.
#ifndef VORPANE_UPDATER_RELEASE_SIGNATURE_H_
#define VORPANE_UPDATER_RELEASE_SIGNATURE_H_

#include <optional>
#include <string>
#include <string_view>

#include "engine/platform/errors.h"
#include "updater/config/errors.h"
#include "updater/release/evaluate.h"

namespace vorpane::updater {

using platform::Result;

// What the check reads of an Update, beside the bytes.
struct SignaturePolicy {
  std::string_view public_key;  // base64 of a minisign public-key file
  std::string_view signature;   // base64 of a minisign signature file
  std::string_view version;     // the announced version, without a leading "v"
  bool require_signed_version = true;
  bool allow_legacy_signatures = false;
};

// The bytes of a base64 text as UTF-8 text: SignatureBase64 with the decoder's reason, or
// SignatureNotUtf8 quoting the base64 text given.
Result<std::string, UpdaterError> decode_base64_text(std::string_view text);

// The first "version:" field of the trusted comment against the announced version.
Result<Done, UpdaterError> check_signed_version(std::string_view trusted_comment,
                                                std::string_view announced,
                                                bool require_signed_version);

Result<Done, UpdaterError> verify_minisign(std::string_view bytes, const SignaturePolicy& policy);

// Checks the installer bytes against the update's key, signature and version. Nothing on
// success.
Result<Done, UpdaterError> verify_artifact_signature(const Update& update, std::string_view bytes);

}  // namespace vorpane::updater

#endif  // VORPANE_UPDATER_RELEASE_SIGNATURE_H_
