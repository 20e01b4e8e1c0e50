// The update plugin's set-up, the application id, the builder of each check, and the build of
// an updater.
#include "updater/plugin/plugin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/temp_tree.h"
#include "updater/env_guard.h"
#include "updater/log_capture.h"
#include "util/logging.h"

namespace vorpane::updater {
namespace {

using shell::Json;
using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

// Sets neither identifier nor package name. The fixture hands those to the set-up through its
// identity argument, and a test that calls updater_app_id directly fills them in itself.
AppHandle test_app() {
  AppHandle app;
  // Holds either a path or a Failure. The updater's state folder is built from it by appending
  // `/mw-updater`, unless a state_dir is given at registration.
  app.data_folder = std::string("/home/tester/.local/share/com.marrowind.vorpane");
  app.process_args = {"/opt/vorpane/vorpane", "--serve"};
  // A callable rather than a plain value, so a test can swap in one that returns a Failure. The
  // build takes the parent folder of the result, here `/opt/vorpane`.
  app.executable_path = [] {
    return Result<std::string, Failure>(std::string("/opt/vorpane/vorpane"));
  };
  return app;
}

// In order: identifier, package name, version. The version must have all three numbers, since
// set-up refuses a text such as `1.0`.
const AppIdentity kIdentity{"com.marrowind.vorpane", "vorpane-app", "1.0.10"};

// Set-up cleans stale installers in a cache folder of its own, so no test cleans a real one.
class UpdaterSetUp : public ::testing::Test {
 protected:
  // Runs after the members are constructed, so the temporary tree exists and env was created while
  // the variable still had its earlier value. Set-up must come later than this, because the
  // clean-up looks under this cache folder.
  void SetUp() override { ::setenv("XDG_CACHE_HOME", cache.root().c_str(), 1); }

  // The set-up's failure text; none when the plugin is set up.
  std::optional<std::string> init(UpdaterPlugin& plugin, const char* plugins,
                                  const AppIdentity& identity = kIdentity) {
    // The text is the value of the `plugins` object, not a whole configuration file, so the
    // section name is its top-level key and `null` stands for no plugins at all.
    auto initialised = updater_plugin_init(plugin, identity, Json::parse(plugins));
    if (initialised.ok()) return std::nullopt;
    return error_message(initialised.error());
  }

  // Declared first so that it is constructed before SetUp changes the variable and destroyed last,
  // after the log capture and the temporary tree.
  EnvGuard env{"XDG_CACHE_HOME"};
  TempTree cache;
  LogCapture log;
};

TEST_F(UpdaterSetUp, ChoosesItsOwnSectionFirst) {
  UpdaterPlugin both(test_app());
  ASSERT_EQ(init(both, R"({"mw-updater": {"pubkey": "a"}, "updater": {"pubkey": "b"}})"),
            std::nullopt);
  ASSERT_NE(both.state(), nullptr);
  EXPECT_EQ(both.state()->config.pubkey, "a");
  // Has to be checked before the second plugin is set up: both write to the same capture, and the
  // second one does log the fallback line.
  EXPECT_EQ(log.text().find("no `plugins"), std::string::npos) << log.text();

  UpdaterPlugin other(test_app());
  ASSERT_EQ(init(other, R"({"updater": {"pubkey": "b"}})"), std::nullopt);
  ASSERT_NE(other.state(), nullptr);
  // With no section of its own, the plugin takes `updater` and says so at info level; the set-up
  // still succeeds.
  EXPECT_EQ(other.state()->config.pubkey, "b");
  EXPECT_NE(log.text().find(
                "info: no `plugins > mw-updater` section; reading `plugins > updater` instead"),
            std::string::npos)
      << log.text();
}

TEST_F(UpdaterSetUp, FailsWithoutAReadableSection) {
  struct Case {
    const char* name;
    const char* plugins;
    const char* error;
  };
  // A missing section and a null `plugins` value give the same text, because both are read as a
  // null configuration. A section that is present fails with its own reason, and a faulty fallback
  // section is reported just like a faulty main one.
  const Case cases[] = {
      {"neither section", R"({"other": {}})", "invalid type: null, expected struct ConfigWire"},
      {"no plugins object", "null", "invalid type: null, expected struct ConfigWire"},
      {"a section that fails", R"({"mw-updater": {"pubkey": "k", "endpoints": ["http://h/"]}})",
       "The configured updater endpoint must use a secure protocol like `https`."},
      {"the other section fails", R"({"updater": {}})", "missing field `pubkey`"},
  };
  for (const Case& c : cases) {
    UpdaterPlugin plugin(test_app());
    // Compares an optional with a plain text, so a set-up that unexpectedly succeeds gives nullopt
    // and fails here too.
    EXPECT_EQ(init(plugin, c.plugins), c.error) << c.name;
    // A failed set-up must leave no half-built state behind; callers see a null pointer.
    EXPECT_EQ(plugin.state(), nullptr) << c.name;
  }
  // The section is valid here, so the version in the identity is the only thing left to refuse:
  // `1.0` ends where the patch number is expected.
  UpdaterPlugin plugin(test_app());
  EXPECT_EQ(init(plugin, R"({"mw-updater": {"pubkey": "k"}})", {"id", "pkg", "1.0"}),
            "the application's version 1.0 is not a semantic version: unexpected end of input "
            "after the minor version number");
}

TEST_F(UpdaterSetUp, AppliesRegistrationOptionsAndKeepsTheFirstState) {
  UpdaterPluginBuilder options;
  options.pubkey = "other key";
  options.channel = "beta";
  options.app_id = "Disk Tool 2";
  options.max_artifact_size = 10;
  // The section below says true, so this shows that an option given at registration beats the
  // configured value even when the option is false.
  options.require_sidecar = false;
  options.allow_legacy_signatures = true;
  options.installer_args = {"/extra"};
  options.target = "linux-x86_64";
  options.default_headers = {{"X-Test", "1"}};
  UpdaterPlugin plugin(test_app(), options);
  ASSERT_EQ(init(plugin, R"({"mw-updater": {"pubkey": "k", "requireSidecar": true,
                                              "windows": {"installerArgs": ["/a"]}}})"),
            std::nullopt);
  const UpdaterState& state = *plugin.state();
  EXPECT_EQ(state.config.pubkey, "other key");
  EXPECT_EQ(state.config.channel, "beta");
  EXPECT_EQ(state.config.app, "Disk Tool 2");
  EXPECT_EQ(state.config.max_artifact_size, 10u);
  EXPECT_FALSE(state.config.require_sidecar);
  EXPECT_TRUE(state.config.allow_legacy_signatures);
  // Installer arguments are the exception to replacing: the configured `/a` stays first and the
  // registered `/extra` is appended. The windows value can be dereferenced because the section
  // contains a `windows` object.
  EXPECT_EQ(state.config.windows->installer_args, (std::vector<std::string>{"/a", "/extra"}));
  // Target and default headers are read from the state itself, not from its config.
  EXPECT_EQ(state.target, "linux-x86_64");
  EXPECT_EQ(state.default_headers, options.default_headers);

  // Installer arguments given at registration are dropped without a windows section.
  UpdaterPlugin bare(test_app(), options);
  ASSERT_EQ(init(bare, R"({"mw-updater": {"pubkey": "k"}})"), std::nullopt);
  EXPECT_FALSE(bare.state()->config.windows);
  EXPECT_TRUE(updater_builder_for_check(bare).installer_args.empty());

  // A second set-up leaves the first state in place.
  ASSERT_EQ(init(plugin, R"({"mw-updater": {"pubkey": "second"}})"), std::nullopt);
  EXPECT_EQ(plugin.state()->config.pubkey, "other key");
}

TEST_F(UpdaterSetUp, WarnsAboutEachDangerousFlag) {
  UpdaterPlugin plugin(test_app());
  // The flags are spelled in two styles, camel case and kebab case. Both are accepted, and the
  // warnings below use the camel case name for either.
  ASSERT_EQ(init(plugin, R"({"mw-updater": {"pubkey": "k", "dangerousAcceptInvalidCerts": true,
                                              "dangerous-insecure-transport-protocol": true}})"),
            std::nullopt);
  const std::string text = log.text();
  EXPECT_NE(text.find("warning: `dangerousAcceptInvalidCerts` is set"), std::string::npos) << text;
  EXPECT_NE(text.find("warning: `dangerousInsecureTransportProtocol` is set"), std::string::npos);
  // A flag that is not set must not be mentioned, so the log names just the risks actually taken.
  EXPECT_EQ(text.find("dangerousAcceptInvalidHostnames"), std::string::npos);
}

TEST_F(UpdaterSetUp, RemovesStaleInstallersAtEveryStart) {
  const std::string folder = cache.path("mw-updater");
  // The second round puts the files back and sets up a new plugin in the same process, so a
  // clean-up that ran once per process would fail it.
  for (int start = 0; start < 2; ++start) {
    // Both names share the `mw_update_` prefix and differ in the application id after it. That id
    // decides which installer belongs to this application.
    cache.add({TreeEntry::dir("mw-updater"),
               TreeEntry::text("mw-updater/mw_update_com.marrowind.vorpane_x1.msi", "x"),
               TreeEntry::text("mw-updater/mw_update_other_x1.msi", "x")});
    // chmod ignores the umask, so the folder is private to its owner whatever umask the tests run
    // under.
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    UpdaterPlugin plugin(test_app());
    ASSERT_EQ(init(plugin, R"({"mw-updater": {"pubkey": "k"}})"), std::nullopt);
    // The clean-up runs on a thread of its own; wait for its work to show.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Ends as soon as the file is gone. The deadline turns a clean-up that never happens into a
    // failed expectation after 20 seconds instead of a hang.
    while (std::filesystem::exists(folder + "/mw_update_com.marrowind.vorpane_x1.msi") &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(std::filesystem::exists(folder + "/mw_update_com.marrowind.vorpane_x1.msi"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/mw_update_other_x1.msi"));
  }
}

TEST(UpdaterAppId, ConfiguredThenIdentifierThenPackageName) {
  struct Case {
    const char* name;
    // An empty text here is still a configured value and is used as it is, while nullopt moves on
    // to the identifier. An empty identifier, in contrast, counts as absent and gives way to the
    // package name.
    std::optional<std::string> app;
    std::string identifier;
    std::string expected;
  };
  const Case cases[] = {
      {"configured", "Disk Tool 2", "com.marrowind.vorpane", "Disk Tool 2"},
      {"configured empty counts", "", "com.marrowind.vorpane", ""},
      {"bundle identifier", std::nullopt, "com.marrowind.vorpane", "com.marrowind.vorpane"},
      {"package name", std::nullopt, "", "vorpane-app"},
  };
  for (const Case& c : cases) {
    AppHandle app = test_app();
    app.identifier = c.identifier;
    app.package_name = "vorpane-app";
    ConfigWire config;
    config.app = c.app;
    EXPECT_EQ(updater_app_id(app, config), c.expected) << c.name;
  }
}

class UpdaterBuild : public UpdaterSetUp {
 protected:
  UpdaterPlugin set_up(const char* section, UpdaterPluginBuilder options = {}) {
    UpdaterPlugin plugin(test_app(), std::move(options));
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so cannot
    // be used in a function that returns the plugin.
    EXPECT_EQ(init(plugin, section), std::nullopt);
    return plugin;
  }
};

TEST_F(UpdaterBuild, BuilderCarriesTheStateAndTheProcessRecord) {
  const UpdaterPlugin plugin = set_up(
      R"({"mw-updater": {"pubkey": "k", "endpoints": ["https://h/u"],
                         "windows": {"installerArgs": ["/a"]}}})");
  // Not const, because the build below takes the builder by move; the fields are therefore checked
  // before that call.
  UpdaterBuilder b = updater_builder_for_check(plugin);
  EXPECT_EQ(b.app_id, "com.marrowind.vorpane");
  EXPECT_EQ(b.current_version.to_string(), "1.0.10");
  ASSERT_TRUE(b.state);
  // The data folder from test_app with `/mw-updater` appended.
  EXPECT_EQ(b.state->folder, "/home/tester/.local/share/com.marrowind.vorpane/mw-updater");
  EXPECT_EQ(b.installer_args, (std::vector<std::string>{"/a"}));
  // The whole argument list is carried over, including the program path at its front.
  EXPECT_EQ(b.current_args, (std::vector<std::string>{"/opt/vorpane/vorpane", "--serve"}));
  EXPECT_TRUE(b.relaunch);
  // No comparator is made unless downgrades are allowed or one is registered.
  EXPECT_FALSE(b.version_comparator);

  auto updater = updater_builder_build(std::move(b), plugin.app());
  ASSERT_TRUE(updater) << error_message(updater.error());
  EXPECT_EQ(updater->executable_folder, "/opt/vorpane");
  EXPECT_EQ(updater->arch, machine_architecture());
  ASSERT_EQ(updater->endpoints.size(), 1u);
  EXPECT_EQ(updater->endpoints[0].href(), "https://h/u");
  EXPECT_TRUE(updater->relaunch);
}

TEST_F(UpdaterBuild, StateFolderOverridesAndAnUnknownDataFolder) {
  UpdaterPluginBuilder options;
  options.state_dir = "/elsewhere/state";
  const UpdaterPlugin moved = set_up(R"({"mw-updater": {"pubkey": "k"}})", options);
  // The override is taken as written: no `/mw-updater` is appended, unlike the default folder.
  EXPECT_EQ(updater_builder_for_check(moved).state->folder, "/elsewhere/state");

  AppHandle app = test_app();
  app.data_folder = Failure{"no home folder"};
  UpdaterBuilder b = updater_builder_new(app, ConfigWire{});
  ASSERT_TRUE(b.state);
  // An unknown data folder is not fatal. The state object is still there, only its folder is
  // missing, and the reason goes to the log as a warning.
  EXPECT_FALSE(b.state->folder);
  EXPECT_NE(log.text().find(
                "warning: could not resolve the app data directory for updater state: no home "
                "folder"),
            std::string::npos)
      << log.text();
}

TEST_F(UpdaterBuild, BuildFailures) {
  // An empty endpoint list passes set-up and is refused only when an updater is built.
  const UpdaterPlugin empty = set_up(R"({"mw-updater": {"pubkey": "k", "endpoints": []}})");
  auto none = updater_builder_build(updater_builder_for_check(empty), empty.app());
  ASSERT_FALSE(none);
  EXPECT_EQ(error_message(none.error()), "Updater does not have any endpoints set.");
  // An error is serialised as a bare JSON string holding its message, not as an object.
  EXPECT_EQ(updater_error_to_json(none.error()).dump(),
            "\"Updater does not have any endpoints set.\"");

  const UpdaterPlugin plugin =
      set_up(R"({"mw-updater": {"pubkey": "k", "endpoints": ["https://h/"]}})");
  struct Case {
    const char* name;
    Result<std::string, Failure> path;
    const char* error;
  };
  // A failure to find the path passes through with its own text. A path that gives no usable
  // folder, either the root itself or a bare file name, gets the extract path message instead.
  const Case cases[] = {
      {"unknown path", Failure{"No such file or directory (os error 2)"},
       "No such file or directory (os error 2)"},
      {"the root", std::string("/"), "Failed to determine updater package extract path."},
      {"no folder", std::string("vorpane"), "Failed to determine updater package extract path."},
  };
  for (const Case& c : cases) {
    AppHandle app = plugin.app();
    // Changes a copy of the handle, so the plugin's own one stays intact for the next case.
    // Capturing the case by reference is fine because the handle does not outlive the iteration.
    app.executable_path = [&c] { return c.path; };
    auto built = updater_builder_build(updater_builder_for_check(plugin), app);
    ASSERT_FALSE(built) << c.name;
    EXPECT_EQ(error_message(built.error()), c.error) << c.name;
  }
  // A caller's endpoints replace the configured ones, and an empty override fails too.
  UpdaterBuilder b = updater_builder_for_check(plugin);
  // The plugin has a working endpoint configured, so falling back to it would succeed. The failure
  // shows that a set but empty list counts as an override.
  b.endpoints = std::vector<Url>{};
  EXPECT_FALSE(updater_builder_build(std::move(b), plugin.app()));
}

TEST_F(UpdaterBuild, DowngradesAllowedOfferAnyOtherVersion) {
  const UpdaterPlugin plugin =
      set_up(R"({"mw-updater": {"pubkey": "k", "allowDowngrades": true}})");
  UpdaterBuilder b = updater_builder_for_check(plugin);
  ASSERT_TRUE(b.version_comparator);
  // Refers to the function owned by the builder's shared pointer, so the builder must stay alive
  // while it is called.
  const auto& offer = *b.version_comparator;
  auto v = [](const char* text) { return semver_parse(text).value(); };
  // Semantic version precedence ignores build metadata, yet this pair is offered: the test is
  // whether the versions differ at all, not which one is newer. Lower and pre-release versions
  // pass for the same reason, and only the identical one is refused.
  EXPECT_TRUE(offer(v("1.0.10"), v("1.0.10+build.5")));
  EXPECT_TRUE(offer(v("1.0.10"), v("1.0.9")));
  EXPECT_TRUE(offer(v("1.0.10"), v("1.0.10-rc.1")));
  EXPECT_FALSE(offer(v("1.0.10"), v("1.0.10")));

  // A comparator given at registration wins.
  UpdaterPluginBuilder options;
  options.version_comparator =
      std::make_shared<const std::function<bool(const Semver&, const Semver&)>>(
          [](const Semver&, const Semver&) { return false; });
  const UpdaterPlugin own =
      set_up(R"({"mw-updater": {"pubkey": "k", "allowDowngrades": true}})", options);
  // Compares the shared pointers, so the builder must hold the very object that was registered,
  // even though allowDowngrades would otherwise supply one.
  EXPECT_EQ(updater_builder_for_check(own).version_comparator, options.version_comparator);
}

TEST_F(UpdaterBuild, CommandTableAnswersOnlyItsOwnCommands) {
  UpdaterPlugin plugin = set_up(R"({"mw-updater": {"pubkey": "k"}})");
  bool answered = false;
  const shell::Responder respond = [&answered](shell::Reply) { answered = true; };
  // Command names are matched exactly: a capital letter, a trailing space or an empty name is not
  // `check`. For such names the dispatch returns false and must leave the responder uncalled.
  for (const char* name : {"", "Check", "version", "check "}) {
    EXPECT_FALSE(updater_plugin_dispatch(plugin, {}, name, Json::object(), respond)) << name;
  }
  EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace vorpane::updater
