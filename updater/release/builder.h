// What an update check is built from: the application as the updater sees it, the per-check
// UpdaterBuilder and the Updater it builds. A builder is made for each check from the plugin's
// state and discarded after it.
#ifndef VORPANE_UPDATER_RELEASE_BUILDER_H_
#define VORPANE_UPDATER_RELEASE_BUILDER_H_

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/platform/errors.h"
#include "updater/config/config.h"
#include "updater/config/errors.h"
#include "updater/config/semver.h"
#include "updater/config/url.h"

namespace vorpane::updater {

using platform::Failure;
using platform::Result;

// The application as the updater sees it, recorded once at start-up.
struct AppHandle {
  std::string identifier;    // the bundle identifier of the compiled-in configuration
  std::string package_name;  // the package name of the compiled-in package information
  Semver version;            // the running version
  // The application's data folder, or why it could not be resolved.
  Result<std::string, Failure> data_folder = Failure{"no data folder was given"};
  std::vector<std::string> process_args;  // the command line the process was started with
  // The path of the running executable, or the reason it is unknown.
  std::function<Result<std::string, Failure>()> executable_path;
  // The application's clean-up before the process ends for an install.
  std::function<void()> before_exit;
};

// Answers whether a release is offered, given the running version and the announced one.
using VersionComparator =
    std::shared_ptr<const std::function<bool(const Semver& running, const Semver& announced)>>;

// Run by the install step just before it starts the installer and ends the process.
using BeforeExitHook = std::shared_ptr<const std::function<void()>>;

// Request headers, in order; a name may repeat.
using HeaderMap = std::vector<std::pair<std::string, std::string>>;

// The updater's state folder, through which the install id and the accepted sequences are read
// and written; one per builder, shared with what the builder makes.
struct StateStore {
  std::optional<std::string> folder;
};

// The comparator used when downgrades are allowed and none was given: a release is offered
// whenever its version differs from the running one in any part, build metadata included.
VersionComparator offer_any_other_version();

// The time limits of the updater's requests when no `timeout` is given: a server that never
// answers, or answers too slowly to be worth waiting for, ends a check or a download with a
// failure instead of holding it forever.
struct TransferLimits {
  std::chrono::milliseconds connect{30'000};  // TCP and TLS
  std::chrono::seconds stall{60};             // slower than min_speed this long ends a transfer
  long min_speed = 1024;                      // bytes a second
  std::chrono::milliseconds check{120'000};   // a whole check, every endpoint asked
  // A download must finish within download_margin plus the time its announced length takes at
  // download_floor_speed bytes a second, or within download_unannounced when the response
  // announces no length.
  uint64_t download_floor_speed = 16 * 1024;
  std::chrono::milliseconds download_margin{120'000};
  std::chrono::milliseconds download_unannounced{3'600'000};
};

// What a builder gathers and the Updater it builds keeps.
struct CheckSettings {
  ConfigWire config;
  std::string app_id;
  Semver current_version;
  HeaderMap headers;
  std::optional<std::chrono::milliseconds> timeout;
  TransferLimits limits;
  std::optional<Url> proxy;
  std::optional<std::string> target;
  std::vector<std::string> installer_args;
  std::vector<std::string> current_args;
  bool relaunch = true;  // the installer starts the application again after an install
  VersionComparator version_comparator;
  BeforeExitHook before_exit;
  std::shared_ptr<StateStore> state;
};

struct UpdaterBuilder : CheckSettings {
  std::optional<std::vector<Url>> endpoints;  // replaces the configured ones when set
};

struct Updater : CheckSettings {
  std::vector<Url> endpoints;
  std::string arch;               // the machine's, as uname names it: "x86_64", "aarch64", ...
  std::string executable_folder;  // the folder of the running executable
};

// The machine's architecture as uname names it ("x86_64", "aarch64", ...).
std::string machine_architecture();

// The application id: the configured `app` when present (even when empty), else the bundle
// identifier when not empty, else the package name.
std::string updater_app_id(const AppHandle& app, const ConfigWire& config);

// A new builder over a copy of the configuration, with the state folder <data>/mw-updater (none
// when the data folder is unknown, which is logged). Never fails.
UpdaterBuilder updater_builder_new(const AppHandle& app, ConfigWire config);

// Roots the builder's state at another folder, in a new StateStore.
void updater_builder_set_state_dir(UpdaterBuilder& builder, std::string folder);

// The Updater, or EmptyEndpoints, Io (the executable's path is unknown) or NoExtractPath (the
// path has no parent folder).
Result<Updater, UpdaterError> updater_builder_build(UpdaterBuilder builder, const AppHandle& app);

}  // namespace vorpane::updater

#endif  // VORPANE_UPDATER_RELEASE_BUILDER_H_
