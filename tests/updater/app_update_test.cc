// The application's update commands against the loopback HTTPS server, with keys made here: the
// summary a check answers and the Update it keeps, the progress an install reports, and the
// texts of its failures. The packaging kind, launcher and exit of the install are injected.
#include "updater/lib/app_update.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <future>

#include "lib/runtime.h"
#include "support/https_server.h"
#include "support/temp_tree.h"
#include "updater/https_setup.h"
#include "updater/install_rig.h"
#include "updater/minisign_key.h"
#include "updater/updater/base64.h"

namespace vorpane::updater {
namespace {

using vorpane::testing::ScriptedAnswer;
using vorpane::testing::TestServer;
using vorpane::testing::TreeEntry;

class AppUpdate : public HttpsTest {
 protected:
  AppUpdate() { rig_.tree.add(TreeEntry::dir("data")); }

  // A plugin set up for the server's /latest, running the version given.
  std::unique_ptr<UpdaterPlugin> plugin(const char* running = "1.0.0", bool downgrades = false) {
    AppHandle app;
    app.version = *semver_parse(running);
    app.data_folder = rig_.tree.path("data");
    app.process_args = {"/opt/vorpane/vorpane", "--minimized"};
    app.executable_path = [] { return Result<std::string>(std::string("/opt/vorpane/vorpane")); };
    auto p = std::make_unique<UpdaterPlugin>(std::move(app));
    UpdaterState state;
    state.config.endpoints = {*url_parse(server_.url("/latest"))};
    state.config.pubkey = key_.configured();
    state.config.channel = "stable";
    state.config.allow_downgrades = downgrades;
    p->register_state(std::move(state));
    return p;
  }

  // Publishes a release whose installer is served in the pieces given.
  void publish(const char* version, const std::vector<std::string>& pieces, bool length = true,
               bool with_notes = true) {
    std::string bytes;
    for (const auto& piece : pieces) bytes += piece;
    shell::Json manifest = {{"version", version}};
    if (with_notes) {
      manifest["notes"] = "Faster scans";
      manifest["pub_date"] = "2026-03-01T12:00:00Z";
    }
    manifest["platforms"] = {
        {"windows-x86_64",
         {{"url", server_.url("/setup.exe")},
          {"signature", base64_encode(key_.signature_file(
                            bytes, "version:" + semver_parse(version)->to_string()))}}}};
    server_.answer("/latest", ScriptedAnswer(200, {}, {manifest.dump()}));
    ScriptedAnswer installer(200, {}, pieces);
    if (!length) installer.without_length();
    server_.answer("/setup.exe", installer);
  }

  std::optional<std::string> install() {
    return app_update_install(
        slot_, [this](const shell::Json& p) { events_.push_back(p.dump()); }, rig_.env);
  }
  std::string check(const UpdaterPlugin& p) {
    auto r = app_update_check(p, slot_);
    return r ? r->dump() : "error: " + r.error();
  }

  InstallRig rig_;
  TestServer server_;
  MinisignKey key_;
  shell::UpdateState slot_;
  std::vector<std::string> events_;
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

TEST_F(AppUpdate, InstallFailuresAnswerTheirTextsAndDropTheUpdate) {
  const auto p = plugin();
  const struct {
    const char* name;
    std::vector<std::string> pieces;
    bool tamper;
    InstallerKind kind;
    std::optional<std::string> launch_failure;
    std::string expected;
    std::vector<std::string> events;
  } cases[] = {
      {"an empty installer",
       {},
       false,
       InstallerKind::kUnknown,
       {},
       "invalid updater binary format",
       {}},
      {"a tampered installer",
       {"MZ"},
       true,
       InstallerKind::kNsis,
       {},
       "The signature verification failed",
       {R"({"downloaded":2,"total":2})"}},
      {"a refused launch",
       {"MZ"},
       false,
       InstallerKind::kMsi,
       "Permission denied",
       "the system's permission prompt was closed or refused, or the installer could not run.",
       {R"({"downloaded":2,"total":2})"}},
  };
  for (const auto& c : cases) {
    publish("1.4.0", c.pieces);
    ASSERT_EQ(check(*p).substr(0, 19), R"({"version":"1.4.0",)") << c.name;
    if (c.tamper) server_.answer("/setup.exe", ScriptedAnswer(200, {}, {"MX"}));
    rig_.env.kind = c.kind;
    rig_.launch_failure = c.launch_failure;
    events_.clear();
    EXPECT_EQ(install(), c.expected) << c.name;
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
  EXPECT_EQ(call("update_check").substr(0, 22), R"(ok {"version":"1.4.0",)");
  EXPECT_EQ(call("update_install"), "ok null");
  EXPECT_EQ(sent, std::vector<std::string>{R"(update-progress {"downloaded":2,"total":2})"});
  EXPECT_EQ(rig_.exit_codes, std::vector<int>{0});
}

}  // namespace
}  // namespace vorpane::updater
