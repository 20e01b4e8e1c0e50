// The update plugin "mw-updater": the options it is registered with, its set-up at start-up
// (choosing and reading its configuration section, starting the clean-up of stale installers,
// keeping its state), the assembling of a builder for each check, and its command table.
//
// Set-up runs once, before any command can arrive; the state is read-only afterwards, so
// commands read it without a lock.
#ifndef VORPANE_UPDATER_PLUGIN_PLUGIN_H_
#define VORPANE_UPDATER_PLUGIN_PLUGIN_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/channel.h"
#include "lib/command.h"
#include "lib/dispatcher.h"
#include "lib/resources.h"
#include "updater/config/config.h"
#include "updater/install/launch.h"
#include "updater/release/builder.h"

namespace vorpane::updater {

inline constexpr const char* kPluginName = "mw-updater";

// Options given when the plugin is registered; each replaces or extends its setting.
struct UpdaterPluginBuilder {
  std::optional<uint64_t> max_artifact_size;
  HeaderMap default_headers;
  // Appended to the configured installer arguments; dropped without a `windows` section.
  std::vector<std::string> installer_args;
  std::optional<std::string> pubkey;
  std::optional<std::string> channel;
  std::optional<std::string> app_id;
  std::optional<TrustList> trust_list;
  std::optional<std::string> target;
  std::optional<std::string> state_dir;
  VersionComparator version_comparator;
  std::optional<bool> require_sidecar;
  std::optional<bool> allow_legacy_signatures;
};

struct UpdaterState {
  HeaderMap default_headers;
  ConfigWire config;
  std::optional<std::string> target;
  std::optional<std::string> state_dir;
  VersionComparator version_comparator;
};

// What the plugin's commands reach beyond its state: the resource tables of the web views, the
// page (a channel's messages go out as its events) and the surroundings of an install.
struct PluginSurroundings {
  shell::WebViewResources* resources = nullptr;
  shell::Channel::Send send;
  const InstallEnvironment* install = nullptr;
};

// The application's identity as its compiled-in configuration gives it at set-up.
struct AppIdentity {
  std::string identifier;
  std::string package_name;
  std::string version;
};

class UpdaterPlugin {
 public:
  explicit UpdaterPlugin(AppHandle app, UpdaterPluginBuilder options = {})
      : app_(std::move(app)), options_(std::move(options)) {}

  const AppHandle& app() const { return app_; }
  const UpdaterPluginBuilder& options() const { return options_; }
  // The state of a finished set-up; null before.
  const UpdaterState* state() const { return state_ ? &*state_ : nullptr; }
  // Keeps the first state registered; a later one is discarded.
  void register_state(UpdaterState state) {
    if (!state_) state_ = std::move(state);
  }
  void set_identity(std::string identifier, std::string package_name, Semver version) {
    app_.identifier = std::move(identifier);
    app_.package_name = std::move(package_name);
    app_.version = std::move(version);
  }
  // Opens the plugin's command table (check, download, install, download_and_install); until
  // then it holds none of them.
  // REQUIRES: state() is not null; the plugin is not moved afterwards, and what surroundings
  // points to outlives it.
  void open_commands(PluginSurroundings surroundings);
  const shell::CommandTable& commands() const { return commands_; }

 private:
  AppHandle app_;
  UpdaterPluginBuilder options_;
  std::optional<UpdaterState> state_;
  shell::CommandTable commands_;
};

// The set-up: takes the application's identity, reads the section "mw-updater" of the
// configuration's plugins object (or, without it, the section "updater", which is logged),
// applies the registration options, starts the thread that removes stale installers and
// registers the state. Answers why it failed: the configuration reader's message, a version
// that is not a semantic version, or that the clean-up thread could not be started; nothing is
// registered or started then.
Result<Done, Failure> updater_plugin_init(UpdaterPlugin& plugin, const AppIdentity& identity,
                                          const shell::Json& plugins);

// A builder for one check from the plugin's state, as both the plugin's own check and the
// application's update commands start it: the state's headers, target, state folder and
// comparator (or, with `allowDowngrades`, one that offers any other version), the process's
// arguments and the application's clean-up before exit.
// REQUIRES: plugin.state() is not null.
UpdaterBuilder updater_builder_for_check(const UpdaterPlugin& plugin);

// The plugin's command table for "plugin:mw-updater|NAME": starts the named command and answers
// true, or answers false for a name that is not one of its commands (or before open_commands).
bool updater_plugin_dispatch(UpdaterPlugin& plugin, const shell::CallContext& context,
                             std::string_view command, const shell::Json& args,
                             const shell::Responder& respond);

}  // namespace vorpane::updater

#endif  // VORPANE_UPDATER_PLUGIN_PLUGIN_H_
