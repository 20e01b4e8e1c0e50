// Reading release manifests: both forms, every refusal, and the signed statement inside.
#include "updater/release/manifest.h"

#include <gtest/gtest.h>

namespace vorpane::updater {
namespace {

using shell::Json;

// The manifest's reading failure, or "ok".
std::string read_error(const char* text) {
  auto r = remote_release_read(Json::parse(text));
  return r ? "ok" : error_message(r.error());
}

// Only for text that `url_parse` refuses, as the error is read without a check. Taking the
// expected text from the parser itself shows that the manifest passes it on unchanged.
std::string url_error(const char* text) { return error_message(url_parse(text).error()); }

// Without a `platforms` key the download fields stand at the top level and form a single entry.
TEST(ReleaseManifest, ReadsTheFlatForm) {
  auto r = remote_release_read(Json::parse(R"({
    "version": "v2.0.0", "notes": "Fixes", "pub_date": "2026-03-01T12:00:00+01:00",
    "url": "https://DL.Example.com/a/../setup.exe", "signature": "c2ln",
    "storeUrl": "https://store.example.com/vorpane"})"));
  ASSERT_TRUE(r.ok()) << error_message(r.error());
  EXPECT_EQ(r->version.to_string(), "2.0.0");
  EXPECT_EQ(r->notes, "Fixes");
  ASSERT_TRUE(r->pub_date.has_value());
  // 12:00 at an offset of +01:00 is 11:00 UTC, so the offset is applied and not just dropped.
  EXPECT_EQ(r->pub_date->unix_seconds, rfc3339_parse("2026-03-01T11:00:00Z")->unix_seconds);
  const auto* flat = std::get_if<ReleaseManifestPlatform>(&r->data);
  ASSERT_NE(flat, nullptr);
  // The parsed URL is normalised, with the host in lower case and `a/..` folded away, while
  // `raw_url` keeps the text as published.
  EXPECT_EQ(flat->url.href(), "https://dl.example.com/setup.exe");
  EXPECT_EQ(flat->raw_url, "https://DL.Example.com/a/../setup.exe");
  EXPECT_EQ(flat->signature, "c2ln");
  ASSERT_TRUE(flat->store_url.has_value());
  EXPECT_EQ(flat->store_url->href(), "https://store.example.com/vorpane");
  EXPECT_FALSE(r->mw.has_value());
  // The one entry answers every platform key.
  EXPECT_EQ(release_platform(*r, "windows-x86_64-nsis"), flat);
}

// A `platforms` key selects the table form, and the top-level `url` is then not parsed, or "not a
// url" would fail the manifest. `name` serves in place of `version`, and a null `notes` or `mw`
// counts as absent.
TEST(ReleaseManifest, ReadsTheTableForm) {
  auto r = remote_release_read(Json::parse(R"({
    "name": "1.2.3-beta.1+7", "notes": null, "mw": null, "url": "not a url",
    "platforms": {
      "windows-x86_64": {"url": "https://a.example.com/1", "signature": "s1"},
      "linux-x86_64": {"url": "https://a.example.com/2", "signature": "s2",
                       "store_url": "https://store.example.com/"},
      "windows-x86_64": {"url": "https://a.example.com/3", "signature": "s3"}}})"));
  ASSERT_TRUE(r.ok()) << error_message(r.error());
  EXPECT_EQ(r->version.to_string(), "1.2.3-beta.1+7");
  EXPECT_EQ(r->version.pre, (std::vector<std::string>{"beta", "1"}));
  EXPECT_EQ(r->version.build, (std::vector<std::string>{"7"}));
  EXPECT_FALSE(r->notes.has_value());
  const auto* table = std::get_if<PlatformTable>(&r->data);
  ASSERT_NE(table, nullptr);
  // Three entries but two keys: the repeated `windows-x86_64` replaces the first, so its URL ends
  // in 3.
  ASSERT_EQ(table->size(), 2u);
  EXPECT_EQ(release_platform(*r, "windows-x86_64")->raw_url, "https://a.example.com/3");
  EXPECT_EQ(release_platform(*r, "linux-x86_64")->store_url->href(), "https://store.example.com/");
  // The lookup is exact. It does not fall back from the key with a packaging kind to the plain
  // `windows-x86_64`.
  EXPECT_EQ(release_platform(*r, "windows-x86_64-nsis"), nullptr);

  // An empty table is still the table form, so the missing `url` is not reported.
  auto empty = remote_release_read(Json::parse(R"({"version": "1.0.0", "platforms": {}})"));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(std::get<PlatformTable>(empty->data).empty());
}

TEST(ReleaseManifest, RefusesWithTheFirstFault) {
  // A complete signature closes most of the statement rows, so that their refusal can come only
  // from the field before it.
  const std::string sidecar = R"("sig": {"keyId": "k1", "ed25519": "AA=="})";
  const struct {
    std::string text;
    // Several rows hold more than one fault, and the text shows which is judged first: a bad store
    // URL is named although the signature is missing as well. Number types are strict: `5.0` is
    // refused for a whole-number field, and 256 is one above the 255 a u8 can hold.
    std::string expected;
  } cases[] = {
      {R"({"version": "1.0.0", "name": "1.0.0", "url": "https://a/", "signature": "s"})",
       "duplicate field `version`"},
      {R"({"url": "https://a/", "signature": "s"})", "missing field `version`"},
      {R"({"version": "1.0", "url": "https://a/", "signature": "s"})",
       error_message(semver_parse("1.0").error())},
      {R"({"version": "1.0.0", "url": "not a url", "signature": "s"})", url_error("not a url")},
      // The flat form's order: the url, then the URL itself, the store URL, the signature.
      {R"({"version": "1.0.0"})", "the `url` field was not set on the updater response"},
      {R"({"version": "1.0.0", "url": "https://a/"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version": "1.0.0", "url": "https://a/", "store_url": "nope"})", url_error("nope")},
      {R"({"version": "1.0.0", "url": "https://a/", "store_url": "https://s/", "storeUrl": "https://s/", "signature": "s"})",
       "duplicate field `store_url`"},
      // The date is judged before the download fields.
      {R"({"version": "1.0.0", "pub_date": "2026-03-01"})",
       "invalid value for `pub_date`: " + error_message(rfc3339_parse("2026-03-01").error())},
      {R"({"version": "1.0.0", "notes": 5, "url": "https://a/", "signature": "s"})",
       "invalid type: integer `5`, expected a string"},
      {R"({"version": "1.0.0", "platforms": {"a": {"url": "https://a/", "signature": "s"},
           "b": {"url": "https://b/"}}})",
       "missing field `signature`"},
      {R"({"version": "1.0.0", "platforms": {"a": {"url": "https://a/", "signature": "s",
           "storeUrl": "https://s/", "store_url": "https://s/"}}})",
       "duplicate field `storeUrl`"},
      {R"({"version": "1.0.0", "platforms": {"a": {"url": "::", "signature": "s"}}})",
       url_error("::")},
      {R"({"version": "1.0.0", "platforms": []})", "invalid type: sequence, expected a map"},
      {R"("1.0.0")", "invalid type: string \"1.0.0\", expected struct RemoteRelease"},
      // The signed statement's own refusals fail the manifest.
      {R"({"version": "1.0.0", "platforms": {}, "mw": {"channel": "stable", "sequence": 5.0, )" +
           sidecar + "}}",
       "invalid type: floating point `5.0`, expected u64"},
      {R"({"version": "1.0.0", "platforms": {}, "mw": {"channel": "stable", "sequence": 5,
           "rollout": {"percent": 256}, )" +
           sidecar + "}}",
       "invalid value: integer `256`, expected u8"},
      {R"({"version": "1.0.0", "platforms": {}, "mw": {"channel": "stable", "sequence": 5,
           "critical": "yes", )" +
           sidecar + "}}",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"version": "1.0.0", "platforms": {}, "mw": {"channel": "stable", "sequence": -1, )" +
           sidecar + "}}",
       "invalid value: integer `-1`, expected u64"},
      {R"({"version": "1.0.0", "platforms": {}, "mw": {"channel": "stable", "sequence": 5}})",
       "missing field `sig`"},
      {R"({"version": "1.0.0", "platforms": {}, "mw": ["stable", 5, null, null, null, false]})",
       "invalid length 6, expected struct Sidecar with 7 elements"},
  };
  // An accepted manifest reads as "ok", so a refusal that no longer happens shows up as a mismatch
  // too.
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text.c_str()), c.expected) << c.text;
}

// The statement can be an object or an array. In the object, keys it does not know, such as
// `extra` or `started_at` beside the rollout, are ignored and do not fail the manifest.
TEST(ReleaseManifest, ReadsTheSignedStatement) {
  auto r = remote_release_read(Json::parse(R"({"version": "1.0.0", "platforms": {}, "mw": {
    "channel": "beta", "sequence": 18446744073709551615, "expires": null,
    "rollout": {"percent": 0, "startedAt": "2026-03-01T00:00:00Z", "extra": [1]},
    "minimum_version": "9.9.9", "started_at": 1, "critical": true,
    "sig": {"keyId": "k1", "ed25519": "AA=="}}})"));
  ASSERT_TRUE(r.ok()) << error_message(r.error());
  ASSERT_TRUE(r->mw.has_value());
  const Sidecar& s = *r->mw;
  EXPECT_EQ(s.channel, "beta");
  // The largest u64, 2^64 - 1. It must not pass through a double on the way, which would round it
  // to 2^64.
  EXPECT_EQ(s.sequence, 18446744073709551615u);
  EXPECT_FALSE(s.expires.has_value());
  ASSERT_TRUE(s.rollout.has_value());
  // Zero is a rollout that is present, not a missing one.
  EXPECT_EQ(s.rollout->percent, 0);
  EXPECT_EQ(s.rollout->started_at, "2026-03-01T00:00:00Z");
  EXPECT_FALSE(s.minimum_version.has_value());  // only "minimumVersion" names it
  EXPECT_TRUE(s.critical);
  EXPECT_EQ(s.sig.key_id, "k1");

  // The array form goes by position: channel, sequence, expires, rollout, minimum version,
  // critical, signature. The statement needs all seven, with null for an absent one, but the
  // rollout inside may stop after its percent, as `[7]` does.
  auto array = remote_release_read(Json::parse(R"({"version": "1.0.0", "platforms": {},
    "mw": ["stable", 3, null, [7], "2.0.0", false, ["k2", "AA=="]]})"));
  ASSERT_TRUE(array.ok()) << error_message(array.error());
  EXPECT_EQ(array->mw->rollout->percent, 7);
  EXPECT_EQ(array->mw->minimum_version, "2.0.0");
  EXPECT_EQ(array->mw->sig.key_id, "k2");
}

}  // namespace
}  // namespace vorpane::updater
