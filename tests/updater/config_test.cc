// Reading the update plugin's configuration section: defaults, aliases, the array form, the
// HTTPS rule and every refusal.
#include "updater/config/config.h"

#include <gtest/gtest.h>

namespace vorpane::updater {
namespace {

using shell::Json;

Json parse(std::string_view text) { return Json::parse(text); }

std::string read_error(const Json& section) {
  auto c = updater_config_read(section);
  return c ? "read" : error_message(c.error());
}

TEST(UpdaterConfig, PubkeyAloneTakesEveryDefault) {
  auto c = updater_config_read(parse(R"({"pubkey": "cHVia2V5"})"));
  ASSERT_TRUE(c) << error_message(c.error());
  EXPECT_EQ(c->pubkey, "cHVia2V5");
  EXPECT_TRUE(c->endpoints.empty());
  EXPECT_EQ(c->channel, "stable");
  EXPECT_EQ(default_release_channel(), "stable");
  EXPECT_TRUE(c->require_signed_version);
  EXPECT_FALSE(c->dangerous_insecure_transport_protocol);
  EXPECT_FALSE(c->dangerous_accept_invalid_certs);
  EXPECT_FALSE(c->dangerous_accept_invalid_hostnames);
  EXPECT_FALSE(c->allow_downgrades);
  EXPECT_FALSE(c->allow_legacy_signatures);
  EXPECT_FALSE(c->require_sidecar);
  EXPECT_EQ(c->max_artifact_size, 1073741824u);
  EXPECT_FALSE(c->windows);
  EXPECT_FALSE(c->trust_list);
  EXPECT_FALSE(c->app);
}

TEST(UpdaterConfig, ReadsEveryFieldUnderItsNameOrItsAlias) {
  auto c = updater_config_read(parse(R"({
    "dangerous-insecure-transport-protocol": true,
    "dangerousAcceptInvalidCerts": true,
    "dangerous-accept-invalid-hostnames": true,
    "endpoints": ["http://h/{{target}}", "HTTPS://other.example/x"],
    "pubkey": "k",
    "require-signed-version": false,
    "allowDowngrades": true,
    "windows": {"installer-args": ["/a", "b c"], "install-mode": {"quiet": null}},
    "release-channel": "beta",
    "allow-legacy-signatures": true,
    "max-artifact-size": 0,
    "requireSidecar": true,
    "trust-list": {"keys": [{"keyId": "mw-2026a", "publicKey": "not base64!",
                             "notAfter": "2027-01-01T00:00:00Z", "extra": 1},
                            {"keyId": "b", "publicKey": "c", "notAfter": null}],
                   "revoked": ["old"]},
    "app": "",
    "unknown": {"nested": [1, 2]}
  })"));
  ASSERT_TRUE(c) << error_message(c.error());
  EXPECT_TRUE(c->dangerous_insecure_transport_protocol);
  EXPECT_TRUE(c->dangerous_accept_invalid_certs);
  EXPECT_TRUE(c->dangerous_accept_invalid_hostnames);
  ASSERT_EQ(c->endpoints.size(), 2u);
  EXPECT_EQ(c->endpoints[0].href(), "http://h/%7B%7Btarget%7D%7D");
  EXPECT_EQ(c->endpoints[1].href(), "https://other.example/x");
  EXPECT_FALSE(c->require_signed_version);
  EXPECT_TRUE(c->allow_downgrades);
  ASSERT_TRUE(c->windows);
  EXPECT_EQ(c->windows->installer_args, (std::vector<std::string>{"/a", "b c"}));
  EXPECT_EQ(c->windows->install_mode, InstallMode::kQuiet);
  EXPECT_EQ(c->channel, "beta");
  EXPECT_TRUE(c->allow_legacy_signatures);
  EXPECT_EQ(c->max_artifact_size, 0u);  // no limit
  EXPECT_TRUE(c->require_sidecar);
  ASSERT_TRUE(c->trust_list);
  ASSERT_EQ(c->trust_list->keys.size(), 2u);
  EXPECT_EQ(c->trust_list->keys[0].key_id, "mw-2026a");
  EXPECT_EQ(c->trust_list->keys[0].public_key, "not base64!");  // checked when used
  EXPECT_EQ(c->trust_list->keys[0].not_after, "2027-01-01T00:00:00Z");
  EXPECT_FALSE(c->trust_list->keys[1].not_after);
  EXPECT_EQ(c->trust_list->revoked, (std::vector<std::string>{"old"}));
  EXPECT_EQ(c->app, "");  // an empty app is present, not absent
}

TEST(UpdaterConfig, KeysAreMatchedExactly) {
  struct Case {
    const char* name;
    const char* section;
    const char* channel;
  };
  const Case cases[] = {
      {"camel-case alias is no name", R"({"pubkey": "k", "releaseChannel": "beta"})", "stable"},
      {"alias", R"({"pubkey": "k", "release-channel": "beta"})", "beta"},
      {"name", R"({"pubkey": "k", "channel": "nightly"})", "nightly"},
      {"case matters", R"({"pubkey": "k", "Channel": "beta"})", "stable"},
  };
  for (const Case& c : cases) {
    auto read = updater_config_read(parse(c.section));
    ASSERT_TRUE(read) << c.name << ": " << error_message(read.error());
    EXPECT_EQ(read->channel, c.channel) << c.name;
  }
}

TEST(UpdaterConfig, WindowsSectionNullOrEmpty) {
  auto none = updater_config_read(parse(R"({"pubkey": "k", "windows": null})"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->windows);
  auto empty = updater_config_read(parse(R"({"pubkey": "k", "windows": {}})"));
  ASSERT_TRUE(empty);
  ASSERT_TRUE(empty->windows);
  EXPECT_EQ(empty->windows->install_mode, InstallMode::kPassive);
  EXPECT_TRUE(empty->windows->installer_args.empty());
}

TEST(UpdaterConfig, TheHttpsRule) {
  EXPECT_EQ(read_error(parse(R"({"pubkey": "k", "endpoints": ["https://a/", "http://b/"]})")),
            "The configured updater endpoint must use a secure protocol like `https`.");
  EXPECT_EQ(read_error(parse(R"({"pubkey": "k", "endpoints": ["ftp://a/"]})")),
            "The configured updater endpoint must use a secure protocol like `https`.");
  EXPECT_EQ(read_error(parse(R"({"pubkey": "k", "endpoints": ["HTTPS://a/"]})")), "read");
  EXPECT_EQ(read_error(parse(
                R"({"pubkey": "k", "endpoints": ["http://a/"],
                    "dangerousInsecureTransportProtocol": true})")),
            "read");
  EXPECT_EQ(read_error(parse(R"({"pubkey": "k", "endpoints": []})")), "read");
}

TEST(UpdaterConfig, ArrayForm) {
  // Fields in order: three flags, endpoints, pubkey, two flags, windows, then the optional rest.
  auto eight = updater_config_read(
      parse(R"([false, false, false, ["https://h/"], "k", true, false, null])"));
  ASSERT_TRUE(eight) << error_message(eight.error());
  EXPECT_EQ(eight->pubkey, "k");
  EXPECT_EQ(eight->channel, "stable");
  EXPECT_EQ(eight->max_artifact_size, 1073741824u);
  auto fourteen = updater_config_read(parse(
      R"([false, false, false, [], "k", false, true, {}, "beta", true, 5, true, null, "app"])"));
  ASSERT_TRUE(fourteen) << error_message(fourteen.error());
  EXPECT_EQ(fourteen->channel, "beta");
  EXPECT_EQ(fourteen->max_artifact_size, 5u);
  EXPECT_EQ(fourteen->app, "app");
  EXPECT_FALSE(fourteen->require_signed_version);

  EXPECT_EQ(read_error(parse(R"([false, false, false, [], "k", true, false])")),
            "invalid length 7, expected struct ConfigWire with 14 elements");
  EXPECT_EQ(
      read_error(parse(
          R"([false, false, false, [], "k", false, true, {}, "beta", true, 5, true, null, "app", 1])")),
      "invalid length 15, expected fewer elements in array");
}

TEST(UpdaterConfig, RefusalsKeepNothing) {
  struct Case {
    const char* name;
    const char* section;
    const char* message;
  };
  const Case cases[] = {
      {"no section", "null", "invalid type: null, expected struct ConfigWire"},
      {"a string", R"("x")", "invalid type: string \"x\", expected struct ConfigWire"},
      {"missing pubkey", R"({"endpoints": []})", "missing field `pubkey`"},
      {"name and alias", R"({"pubkey": "k", "channel": "a", "release-channel": "b"})",
       "duplicate field `channel`"},
      {"alias then name", R"({"pubkey": "k", "trust-list": null, "trustList": null})",
       "duplicate field `trustList`"},
      {"flag null", R"({"pubkey": "k", "allowDowngrades": null})",
       "invalid type: null, expected a boolean"},
      {"negative size", R"({"pubkey": "k", "maxArtifactSize": -1})",
       "invalid value: integer `-1`, expected u64"},
      {"fractional size", R"({"pubkey": "k", "maxArtifactSize": 1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {"install mode case", R"({"pubkey": "k", "windows": {"installMode": "Quiet"}})",
       "unknown variant `Quiet`, expected one of `basicUi`, `quiet`, `passive`"},
      {"endpoint not a URL", R"({"pubkey": "k", "endpoints": ["/relative"]})",
       "relative URL without a base"},
      {"endpoint not a string", R"({"pubkey": "k", "endpoints": [1]})",
       "invalid type: integer `1`, expected a string"},
      {"trust key without publicKey", R"({"pubkey": "k", "trustList": {"keys": [{"keyId": "a"}]}})",
       "missing field `publicKey`"},
      {"trust key without keyId", R"({"pubkey": "k", "trustList": {"keys": [{"publicKey": "a"}]}})",
       "missing field `keyId`"},
      {"pubkey not a string", R"({"pubkey": 5})", "invalid type: integer `5`, expected a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error(parse(c.section)), c.message) << c.name;
}

}  // namespace
}  // namespace vorpane::updater
