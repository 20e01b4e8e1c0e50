// Judging a fetched release: whether it is offered to this installation. The version rule, the
// platform entry, the signed statement against the trust list, replay protection, staged rollout
// and the channel are applied in that order; the accepted sequence is recorded in the state
// files. The outcome is no update, an error, or the Update the download and install consume.
#ifndef VORPANE_UPDATER_RELEASE_EVALUATE_H_
#define VORPANE_UPDATER_RELEASE_EVALUATE_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/errors.h"
#include "updater/config/errors.h"
#include "updater/release/builder.h"
#include "updater/release/manifest.h"
#include "updater/statement/state_files.h"
#include "util/json.h"

namespace vorpane::updater {

using platform::Result;

// The packaging the running executable was made as: recorded when it was built ("deb" in the
// Debian package), kUnknown in a build from source, which cannot install updates.
enum class InstallerKind { kDeb, kRpm, kAppImage, kMsi, kNsis, kUnknown };

// "deb", "rpm", "appimage", "msi", "nsis" or "unknown".
const char* installer_kind_name(InstallerKind kind);
// The kind of a name as installer_kind_name writes it; kUnknown for any other text.
InstallerKind installer_kind_from_name(std::string_view name);
// The kind recorded at start-up (kUnknown until then).
InstallerKind running_installer_kind();
void set_running_installer_kind(InstallerKind kind);

// The platform name the update check asks for and looks up: "linux".
inline constexpr const char* kPlatformTarget = "linux";

// What the evaluation reports about a release's signed statement.
struct SidecarSummary {
  bool verified = false;  // passed the check against a trust list with at least one key
  std::string channel;
  uint64_t sequence = 0;
  bool critical = false;
  std::optional<uint8_t> rollout_percent;
  std::optional<uint64_t> bucket;  // 0 to 99, when computed
  std::string key_id;
  std::optional<std::string> expires;          // as written
  std::optional<std::string> minimum_version;  // as written
};

// An offered release, with everything its download and install need.
struct Update {
  std::string current_version;
  std::string version;  // standard form, without a leading "v"
  std::optional<DateTime> date;
  std::optional<std::string> body;  // the release notes
  shell::Json raw_json;             // the manifest as received
  std::string target;               // the override, else "linux"
  Url download_url;
  std::string signature;
  std::optional<Url> store_url;
  std::optional<SidecarSummary> sidecar;
  HeaderMap headers;  // the updater's, without the Accept header the check adds
  std::optional<std::chrono::milliseconds> timeout;
  TransferLimits limits;
  std::optional<Url> proxy;
  ConfigWire config;
  std::string app_id;
  std::vector<std::string> installer_args;
  std::vector<std::string> current_args;
  bool relaunch = true;
  BeforeExitHook before_exit;
  std::string executable_folder;
};

// What an evaluation reads from its surroundings, once: the clock and the installer kind.
struct EvaluationContext {
  std::chrono::system_clock::time_point now;
  InstallerKind kind = InstallerKind::kUnknown;
};

// Whether the running version is below the statement's minimum version. A minimum that is not a
// semantic version (after its leading "v"s) is logged and compared as text.
bool below_minimum_version(const std::optional<std::string>& minimum, const Semver& running);

// This installation's bucket, 0 to 99, for a staged rollout of the version: SHA-256 over the
// install id, the application id and the version text; the first 8 bytes, big-endian, modulo 100.
uint64_t rollout_bucket(const StateFolder& folder, const std::string& app_id,
                        const std::string& version);

// Judges the release at the context's instant. Nothing (no update), an error, or the Update.
Result<std::optional<Update>, UpdaterError> evaluate_release(const Updater& updater,
                                                             const RemoteRelease& release,
                                                             const shell::Json& manifest,
                                                             const std::string& target,
                                                             const EvaluationContext& context);

// The same, reading the clock and the running installer kind.
Result<std::optional<Update>, UpdaterError> evaluate_release(const Updater& updater,
                                                             const RemoteRelease& release,
                                                             const shell::Json& manifest,
                                                             const std::string& target);

}  // namespace vorpane::updater

#endif  // VORPANE_UPDATER_RELEASE_EVALUATE_H_
