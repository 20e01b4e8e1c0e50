// Reading, keeping and replacing the settings record.
#include "lib/settings_file.h"

#include <cstdint>

#include "engine/base/replace_file.h"
#include "engine/base/wyhash.h"
#include "engine/platform/file_layer.h"
#include "engine/platform/os_error.h"
#include "engine/platform/private_files.h"
#include "util/record_reader.h"

namespace vorpane::shell {

namespace ef = vorpane::platform;

namespace {

constexpr const char* kNothingStored = "none";
constexpr const char* kDamagedOnly = "damaged";

std::string text_revision(char kind, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::uint64_t h = engine::wyhash64(text, 0);
  std::string out(1, kind);
  for (int shift = 60; shift >= 0; shift -= 4) out.push_back(kHex[(h >> shift) & 15]);
  return out;
}

std::string last_good_path(const std::string& path) { return path + kLastGoodSuffix; }

std::string parent_folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

Failure not_saved(const std::string& path, ef::ErrorCode e) {
  if (e == ef::err::kNotRegularFile) {
    return Failure{"The settings were not saved: " + engine::not_regular_file_text(path) + "."};
  }
  return Failure{"The settings were not saved to " + path + " (" +
                 ef::os_error_text(ef::last_errno()) + ")."};
}

}  // namespace

StoredSettings read_settings_record(const std::string& path) {
  StoredSettings out;
  if (path.empty()) return out;
  auto bytes = ef::read_file_capped(path.c_str(), kSettingsMaxBytes, ef::WholeFile::kRegularNoLink);
  if (!bytes) {
    if (bytes.code() == ef::err::kCannotOpenFile && ef::last_errno() == ef::errnum::kENOENT)
      return out;
    out.kind = StoredSettings::Kind::kUnreadable;
    out.reason = bytes.code() == ef::err::kFileTooLarge ? "it is larger than the settings may be"
                 : bytes.code() == ef::err::kNotRegularFile ? "it is not a regular file"
                 : ef::last_errno() == ef::errnum::kELOOP
                     ? "it is a link, which is never followed"
                     : "it cannot be read (" + ef::os_error_text(ef::last_errno()) + ")";
    return out;
  }
  const std::string& text = bytes.value();
  Json record = json_too_deep(text) ? Json(nullptr) : Json::parse(text, nullptr, false);
  if (!record.is_object()) {
    out.kind = StoredSettings::Kind::kUnreadable;
    out.reason = "it does not hold a settings record";
    return out;
  }
  out.kind = StoredSettings::Kind::kRecord;
  out.record = std::move(record);
  out.revision = text_revision('f', text);
  return out;
}

SettingsInForce settings_in_force(const std::string& path) {
  SettingsInForce out;
  out.revision = kNothingStored;
  StoredSettings file = read_settings_record(path);
  if (file.kind == StoredSettings::Kind::kRecord) {
    out.stored = true;
    out.record = std::move(file.record);
    out.revision = std::move(file.revision);
    return out;
  }
  if (file.kind == StoredSettings::Kind::kUnreadable) {
    out.stored = true;
    out.problem = std::move(file.reason);
    out.revision = kDamagedOnly;
  }
  if (path.empty()) return out;
  StoredSettings good = read_settings_record(last_good_path(path));
  if (good.kind == StoredSettings::Kind::kRecord) {
    out.stored = true;
    out.last_good = true;
    out.record = std::move(good.record);
    // Another revision than the file's own, so that a save based on the file before it was
    // damaged is refused and the page learns of the damage.
    out.revision = "g" + good.revision.substr(1);
  }
  return out;
}

Result<SettingsSaved, Failure> save_settings(SettingsState& state, const Json& record,
                                             const std::optional<std::string>& base,
                                             bool replace_damaged) {
  const std::string& path = state.path;
  if (path.empty()) return Failure{"The settings cannot be kept: vorpane has no folder for them."};
  if (!record.is_object()) return Failure{"The settings record is not a JSON object."};
  const std::string text = compact_json(record);
  if (text.size() > kSettingsMaxBytes) {
    return Failure{"The settings are too large to keep (more than 1,048,576 bytes)."};
  }
  std::lock_guard<std::mutex> one_at_a_time(state.writing);
  // Another instance saves between our reading of the revision and our rename otherwise.
  const ef::FolderLock one_instance_at_a_time(parent_folder(path));
  const SettingsInForce now = settings_in_force(path);
  SettingsSaved saved;
  if (now.revision != base.value_or(kNothingStored)) {
    saved.stale = true;
    saved.revision = now.revision;
    return saved;
  }
  if (!now.problem.empty()) {
    if (now.record.is_null() && !replace_damaged) {
      return Failure{"The settings were not saved: " + path + " cannot be read (" + now.problem +
                     "), and it is kept until you choose what to do with it."};
    }
    if (ef::set_aside(path, "damaged", saved.kept_as) != 0 &&
        ef::last_errno() != ef::errnum::kENOENT) {
      return Failure{"The settings were not saved: " + path + " cannot be read (" + now.problem +
                     ") and could not be moved aside (" + ef::os_error_text(ef::last_errno()) +
                     ")."};
    }
  }
  if (auto written = write_settings_record(path, record); !written.ok()) return written.error();
  state.removals_refused = false;
  saved.revision = text_revision('f', text);
  return saved;
}

Result<Done, Failure> write_settings_record(const std::string& path, const Json& record) {
  if (path.empty()) return Failure{"The settings cannot be kept: vorpane has no folder for them."};
  if (!record.is_object()) return Failure{"The settings record is not a JSON object."};
  const std::string text = compact_json(record);
  if (text.size() > kSettingsMaxBytes) {
    return Failure{"The settings are too large to keep (more than 1,048,576 bytes)."};
  }
  const ef::ErrorCode e = engine::replace_file(path, text, engine::owner_only_options());
  if (e != ef::err::kOk) return not_saved(path, e);
  // The copy that stays in force should the file itself be damaged later.
  const std::string good = last_good_path(path);
  if (const ef::ErrorCode g = engine::replace_file(good, text, engine::owner_only_options())) {
    engine::report_file_fault("could not keep the last good settings in", good,
                              g == ef::err::kNotRegularFile ? 0 : ef::last_errno());
  }
  return Done{};
}

std::vector<std::string> protected_folders_of(const Json& record) {
  std::vector<std::string> out;
  const auto it = record.find("protectedFolders");
  if (it == record.end() || !it->is_array()) return out;
  for (const Json& v : *it) {
    if (v.is_string() && !v.get_ref<const std::string&>().empty())
      out.push_back(v.get<std::string>());
  }
  return out;
}

std::string removals_refused_text(const std::string& path) {
  return "Nothing was removed: the settings file " + path +
         " cannot be read and no earlier copy of it is kept, so the folders you protected are not "
         "known. Open Settings to decide what to do with it.";
}

}  // namespace vorpane::shell
