// Checking an installer's minisign signature.
#include "updater/release/signature.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "updater/config/base64.h"
#include "updater/config/semver.h"
#include "util/utf8.h"

namespace vorpane::updater {

namespace {

// Checks an installer's bytes against a minisign key and signature, both given as base64 of the
// whole minisign text files. verify_artifact_signature fills a SignaturePolicy from the Update and
// calls verify_minisign, which decodes both texts, cuts them into lines and takes fixed-size
// records from them. Two Ed25519 checks follow, one over the installer and one over the signature
// joined to the trusted comment. Only then is the version in that comment compared, because before
// the second check the comment is unproven text. Nothing is kept between calls.
constexpr size_t kAlgorithmBytes = 2;
constexpr size_t kKeyIdBytes = 8;
// With libsodium's 32-byte keys and 64-byte signatures, the key record is 2 + 8 + 32 = 42 bytes
// and the signature record 2 + 8 + 64 = 74.
constexpr size_t kPublicKeyRecord = kAlgorithmBytes + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;
constexpr size_t kSignatureRecord = kAlgorithmBytes + kKeyIdBytes + crypto_sign_BYTES;
constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";

UpdaterError check_failure(MinisignError::Kind kind) {
  return UpdaterError::SignatureCheck{MinisignError{kind, {}}};
}

// The lines of a text split at line feeds, a carriage return before a line feed dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into the caller's text, which must outlive them. A text ending in a line feed
  // gives a last empty line, so "a\r\nb\n" becomes "a", "b" and "", and an empty text gives one
  // empty line.
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The record a line holds, when it is base64 of exactly size bytes.
std::optional<std::string> record(const std::vector<std::string_view>& lines, size_t index,
                                  size_t size) {
  if (index >= lines.size()) return std::nullopt;
  auto bytes = base64_decode_strict(lines[index]);
  // The exact size is what lets callers index the record and cut it at fixed offsets without
  // further checks.
  if (!bytes || bytes->size() != size) return std::nullopt;
  return std::move(bytes).value();
}

// Only the message's length is passed on: libsodium reads 64 bytes at signature and 32 at key
// whatever the views' sizes, so callers must pass views of exactly those lengths.
bool ed25519_verify(std::string_view signature, std::string_view message, std::string_view key) {
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(),
                                     reinterpret_cast<const unsigned char*>(key.data())) == 0;
}

std::string without_leading_v(std::string_view text) {
  // With no other character than "v", or none at all, the search gives npos, and the min turns it
  // into the text's size so that substr yields an empty string instead of throwing.
  return std::string(text.substr(std::min(text.find_first_not_of('v'), text.size())));
}

}  // namespace

Result<std::string, UpdaterError> decode_base64_text(std::string_view text) {
  auto bytes = base64_decode_strict(text);
  if (!bytes) return UpdaterError(UpdaterError::SignatureBase64{error_message(bytes.error())});
  // Repair changes only text that is not valid UTF-8, so a difference means the bytes were
  // invalid.
  if (shell::repair_utf8(*bytes) != *bytes) {
    return UpdaterError(UpdaterError::SignatureNotUtf8{std::string(text)});
  }
  return std::move(bytes).value();
}

Result<Done, UpdaterError> check_signed_version(std::string_view trusted_comment,
                                                std::string_view announced,
                                                bool require_signed_version) {
  constexpr std::string_view kField = "version:";
  size_t start = 0;
  while (start <= trusted_comment.size()) {
    // Fields are separated by tabs. The last one has no tab after it, so end becomes the comment's
    // size and start then passes it, which ends the loop.
    const size_t end = std::min(trusted_comment.find('\t', start), trusted_comment.size());
    const std::string_view field = trusted_comment.substr(start, end - start);
    if (field.substr(0, kField.size()) == kField) {
      const std::string_view signed_for = field.substr(kField.size());
      auto a = semver_parse(without_leading_v(signed_for));
      auto b = semver_parse(without_leading_v(announced));
      // Versions are compared as parsed values when both parse, so a signed "v1.2.0" matches an
      // announced "1.2.0". Otherwise the two texts must be identical, a leading "v" included.
      const bool match = a && b ? *a == *b : signed_for == announced;
      if (match) return Done{};
      return UpdaterError::SignedVersionMismatch{std::string(signed_for), std::string(announced)};
    }
    start = end + 1;
  }
  if (require_signed_version) return UpdaterError::UnsignedVersion{};
  return Done{};
}

Result<Done, UpdaterError> verify_minisign(std::string_view bytes, const SignaturePolicy& policy) {
  using Kind = MinisignError::Kind;
  // sodium_init answers 1 when the library is already set up, so only a negative result is a
  // failure.
  if (sodium_init() < 0) return check_failure(Kind::kIo);
  auto key_text = decode_base64_text(policy.public_key);
  if (!key_text) return std::move(key_text).error();
  const auto key = record(split_lines(*key_text), 1, kPublicKeyRecord);
  if (!key) return check_failure(Kind::kMalformedData);
  if ((*key)[0] != 'E' || ((*key)[1] != 'd' && (*key)[1] != 'D')) {
    return check_failure(Kind::kUnsupportedAlgorithm);
  }

  auto sig_text = decode_base64_text(policy.signature);
  if (!sig_text) return std::move(sig_text).error();
  const auto lines = split_lines(*sig_text);
  const auto sig = record(lines, 1, kSignatureRecord);
  if (!sig || lines.size() < 4 ||
      lines[2].substr(0, kTrustedCommentPrefix.size()) != kTrustedCommentPrefix) {
    return check_failure(Kind::kMalformedData);
  }
  const std::string_view trusted_comment = lines[2].substr(kTrustedCommentPrefix.size());
  const auto global = record(lines, 3, crypto_sign_BYTES);
  if (!global) return check_failure(Kind::kMalformedData);
  const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!legacy && !((*sig)[0] == 'E' && (*sig)[1] == 'D')) {
    return check_failure(Kind::kUnsupportedAlgorithm);
  }
  const std::string_view key_id = std::string_view(*key).substr(kAlgorithmBytes, kKeyIdBytes);
  // The key id only tells a wrong key apart from a bad signature in the error; the proof is the
  // Ed25519 check below.
  if (std::string_view(*sig).substr(kAlgorithmBytes, kKeyIdBytes) != key_id) {
    return check_failure(Kind::kUnexpectedKey);
  }

  const std::string_view public_key = std::string_view(*key).substr(kAlgorithmBytes + kKeyIdBytes);
  const std::string_view signature = std::string_view(*sig).substr(kAlgorithmBytes + kKeyIdBytes);
  std::string digest;
  std::string_view message = bytes;
  // "Ed" signs the installer's bytes themselves, while "ED" signs their 64-byte BLAKE2b hash. The
  // digest is declared outside the branch because message goes on pointing into it.
  if (legacy) {
    if (!policy.allow_legacy_signatures) return UpdaterError::LegacySignature{};
  } else {
    digest.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr,
                       0);
    message = digest;
  }
  // The global signature covers the 64 signature bytes followed by the comment without its prefix,
  // which ties the comment to this one signature.
  std::string signed_comment(signature);
  signed_comment += trusted_comment;
  if (!ed25519_verify(signature, message, public_key) ||
      !ed25519_verify(*global, signed_comment, public_key)) {
    return check_failure(Kind::kVerificationFailed);
  }
  return check_signed_version(trusted_comment, policy.version, policy.require_signed_version);
}

Result<Done, UpdaterError> verify_artifact_signature(const Update& update, std::string_view bytes) {
  return verify_minisign(
      bytes,
      SignaturePolicy{update.config.pubkey, update.signature, update.version,
                      update.config.require_signed_version, update.config.allow_legacy_signatures});
}

}  // namespace vorpane::updater
