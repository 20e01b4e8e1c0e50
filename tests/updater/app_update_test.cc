// The application's update commands against the loopback HTTPS server, with keys made here: the
// summary a check answers and the Update it keeps, the progress an install reports, and the
// texts of its failures, a replayed release statement among them. The packaging kind, launcher
// and exit of the install are injected.
#include "app/app_update.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>

#include "lib/runtime.h"
#include "support/https_server.h"
#include "support/temp_tree.h"
#include "updater/config/base64.h"
#include "updater/deb_world.h"
#include "updater/https_setup.h"
#include "updater/install/package_install.h"
#include "updater/install_rig.h"
#include "updater/minisign_key.h"
#include "updater/signing.h"
#include "updater/statement/statement.h"
#include "util/utf8.h"

namespace vorpane::updater {
namespace {

using vorpane::testing::ScriptedAnswer;
using vorpane::testing::TestServer;
using vorpane::testing::TreeEntry;

class AppUpdate : public HttpsTest {
 protected:
  AppUpdate() { rig_.tree.add(TreeEntry::dir("data")); }

  // A plugin set up for the server's /latest, running the version given; with statements, it
  // trusts the key that signs the release statements.
  std::unique_ptr<UpdaterPlugin> plugin(const char* running = "1.0.0", bool downgrades = false,
                                        bool statements = false) {
    AppHandle app;
    app.identifier = kAppId;
    app.version = *semver_parse(running);
    app.data_folder = rig_.tree.path("data");
    app.process_args = {"/opt/vorpane/vorpane", "--minimized"};
    app.executable_path = [] {
      return Result<std::string, Failure>(std::string("/opt/vorpane/vorpane"));
    };
    auto p = std::make_unique<UpdaterPlugin>(std::move(app));
    UpdaterState state;
    state.config.endpoints = {*url_parse(server_.url("/latest"))};
    state.config.pubkey = key_.configured();
    state.config.channel = "stable";
    state.config.allow_downgrades = downgrades;
    if (statements) state.config.trust_list = TrustList{{statement_key_.trust_entry("k1")}, {}};
    p->register_state(std::move(state));
    return p;
  }

  // Publishes a release whose installer is served in the pieces given, with a release statement
  // of the sequence given on channel "stable", signed as the publisher signs it.
  void publish(const char* version, const std::vector<std::string>& pieces, bool length = true,
               bool with_notes = true, std::optional<uint64_t> sequence = std::nullopt) {
    std::string bytes;
    for (const auto& piece : pieces) bytes += piece;
    shell::Json manifest = {{"version", version}};
    if (with_notes) {
      manifest["notes"] = "Faster scans";
      manifest["pub_date"] = "2026-03-01T12:00:00Z";
    }
    const std::string url = server_.url("/setup.exe");
    const std::string version_text = semver_parse(version)->to_string();
    const std::string signature =
        base64_encode(key_.signature_file(bytes, "version:" + version_text));
    manifest["platforms"] = {{machine_platform(), {{"url", url}, {"signature", signature}}}};
    if (sequence) {
      Sidecar statement;
      statement.channel = "stable";
      statement.sequence = *sequence;
      const std::string app_id = kAppId, platform = machine_platform();
      const auto signed_bytes = sidecar_statement_bytes(
          SignedRelease{app_id, version_text, platform, url, signature}, statement);
      manifest["mw"] = {
          {"channel", "stable"},
          {"sequence", *sequence},
          {"sig", {{"keyId", "k1"}, {"ed25519", statement_key_.sign(*signed_bytes)}}}};
    }
    server_.answer("/latest", ScriptedAnswer(200, {}, {manifest.dump()}));
    ScriptedAnswer installer(200, {}, pieces);
    if (!length) installer.without_length();
    server_.answer("/setup.exe", installer);
  }

  // The install's failure text; none when it installed.
  std::optional<std::string> install() {
    auto installed = app_update_install(
        slot_, [this](const shell::Json& p) { events_.push_back(p.dump()); }, rig_.env,
        [this](const std::string& text) { prompts_.push_back(text); });
    if (installed.ok()) return std::nullopt;
    return error_message(installed.error());
  }
  std::string check(const UpdaterPlugin& p) {
    auto r = app_update_check(p, slot_);
    return r ? r->dump() : "error: " + error_message(r.error());
  }
  // The accepted sequences as the state folder holds them.
  std::string sequences() const {
    return vorpane::testing::file_contents(rig_.tree.path("data") + "/mw-updater/sequences.json");
  }

  static constexpr const char* kAppId = "com.marrowind.vorpane";
  InstallRig rig_;
  TestServer server_;
  MinisignKey key_;
  TestKey statement_key_;
  shell::UpdateState slot_;
  std::vector<std::string> events_;
  std::vector<std::string> prompts_;  // where the permission was asked, as the page is told
};

const char* const kNoUpdate = "no update has been found. Check for updates first.";

TEST_F(AppUpdate, CheckKeepsTheOfferAndInstallReportsProgress) {
  const auto p = plugin();
  EXPECT_EQ(install(), kNoUpdate);
  publish("1.4.0", {"MZ", "ab", "cd"}, false);
  EXPECT_EQ(check(*p), R"({"version":"1.4.0","current":"1.0.0","notes":"Faster scans",)"
                       R"("date":"2026-03-01T12:00:00Z"})");
  // A check that fails keeps what an earlier one found.
  server_.answer("/latest", ScriptedAnswer(500));
  EXPECT_EQ(check(*p), "error: Could not fetch a valid release JSON from the remote");

  EXPECT_EQ(install(), std::nullopt);
  EXPECT_EQ(events_, (std::vector<std::string>{R"({"downloaded":2,"total":null})",
                                               R"({"downloaded":4,"total":null})",
                                               R"({"downloaded":6,"total":null})"}));
  EXPECT_EQ(rig_.exit_codes, std::vector<int>{0});
  ASSERT_EQ(rig_.launched.size(), 1u);
  EXPECT_EQ(rig_.launched[0].parameters(), "/P /R /UPDATE /ARGS --minimized");
  // The install took the Update out.
  EXPECT_EQ(install(), kNoUpdate);
}

TEST_F(AppUpdate, ANullCheckForgetsTheKeptUpdate) {
  const auto p = plugin();
  publish("1.4.0", {"MZ"}, true, false);
  EXPECT_EQ(check(*p), R"({"version":"1.4.0","current":"1.0.0","notes":null,"date":null})");
  server_.answer("/latest", ScriptedAnswer(204));
  EXPECT_EQ(check(*p), "null");
  EXPECT_EQ(install(), kNoUpdate);
}

// Each release carries a signed statement; the last one is an older statement, validly signed,
// replayed after a newer one was accepted, which the check refuses.
TEST_F(AppUpdate, RefusalsAnswerTheirTextsAndDropTheUpdate) {
  const auto p = plugin("1.0.0", false, true);
  const struct {
    const char* name;
    uint64_t sequence;
    std::vector<std::string> pieces;
    bool tamper;
    InstallerKind kind;
    std::optional<std::string> launch_failure;
    std::string expected;
    std::vector<std::string> events;
  } cases[] = {
      {"a build from source, refused before the download",
       40,
       {"MZ"},
       false,
       InstallerKind::kUnknown,
       {},
       kSourceBuildText,
       {}},
      {"a tampered installer",
       41,
       {"MZ"},
       true,
       InstallerKind::kNsis,
       {},
       "The signature verification failed",
       {R"({"downloaded":2,"total":2})"}},
      {"a refused launch",
       42,
       {"MZ"},
       false,
       InstallerKind::kMsi,
       "Permission denied",
       "the system's permission prompt was closed or refused, or the installer could not run.",
       {R"({"downloaded":2,"total":2})"}},
      {"a replayed statement",
       41,
       {"MZ"},
       false,
       InstallerKind::kNsis,
       {},
       "the release carries sequence 41 for channel `stable`, older than the 42 this "
       "installation already accepted; refusing a replayed feed",
       {}},
  };
  for (const auto& c : cases) {
    publish("1.4.0", c.pieces, true, true, c.sequence);
    const std::string accepted = sequences();
    const std::string answer = check(*p);
    rig_.env.kind = c.kind;
    rig_.launch_failure = c.launch_failure;
    events_.clear();
    if (answer.starts_with("error: ")) {
      // Refused by the check: the accepted sequence stays as it was.
      EXPECT_EQ(answer.substr(7), c.expected) << c.name;
      EXPECT_EQ(sequences(), accepted) << c.name;
    } else {
      ASSERT_EQ(answer.substr(0, 19), R"({"version":"1.4.0",)") << c.name;
      EXPECT_EQ(sequences(),
                "{\n  \"com.marrowind.vorpane|stable\": " + std::to_string(c.sequence) + "\n}")
          << c.name;
      if (c.tamper) server_.answer("/setup.exe", ScriptedAnswer(200, {}, {"MX"}));
      EXPECT_EQ(install(), c.expected) << c.name;
    }
    EXPECT_EQ(events_, c.events) << c.name;
    EXPECT_TRUE(std::filesystem::is_empty(rig_.env.folder)) << c.name;
    EXPECT_TRUE(rig_.exit_codes.empty()) << c.name;
    EXPECT_EQ(install(), kNoUpdate) << c.name;
  }
}

TEST_F(AppUpdate, AllowedDowngradesOfferAnyOtherVersion) {
  const auto p = plugin("1.0.10", true);
  const struct {
    const char* offered;
    bool answered;
  } cases[] = {{"1.0.9", true}, {"1.0.10+build.2", true}, {"1.0.10", false}};
  for (const auto& c : cases) {
    publish(c.offered, {"MZ"});
    const std::string answer = check(*p);
    EXPECT_EQ(answer == "null", !c.answered) << c.offered << ": " << answer;
    if (c.answered) {
      EXPECT_EQ(answer.substr(0, 13 + std::strlen(c.offered)),
                std::string(R"({"version":")") + c.offered + "\"")
          << answer;
    }
  }
}

TEST_F(AppUpdate, CommandsRunThroughTheTable) {
  const auto p = plugin();
  publish("1.4.0", {"MZ"});
  shell::CommandTable table;
  std::vector<std::string> sent;
  add_update_commands(
      table, *p,
      [&sent](const std::string& event, const shell::Json& payload) {
        sent.push_back(event + " " + payload.dump());
      },
      rig_.env);
  shell::ManagedStates states;
  shell::Runtime runtime;
  const shell::CallContext context{&states, nullptr, &runtime, nullptr, std::nullopt};
  auto call = [&](const char* name) {
    std::promise<shell::Reply> reply;
    EXPECT_TRUE(table.dispatch(context, name, shell::Json::object(),
                               [&reply](shell::Reply r) { reply.set_value(std::move(r)); }));
    const shell::Reply r = reply.get_future().get();
    return std::string(r.ok ? "ok " : "error ") + r.body;
  };
  EXPECT_EQ(call("update_install"), std::string("error ") + kNoUpdate);
  // Whether this machine installs, and why not: the Debian package's program needs pkexec.
  {
    DebWorld world;
    rig_.env.kind = InstallerKind::kDeb;
    EXPECT_EQ(call("update_availability"), R"(ok {"checks":true,"installs":true,"reason":null})");
    ::setenv("PATH", world.path("empty").c_str(), 1);
    EXPECT_EQ(call("update_availability"),
              R"(ok {"checks":true,"installs":false,"reason":"This machine cannot install )"
              R"(updates: pkexec, which asks for the permission to install, is not installed. )"
              R"(Install the pkexec package, then check for updates again."})");
    rig_.env.kind = InstallerKind::kNsis;
  }
  EXPECT_EQ(call("update_check").substr(0, 22), R"(ok {"version":"1.4.0",)");
  EXPECT_EQ(call("update_install"), "ok null");
  EXPECT_EQ(sent, std::vector<std::string>{R"(update-progress {"downloaded":2,"total":2})"});
  EXPECT_EQ(rig_.exit_codes, std::vector<int>{0});

  // A failure quoting a server's text is answered as valid UTF-8, the character whole.
  server_.answer("/latest", ScriptedAnswer(200, {}, {R"({"version":"1.2.3é"})"}));
  const std::string refused = call("update_check");
  EXPECT_NE(refused.find("unexpected character 'é' at position 5 after the version"),
            std::string::npos)
      << refused;
  EXPECT_EQ(shell::repair_utf8(refused), refused);
}

// A signed, offered package is installed only when it is vorpane at the offered version for this
// machine and declares no relation to other packages; any other one is refused with its text
// before pkexec runs (the page is never told of a permission prompt for it), and deleted. Each
// row is published as release 1.0.11, validly signed.
TEST_F(AppUpdate, InstallsOnlyThePackageItOffers) {
  DebWorld world;
  const auto p = plugin("1.0.10");
  using Fields = std::map<std::string, std::string>;
  const std::string arch = DebWorld::machine();
  const Fields good{{"Package", "vorpane"}, {"Version", "1.0.11"}, {"Architecture", arch}};
  const auto with = [&good](const char* name, std::string value) {
    Fields f = good;
    f[name] = std::move(value);
    return f;
  };
  const std::string refused =
      "the downloaded package was refused and deleted before anything was installed: ";
  const struct {
    const char* name;
    std::optional<Fields> fields;  // none: the bytes below
    std::string bytes;
    std::string installed;  // vorpane's version in the package database
    std::string expected;   // empty: installed
    bool prefix = false;    // expected is how the text begins
  } cases[] = {
      {"another package", with("Package", "probeb-sysutils"), "", "1.0.10",
       refused + "it is the package \"probeb-sysutils\", not \"vorpane\""},
      {"the running version", with("Version", "1.0.10"), "", "1.0.10",
       refused + "it holds version 1.0.10, not the offered 1.0.11"},
      {"another architecture", with("Architecture", DebWorld::foreign()), "", "1.0.10",
       refused + "it is built for the architecture \"" + DebWorld::foreign() +
           "\", not for this machine's \"" + arch + "\""},
      {"Conflicts", with("Conflicts", "libc6"), "", "1.0.10",
       refused + "it declares relations to other packages that vorpane's package never declares "
                 "(Conflicts: libc6)"},
      {"Breaks", with("Breaks", "coreutils (<< 99)"), "", "1.0.10",
       refused + "it declares relations to other packages that vorpane's package never declares "
                 "(Breaks: coreutils (<< 99))"},
      {"Replaces", with("Replaces", "sudo"), "", "1.0.10",
       refused + "it declares relations to other packages that vorpane's package never declares "
                 "(Replaces: sudo)"},
      {"Provides", with("Provides", "polkitd"), "", "1.0.10",
       refused + "it declares relations to other packages that vorpane's package never declares "
                 "(Provides: polkitd)"},
      {"Pre-Depends", with("Pre-Depends", "libcurl4-gnutls-dev"), "", "1.0.10",
       refused + "it declares relations to other packages that vorpane's package never declares "
                 "(Pre-Depends: libcurl4-gnutls-dev)"},
      {"an empty package", std::nullopt, "", "1.0.10", refused + "it is empty"},
      {"not a package", std::nullopt, "!<arch>\nnot a package at all", "1.0.10",
       refused + "it cannot be read as a Debian package (its ar archive is cut short)"},
      {"older than what is installed", good, "", "1.0.12",
       refused + "it holds version 1.0.11, older than the installed 1.0.12"},
      {"for every architecture", with("Architecture", "all"), "", "1.0.10", ""},
      {"the offered package", good, "", "1.0.10", ""},
  };
  rig_.env.kind = InstallerKind::kDeb;
  for (const auto& c : cases) {
    const std::string bytes = c.fields ? DebWorld::bytes_of(world.build(*c.fields)) : c.bytes;
    ASSERT_TRUE(!c.fields || !bytes.empty()) << c.name;
    world.installed(c.installed);
    world.answer(0);
    world.forget_pkexec_args();
    rig_.exit_codes.clear();
    rig_.launched.clear();
    prompts_.clear();
    publish("1.0.11", {bytes});
    ASSERT_EQ(check(*p).substr(0, 20), R"({"version":"1.0.11",)") << c.name;
    const std::string answer = install().value_or("");
    if (c.prefix) {
      EXPECT_TRUE(answer.starts_with(c.expected)) << c.name << ": " << answer;
    } else {
      EXPECT_EQ(answer, c.expected) << c.name;
    }
    EXPECT_TRUE(std::filesystem::is_empty(rig_.env.folder)) << c.name;
    if (c.expected.empty()) {
      EXPECT_NE(world.pkexec_args(), "") << c.name;
      EXPECT_EQ(
          prompts_,
          std::vector<std::string>{"Waiting for the permission to install: answer your desktop's "
                                   "permission prompt with your password. The prompt closes "
                                   "after 5 minutes."})
          << c.name;
      EXPECT_EQ(rig_.exit_codes, std::vector<int>{0}) << c.name;
      EXPECT_EQ(rig_.launched.size(), 1u) << c.name;
    } else {
      EXPECT_EQ(world.pkexec_args(), "") << c.name;
      EXPECT_TRUE(prompts_.empty()) << c.name;
      EXPECT_TRUE(rig_.exit_codes.empty() && rig_.launched.empty()) << c.name;
    }
  }
}

// While a check, a download or an install runs, a second check or install is refused with its
// text and leaves the kept update alone; the hooks are the comparator a check calls and the
// progress a download reports.
TEST_F(AppUpdate, RunsOneUpdateOperationAtATime) {
  auto p = plugin();
  std::vector<std::string> during;
  bool inside = false;
  auto second_operations = [&] {
    if (inside) return;
    inside = true;
    during.push_back(check(*p));
    during.push_back(install().value_or("installed"));
    inside = false;
  };
  // Inside a check.
  UpdaterState state = *p->state();
  state.version_comparator =
      std::make_shared<const std::function<bool(const Semver&, const Semver&)>>(
          [&](const Semver& running, const Semver& announced) {
            second_operations();
            return semver_compare(running, announced) < 0;
          });
  auto hooked = std::make_unique<UpdaterPlugin>(p->app());
  hooked->register_state(std::move(state));
  publish("1.4.0", {"MZ", "ab"}, false);
  EXPECT_EQ(check(*hooked).substr(0, 19), R"({"version":"1.4.0",)");
  const std::string busy = kUpdateBusyText;
  EXPECT_EQ(during, (std::vector<std::string>{"error: " + busy, busy}));

  // Inside a download: the install goes on and installs.
  during.clear();
  const auto installed = app_update_install(
      slot_, [&](const shell::Json&) { second_operations(); }, rig_.env);
  EXPECT_TRUE(installed.ok());
  EXPECT_EQ(during, (std::vector<std::string>{"error: " + busy, busy, "error: " + busy, busy}));
  EXPECT_EQ(rig_.exit_codes, std::vector<int>{0});
  // Once it has ended, the next one runs.
  EXPECT_EQ(check(*p).substr(0, 19), R"({"version":"1.4.0",)");
}

}  // namespace
}  // namespace vorpane::updater
