// Judging a release: the attacks a forged or replayed feed can make (rollback and replay, freeze,
// unknown or revoked keys, mix-and-match, wrong software), the unsigned and advisory policies,
// staged rollout, forced releases and the choice of the platform entry. Each case is a manifest
// judged against a trust list, at a fixed instant, with its state files in a folder of its own.
#include "updater/release/evaluate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "support/temp_tree.h"
#include "updater/log_capture.h"
#include "updater/signing.h"

namespace vorpane::updater {
namespace {

using shell::Json;
using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

const std::string kApp = "com.marrowind.vorpane";
const std::string kInstallId = "0123456789abcdef0123456789abcdef";
const char kUrl[] = "https://DL.example.com/v1.5.0/vorpane-setup.exe";
const char kSig[] = "dW50cnVzdGVkIGNvbW1lbnQ6";
// SHA-256 of kInstallId, kApp and "1.5.0": its first 8 bytes, big-endian, modulo 100.
constexpr uint64_t kBucket150 = 85;

Json sidecar_json(const Sidecar& s) {
  Json rollout = nullptr;
  if (s.rollout) {
    rollout = {{"percent", s.rollout->percent}, {"startedAt", nullptr}};
  }
  return {{"channel", s.channel},
          {"sequence", s.sequence},
          {"expires", s.expires ? Json(*s.expires) : Json(nullptr)},
          {"rollout", rollout},
          {"minimumVersion", s.minimum_version ? Json(*s.minimum_version) : Json(nullptr)},
          {"critical", s.critical},
          {"sig", {{"keyId", s.sig.key_id}, {"ed25519", s.sig.ed25519}}}};
}

Semver version(const char* text) { return *semver_parse(text); }

// The files of a folder and their contents.
std::map<std::string, std::string> snapshot(const std::string& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    out[e.path().filename().string()] = vorpane::testing::file_contents(e.path());
  }
  return out;
}

class Evaluate : public ::testing::Test {
 protected:
  Evaluate() {
    updater.current_version = version("1.4.0");
    updater.app_id = kApp;
    updater.arch = "x86_64";
    updater.config.channel = "stable";
    updater.config.trust_list = TrustList{{key.trust_entry("k1")}, {}};
    updater.state = std::make_shared<StateStore>(StateStore{state.root()});
    state.add(TreeEntry::text("install-id", kInstallId));
  }

  Sidecar statement(uint64_t sequence = 42) const {
    Sidecar s;
    s.channel = "stable";
    s.sequence = sequence;
    s.sig.key_id = "k1";
    return s;
  }

  // Signs the statement for a release as the publisher would: over our canonical bytes.
  Sidecar sign(Sidecar s, const std::string& platform = "linux-x86_64",
               const std::string& version_text = "1.5.0", const std::string& app = kApp,
               const std::string& url = kUrl, const std::string& sig = kSig) const {
    const SignedRelease r{app, version_text, platform, url, sig};
    s.sig.ed25519 = key.sign(*sidecar_statement_bytes(r, s));
    return s;
  }

  // A flat manifest, with the statement when given.
  static Json flat(const char* v, const std::optional<Sidecar>& mw = std::nullopt) {
    Json m = {{"version", v}, {"url", kUrl}, {"signature", kSig}};
    if (mw) m["mw"] = sidecar_json(*mw);
    return m;
  }

  // A table manifest with entries under the given keys.
  static Json table(const char* v, std::initializer_list<const char*> keys,
                    const std::optional<Sidecar>& mw = std::nullopt) {
    Json platforms = Json::object();
    for (const char* k : keys) platforms[k] = {{"url", kUrl}, {"signature", kSig}};
    Json m = {{"version", v}, {"platforms", platforms}};
    if (mw) m["mw"] = sidecar_json(*mw);
    return m;
  }

  // The outcome in words: "error: <text>", "no update", or "offer <version>" and the summary.
  std::string run(const Json& manifest) {
    auto release = remote_release_read(manifest);
    if (!release) return "unreadable: " + error_message(release.error());
    const auto before = snapshot(state.root());
    auto outcome = evaluate_release(updater, *release, manifest, "linux", {now, kind});
    if (!outcome) {
      EXPECT_EQ(snapshot(state.root()), before) << "a refusal wrote a state file";
      return "error: " + error_message(outcome.error());
    }
    if (!outcome->has_value()) return "no update";
    const Update& u = **outcome;
    last = u;
    std::string text = "offer " + u.version;
    if (u.sidecar) {
      text += u.sidecar->verified ? " verified" : " advisory";
      if (u.sidecar->bucket) text += " bucket " + std::to_string(*u.sidecar->bucket);
    }
    return text;
  }

  std::string sequences() const {
    return vorpane::testing::file_contents(state.path("sequences.json"));
  }

  TestKey key;
  TempTree state;
  LogCapture log;
  Updater updater;
  std::chrono::system_clock::time_point now =
      std::chrono::system_clock::time_point(std::chrono::seconds(1772366400));  // 2026-03-01T12Z
  InstallerKind kind = InstallerKind::kUnknown;
  std::optional<Update> last;
};

TEST_F(Evaluate, OffersASignedReleaseAndRecordsItsSequence) {
  EXPECT_EQ(run(flat("v1.5.0", sign(statement()))), "offer 1.5.0 verified");
  EXPECT_EQ(sequences(), "{\n  \"com.marrowind.vorpane|stable\": 42\n}");
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->current_version, "1.4.0");
  EXPECT_EQ(last->target, "linux");
  EXPECT_EQ(last->download_url.href(), "https://dl.example.com/v1.5.0/vorpane-setup.exe");
  EXPECT_EQ(last->signature, kSig);
  EXPECT_EQ(last->raw_json, flat("v1.5.0", sign(statement())));
  const SidecarSummary& s = *last->sidecar;
  EXPECT_EQ(s.channel, "stable");
  EXPECT_EQ(s.sequence, 42u);
  EXPECT_EQ(s.key_id, "k1");
  EXPECT_FALSE(s.rollout_percent.has_value());
  EXPECT_FALSE(s.bucket.has_value());
}

TEST_F(Evaluate, RefusesRollbackAndReplay) {
  const std::string downgrade =
      "error: The endpoint announced version 1.3.9, older than the running 1.4.0. An update "
      "never installs an older version.";
  EXPECT_EQ(run(flat("1.3.9")), downgrade);
  EXPECT_EQ(run(flat("1.4.0")), "no update");
  EXPECT_EQ(run(flat("1.4.0+build.2")), "offer 1.4.0+build.2");  // build metadata counts
  updater.config.allow_downgrades = true;
  EXPECT_EQ(run(flat("1.3.9")), "offer 1.3.9");
  EXPECT_EQ(run(flat("1.4.0")), "no update");
  updater.version_comparator = offer_any_other_version();
  EXPECT_EQ(run(flat("1.3.9")), "offer 1.3.9");
  EXPECT_EQ(run(flat("1.4.0")), "no update");
  updater.config.allow_downgrades = false;
  updater.version_comparator = nullptr;
  updater.current_version = version("1.4.0-beta.1");
  EXPECT_EQ(run(flat("1.4.0-beta.2")), "offer 1.4.0-beta.2");

  updater.current_version = version("1.4.0");
  state.add(TreeEntry::text("sequences.json", R"({"com.marrowind.vorpane|stable":41})"));
  EXPECT_EQ(run(flat("1.5.0", sign(statement(40)))),
            "error: the release carries sequence 40 for channel `stable`, older than the 41 this "
            "installation already accepted; refusing a replayed feed");
  EXPECT_EQ(run(flat("1.5.0", sign(statement(41)))), "offer 1.5.0 verified");
  EXPECT_EQ(sequences(), R"({"com.marrowind.vorpane|stable":41})");  // not rewritten
  EXPECT_EQ(run(flat("1.5.0", sign(statement(42)))), "offer 1.5.0 verified");
  EXPECT_EQ(sequences(), "{\n  \"com.marrowind.vorpane|stable\": 42\n}");
}

// A statement that cannot be recorded is not accepted: replay protection would be lost, so the
// release is not offered, and the answer says why.
TEST_F(Evaluate, DoesNotOfferAReleaseWhoseStatementCannotBeRecorded) {
  TempTree elsewhere{TreeEntry::text("victim", "kept")};
  const struct {
    const char* name;
    TreeEntry in_the_way;
    std::string why;
  } cases[] = {
      {"a folder in place of the history", TreeEntry::dir("sequences.json"),
       state.path("sequences.json") + " is not a regular file; it was left as it was"},
      {"a planted link", TreeEntry::symlink("sequences.json", elsewhere.path("victim")),
       state.path("sequences.json") + " is a link; it was left as it was"},
  };
  for (const auto& c : cases) {
    state.add(c.in_the_way);
    EXPECT_EQ(run(flat("1.5.0", sign(statement()))),
              "error: version 1.5.0 is not offered: its signed statement (sequence 42 on channel "
              "stable) could not be recorded, and without that record an older release could be "
              "replayed later: " +
                  c.why)
        << c.name;
    EXPECT_FALSE(last.has_value()) << c.name;
    std::filesystem::remove(state.path("sequences.json"));
  }
  EXPECT_EQ(run(flat("1.5.0", sign(statement()))), "offer 1.5.0 verified");
  std::ifstream victim(elsewhere.path("victim"));
  std::string kept;
  std::getline(victim, kept);
  EXPECT_EQ(kept, "kept");
}

TEST_F(Evaluate, RefusesFrozenAndUntrustedStatements) {
  const std::string refused = "error: the update's `mw` sidecar was refused: ";
  Sidecar expiring = statement();
  expiring.expires = "2026-03-01T13:00:00+01:00";
  EXPECT_EQ(
      run(flat("1.5.0", sign(expiring))),
      refused + "the release expired at 2026-03-01T13:00:00+01:00 (now 2026-03-01T12:00:00Z)");
  Sidecar unreadable = statement();
  unreadable.expires = "tomorrow";
  EXPECT_EQ(run(flat("1.5.0", sign(unreadable))),
            refused + "`expires` is not a valid RFC 3339 timestamp: tomorrow");

  TrustKey ending = key.trust_entry("k1");
  ending.not_after = "2026-03-01T12:00:00Z";
  updater.config.trust_list = TrustList{{ending}, {}};
  EXPECT_EQ(run(flat("1.5.0", sign(statement()))), "offer 1.5.0 verified");
  ending.not_after = "2026-03-01T11:59:59.999Z";
  updater.config.trust_list = TrustList{{ending}, {}};
  EXPECT_EQ(run(flat("1.5.0", sign(statement(43)))),
            refused + "sidecar signed by key `k1` whose validity ended 2026-03-01T11:59:59.999Z");

  updater.config.trust_list = TrustList{{key.trust_entry("k2")}, {"k1"}};
  EXPECT_EQ(run(flat("1.5.0", sign(statement(43)))),
            refused + "sidecar signed by revoked key `k1`");
  updater.config.trust_list = TrustList{{key.trust_entry("k2")}, {}};
  EXPECT_EQ(run(flat("1.5.0", sign(statement(43)))),
            refused + "sidecar signed by unknown key `k1`");
  TestKey stranger;
  updater.config.trust_list = TrustList{{stranger.trust_entry("k1")}, {}};
  EXPECT_EQ(run(flat("1.5.0", sign(statement(43)))), refused + "sidecar signature does not verify");
  EXPECT_EQ(sequences(), "{\n  \"com.marrowind.vorpane|stable\": 42\n}");
}

TEST_F(Evaluate, RefusesAStatementMadeForAnotherRelease) {
  const std::string mismatch =
      "error: the update's `mw` sidecar was refused: sidecar signature does not verify";
  const std::string normalised = "https://dl.example.com/v1.5.0/vorpane-setup.exe";
  const struct {
    const char* name;
    Sidecar mw;
  } cases[] = {
      {"another application", sign(statement(), "linux-x86_64", "1.5.0", "com.example.other")},
      {"another platform", sign(statement(), "linux-x86_64-nsis")},
      {"another version", sign(statement(), "linux-x86_64", "1.5.1")},
      {"the version as the manifest wrote it", sign(statement(), "linux-x86_64", "v1.5.0")},
      {"the parsed URL", sign(statement(), "linux-x86_64", "1.5.0", kApp, normalised)},
      {"another installer signature",
       sign(statement(), "linux-x86_64", "1.5.0", kApp, kUrl, "c2lnbmF0dXJl")},
  };
  for (const auto& c : cases) EXPECT_EQ(run(flat("v1.5.0", c.mw)), mismatch) << c.name;

  // An NSIS installation takes a single entry as its own first key.
  kind = InstallerKind::kNsis;
  EXPECT_EQ(run(flat("1.5.0", sign(statement()))), mismatch);
  EXPECT_EQ(run(flat("1.5.0", sign(statement(), "linux-x86_64-nsis"))), "offer 1.5.0 verified");
}

TEST_F(Evaluate, OffersAnotherChannelWithAWarning) {
  Sidecar beta = statement(3);
  beta.channel = "Stable";
  EXPECT_EQ(run(flat("1.5.0", sign(beta))), "offer 1.5.0 verified");
  EXPECT_NE(log.text().find("warning: the release was published to channel `Stable` but this "
                            "installation follows `stable`; offering it anyway because its "
                            "signature is valid"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(sequences(), "{\n  \"com.marrowind.vorpane|Stable\": 3\n}");
}

TEST_F(Evaluate, AppliesTheUnsignedAndAdvisoryPolicies) {
  EXPECT_EQ(run(flat("1.5.0")), "offer 1.5.0");
  EXPECT_FALSE(last->sidecar.has_value());
  EXPECT_NE(log.text().find("debug: manifest carries no `mw` sidecar; nothing to verify"),
            std::string::npos);
  updater.config.require_sidecar = true;
  EXPECT_EQ(run(flat("1.5.0")),
            "error: the manifest carries no `mw` sidecar but `requireSidecar` is set; refusing an "
            "unsigned release");

  // Without a trust list (or with revoked ids alone) nothing is enforced and nothing is written:
  // an expired, replayed statement staged at 0% and signed by no one is offered as advisory.
  state.add(TreeEntry::text("sequences.json", R"({"com.marrowind.vorpane|stable":41})"));
  std::filesystem::remove(state.path("install-id"));
  Sidecar mw = statement(40);
  mw.expires = "2020-01-01T00:00:00Z";
  mw.rollout = Rollout{0, std::nullopt};
  mw.sig.ed25519 = "not base64";
  for (const std::optional<TrustList>& trust :
       {std::optional<TrustList>(), std::optional<TrustList>(TrustList{{}, {"k1"}})}) {
    updater.config.trust_list = trust;
    log.clear();
    const auto before = snapshot(state.root());
    EXPECT_EQ(run(flat("1.5.0", mw)), "offer 1.5.0 advisory");
    EXPECT_EQ(snapshot(state.root()), before);
    EXPECT_EQ(last->sidecar->rollout_percent, 0);
    EXPECT_EQ(last->sidecar->expires, "2020-01-01T00:00:00Z");
    EXPECT_NE(log.text().find("debug: manifest carries a `mw` sidecar but no trust list is "
                              "configured; treating it as advisory (channel/sequence/expiry/"
                              "rollout not enforced)"),
              std::string::npos);
  }
}

TEST_F(Evaluate, HoldsBackAStagedRelease) {
  Sidecar staged = statement();
  staged.rollout = Rollout{kBucket150, std::nullopt};
  EXPECT_EQ(run(flat("1.5.0", sign(staged))), "no update");
  EXPECT_NE(log.text().find("info: release 1.5.0 is staged at 85% and this installation is in "
                            "bucket 85; not offering it yet"),
            std::string::npos)
      << log.text();
  EXPECT_FALSE(std::filesystem::exists(state.path("sequences.json")));

  // A later check that lands in the rollout records the sequence then.
  staged.rollout->percent = kBucket150 + 1;
  EXPECT_EQ(run(flat("1.5.0", sign(staged))), "offer 1.5.0 verified bucket 85");
  EXPECT_EQ(last->sidecar->rollout_percent, 86);
  EXPECT_EQ(sequences(), "{\n  \"com.marrowind.vorpane|stable\": 42\n}");

  staged.rollout->percent = 150;
  staged.sequence = 43;
  EXPECT_EQ(run(flat("1.5.0", sign(staged))), "offer 1.5.0 verified bucket 85");

  // 0 offers to no one, unless the release is forced.
  staged.rollout->percent = 0;
  EXPECT_EQ(run(flat("1.5.0", sign(staged))), "no update");
  staged.critical = true;
  EXPECT_EQ(run(flat("1.5.0", sign(staged))), "offer 1.5.0 verified bucket 85");
}

TEST_F(Evaluate, MakesTheInstallIdForTheBucket) {
  std::filesystem::remove(state.path("install-id"));
  Sidecar staged = statement();
  staged.rollout = Rollout{100, std::nullopt};
  EXPECT_EQ(run(flat("1.5.0", sign(staged))).rfind("offer 1.5.0 verified bucket ", 0), 0u);
  std::ifstream in(state.path("install-id"));
  std::string id;
  in >> id;
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(last->sidecar->bucket, rollout_bucket(state.root(), kApp, "1.5.0"));
}

TEST_F(Evaluate, ForcesABelowMinimumInstallationPastTheRollout) {
  Sidecar staged = statement();
  staged.rollout = Rollout{0, std::nullopt};
  const struct {
    const char* running;
    const char* minimum;
    bool critical;
    const char* expected;
    const char* warning;
  } cases[] = {
      {"1.9.9", "v2.0.0", false, "offer 1.5.0 verified bucket 85", nullptr},
      {"1.9.9", "1.9.9", false, "no update", nullptr},
      // Not a full version: compared as text, where "10.0.0" is lower than "2.0".
      {"10.0.0", "2.0", false, "offer 1.5.0 verified bucket 85",
       "warning: sidecar `minimumVersion` 2.0 is not valid semver"},
      {"1.0.0", "vv0.9", false, "no update",
       "warning: sidecar `minimumVersion` vv0.9 is not valid semver"},
      {"1.9.9", "2.0", true, "offer 1.5.0 verified bucket 85", nullptr},
  };
  updater.config.allow_downgrades = true;
  for (const auto& c : cases) {
    updater.current_version = version(c.running);
    staged.minimum_version = c.minimum;
    staged.critical = c.critical;
    log.clear();
    EXPECT_EQ(run(flat("1.5.0", sign(staged))), c.expected) << c.running << " " << c.minimum;
    if (c.warning) {
      EXPECT_NE(log.text().find(c.warning), std::string::npos) << log.text();
    } else {
      EXPECT_EQ(log.text().find("warning:"), std::string::npos) << log.text();
    }
  }
}

TEST_F(Evaluate, ChoosesThePlatformEntry) {
  kind = InstallerKind::kNsis;
  EXPECT_EQ(run(table("1.5.0", {"linux-x86_64", "windows-x86_64"}, sign(statement()))),
            "offer 1.5.0 verified");
  EXPECT_NE(log.text().find("debug: searching for updater target 'linux-x86_64-nsis' in "
                            "release data\ndebug: searching for updater target 'linux-x86_64' "
                            "in release data\n"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(run(table("1.5.0", {"linux-aarch64", "linux-x86_64-msi"})),
            "error: None of the fallback platforms `[\"linux-x86_64-nsis\", "
            "\"linux-x86_64\"]` were found in the response `platforms` object");
  kind = InstallerKind::kUnknown;
  EXPECT_EQ(run(table("1.5.0", {"linux-x86_64-unknown"})),
            "error: None of the fallback platforms `[\"linux-x86_64\"]` were found in the "
            "response `platforms` object");
  // The version rule comes first, so a missing entry is no error for the running version.
  EXPECT_EQ(run(table("1.4.0", {})), "no update");

  updater.target = "linux-x86_64";
  EXPECT_EQ(run(table("1.5.0", {"linux-x86_64"}, sign(statement(), "linux-x86_64"))),
            "offer 1.5.0 verified");
  EXPECT_EQ(run(table("1.5.0", {"linux-aarch64", "linux-x86_64-deb"})),
            "error: the platform `linux-x86_64` was not found in the response `platforms` object");
}

}  // namespace
}  // namespace vorpane::updater
