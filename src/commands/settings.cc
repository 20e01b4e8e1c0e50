// The settings commands and the start-up reading of the stored record.
#include "commands/settings.h"

#include <spdlog/spdlog.h>

#include "lib/settings_file.h"
#include "util/logging.h"

namespace vorpane::shell {

namespace {

StoredSettings read_logged(const SettingsState& settings) {
  StoredSettings stored = read_settings_record(settings.path);
  if (stored.kind == StoredSettings::Kind::kUnreadable) {
    spdlog::warn("the settings in {} are not used: {}; the defaults are in force",
                 log_safe_text(settings.path), stored.reason);
  }
  return stored;
}

Reply settings_get(const CallContext& c, const Args&) {
  const StoredSettings stored = read_logged(*c.states->settings);
  Json answer = Json::object();
  answer["stored"] = stored.kind != StoredSettings::Kind::kNone;
  answer["record"] = stored.kind == StoredSettings::Kind::kRecord ? stored.record : Json(nullptr);
  return Reply::value(answer);
}

Reply settings_set(const CallContext& c, const Args& args) {
  const Json& record = args.value("record");
  if (!record.is_object()) {
    args.fail("record", "invalid type: " + describe_json_value(record) + ", expected a map");
  }
  SettingsState& settings = *c.states->settings;
  std::lock_guard<std::mutex> one_at_a_time(settings.writing);
  if (auto written = write_settings_record(settings.path, record); !written.ok()) {
    return Reply::error(error_message(written.error()));
  }
  return Reply::value(nullptr);
}

}  // namespace

void add_settings_commands(CommandTable& table) {
  table.add({"settings_get", CommandKind::kAsync, settings_get});
  table.add({"settings_set", CommandKind::kAsync, settings_set});
}

void install_stored_settings(ManagedStates& states) {
  const StoredSettings stored = read_logged(*states.settings);
  if (stored.kind != StoredSettings::Kind::kRecord) return;
  const std::vector<std::string> paths = protected_folders_of(stored.record);
  if (paths.empty()) return;
  for (ScanState* state : {states.scan.get(), states.space->scan_state.get()}) {
    auto list = state->protected_paths.lock();
    if (!list.poisoned()) *list = paths;
  }
}

}  // namespace vorpane::shell
