// Reading and writing the delete commands' records.
#include "commands/delete_records.h"

#include <functional>
#include <string_view>

namespace vorpane::shell {

namespace {

[[noreturn]] void refuse(const std::string& text) { throw RecordError(text); }

[[noreturn]] void wrong_type(const Json& v, std::string_view expected) {
  refuse("invalid type: " + describe_json_value(v) + ", expected " + std::string(expected));
}

struct Field {
  const char* key;
  std::function<void(const Json&)> read;
  bool required = false;
};

// Reads a record given as an object (exact keys, others skipped) or as an array of its values
// in field order.
void read_record(const Json& v, std::string_view name, const std::vector<Field>& fields) {
  if (v.is_object()) {
    for (const Field& f : fields) {
      const auto it = v.find(f.key);
      if (it != v.end()) {
        f.read(*it);
      } else if (f.required) {
        refuse(std::string("missing field `") + f.key + "`");
      }
    }
    return;
  }
  if (!v.is_array()) wrong_type(v, "struct " + std::string(name));
  if (v.size() > fields.size()) {
    refuse("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
  }
  for (std::size_t i = v.size(); i < fields.size(); ++i) {
    if (fields[i].required) {
      refuse("invalid length " + std::to_string(v.size()) + ", expected struct " +
             std::string(name) + " with " + std::to_string(fields.size()) + " elements");
    }
  }
  for (std::size_t i = 0; i < v.size(); ++i) fields[i].read(v[i]);
}

std::string text(const Json& v) {
  if (!v.is_string()) wrong_type(v, "a string");
  return v.get<std::string>();
}

Json optional_text(const Json& v) { return v.is_null() ? Json(nullptr) : Json(text(v)); }

uint64_t u64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) {
    if (v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
    refuse("invalid value: " + describe_json_value(v) + ", expected u64");
  }
  wrong_type(v, "u64");
}

bool boolean(const Json& v) {
  if (!v.is_boolean()) wrong_type(v, "a boolean");
  return v.get<bool>();
}

std::vector<std::string> text_list(const Json& v) {
  if (!v.is_array()) wrong_type(v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const Json& item : v) out.push_back(text(item));
  return out;
}

Json text_list_json(const Json& v) { return Json(text_list(v)); }

// A KeepFallback: its name, or an object whose only key is the name with the value null.
std::string fallback(const Json& v) {
  static constexpr std::string_view kNames[] = {"oldest", "newest", "shortest_path"};
  std::string name;
  if (v.is_string()) {
    name = v.get<std::string>();
  } else if (v.is_object()) {
    if (v.size() != 1) refuse("invalid value: map, expected map with a single key");
    name = v.begin().key();
    if (!v.begin().value().is_null()) wrong_type(v.begin().value(), "unit variant");
  } else {
    wrong_type(v, "string or map");
  }
  for (const std::string_view known : kNames) {
    if (name == known) return name;
  }
  refuse("unknown variant `" + name + "`, expected one of `oldest`, `newest`, `shortest_path`");
}

Json keep_type_rule(const Json& v) {
  Json out = Json::object();
  out["ext"] = nullptr;
  out["prefer_under"] = Json::array();
  out["avoid_under"] = Json::array();
  out["fallback"] = "oldest";
  read_record(v, "KeepTypeRule",
              {{"ext", [&](const Json& x) { out["ext"] = text(x); }, true},
               {"prefer_under", [&](const Json& x) { out["prefer_under"] = text_list_json(x); }},
               {"avoid_under", [&](const Json& x) { out["avoid_under"] = text_list_json(x); }},
               {"fallback", [&](const Json& x) { out["fallback"] = fallback(x); }}});
  return out;
}

Json keep_pin(const Json& v) {
  Json out = Json::object();
  out["hash"] = nullptr;
  out["path"] = nullptr;
  read_record(v, "KeepPin",
              {{"hash", [&](const Json& x) { out["hash"] = text(x); }, true},
               {"path", [&](const Json& x) { out["path"] = text(x); }, true}});
  return out;
}

Json record_list(const Json& v, Json (*read_one)(const Json&)) {
  if (!v.is_array()) wrong_type(v, "a sequence");
  Json out = Json::array();
  for (const Json& item : v) out.push_back(read_one(item));
  return out;
}

}  // namespace

Json read_filters(const Json& v) {
  Json out = Json::object();
  out["text"] = "";
  out["min_bytes"] = 0;
  out["redundant_only"] = false;
  out["under"] = nullptr;
  out["name"] = nullptr;
  out["ext"] = nullptr;
  read_record(v, "Filters",
              {{"text", [&](const Json& x) { out["text"] = text(x); }},
               {"min_bytes", [&](const Json& x) { out["min_bytes"] = u64(x); }},
               {"redundant_only", [&](const Json& x) { out["redundant_only"] = boolean(x); }},
               {"under", [&](const Json& x) { out["under"] = optional_text(x); }},
               {"name", [&](const Json& x) { out["name"] = optional_text(x); }},
               {"ext", [&](const Json& x) { out["ext"] = optional_text(x); }}});
  return out;
}

Json read_keep_spec(const Json& v) {
  Json out = Json::object();
  out["prefer_under"] = Json::array();
  out["avoid_under"] = Json::array();
  out["fallback"] = "oldest";
  out["by_type"] = Json::array();
  out["pins"] = Json::array();
  out["delete_only_under"] = Json::array();
  read_record(v, "KeepSpec",
              {{"prefer_under", [&](const Json& x) { out["prefer_under"] = text_list_json(x); }},
               {"avoid_under", [&](const Json& x) { out["avoid_under"] = text_list_json(x); }},
               {"fallback", [&](const Json& x) { out["fallback"] = fallback(x); }},
               {"by_type", [&](const Json& x) { out["by_type"] = record_list(x, keep_type_rule); }},
               {"pins", [&](const Json& x) { out["pins"] = record_list(x, keep_pin); }},
               {"delete_only_under",
                [&](const Json& x) { out["delete_only_under"] = text_list_json(x); }}});
  return out;
}

BulkSelection read_bulk_selection(const Json& v) {
  BulkSelection out;
  out.keep = read_keep_spec(Json::object());
  read_record(v, "BulkSelection",
              {{"filters", [&](const Json& x) { out.filters = read_filters(x); }, true},
               {"excluded", [&](const Json& x) { out.excluded = text_list(x); }},
               {"keep", [&](const Json& x) { out.keep = read_keep_spec(x); }}});
  return out;
}

FolderDeleteRecord read_folder_delete(const Json& v) {
  FolderDeleteRecord out;
  read_record(v, "FolderDelete",
              {{"path", [&](const Json& x) { out.path = text(x); }, true},
               {"keepers", [&](const Json& x) { out.keepers = text_list(x); }, true},
               {"bytes", [&](const Json& x) { out.bytes = u64(x); }}});
  return out;
}

std::vector<FolderDeleteRecord> read_folder_delete_list(const Json& v) {
  if (!v.is_array()) wrong_type(v, "a sequence");
  std::vector<FolderDeleteRecord> out;
  out.reserve(v.size());
  for (const Json& item : v) out.push_back(read_folder_delete(item));
  return out;
}

std::string delete_duplicates_request(const std::optional<BulkSelection>& selection,
                                      const std::vector<std::string>& extra) {
  Json out = Json::object();
  if (selection) {
    Json rule = Json::object();
    rule["filters"] = selection->filters;
    rule["excluded"] = selection->excluded;
    rule["keep"] = selection->keep;
    out["rule"] = std::move(rule);
  } else {
    out["rule"] = nullptr;
  }
  out["extra"] = extra;
  return out.dump();
}

std::string folder_delete_request(const std::vector<FolderDeleteRecord>& items) {
  Json out = Json::array();
  for (const FolderDeleteRecord& item : items) {
    Json one = Json::object();
    one["path"] = item.path;
    one["keepers"] = item.keepers;
    one["bytes"] = item.bytes;
    out.push_back(std::move(one));
  }
  return out.dump();
}

}  // namespace vorpane::shell
