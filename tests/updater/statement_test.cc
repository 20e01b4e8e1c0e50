// The signed release statement: its canonical form, checked against texts written out by hand,
// and its check against the trust list.
#include "updater/statement/statement.h"

#include <gtest/gtest.h>

#include "updater/signing.h"

namespace vorpane::updater {
namespace {

using shell::Json;

// Success and failure are folded into one string, so a single table can hold both kinds of
// expectation.
std::string canonical(const char* json_text) {
  auto out = canonical_json(Json::parse(json_text));
  return out ? *out : "error: " + error_message(out.error());
}

TEST(CanonicalJson, WritesByTheCanonicalRules) {
  // The limit for doubles is exclusive: 8999999999999999.0 is written in full, while 9e15 is
  // refused although it is integral, with the same "non-integer" text as 0.5. The sign of -0.0 is
  // lost, giving 0. The last case puts the number in an object inside an array to show that a
  // failure deep down refuses the whole value.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      // No whitespace; members by UTF-16 code units: U+10000 (a surrogate pair, D800 DC00)
      // before U+E000, where byte order (F0 against EE) would put it after; a prefix first.
      {"{ \"a\\uE000\": 2, \"a\\uD800\\uDC00\": 1, \"ab\": [1, 2], \"a\": {} }",
       "{\"a\":{},\"ab\":[1,2],\"a\xF0\x90\x80\x80\":1,\"a\xEE\x80\x80\":2}"},
      // Escapes byte by byte: control characters, quote and backslash; U+007F, "/" and other
      // characters as they are.
      {R"(["\u001f\u0000\b\t\n\f\r\"\\", "\u007f/\u00e9"])",
       "[\"\\u001f\\u0000\\b\\t\\n\\f\\r\\\"\\\\\",\"\x7f/\xC3\xA9\"]"},
      // Integers in full; doubles only when integral and below 9e15.
      {"[18446744073709551615, -9223372036854775808, 3.0, -0.0, 8999999999999999.0]",
       "[18446744073709551615,-9223372036854775808,3,0,8999999999999999]"},
      {"[null, true, false, \"\"]", "[null,true,false,\"\"]"},
      {"0.5", "error: JCS: non-integer number 0.5 cannot be canonicalized by this implementation"},
      {"9e15",
       "error: JCS: non-integer number 9000000000000000 cannot be canonicalized by this "
       "implementation"},
      {"[1, {\"x\": 1e16}]",
       "error: JCS: non-integer number 10000000000000000 cannot be canonicalized by this "
       "implementation"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical(c.in), c.out) << c.in;
}

const std::string kApp = "com.marrowind.vorpane";
const std::string kVersion = "1.4.0";
const std::string kPlatform = "windows-x86_64";
// The upper-case host and the bare space are deliberate test data: the expected statements contain
// this text unchanged, so the URL must not be normalised before it is signed.
const std::string kUrl = "https://DL.example.com/v1.4.0/vorpane setup.exe";
const std::string kSignature = "dW50cnVzdGVkIGNvbW1lbnQ6";

SignedRelease release() { return {kApp, kVersion, kPlatform, kUrl, kSignature}; }

// The optional members stay unset, which the statement writes as null, with critical as false. The
// key id "k1" is the one the trust lists below refer to. The signature passed in is not part of
// the statement, so it can be filled in later without changing the signed bytes.
Sidecar plain_sidecar(std::string sig = {}) {
  Sidecar s;
  s.channel = "stable";
  s.sequence = 42;
  s.sig = {"k1", std::move(sig)};
  return s;
}

// The statement of plain_sidecar() for release(), written out by hand.
const char kPlainStatement[] =
    "{\"app\":\"com.marrowind.vorpane\",\"channel\":\"stable\",\"critical\":false,"
    "\"expires\":null,\"minimumVersion\":null,\"platform\":\"windows-x86_64\",\"rollout\":null,"
    "\"sequence\":42,\"signature\":\"dW50cnVzdGVkIGNvbW1lbnQ6\","
    "\"url\":\"https://DL.example.com/v1.4.0/vorpane setup.exe\",\"version\":\"1.4.0\"}";

TEST(SidecarStatement, MatchesTheStatementsWrittenByHand) {
  // The expected text does not come from the canonical writer, so a mistake there cannot cancel
  // itself out as it would if the code signed and checked its own output.
  auto plain = sidecar_statement_bytes(release(), plain_sidecar());
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(*plain, kPlainStatement);

  Sidecar full = plain_sidecar();
  // Both this timestamp and the minimum version are copied as text: the +02:00 offset is not
  // converted to UTC, and the leading "v" stays.
  full.expires = "2026-04-01T00:00:00+02:00";
  // An unset start time inside a rollout is written as a null member, just like the unset members
  // at the top level.
  full.rollout = Rollout{25, std::nullopt};
  full.minimum_version = "v1.0.0";
  full.critical = true;
  auto bytes = sidecar_statement_bytes(release(), full);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes,
            "{\"app\":\"com.marrowind.vorpane\",\"channel\":\"stable\",\"critical\":true,"
            "\"expires\":\"2026-04-01T00:00:00+02:00\",\"minimumVersion\":\"v1.0.0\","
            "\"platform\":\"windows-x86_64\",\"rollout\":{\"percent\":25,\"startedAt\":null},"
            "\"sequence\":42,\"signature\":\"dW50cnVzdGVkIGNvbW1lbnQ6\","
            "\"url\":\"https://DL.example.com/v1.4.0/vorpane setup.exe\",\"version\":\"1.4.0\"}");
}

// The check's instant: 2026-03-01T12:00:00Z.
const DateTime kNow = *rfc3339_parse("2026-03-01T12:00:00Z");

class VerifySidecar : public ::testing::Test {
 protected:
  // The display text of the check's failure, or "ok".
  std::string verify(const Sidecar& s, const TrustList& trust, const SignedRelease& r = release()) {
    // The instant is passed in as kNow, so the results do not depend on the clock of the machine.
    auto e = verify_sidecar(s, r, trust, kNow);
    return e.ok() ? "ok" : error_message(e.error());
  }
  // A statement signed with key over our canonical bytes.
  Sidecar signed_sidecar(Sidecar s, const TestKey& by) {
    // The bytes are computed before the signature is stored, which works because the statement
    // leaves it out. The sidecar is taken by value, so the caller's own copy stays unsigned.
    s.sig.ed25519 = by.sign(*sidecar_statement_bytes(release(), s));
    return s;
  }
  TrustList trust_of(std::vector<TrustKey> keys, std::vector<std::string> revoked = {}) {
    return TrustList{std::move(keys), std::move(revoked)};
  }

  // Both pairs are made anew for each test. Signatures therefore differ from run to run, and
  // expectations can only rest on which key signed and which is listed.
  TestKey key, other;
};

TEST_F(VerifySidecar, AcceptsASignatureOverTheHandWrittenStatementOnly) {
  // The signature is made over the literal text, not over bytes from sidecar_statement_bytes, so
  // it verifies only if the check rebuilds that text exactly.
  EXPECT_EQ(verify(plain_sidecar(key.sign(kPlainStatement)), trust_of({key.trust_entry("k1")})),
            "ok");
  // The same statement with its null members left out is another statement.
  const char without_nulls[] =
      "{\"app\":\"com.marrowind.vorpane\",\"channel\":\"stable\",\"critical\":false,"
      "\"platform\":\"windows-x86_64\",\"sequence\":42,\"signature\":\"dW50cnVzdGVkIGNvbW1lbnQ6\","
      "\"url\":\"https://DL.example.com/v1.4.0/vorpane setup.exe\",\"version\":\"1.4.0\"}";
  EXPECT_EQ(verify(plain_sidecar(key.sign(without_nulls)), trust_of({key.trust_entry("k1")})),
            "sidecar signature does not verify");
}

TEST_F(VerifySidecar, JudgesTheKeyBeforeTheSignature) {
  // The signature is good in all the cases below, so the outcome depends on the trust list alone.
  const Sidecar s = signed_sidecar(plain_sidecar(), key);
  TrustKey ending = key.trust_entry("k1");
  // 13:00 at +01:00 is 12:00Z, equal to kNow. The case expects "ok", so offsets are taken into
  // account and a key is still valid at the very instant its validity ends.
  ending.not_after = "2026-03-01T13:00:00+01:00";  // the check's instant, in another offset
  TrustKey ended = key.trust_entry("k1");
  ended.not_after = "2026-03-01T11:59:59Z";
  TrustKey bad_time = key.trust_entry("k1");
  // A date without a time is not RFC 3339. The key is then refused rather than treated as having
  // no end.
  bad_time.not_after = "2026-03-01";
  TrustKey unpadded = key.trust_entry("k1");
  // 32 bytes encode to 44 characters, the last of them "=". Dropping it leaves 43, which the
  // strict decoder rejects.
  unpadded.public_key.pop_back();
  TrustKey long_key = key.trust_entry("k1");
  // 36 bytes encode to exactly 48 characters without padding. The Base64 is thus valid, and only
  // the length check can refuse it; its message counts characters, not bytes.
  long_key.public_key = base64_encode(std::string(36, 'k'));
  TrustKey small_order = key.trust_entry("k1");
  small_order.public_key = base64_encode(std::string(32, '\0'));

  // Revocation is judged by id before the key is looked up, so "k1" is reported as revoked even
  // when no such key is listed. Ids are case-sensitive. Where two entries share an id the first
  // one decides: a matching key in second place is not tried.
  const struct {
    const char* name;
    TrustList trust;
    std::string expected;
  } cases[] = {
      {"trusted", trust_of({key.trust_entry("k1")}), "ok"},
      {"revoked and not among the keys", trust_of({other.trust_entry("k2")}, {"k1"}),
       "sidecar signed by revoked key `k1`"},
      {"revoked among the keys", trust_of({key.trust_entry("k1")}, {"k1"}),
       "sidecar signed by revoked key `k1`"},
      {"unknown", trust_of({key.trust_entry("K1")}), "sidecar signed by unknown key `k1`"},
      {"first of two equal ids", trust_of({key.trust_entry("k1"), other.trust_entry("k1")}), "ok"},
      {"second of two equal ids", trust_of({other.trust_entry("k1"), key.trust_entry("k1")}),
       "sidecar signature does not verify"},
      {"valid until this instant", trust_of({ending}), "ok"},
      {"validity ended", trust_of({ended}),
       "sidecar signed by key `k1` whose validity ended 2026-03-01T11:59:59Z"},
      {"unreadable end of validity", trust_of({bad_time}),
       "`notAfter` is not a valid RFC 3339 timestamp: 2026-03-01"},
      {"key without padding", trust_of({unpadded}),
       "trust list key `k1` has an unusable publicKey: " +
           error_message(base64_decode_strict(unpadded.public_key).error())},
      {"key of 36 bytes", trust_of({long_key}),
       "trust list key `k1` has an unusable publicKey: expected base64 of 32 bytes, got 48 "
       "characters"},
      {"key of small order", trust_of({small_order}),
       "trust list key `k1` has an unusable publicKey: signature error"},
  };
  for (const auto& c : cases) EXPECT_EQ(verify(s, c.trust), c.expected) << c.name;
}

TEST_F(VerifySidecar, RefusesMalformedSignatures) {
  const TrustList trust = trust_of({key.trust_entry("k1")});
  Sidecar s = signed_sidecar(plain_sidecar(), key);
  const std::string raw = *base64_decode_strict(s.sig.ed25519);
  // One byte short and one byte long: 63 and 65 around the required 64. Both are encoded properly,
  // so the length alone is at fault.
  for (const std::string& bytes : {raw.substr(0, 63), raw + "x"}) {
    Sidecar changed = s;
    changed.sig.ed25519 = base64_encode(bytes);
    EXPECT_EQ(verify(changed, trust),
              "sidecar signature is not a base64 64-byte Ed25519 signature: expected 64 bytes");
  }
  Sidecar broken = s;
  // Apart from this line break the text is the correct signature, so a decoder that skipped white
  // space would accept it.
  broken.sig.ed25519.insert(10, "\n");
  EXPECT_EQ(verify(broken, trust),
            "sidecar signature is not a base64 64-byte Ed25519 signature: " +
                error_message(base64_decode_strict(broken.sig.ed25519).error()));
}

TEST_F(VerifySidecar, BindsTheStatementToTheRelease) {
  const TrustList trust = trust_of({key.trust_entry("k1")});
  const Sidecar s = signed_sidecar(plain_sidecar(), key);
  // Each value replaces one field of the release in the table below. The URL differs only in the
  // case of its host, which a normalising comparison would treat as equal.
  const std::string other_app = "com.example.other", other_version = "1.4.1",
                    other_platform = "windows-x86_64-nsis",
                    other_url = "https://dl.example.com/v1.4.0/vorpane setup.exe",
                    other_signature = kSignature + "=";
  const SignedRelease mixed[] = {
      {other_app, kVersion, kPlatform, kUrl, kSignature},
      {kApp, other_version, kPlatform, kUrl, kSignature},
      {kApp, kVersion, other_platform, kUrl, kSignature},
      {kApp, kVersion, kPlatform, other_url, kSignature},
      {kApp, kVersion, kPlatform, kUrl, other_signature},
  };
  for (const SignedRelease& r : mixed) {
    EXPECT_EQ(verify(s, trust, r), "sidecar signature does not verify")
        << r.app_id << " " << r.version << " " << r.platform << " " << r.url;
  }
  // The other direction: the release stays the same and a sidecar member is changed from 42 to 43
  // after signing.
  Sidecar edited = s;
  edited.sequence = 43;
  EXPECT_EQ(verify(edited, trust), "sidecar signature does not verify");
}

TEST_F(VerifySidecar, RefusesAnExpiredReleaseAfterTheSignature) {
  const TrustList trust = trust_of({key.trust_entry("k1")});
  // Expiry excludes its own instant, unlike the end of a key's validity: 13:00+01:00 equals kNow
  // and is already expired, while half a second later is still "ok". "next week" is properly
  // signed, so the check gets past the signature and fails on reading the time.
  const struct {
    const char* expires;
    std::string expected;
  } cases[] = {
      {"2026-03-01T12:00:00.5Z", "ok"},
      {"2026-03-01T13:00:00+01:00",
       "the release expired at 2026-03-01T13:00:00+01:00 (now 2026-03-01T12:00:00Z)"},
      {"2026-02-01T00:00:00Z",
       "the release expired at 2026-02-01T00:00:00Z (now 2026-03-01T12:00:00Z)"},
      {"next week", "`expires` is not a valid RFC 3339 timestamp: next week"},
  };
  for (const auto& c : cases) {
    Sidecar s = plain_sidecar();
    s.expires = c.expires;
    EXPECT_EQ(verify(signed_sidecar(s, key), trust), c.expected) << c.expires;
    // An unsigned expiry is never looked at: the signature fails first.
    s.sig.ed25519 = signed_sidecar(plain_sidecar(), key).sig.ed25519;
    EXPECT_EQ(verify(s, trust), "sidecar signature does not verify") << c.expires;
  }
  // The instant of the check is written with its fraction, without trailing zeros.
  Sidecar s = plain_sidecar();
  s.expires = "2026-03-01T12:00:00Z";
  // A quarter of a second after kNow, given in nanoseconds. The verify helper is bypassed because
  // it always passes kNow itself.
  const DateTime later{kNow.unix_seconds, 250'000'000, 0};
  auto e = verify_sidecar(signed_sidecar(s, key), release(), trust, later);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(error_message(e.error()),
            "the release expired at 2026-03-01T12:00:00Z (now 2026-03-01T12:00:00.25Z)");
}

}  // namespace
}  // namespace vorpane::updater
