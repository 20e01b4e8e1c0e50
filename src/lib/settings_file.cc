// Reading and replacing the settings record.
#include "lib/settings_file.h"

#include "engine/base/replace_file.h"
#include "engine/platform/file_layer.h"
#include "engine/platform/os_error.h"
#include "util/record_reader.h"

namespace vorpane::shell {

namespace ef = vorpane::platform;

StoredSettings read_settings_record(const std::string& path) {
  StoredSettings out;
  if (path.empty()) return out;
  auto bytes = ef::read_file_capped(path.c_str(), kSettingsMaxBytes, ef::WholeFile::kRegularNoLink);
  if (!bytes) {
    if (bytes.code() == ef::err::kCannotOpenFile && ef::last_errno() == ef::errnum::kENOENT)
      return out;
    out.kind = StoredSettings::Kind::kUnreadable;
    out.reason = bytes.code() == ef::err::kFileTooLarge ? "it is larger than the settings may be"
                 : bytes.code() == ef::err::kNotRegularFile
                     ? "it is not a regular file"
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
  return out;
}

Result<Done, Failure> write_settings_record(const std::string& path, const Json& record) {
  if (path.empty()) return Failure{"The settings cannot be kept: vorpane has no folder for them."};
  if (!record.is_object()) return Failure{"The settings record is not a JSON object."};
  const std::string text = compact_json(record);
  if (text.size() > kSettingsMaxBytes) {
    return Failure{"The settings are too large to keep (more than 1,048,576 bytes)."};
  }
  engine::ReplaceOptions options;
  options.owner_only = true;
  const ef::ErrorCode e = engine::replace_file(path, text, options);
  if (e == ef::err::kOk) return Done{};
  if (e == ef::err::kNotRegularFile) {
    return Failure{"The settings were not saved: " + engine::not_regular_file_text(path) + "."};
  }
  return Failure{"The settings were not saved to " + path + " (" +
                 ef::os_error_text(ef::last_errno()) + ")."};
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

}  // namespace vorpane::shell
