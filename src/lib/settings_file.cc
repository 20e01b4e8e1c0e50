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

// Why a whole-file read of a settings file (kOwnRegularNoLink) failed, as the page shows it.
std::string unreadable_reason(ef::ErrorCode code) {
  const std::uint16_t e = ef::last_errno();
  if (code == ef::err::kFileTooLarge) return "it is larger than the settings may be";
  if (code == ef::err::kNotRegularFile) {
    if (e == ef::errnum::kEPERM) return "it belongs to another user, so it is not taken as yours";
    if (e == ef::errnum::kEMLINK) {
      return "it has other names (hard links), so it is not taken as vorpane's own";
    }
    return "it is not a regular file";
  }
  if (e == ef::errnum::kELOOP) return "it is a link, which is never followed";
  return "it cannot be read (" + ef::os_error_text(e) + ")";
}

// Why a record cannot be taken as the user's: its protected folders are not a list, so which
// folders the user protected is not known. nullptr when it can.
const char* record_fault(const Json& record) {
  const auto it = record.find("protectedFolders");
  if (it != record.end() && !it->is_array()) {
    return "its protectedFolders is not a list of folders, so the folders you protected are not "
           "known";
  }
  return nullptr;
}

// Checks a record before it is written: nothing, or why it is not kept.
std::optional<Failure> unfit_record(const Json& record, const std::string& text) {
  if (!record.is_object()) return Failure{"The settings record is not a JSON object."};
  if (record_fault(record) != nullptr) {
    return Failure{"The settings were not saved: protectedFolders is not a list of folders."};
  }
  if (text.size() > kSettingsMaxBytes) {
    return Failure{"The settings are too large to keep (more than 1,048,576 bytes)."};
  }
  return std::nullopt;
}

// The last good copy during one save: replaced by the new record, and put back as it was when
// the record itself could not be written.
class LastGood {
 public:
  explicit LastGood(std::string path) : path_(std::move(path)) {}

  // Nothing, or why the save stops (nothing written). Only a regular file of the user's own, or
  // none, is replaced: anything else there is left for the user to look at.
  Result<Done, Failure> replace(const std::string& text) {
    auto before =
        ef::read_file_capped(path_.c_str(), kSettingsMaxBytes, ef::WholeFile::kOwnRegularNoLink);
    if (before.ok()) {
      previous_ = std::move(before).value();
    } else if (before.code() != ef::err::kCannotOpenFile ||
               ef::last_errno() != ef::errnum::kENOENT) {
      return Failure{"The settings were not saved: the last good copy " + path_ +
                     " is left as it is, since " + unreadable_reason(before.code()) +
                     ". Move it away to save the settings."};
    }
    if (const ef::ErrorCode e = engine::replace_file(path_, text, engine::owner_only_options())) {
      if (e == ef::err::kNotRegularFile) {
        return Failure{"The settings were not saved: " + engine::not_regular_file_text(path_) +
                       "."};
      }
      return Failure{"The settings were not saved: the last good copy could not be written to " +
                     path_ + " (" + ef::os_error_text(ef::last_errno()) + ")."};
    }
    written_ = true;
    return Done{};
  }

  // What was there before replace, back under the name (best effort: the failure that stopped
  // the save is the one answered).
  void put_back() {
    if (!written_) return;
    if (previous_) {
      if (engine::replace_file(path_, *previous_, engine::owner_only_options()) == ef::err::kOk)
        return;
    } else if (ef::unlink_file(path_.c_str()) == 0) {
      return;
    }
    engine::report_file_fault("could not put back the last good settings in", path_,
                              ef::last_errno());
  }

 private:
  std::string path_;
  std::optional<std::string> previous_;
  bool written_ = false;
};

}  // namespace

StoredSettings read_settings_record(const std::string& path) {
  StoredSettings out;
  if (path.empty()) return out;
  // Only a file of this user's own is a record: one another user owns, or that has other names,
  // may say anything.
  auto bytes =
      ef::read_file_capped(path.c_str(), kSettingsMaxBytes, ef::WholeFile::kOwnRegularNoLink);
  if (!bytes) {
    if (bytes.code() == ef::err::kCannotOpenFile && ef::last_errno() == ef::errnum::kENOENT)
      return out;
    out.kind = StoredSettings::Kind::kUnreadable;
    out.reason = unreadable_reason(bytes.code());
    return out;
  }
  const std::string& text = bytes.value();
  Json record = json_too_deep(text) ? Json(nullptr) : Json::parse(text, nullptr, false);
  if (!record.is_object()) {
    out.kind = StoredSettings::Kind::kUnreadable;
    out.reason = "it does not hold a settings record";
    return out;
  }
  if (const char* fault = record_fault(record)) {
    out.kind = StoredSettings::Kind::kUnreadable;
    out.reason = fault;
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
  const std::string text = record.is_object() ? compact_json(record) : std::string();
  if (auto unfit = unfit_record(record, text)) return *unfit;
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
  if (!now.problem.empty() && now.record.is_null() && !replace_damaged) {
    return Failure{"The settings were not saved: " + path + " cannot be read (" + now.problem +
                   "), and it is kept until you choose what to do with it."};
  }
  // The last good copy is written first: until the record itself is, the old state stays in
  // force, and a save is answered as saved only once both are written.
  LastGood good(last_good_path(path));
  if (auto kept = good.replace(text); !kept.ok()) return kept.error();
  if (!now.problem.empty()) {
    if (ef::set_aside(path, "damaged", saved.kept_as) != 0) saved.kept_as.clear();
    if (saved.kept_as.empty() && ef::last_errno() != ef::errnum::kENOENT) {
      const std::string reason = ef::os_error_text(ef::last_errno());
      good.put_back();
      return Failure{"The settings were not saved: " + path + " cannot be read (" + now.problem +
                     ") and could not be moved aside (" + reason + ")."};
    }
  }
  if (const ef::ErrorCode e = engine::replace_file(path, text, engine::owner_only_options())) {
    Failure failed = not_saved(path, e);
    // The damaged file goes back under its name, so that what was in force stays in force.
    if (!saved.kept_as.empty()) {
      (void)ef::rename_no_replace_os(ef::kAtFdCwd, saved.kept_as.c_str(), ef::kAtFdCwd,
                                     path.c_str());
    }
    good.put_back();
    return failed;
  }
  state.removals_refused = false;
  saved.revision = text_revision('f', text);
  return saved;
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

RemovalGate removal_gate(SettingsState& state) {
  const SettingsInForce now = settings_in_force(state.path);
  const bool refused = refuses_removals(now);
  state.removals_refused = refused;
  RemovalGate gate;
  if (refused) {
    gate.refusal = removals_refused_text(state.path);
  } else if (!now.record.is_null()) {
    gate.protected_folders = protected_folders_of(now.record);
  }
  return gate;
}

}  // namespace vorpane::shell
