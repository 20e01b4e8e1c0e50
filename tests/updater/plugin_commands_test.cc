// The update plugin's own commands through the page's bridge, for a window granted them, against
// the loopback HTTPS server with keys made here: the metadata `check` answers and the Update it
// keeps, the refusals of its options before any request, the channel messages of `download`,
// and the texts and kept ids of `install` and `download_and_install`. The packaging kind,
// launcher and exit of the install are injected.
#include "updater/plugin/plugin_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>

#include "lib/app_config.h"
#include "lib/bridge.h"
#include "lib/runtime.h"
#include "lib/states.h"
#include "support/https_server.h"
#include "updater/config/base64.h"
#include "updater/https_setup.h"
#include "updater/install/package_install.h"
#include "updater/install_rig.h"
#include "updater/minisign_key.h"

namespace vorpane::updater {
namespace {

using shell::Json;
using vorpane::testing::ScriptedAnswer;
using vorpane::testing::TestServer;
using vorpane::testing::TreeEntry;

// Both the grant in granted_config and the loop of the refusal test run over this list, so a name
// added here is granted to the fixture's window and also expected to be refused without the grant.
constexpr const char* kCommands[] = {"check", "download", "install", "download_and_install"};

// A `headers` value as JSON text (written out, since a list of pairs in braces reads as a map).
Json pairs(const char* text) { return Json::parse(text); }

// Turns `check` into `plugin:mw-updater|check`, the one spelling used for both the grant and the
// call. The constructor registers the plugin under kPluginName, so calls reach it only while that
// constant agrees with the prefix written here.
std::string plugin_command(std::string_view name) {
  return std::string("plugin:mw-updater|") + std::string(name);
}

class PluginCommands : public HttpsTest {
 protected:
  // The members are all built before this body runs, so the callbacks set here may capture `this`
  // and use bridge_, mutex_ and events_.
  PluginCommands() {
    rig_.tree.add(TreeEntry::dir("data"));
    AppHandle app;
    // This is the `currentVersion` of a check's answer, and the releases offered by the tests,
    // 1.4.0 and 1.5.0, lie above it.
    app.version = *semver_parse("1.0.0");
    app.data_folder = rig_.tree.path("data");
    // The arguments after the program's own path come back in an install's relaunch: `--minimized`
    // here becomes LAUNCHAPPARGS="--minimized" in the launcher's parameters.
    app.process_args = {"/opt/vorpane/vorpane", "--minimized"};
    app.executable_path = [] {
      return Result<std::string, Failure>(std::string("/opt/vorpane/vorpane"));
    };
    plugin_ = std::make_unique<UpdaterPlugin>(std::move(app));
    UpdaterState state;
    // The placeholder is filled per check, so the same endpoint asks for /latest/linux by default
    // and /latest/linux-custom when that target is given. serve() has to answer at the filled
    // path.
    state.config.endpoints = {*url_parse(server_.url("/latest/{{target}}"))};
    // Must belong to the same key that release() signs with; under another key every download here
    // would end in the verification error.
    state.config.pubkey = key_.configured();
    // The channel travels as a query: a check for linux-custom asks for
    // /latest/linux-custom?channel=stable.
    state.config.channel = "stable";
    // The state is moved away here, so the configuration has to be complete before this line.
    plugin_->register_state(std::move(state));
    // The plugin is given pointers to the fixture's own resources and install environment. That
    // lets a test read kept objects straight from resources_, and change rig_.env between calls
    // with effect on the next install.
    plugin_->open_commands(
        {&resources_,
         [this](const std::string& event, const Json& payload) { bridge_.emit(event, payload); },
         &rig_.env});
    bridge_.add_plugin(kPluginName,
                       [this](const shell::CallContext& context, std::string_view command,
                              const Json& args, const shell::Responder& respond) {
                         return updater_plugin_dispatch(*plugin_, context, command, args, respond);
                       });
    // Each event is stored as its name, a blank and its JSON payload, such as `channel:7
    // {"event":"Finished"}`, so a test can compare whole messages and their order. The lock is
    // there because the sink may run on a thread other than the one reading the list.
    bridge_.set_event_sink([this](const std::string& event, const std::string& payload) {
      const std::lock_guard lock(mutex_);
      events_.push_back(event + " " + payload);
    });
    // A kind that can install is the default for the tests; the source-build case switches to
    // kUnknown and back.
    rig_.env.kind = InstallerKind::kMsi;
  }

  // Runs while config_ is being initialised, before bridge_ exists, and is static so that it
  // cannot touch members not yet built. It adds the four grants to the application's own
  // configuration, which by itself allows none of them.
  static shell::AppConfig granted_config() {
    shell::AppConfig config = shell::app_config();
    for (const char* name : kCommands) config.granted_plugin_commands.insert(plugin_command(name));
    return config;
  }

  // "ok ANSWER" or "error TEXT" of one call from the main window.
  std::string call(std::string_view name, const Json& args, shell::Bridge* through = nullptr) {
    std::promise<shell::Reply> answered;
    std::future<shell::Reply> answer = answered.get_future();
    (through ? *through : bridge_).call("main", name, args.dump(), [&answered](shell::Reply r) {
      // A promise takes one value and throws std::future_error on a second, so this relies on the
      // bridge answering a call once.
      answered.set_value(std::move(r));
    });
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready) << name;
    const shell::Reply r = answer.get();
    return (r.ok ? "ok " : "error ") + r.body;
  }
  std::string plugin(std::string_view command, const Json& args) {
    return call(plugin_command(command), args);
  }
  // The id a successful call answered.
  static uint32_t id_of(const std::string& answer) {
    EXPECT_EQ(answer.substr(0, 3), "ok ") << answer;
    // Parsing with exceptions off turns malformed text into a discarded value instead of throwing
    // here.
    const Json v = Json::parse(answer.substr(3), nullptr, false);
    // `check` answers an object and `download` a bare number, so `{"rid":1,...}` gives 1 and `2`
    // gives 2.
    return v.is_object() ? v.at("rid").get<uint32_t>() : v.get<uint32_t>();
  }
  // Hands over the recorded events and leaves the list empty, so a call just before an action
  // drops older events and the next call returns what came since.
  std::vector<std::string> take_events() {
    const std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

  // A manifest offering the version, its installer signed for it under the platform key.
  Json release(const char* version, const std::string& bytes,
               const std::string& platform = machine_platform()) const {
    Json manifest = Json::object();
    manifest["version"] = version;
    Json entry = Json::object();
    entry["url"] = server_.url("/setup.exe");
    // The signature covers the installer's bytes together with the text "version:1.4.0", which
    // ties it to the release as well as the file. The parse result is used unchecked, so the
    // version passed in must be valid.
    entry["signature"] =
        base64_encode(key_.signature_file(bytes, "version:" + semver_parse(version)->to_string()));
    manifest["platforms"][platform] = entry;
    return manifest;
  }
  // Serves the manifest at the endpoint for the target and the installer in the pieces given.
  void serve(const Json& manifest, const std::vector<std::string>& pieces,
             const char* target = "linux") {
    // Answering a path again replaces what it serves. Since each release points at the same
    // /setup.exe, a kept Update downloads whatever was set there last, which the tests use to swap
    // the bytes under a signature.
    server_.answer(std::string("/latest/") + target, ScriptedAnswer(200, {}, {manifest.dump()}));
    // Each string is sent as a piece of its own and shows up as one Progress message in the
    // download tests.
    server_.answer("/setup.exe", ScriptedAnswer(200, {}, pieces));
  }
  // Checks for the offered release and answers the kept Update's id.
  uint32_t checked(const char* version, const std::vector<std::string>& pieces) {
    // The signature is made over the joined pieces: {"MZ", "ab", "cd"} is signed as "MZabcd",
    // whatever the split on the wire.
    std::string bytes;
    for (const auto& p : pieces) bytes += p;
    serve(release(version, bytes), pieces);
    return id_of(plugin("check", Json::object()));
  }

  InstallRig rig_;
  TestServer server_;
  MinisignKey key_;
  std::unique_ptr<UpdaterPlugin> plugin_;
  // Kept objects are filed by window label; the tests look under "main" because call() speaks for
  // that window.
  shell::WebViewResources resources_;
  shell::CommandTable table_;
  shell::ManagedStates states_;
  shell::Runtime runtime_;
  shell::AppConfig config_ = granted_config();
  // Members are built in the order declared, and this initialiser uses table_, states_, runtime_
  // and config_, so it must stay below them.
  shell::Bridge bridge_{table_, {&states_, nullptr, &runtime_, nullptr, std::nullopt}, config_};
  std::mutex mutex_;
  std::vector<std::string> events_;  // guarded by mutex_
};

TEST_F(PluginCommands, TheApplicationsWindowIsRefusedAllFour) {
  const shell::AppConfig config = shell::app_config();
  // This bridge has the application's plain configuration and no plugin added to it. Getting the
  // permission text shows that the grant is judged before the plugin is looked up.
  shell::Bridge refusing{table_, {&states_, nullptr, &runtime_, nullptr, std::nullopt}, config};
  for (const char* name : kCommands) {
    EXPECT_EQ(call(plugin_command(name), Json::object(), &refusing),
              "error " + plugin_command(name) + " not allowed by the permissions of this window");
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(PluginCommands, CheckAnswersTheMetadataAndKeepsEachOfferUnderANewId) {
  Json manifest = release("1.4.0", "MZ");
  // Set after release() has signed, so the signature still names 1.4.0. The leading v is dropped
  // from the answer's `version` but stays in `rawJson`.
  manifest["version"] = "v1.4.0";
  manifest["notes"] = "Faster scans";
  manifest["pub_date"] = "2026-03-01T14:00:00.500+02:00";
  manifest["platforms"][machine_platform()]["storeUrl"] = "HTTPS://Store.Example/vorpane";
  manifest["mw"] = Json::parse(
      R"({"channel":"stable","sequence":7,"expires":null,"rollout":{"percent":50,"startedAt":null},)"
      R"("minimumVersion":"1.0.0","critical":true,"sig":{"keyId":"k1","ed25519":"x"}})");
  serve(manifest, {"MZ"});
  const std::string first = plugin("check", Json::object());
  // Comparing the whole text fixes the order of the keys as well as their values. Normalised forms
  // appear outside `rawJson` only: the fraction .500 becomes .5 and the scheme and host of the
  // store URL turn to lower case, while `rawJson` repeats the manifest as served.
  EXPECT_EQ(first, R"(ok {"rid":1,"currentVersion":"1.0.0","version":"1.4.0",)"
                   R"("date":"2026-03-01T14:00:00.5+02:00","body":"Faster scans","rawJson":)" +
                       manifest.dump() +
                       R"(,"storeUrl":"https://store.example/vorpane","mw":{"verified":false,)"
                       R"("channel":"stable","sequence":7,"critical":true,"rolloutPercent":50,)"
                       R"("bucket":null,"keyId":"k1","expires":null,"minimumVersion":"1.0.0"}})");
  // Every offer is a resource of its own; the first stays.
  serve(release("1.5.0", "MZ"), {"MZ"});
  const std::string second = plugin("check", Json::object());
  EXPECT_TRUE(
      second.starts_with(R"(ok {"rid":2,"currentVersion":"1.0.0","version":"1.5.0","date":null,)"))
      << second;
  // Fields the manifest lacks are answered as null, not left out, so the page can rely on the keys
  // being there.
  EXPECT_NE(second.find(R"("body":null,"rawJson":)"), std::string::npos) << second;
  EXPECT_NE(second.find(R"("storeUrl":null,"mw":null})"), std::string::npos) << second;
  const shell::ResourceTable& table = resources_.table("main");
  EXPECT_EQ(table.get<Update>(1)->version, "1.4.0");
  EXPECT_EQ(table.get<Update>(2)->version, "1.5.0");

  // A 204 means there is no update: the answer is a successful null, not an error.
  server_.answer("/latest/linux", ScriptedAnswer(204));
  EXPECT_EQ(plugin("check", Json::object()), "ok null");
}

TEST_F(PluginCommands, CheckRefusesBadOptionsBeforeAnyRequest) {
  // A valid release is ready, so options that were wrongly accepted would give an "ok" answer and
  // a logged request instead of passing unnoticed.
  serve(release("1.4.0", "MZ"), {"MZ"});
  // The expected text is taken from the URL parser itself, so the case checks that its message is
  // passed on unchanged.
  const std::string not_a_url = error_message(url_parse("not a url").error());
  const struct {
    const char* name;
    Json args;
    std::string answer;
  } cases[] = {
      {"a header name with a blank, before a good pair",
       {{"headers", pairs(R"([["X Bad","1"],["Accept","text/plain"]])")}},
       "error invalid HTTP header name"},
      {"a header value with a line break",
       {{"headers", pairs(R"([["X-Trace","a\r\nInjected: 1"]])")}},
       "error failed to parse header value"},
      {"a proxy that is not a URL", {{"proxy", "not a url"}}, "error " + not_a_url},
      {"headers as a map",
       {{"headers", pairs(R"({"Accept":"x"})")}},
       "error invalid args `headers` for command `check`: invalid type: map, expected a "
       "sequence"},
      {"a fractional timeout",
       {{"timeout", 2.5}},
       "error invalid args `timeout` for command `check`: invalid type: floating point `2.5`, "
       "expected u64"},
      {"a target that is a number",
       {{"target", 7}},
       "error invalid args `target` for command `check`: invalid type: integer `7`, expected a "
       "string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plugin("check", c.args), c.answer) << c.name;
    // The log is never cleared between cases, so the first case to send a request fails here and
    // so do those after it.
    EXPECT_TRUE(server_.requests().empty()) << c.name;
  }
}

TEST_F(PluginCommands, CheckSendsItsHeadersAndTriesOnlyTheTargetGiven) {
  // The later of two pairs with one name wins, and a caller's Accept replaces the default.
  serve(release("1.4.0", "MZ", "linux-custom"), {"MZ"}, "linux-custom");
  // A null proxy counts as none given; the string case in the refusal test shows that any other
  // text has to parse as a URL.
  const Json args = {
      {"headers", pairs(R"([["Accept","application/x-test"],["X-Trace","1"],["x-trace","2"]])")},
      {"timeout", 30000},
      {"proxy", nullptr},
      {"target", "linux-custom"}};
  EXPECT_EQ(id_of(plugin("check", args)), 1u);
  const auto requests = server_.requests_for("/latest/linux-custom");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/latest/linux-custom?channel=stable");
  EXPECT_EQ(requests[0].header("Accept"), "application/x-test");
  int traces = 0;
  // Either spelling of the name would do, so the loop accepts both and asks for exactly one header
  // in total, with the later value 2.
  for (const auto& [name, value] : requests[0].headers) {
    if (name == "X-Trace" || name == "x-trace") {
      ++traces;
      EXPECT_EQ(value, "2");
    }
  }
  EXPECT_EQ(traces, 1);
  EXPECT_EQ(resources_.table("main").get<Update>(1)->target, "linux-custom");

  // With a target, the built-in keys are not tried even when the release carries them.
  serve(release("1.4.0", "MZ"), {"MZ"}, "linux-custom");
  // The path answers, but its manifest carries just the machine's own platform key, so a fallback
  // to the built-in keys would have found an offer.
  EXPECT_EQ(plugin("check", {{"target", "linux-custom"}}),
            "error the platform `linux-custom` was not found in the response `platforms` object");
}

TEST_F(PluginCommands, DownloadSendsItsEventsAndKeepsOnlyVerifiedBytes) {
  const uint32_t rid = checked("1.4.0", {"MZ", "ab", "cd"});
  // The name listened to is the same string that `onEvent` carries, so the download's messages go
  // out as events of that name.
  ASSERT_EQ(call("plugin:event|listen", {{"event", "channel:7"}}).substr(0, 3), "ok ");
  take_events();
  const Json args = {{"rid", rid}, {"onEvent", "channel:7"}};
  const uint32_t bytes_rid = id_of(plugin("download", args));
  EXPECT_EQ(resources_.table("main").get<DownloadedBytes>(bytes_rid)->bytes(), "MZabcd");
  // The length 6 is the sum of the three 2-byte pieces, and Finished comes once after the last of
  // them.
  EXPECT_EQ(take_events(),
            (std::vector<std::string>{R"(channel:7 {"event":"Started","data":{"contentLength":6}})",
                                      R"(channel:7 {"event":"Progress","data":{"chunkLength":2}})",
                                      R"(channel:7 {"event":"Progress","data":{"chunkLength":2}})",
                                      R"(channel:7 {"event":"Progress","data":{"chunkLength":2}})",
                                      R"(channel:7 {"event":"Finished"})"}));

  // Bytes that do not verify are reported, finished, and kept nowhere; the Update stays usable.
  server_.answer("/setup.exe", ScriptedAnswer(200, {}, {"MX"}));
  // The kept Update still holds the signature over "MZabcd", so the two bytes "MX" fail against
  // it. Finished is sent all the same: it marks the end of the transfer, not a good signature.
  EXPECT_EQ(plugin("download", args), "error The signature verification failed");
  EXPECT_EQ(take_events(),
            (std::vector<std::string>{R"(channel:7 {"event":"Started","data":{"contentLength":2}})",
                                      R"(channel:7 {"event":"Progress","data":{"chunkLength":2}})",
                                      R"(channel:7 {"event":"Finished"})"}));
  // The lookup gives null both for an unused id and for one that holds another type, such as the
  // Update's. Probing 1 to 15 goes well past the few ids handed out so far, so bytes kept by the
  // failed download would show up.
  for (uint32_t id = 1; id < 16; ++id) {
    const bool kept = resources_.table("main").get<DownloadedBytes>(id) != nullptr;
    EXPECT_EQ(kept, id == bytes_rid) << id;
  }

  // The caller's headers replace the Update's, every value of a repeated name kept.
  server_.answer("/setup.exe", ScriptedAnswer(200, {}, {"MZ", "ab", "cd"}));
  const std::string again = plugin("download", {{"rid", rid},
                                                {"onEvent", "channel:7"},
                                                {"headers", pairs(R"([["X-A","1"],["X-A","2"]])")},
                                                {"timeout", 30000}});
  // A second download gets a new id and does not take over the first one's.
  EXPECT_NE(id_of(again), bytes_rid);
  const auto sent = server_.requests_for("/setup.exe").back();
  std::vector<std::string> values;
  // Unlike `check`, where the later of two pairs with one name wins, both values must arrive here,
  // in the order given.
  for (const auto& [name, value] : sent.headers) {
    if (name == "X-A") values.push_back(value);
  }
  EXPECT_EQ(values, (std::vector<std::string>{"1", "2"}));
  // The caller's list names no Accept, so the download's default is still sent.
  EXPECT_EQ(sent.header("Accept"), "application/octet-stream");
}

TEST_F(PluginCommands, DownloadRefusals) {
  const uint32_t rid = checked("1.4.0", {"MZ"});
  const uint32_t bytes_rid = id_of(plugin("download", {{"rid", rid}, {"onEvent", "channel:1"}}));
  // The check and the good download above have already been logged, so the refusals are measured
  // against this count and not against an empty log.
  const size_t requests = server_.requests().size();
  // An id that exists but holds another type is refused with the same text as an unknown one.
  // 4294967296 is one more than the largest 32-bit value, and has to be refused rather than wrap
  // round to 0.
  const struct {
    const char* name;
    Json args;
    std::string answer;
  } cases[] = {
      {"an unknown id", {{"rid", 99}, {"onEvent", "channel:1"}}, "The resource id 99 is invalid."},
      {"the id of downloaded bytes",
       {{"rid", bytes_rid}, {"onEvent", "channel:1"}},
       "The resource id " + std::to_string(bytes_rid) + " is invalid."},
      {"no channel",
       {{"rid", rid}},
       "invalid args `onEvent` for command `download`: command download missing required key "
       "onEvent"},
      {"a channel that is not a reference",
       {{"rid", rid}, {"onEvent", "update-progress"}},
       "invalid args `onEvent` for command `download`: invalid value: string "
       "\"update-progress\", expected a channel reference \"channel:ID\""},
      {"an id above 32 bits",
       {{"rid", 4294967296u}, {"onEvent", "channel:1"}},
       "invalid args `rid` for command `download`: invalid value: integer `4294967296`, expected "
       "u32"},
      {"a header name that cannot be sent",
       {{"rid", rid}, {"onEvent", "channel:1"}, {"headers", pairs(R"([["X:Y","1"]])")}},
       "invalid HTTP header name"},
  };
  for (const auto& c : cases) EXPECT_EQ(plugin("download", c.args), "error " + c.answer) << c.name;
  EXPECT_EQ(server_.requests().size(), requests);
}

TEST_F(PluginCommands, InstallCommandsRefuseWrongArgumentsAndResources) {
  const uint32_t rid = checked("1.4.0", {"MZ"});
  const uint32_t bytes_rid = id_of(plugin("download", {{"rid", rid}, {"onEvent", "channel:1"}}));
  const std::string bytes_text = std::to_string(bytes_rid);
  // The downloaded bytes live in a file of the private folder; no refusal adds one.
  const std::vector<std::string> downloaded = rig_.installer_files();
  ASSERT_EQ(downloaded.size(), 1u);
  // The `install` rows swap the two ids in turn, so each argument is checked for its own type.
  // Header entries must have exactly two parts, hence the rows with one and three. For the
  // timeout, 2.5 is a wrong type but -1 a wrong value, which gives two different texts.
  const struct {
    const char* command;
    Json args;
    std::string answer;
  } cases[] = {
      {"download_and_install",
       {{"rid", bytes_rid}, {"onEvent", "channel:1"}},
       "The resource id " + bytes_text + " is invalid."},
      {"install",
       {{"updateRid", bytes_rid}, {"bytesRid", bytes_rid}},
       "The resource id " + bytes_text + " is invalid."},
      {"install",
       {{"updateRid", rid}, {"bytesRid", rid}},
       "The resource id " + std::to_string(rid) + " is invalid."},
      {"install",
       {{"bytesRid", bytes_rid}},
       "invalid args `updateRid` for command `install`: command install missing required key "
       "updateRid"},
      {"download_and_install",
       {{"rid", rid}, {"onEvent", "channel:1"}, {"headers", pairs(R"([["X-A"]])")}},
       "invalid args `headers` for command `download_and_install`: invalid length 1, expected a "
       "tuple of size 2"},
      {"download_and_install",
       {{"rid", rid}, {"onEvent", "channel:1"}, {"headers", pairs(R"([["X-A","1","2"]])")}},
       "invalid args `headers` for command `download_and_install`: invalid length 3, expected a "
       "tuple of size 2"},
      {"download_and_install",
       {{"rid", rid}, {"onEvent", "channel:1"}, {"headers", pairs(R"({"X-A":"1"})")}},
       "invalid args `headers` for command `download_and_install`: invalid type: map, expected "
       "a sequence"},
      {"download_and_install",
       {{"rid", rid}, {"onEvent", "channel:1"}, {"timeout", 2.5}},
       "invalid args `timeout` for command `download_and_install`: invalid type: floating point "
       "`2.5`, expected u64"},
      {"download_and_install",
       {{"rid", rid}, {"onEvent", "channel:1"}, {"timeout", -1}},
       "invalid args `timeout` for command `download_and_install`: invalid value: integer `-1`, "
       "expected u64"},
      {"install",
       {{"updateRid", rid}, {"bytesRid", bytes_rid}, {"restartAfterInstall", "yes"}},
       "invalid args `restartAfterInstall` for command `install`: invalid type: string \"yes\", "
       "expected a boolean"},
  };
  const size_t requests = server_.requests().size();
  for (const auto& c : cases) {
    EXPECT_EQ(plugin(c.command, c.args), "error " + c.answer) << c.command << " " << c.args;
  }
  EXPECT_EQ(server_.requests().size(), requests);
  // Together with the request count and the file list, this shows that no refusal got as far as
  // the download, the folder or the launcher.
  EXPECT_TRUE(rig_.launched.empty());
  EXPECT_EQ(rig_.installer_files(), downloaded);
}

TEST_F(PluginCommands, InstallsKeepTheirIdsUsableAndSetTheRelaunchForOneInstall) {
  const uint32_t rid = checked("1.4.0", {"MZ", "ab"});
  const uint32_t bytes_rid = id_of(plugin("download", {{"rid", rid}, {"onEvent", "channel:1"}}));
  ASSERT_EQ(call("plugin:event|listen", {{"event", "channel:1"}}).substr(0, 3), "ok ");
  const Json fresh = {{"rid", rid}, {"onEvent", "channel:1"}};
  const Json kept = {{"updateRid", rid}, {"bytesRid", bytes_rid}};
  const std::vector<std::string> downloaded = rig_.installer_files();

  // A build from source (kind unknown) installs nothing: both refuse before any request, and
  // every id stays usable.
  rig_.env.kind = InstallerKind::kUnknown;
  const size_t asked = server_.requests().size();
  // The second round repeats the same ids, which would answer "invalid" if the first refusal had
  // used them up.
  for (int round = 0; round < 2; ++round) {
    take_events();
    EXPECT_EQ(plugin("download_and_install", fresh), std::string("error ") + kSourceBuildText);
    // No Started message either: the refusal comes before the download begins.
    EXPECT_TRUE(take_events().empty());
    EXPECT_EQ(plugin("install", kept), std::string("error ") + kSourceBuildText);
  }
  EXPECT_EQ(server_.requests().size(), asked);
  // A kind that installs downloads first; a launch that fails answers its own text, and the ids
  // still work afterwards. Only the file of the kept download stays: a later install's clean-up
  // leaves it.
  rig_.env.kind = InstallerKind::kMsi;
  rig_.launch_failure = "Permission denied";
  // The launcher's own reason, "Permission denied", is not passed on; the page gets the fixed
  // text.
  EXPECT_EQ(plugin("install", kept), "error Failed to install package");
  take_events();
  EXPECT_EQ(plugin("download_and_install", fresh), "error Failed to install package");
  EXPECT_EQ(take_events().size(), 4u);  // Started, two Progress, Finished
  // The failed download_and_install fetched a file of its own, and the unchanged list shows that
  // it is gone while the kept download's file remains.
  EXPECT_EQ(rig_.installer_files(), downloaded);
  rig_.launch_failure.reset();
  rig_.launched.clear();

  // Takes the arguments by value, so `kept` and `fresh` stay without the flag and can serve as the
  // rows where it is left out.
  const auto with_restart = [](Json args, const Json& restart) {
    args["restartAfterInstall"] = restart;
    return args;
  };
  const std::string relaunch = R"(AUTOLAUNCHAPP=True LAUNCHAPPARGS="--minimized")";
  // Only an explicit false leaves out the relaunch; null and a missing flag both mean true. In
  // each group the false row comes first, so the later rows would fail if its choice stuck to the
  // kept Update.
  const struct {
    const char* command;
    Json args;
    bool relaunched;
  } cases[] = {
      {"install", with_restart(kept, false), false},
      {"install", with_restart(kept, nullptr), true},
      {"install", kept, true},
      {"download_and_install", with_restart(fresh, false), false},
      {"download_and_install", with_restart(fresh, nullptr), true},
      {"download_and_install", with_restart(fresh, true), true},
  };
  for (const auto& c : cases) {
    // Both records are emptied for each row, so the single launch and the single exit code below
    // belong to that row alone.
    rig_.launched.clear();
    rig_.exit_codes.clear();
    EXPECT_EQ(plugin(c.command, c.args), "ok null") << c.command << " " << c.args;
    ASSERT_EQ(rig_.launched.size(), 1u) << c.command << " " << c.args;
    const std::string parameters = rig_.launched[0].parameters();
    // The parameters can end in only one of the two ways, so this pair of checks also catches a
    // relaunch that is present but malformed.
    EXPECT_EQ(parameters.ends_with("/passive /promptrestart " + relaunch), c.relaunched)
        << parameters;
    EXPECT_EQ(parameters.ends_with("/passive /promptrestart"), !c.relaunched) << parameters;
    // The injected exit notes its code and returns, where a real one would end the test process. A
    // successful install asks to exit once, with 0.
    EXPECT_EQ(rig_.exit_codes, std::vector<int>{0});
  }
  // No install changed the kept Update.
  EXPECT_TRUE(resources_.table("main").get<Update>(rid)->relaunch);
}

}  // namespace
}  // namespace vorpane::updater
