// Building an updater for one check.
#include "updater/release/builder.h"

#include <spdlog/spdlog.h>
#include <sys/utsname.h>

#include "engine/platform/path_text.h"
#include "util/logging.h"

namespace vorpane::updater {

std::string machine_architecture() {
  utsname name{};
  // A failed uname call gives "unknown" instead of an error, so Updater::arch always has text to
  // put into the arch placeholder.
  if (::uname(&name) != 0) return "unknown";
  return name.machine;
}

VersionComparator offer_any_other_version() {
  return std::make_shared<const std::function<bool(const Semver&, const Semver&)>>(
      [](const Semver& running, const Semver& announced) {
        // Any difference counts, in either direction: with 2.0.0 running, an announced 1.9.0 is
        // offered too.
        return semver_compare(running, announced) != 0;
      });
}

std::string updater_app_id(const AppHandle& app, const ConfigWire& config) {
  if (config.app) return *config.app;
  if (!app.identifier.empty()) return app.identifier;
  return app.package_name;
}

UpdaterBuilder updater_builder_new(const AppHandle& app, ConfigWire config) {
  UpdaterBuilder b;
  b.app_id = updater_app_id(app, config);
  std::optional<std::string> state_folder;
  // On failure state_folder stays empty, yet a StateStore is still made below, so the builder's
  // state pointer is never null.
  if (app.data_folder) {
    state_folder = platform::join_path(app.data_folder.value(), "mw-updater");
  } else if (auto logger = spdlog::get(shell::kUpdaterLogger)) {
    logger->warn("could not resolve the app data directory for updater state: {}",
                 error_message(app.data_folder.error()));
  }
  b.current_version = app.version;
  // Copied before the move on the next line, which gives the configuration away; app_id above is
  // read early for the same reason.
  if (config.windows) b.installer_args = config.windows->installer_args;
  b.config = std::move(config);
  b.relaunch = true;
  b.state = std::make_shared<StateStore>(StateStore{std::move(state_folder)});
  return b;
}

void updater_builder_set_state_dir(UpdaterBuilder& builder, std::string folder) {
  // The pointer is replaced, not the store edited, so whoever already shares the old store keeps
  // the old folder.
  builder.state = std::make_shared<StateStore>(StateStore{std::move(folder)});
}

Result<Updater, UpdaterError> updater_builder_build(UpdaterBuilder b, const AppHandle& app) {
  // A list set on the builder wins even when it is empty, which then ends in EmptyEndpoints.
  std::vector<Url> endpoints = b.endpoints ? std::move(*b.endpoints) : b.config.endpoints;
  if (endpoints.empty()) return UpdaterError(UpdaterError::EmptyEndpoints{});
  // Calling an empty std::function would throw, so a missing callback becomes an error here.
  if (!app.executable_path)
    return UpdaterError(UpdaterError::Io{"the executable's path is unknown"});
  auto exe = app.executable_path();
  if (!exe) return UpdaterError(UpdaterError::Io{error_message(exe.error())});
  const std::string& path = exe.value();
  const std::optional<std::string_view> folder = platform::parent_folder(path);
  if (!folder) return UpdaterError(UpdaterError::NoExtractPath{});
  Updater u;
  // Moves only the CheckSettings part, configuration included, so the endpoints had to be taken
  // out before this line.
  static_cast<CheckSettings&>(u) = std::move(b);
  u.executable_folder = *folder;
  u.endpoints = std::move(endpoints);
  u.arch = machine_architecture();
  return u;
}

}  // namespace vorpane::updater
