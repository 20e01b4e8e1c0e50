// The update plugin's set-up and command table.
#include "updater/plugin/plugin.h"

#include <spdlog/spdlog.h>

#include <system_error>
#include <thread>

#include "updater/config/log.h"
#include "updater/install/cleanup.h"
#include "updater/plugin/plugin_commands.h"
#include "util/logging.h"

namespace vorpane::updater {

namespace {

// The flags that weaken the transport's checks; each one set is worth a warning at every start.
void warn_dangerous_flags(const ConfigWire& c) {
  auto log = updater_logger();
  // Without a logger the warnings are dropped, and set-up goes on all the same.
  if (!log) return;
  const std::pair<bool, const char*> flags[] = {
      {c.dangerous_insecure_transport_protocol, "dangerousInsecureTransportProtocol"},
      {c.dangerous_accept_invalid_certs, "dangerousAcceptInvalidCerts"},
      {c.dangerous_accept_invalid_hostnames, "dangerousAcceptInvalidHostnames"},
  };
  // Each flag is tested by itself, so a configuration with two of them set gives two warnings,
  // each naming its setting.
  for (const auto& [set, name] : flags) {
    if (set) log->warn("`{}` is set in the updater's configuration; updates are less safe", name);
  }
}

}  // namespace

Result<Done, Failure> updater_plugin_init(UpdaterPlugin& plugin, const AppIdentity& identity,
                                          const shell::Json& plugins) {
  // The version is parsed before the plugin is touched, so a bad one fails with the identity unset
  // and no state registered.
  auto version = semver_parse(identity.version);
  if (!version) {
    return Failure{"the application's version " + identity.version +
                   " is not a semantic version: " + error_message(version.error())};
  }
  shell::Json section;  // null: no section
  // The plugin's own section wins outright: when both sections exist, "updater" is not read and
  // nothing is merged from it.
  if (plugins.is_object() && plugins.contains(kPluginName)) {
    section = plugins.at(kPluginName);
  } else if (plugins.is_object() && plugins.contains("updater")) {
    if (auto log = updater_logger()) {
      log->info("no `plugins > {}` section; reading `plugins > {}` instead", kPluginName,
                "updater");
    }
    section = plugins.at("updater");
  }
  // With neither section present the reader still runs, on a null value, and decides what that
  // means.
  auto read = updater_config_read(section);
  if (!read) return std::move(read).error();
  ConfigWire config = std::move(read).value();

  const UpdaterPluginBuilder& o = plugin.options();
  // Presence decides here, not the value: a registered `require_sidecar` of false still overrides
  // a configured true.
  if (o.pubkey) config.pubkey = *o.pubkey;
  if (o.channel) config.channel = *o.channel;
  if (o.app_id) config.app = *o.app_id;
  if (o.trust_list) config.trust_list = *o.trust_list;
  if (o.require_sidecar) config.require_sidecar = *o.require_sidecar;
  if (o.allow_legacy_signatures) config.allow_legacy_signatures = *o.allow_legacy_signatures;
  if (o.max_artifact_size) config.max_artifact_size = *o.max_artifact_size;
  if (config.windows) {
    // Configured arguments come first and registered ones follow, so configured {A} with
    // registered {B} gives {A, B}.
    config.windows->installer_args.insert(config.windows->installer_args.end(),
                                          o.installer_args.begin(), o.installer_args.end());
  }
  warn_dangerous_flags(config);

  // The identity has to be set before updater_app_id, which is handed plugin.app() and the
  // configuration with the options applied.
  plugin.set_identity(identity.identifier, identity.package_name, std::move(version).value());
  std::string app_id = updater_app_id(plugin.app(), config);
  try {
    // The detached thread owns its copy of the id and captures nothing else, so it may outlive
    // both this call and the plugin. std::thread throws std::system_error when no thread can be
    // started.
    std::thread([app_id = std::move(app_id)] { cleanup_stale_installer(app_id); }).detach();
  } catch (const std::system_error& e) {
    return Failure{std::string("the updater's clean-up of old installers could not be started: ") +
                   e.what()};
  }

  // Registration comes last because a state that is not null marks a finished set-up. The
  // configuration is moved away here, so nothing after this may read it.
  plugin.register_state(UpdaterState{o.default_headers, std::move(config), o.target, o.state_dir,
                                     o.version_comparator});
  return Done{};
}

UpdaterBuilder updater_builder_for_check(const UpdaterPlugin& plugin) {
  const UpdaterState& state = *plugin.state();
  const AppHandle& app = plugin.app();
  UpdaterBuilder b = updater_builder_new(app, state.config);
  // The state is copied into the builder, so a command can change its own builder without
  // affecting later checks.
  b.headers = state.default_headers;
  if (state.target) b.target = state.target;
  if (state.state_dir) updater_builder_set_state_dir(b, *state.state_dir);
  b.current_args.insert(b.current_args.end(), app.process_args.begin(), app.process_args.end());
  // A registered comparator takes precedence; `allowDowngrades` has an effect here only when there
  // is none.
  if (state.version_comparator) {
    b.version_comparator = state.version_comparator;
  } else if (state.config.allow_downgrades) {
    b.version_comparator = offer_any_other_version();
  }
  // An empty function is not wrapped: a pointer to it would look set, yet calling it would throw
  // std::bad_function_call.
  if (app.before_exit)
    b.before_exit = std::make_shared<const std::function<void()>>(app.before_exit);
  return b;
}

void UpdaterPlugin::open_commands(PluginSurroundings surroundings) {
  // The check command keeps a reference to this plugin, which is why the plugin must stay in place
  // once the table is filled.
  add_plugin_commands(commands_, *this, std::move(surroundings));
}

bool updater_plugin_dispatch(UpdaterPlugin& plugin, const shell::CallContext& context,
                             std::string_view command, const shell::Json& args,
                             const shell::Responder& respond) {
  return plugin.commands().dispatch(context, command, args, respond);
}

}  // namespace vorpane::updater
