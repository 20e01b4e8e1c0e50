// Reading, writing in canonical form and checking the signed release statement.
#include "updater/statement/statement.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "updater/config/base64.h"
#include "util/record_reader.h"
#include "util/utf8.h"

namespace vorpane::updater {

namespace {

using shell::FieldSpec;
using shell::Json;

// Turns a release's signed statement from JSON into a Sidecar, rebuilds the exact bytes its
// signature covers and checks them against the trust list. read_sidecar keeps timestamps and
// versions as the text that was written, since sidecar_statement_bytes must reproduce them
// unchanged. That function joins them with the SignedRelease values and has canonical_json put the
// result in its one permitted form. verify_sidecar settles which key applies, then compares
// signature and bytes, and reads the expiry last. Apart from libsodium's own set-up, nothing is
// shared between calls.
constexpr size_t kSidecarElements = 7;  // an array form must hold every member
constexpr size_t kPublicKeyBytes = crypto_sign_PUBLICKEYBYTES;
constexpr size_t kSignatureBytes = crypto_sign_BYTES;

Rollout read_rollout(const Json& v) {
  Rollout r;
  const FieldSpec fields[] = {
      {"percent", true,
       [&](const Json& x) {
         // The limit of 255 makes the narrowing cast lossless; 101 to 255 are accepted here as
         // well.
         r.percent = static_cast<uint8_t>(shell::read_unsigned(x, "u8", 255));
       }},
      {"startedAt", false, [&](const Json& x) { r.started_at = shell::read_optional_string(x); }},
  };
  shell::read_record(v, "Rollout", fields);
  return r;
}

SidecarSignature read_signature(const Json& v) {
  SidecarSignature s;
  const FieldSpec fields[] = {
      {"keyId", true, [&](const Json& x) { s.key_id = shell::read_string(x); }},
      {"ed25519", true, [&](const Json& x) { s.ed25519 = shell::read_string(x); }},
  };
  shell::read_record(v, "SidecarSignature", fields);
  return s;
}

// The UTF-16 code units of a UTF-8 text (whose invalid sequences count as U+FFFD).
std::vector<char16_t> utf16_units(const std::string& text) {
  std::vector<char16_t> out;
  // UTF-16 never needs more units than UTF-8 needs bytes, so one reservation is enough for valid
  // text.
  out.reserve(text.size());
  for (const char32_t cp : shell::code_points(text)) {
    if (cp >= 0x10000) {
      // Code points above U+FFFF become a surrogate pair. For U+1F600 the offset is 0xf600: its
      // upper part 0x3d gives 0xd83d and its low ten bits 0x200 give 0xde00.
      out.push_back(static_cast<char16_t>(0xd800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xdc00 + ((cp - 0x10000) & 0x3ff)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// The fewest digits that identify the number, in plain decimal notation (never an exponent).
std::string plain_decimal(double d) {
  if (!std::isfinite(d)) return std::isnan(d) ? "NaN" : (d < 0 ? "-Infinity" : "Infinity");
  // Fixed notation can be long: the largest double has 309 digits and the smallest ones need over
  // 320 places after the point, which 512 characters hold. The text is used only in the error for
  // a refused number.
  char buf[512];
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// Appends to out and calls itself for nested values, so the recursion is as deep as the JSON.
// After an error out holds a partial text that must be discarded, as canonical_json does.
Result<Done, CanonicalJsonError> write_canonical(const Json& v, std::string& out) {
  switch (v.type()) {
    case Json::value_t::null:
      out += "null";
      return Done{};
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return Done{};
    case Json::value_t::number_unsigned:
      // Integers are written from their 64-bit value and never pass through a double, so a
      // sequence above 2^53 keeps its last digits.
      out += std::to_string(v.get<uint64_t>());
      return Done{};
    case Json::value_t::number_integer:
      out += std::to_string(v.get<int64_t>());
      return Done{};
    case Json::value_t::number_float: {
      const double d = v.get<double>();
      const double whole = std::trunc(d);
      // A float is accepted only when it is whole, so 3.0 is written as "3" and 1.5 is refused.
      // The limit of 9e15 lies just below 2^53, where doubles still represent every integer, and
      // makes the cast to int64_t exact. NaN needs the isfinite test because it passes both
      // comparisons.
      if (!std::isfinite(d) || std::fabs(d) >= 9e15 ||
          std::fabs(d - whole) >= std::numeric_limits<double>::epsilon()) {
        return CanonicalJsonError{CanonicalJsonError::Kind::kNonIntegerNumber, plain_decimal(d)};
      }
      out += std::to_string(static_cast<int64_t>(whole));
      return Done{};
    }
    case Json::value_t::string:
      shell::append_json_string(out, v.get_ref<const std::string&>());
      return Done{};
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& item : v) {
        if (!first) out += ',';
        first = false;
        if (auto e = write_canonical(item, out); !e.ok()) return std::move(e).error();
      }
      out += ']';
      return Done{};
    }
    case Json::value_t::object: {
      std::vector<std::pair<std::vector<char16_t>, std::string>> names;
      names.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it)
        names.emplace_back(utf16_units(it.key()), it.key());
      // UTF-16 order differs from byte order: U+1F600 starts with 0xd83d and so sorts before
      // U+FF5E, though its UTF-8 bytes are higher. The stable sort keeps names whose units are
      // equal in the order the object gave them.
      std::stable_sort(names.begin(), names.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      out += '{';
      bool first = true;
      for (const auto& [units, name] : names) {
        const auto member = v.find(name);
        if (member == v.end())
          return CanonicalJsonError{CanonicalJsonError::Kind::kInvalidObjectKey, {}};
        if (!first) out += ',';
        first = false;
        shell::append_json_string(out, name);
        out += ':';
        if (auto e = write_canonical(*member, out); !e.ok()) return std::move(e).error();
      }
      out += '}';
      return Done{};
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
      // Neither kind has a JSON text form, so both leave the switch for the error below.
      break;
  }
  return CanonicalJsonError{CanonicalJsonError::Kind::kIo, "a value that JSON cannot hold"};
}

Json optional_text(const std::optional<std::string>& text) {
  // An absent value is written as null and not left out, so the signed statement has the same
  // members every time. Dropping a null member would change the bytes and break the signature.
  return text ? Json(*text) : Json(nullptr);
}

// The instant, or InvalidTimestamp naming the member.
Result<DateTime, SidecarError> read_timestamp(const char* member, const std::string& text) {
  auto t = rfc3339_parse(text);
  // The member name tells a bad "notAfter" in the trust list from a bad "expires" in the
  // statement.
  if (!t) return SidecarError(SidecarError::InvalidTimestamp{member, text});
  return *t;
}

}  // namespace

Sidecar read_sidecar(const Json& v) {
  Sidecar s;
  const FieldSpec fields[] = {
      {"channel", true, [&](const Json& x) { s.channel = shell::read_string(x); }},
      {"sequence", true,
       [&](const Json& x) {
         s.sequence = shell::read_unsigned(x, "u64", std::numeric_limits<uint64_t>::max());
       }},
      {"expires", false, [&](const Json& x) { s.expires = shell::read_optional_string(x); }},
      {"rollout", false,
       [&](const Json& x) {
         // An explicit null and a missing member both leave rollout empty, and both are signed as
         // null.
         if (x.is_null()) {
           s.rollout.reset();
         } else {
           s.rollout = read_rollout(x);
         }
       }},
      {"minimumVersion", false,
       [&](const Json& x) { s.minimum_version = shell::read_optional_string(x); }},
      {"critical", false, [&](const Json& x) { s.critical = shell::read_bool(x); }},
      {"sig", true, [&](const Json& x) { s.sig = read_signature(x); }},
  };
  // The element count must follow the table above: a member added there needs kSidecarElements
  // raised too.
  shell::read_record(v, "Sidecar", fields, kSidecarElements);
  return s;
}

Result<std::string, CanonicalJsonError> canonical_json(const Json& v) {
  std::string out;
  if (auto e = write_canonical(v, out); !e.ok()) return e.error();
  return out;
}

Result<std::string, SidecarError> sidecar_statement_bytes(const SignedRelease& release,
                                                          const Sidecar& sidecar) {
  Json rollout = nullptr;
  if (sidecar.rollout) {
    rollout = Json::object();
    // The uint8_t is stored as a JSON number, so 25 is written as 25 and not as a character.
    rollout["percent"] = sidecar.rollout->percent;
    rollout["startedAt"] = optional_text(sidecar.rollout->started_at);
  }
  // The order of these assignments does not matter, since canonical_json sorts the names. The
  // signature block is left out because a signature cannot cover itself. Names, and null for what
  // is absent, must match what the signer used byte for byte.
  Json statement = Json::object();
  statement["app"] = release.app_id;
  statement["version"] = release.version;
  statement["platform"] = release.platform;
  statement["url"] = release.url;
  statement["signature"] = release.signature;
  statement["channel"] = sidecar.channel;
  statement["sequence"] = sidecar.sequence;
  statement["expires"] = optional_text(sidecar.expires);
  statement["rollout"] = std::move(rollout);
  statement["minimumVersion"] = optional_text(sidecar.minimum_version);
  statement["critical"] = sidecar.critical;
  auto bytes = canonical_json(statement);
  if (!bytes) return SidecarError(SidecarError::Canonicalization{bytes.error()});
  return std::move(bytes).value();
}

Result<Done, SidecarError> verify_sidecar(const Sidecar& sidecar, const SignedRelease& release,
                                          const TrustList& trust, const DateTime& now) {
  if (sodium_init() < 0)
    return SidecarError::UnusablePublicKey{
        sidecar.sig.key_id, "signature error: the signature library could not start"};
  const std::string& key_id = sidecar.sig.key_id;
  // Revocation is looked up first, so a key id on both lists is refused.
  if (std::find(trust.revoked.begin(), trust.revoked.end(), key_id) != trust.revoked.end()) {
    return SidecarError::RevokedKey{key_id};
  }
  // The first entry with this id decides; if it has ended or is unusable, a later entry with the
  // same id is not tried.
  const auto key = std::find_if(trust.keys.begin(), trust.keys.end(),
                                [&](const TrustKey& k) { return k.key_id == key_id; });
  if (key == trust.keys.end()) return SidecarError::KeyNotTrusted{key_id};
  if (key->not_after) {
    auto not_after = read_timestamp("notAfter", *key->not_after);
    if (!not_after) return not_after.error();
    // The end of validity is inclusive: a key whose notAfter equals now is still accepted.
    if (*not_after < now) return SidecarError::KeyValidityEnded{key_id, *key->not_after};
  }
  auto public_key = base64_decode_strict(key->public_key);
  if (!public_key)
    return SidecarError::UnusablePublicKey{key_id, error_message(public_key.error())};
  // libsodium is given only a pointer and reads 32 bytes from it, so the length must be settled
  // before the point check. The same holds for the 64 signature bytes below.
  if (public_key->size() != kPublicKeyBytes) {
    return SidecarError::UnusablePublicKey{key_id, "expected base64 of 32 bytes, got " +
                                                       std::to_string(key->public_key.size()) +
                                                       " characters"};
  }
  const auto* pk = reinterpret_cast<const unsigned char*>(public_key->data());
  // Refuses points off the curve and those of small order, with which any statement would do.
  if (crypto_core_ed25519_is_valid_point(pk) != 1) {
    return SidecarError::UnusablePublicKey{key_id, "signature error"};
  }
  auto signature = base64_decode_strict(sidecar.sig.ed25519);
  if (!signature) return SidecarError::MalformedSignature{error_message(signature.error())};
  if (signature->size() != kSignatureBytes)
    return SidecarError::MalformedSignature{"expected 64 bytes"};
  // The bytes are rebuilt from the release's own URL, version, platform and installer signature,
  // so a statement signed for another release does not verify here.
  auto bytes = sidecar_statement_bytes(release, sidecar);
  if (!bytes) return bytes.error();
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->data()),
                                  reinterpret_cast<const unsigned char*>(bytes->data()),
                                  bytes->size(), pk) != 0) {
    return SidecarError::SignatureMismatch{};
  }
  // Read only after the signature has matched, since until then the expiry could be anyone's text.
  // The bound is exclusive, unlike the key's: a release whose expiry equals now has expired.
  if (sidecar.expires) {
    auto expires = read_timestamp("expires", *sidecar.expires);
    if (!expires) return expires.error();
    if (!(now < *expires)) {
      return SidecarError::ReleaseExpired{*sidecar.expires, rfc3339_format(now).value_or("")};
    }
  }
  // Channel, sequence, rollout and minimum version are bound by the signature but not judged here;
  // success says only that the statement is genuine and current.
  return Done{};
}

}  // namespace vorpane::updater
