// The settings commands and the start-up reading of the stored record.
#include "commands/settings.h"

#include <spdlog/spdlog.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/base/replace_file.h"
#include "lib/settings_file.h"
#include "util/logging.h"

namespace vorpane::shell {

namespace {

// The record in force, with the file's damage logged and the removal gate set to match.
SettingsInForce read_in_force(SettingsState& settings) {
  SettingsInForce now = settings_in_force(settings.path);
  // Set on every read, good ones included, so the gate follows the file: it can close when damage
  // appears and open again once the record reads well.
  settings.removals_refused = refuses_removals(now);
  if (!now.problem.empty()) {
    spdlog::warn("the settings in {} cannot be read: {}; {}", log_safe_text(settings.path),
                 now.problem,
                 now.last_good ? "the last good record kept beside it is in force"
                               : "no earlier record is kept, so nothing is removed until the "
                                 "user decides");
  }
  return now;
}

Reply settings_get(const CallContext& c, const Args&) {
  SettingsState& settings = *c.states->settings;
  // More than a query: this also refreshes the removal gate and logs the damage again on each call
  // while it lasts.
  const SettingsInForce now = read_in_force(settings);
  Json answer = Json::object();
  answer["stored"] = now.stored;
  answer["record"] = now.record;
  answer["revision"] = now.revision;
  if (now.problem.empty()) {
    answer["problem"] = nullptr;
  } else {
    // Taken from the same reading that set the gate, so what the page is told agrees with it.
    answer["problem"] = {{"path", settings.path},
                         {"reason", now.problem},
                         {"lastGoodInForce", now.last_good},
                         {"removalsRefused", refuses_removals(now)}};
  }
  return Reply::value(answer);
}

Reply settings_set(const CallContext& c, const Args& args) {
  const Json& record = args.value("record");
  if (!record.is_object()) {
    args.fail("record", "invalid type: " + describe_json_value(record) + ", expected a map");
  }
  // Absent and null both leave base empty; an empty string is still passed on as a base.
  std::optional<std::string> base;
  if (const Json* b = args.optional_value("base"); b != nullptr && !b->is_null()) {
    base = args.text("base");
  }
  const Json* decision = args.optional_value("replaceDamaged");
  // The order matters: the boolean is read only when a value is present, so absent or null means
  // no consent to replace a damaged file.
  const bool replace_damaged =
      decision != nullptr && !decision->is_null() && args.boolean("replaceDamaged");
  SettingsState& settings = *c.states->settings;
  auto saved = save_settings(settings, record, base, replace_damaged);
  if (!saved.ok()) {
    spdlog::warn("{}", log_safe_text(error_message(saved.error())));
    return Reply::error(error_message(saved.error()));
  }
  // A stale base is not an error: the reply succeeds with "saved" false and a revision.
  const SettingsSaved& s = saved.value();
  if (!s.kept_as.empty()) {
    spdlog::info("the settings file that could not be read was kept as {}",
                 log_safe_text(s.kept_as));
  }
  Json answer = Json::object();
  answer["saved"] = !s.stale;
  answer["revision"] = s.revision;
  answer["keptAs"] = s.kept_as.empty() ? Json(nullptr) : Json(s.kept_as);
  return Reply::value(answer);
}

}  // namespace

void add_settings_commands(CommandTable& table) {
  table.add({"settings_get", CommandKind::kAsync, settings_get});
  table.add({"settings_set", CommandKind::kAsync, settings_set});
}

void install_stored_settings(ManagedStates& states) {
  SettingsState& settings = *states.settings;
  if (!settings.path.empty()) {
    // Temporary files of saves that an instance that ended left behind.
    const size_t slash = settings.path.rfind('/');
    // For "/cfg/app/settings.json" the last slash is at 8, so "/cfg/app" is cleaned. A path with
    // no slash, or only a leading one, is skipped, as it would leave no folder name.
    if (slash != std::string::npos && slash > 0) {
      engine::remove_stale_partials(settings.path.substr(0, slash));
    }
  }
  // Read even when no folders are protected, because this also sets the removal gate before the
  // first page call.
  const SettingsInForce now = read_in_force(settings);
  if (now.record.is_null()) return;
  const std::vector<std::string> paths = protected_folders_of(now.record);
  // With no folders in the record, both lists stay as they are.
  if (paths.empty()) return;
  for (ScanState* state : {states.scan.get(), states.space->scan_state.get()}) {
    auto list = state->protected_paths.lock();
    // Each session gets its own copy under its own lock. A poisoned list is passed over here;
    // protect_results later refuses to open results with it.
    if (!list.poisoned()) *list = paths;
  }
}

}  // namespace vorpane::shell
