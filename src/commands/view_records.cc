// Reading and writing the query records of the duplicate views.
#include "commands/view_records.h"

#include <array>
#include <limits>

namespace vorpane::shell::views {

namespace {

[[noreturn]] void invalid_type(const Json& v, std::string_view expected) {
  throw RecordError("invalid type: " + describe_json_value(v) + ", expected " +
                    std::string(expected));
}

std::string read_text(const Json& v) {
  if (!v.is_string()) invalid_type(v, "a string");
  return v.get<std::string>();
}

std::optional<std::string> read_optional_text(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return read_text(v);
}

bool read_bool(const Json& v) {
  if (!v.is_boolean()) invalid_type(v, "a boolean");
  return v.get<bool>();
}

// A whole number from 0 to 2^64-1; expected names the kind in messages ("u64", "usize").
uint64_t read_unsigned(const Json& v, std::string_view expected) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) {
    if (v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
    throw RecordError("invalid value: " + describe_json_value(v) + ", expected " +
                      std::string(expected));
  }
  invalid_type(v, expected);
}

int32_t read_i32(const Json& v) {
  const bool whole = v.is_number_integer();  // also true for unsigned numbers
  if (!whole) invalid_type(v, "i32");
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
      return static_cast<int32_t>(v.get<uint64_t>());
    }
  } else {
    const int64_t n = v.get<int64_t>();
    if (n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max()) {
      return static_cast<int32_t>(n);
    }
  }
  throw RecordError("invalid value: " + describe_json_value(v) + ", expected i32");
}

template <typename T, typename Read>
std::vector<T> read_list(const Json& v, Read read) {
  if (!v.is_array()) invalid_type(v, "a sequence");
  std::vector<T> out;
  out.reserve(v.size());
  for (const Json& item : v) out.push_back(read(item));
  return out;
}

std::vector<std::string> read_text_list(const Json& v) {
  return read_list<std::string>(v, read_text);
}

// An enumeration: its name as a string, or an object whose only key is the name, with null.
template <typename E, size_t N>
E read_enum(const Json& v, const std::array<const char*, N>& names) {
  auto match = [&names](const std::string& name) -> E {
    for (size_t i = 0; i < N; ++i) {
      if (name == names[i]) return static_cast<E>(i);
    }
    std::string expected;
    if constexpr (N == 2) {
      expected = std::string("`") + names[0] + "` or `" + names[1] + "`";
    } else {
      expected = "one of ";
      for (size_t i = 0; i < N; ++i) {
        if (i > 0) expected += ", ";
        expected += std::string("`") + names[i] + "`";
      }
    }
    throw RecordError("unknown variant `" + name + "`, expected " + expected);
  };
  if (v.is_string()) return match(v.get<std::string>());
  if (v.is_object()) {
    if (v.size() != 1) throw RecordError("invalid value: map, expected map with a single key");
    const E e = match(v.begin().key());
    if (!v.begin().value().is_null()) invalid_type(v.begin().value(), "unit");
    return e;
  }
  invalid_type(v, "string or map");
}

constexpr std::array<const char*, 3> kGroupSortNames{"savings", "size", "count"};
constexpr std::array<const char*, 3> kFolderSortNames{"reclaim", "size", "count"};
constexpr std::array<const char*, 3> kFallbackNames{"oldest", "newest", "shortest_path"};
constexpr std::array<const char*, 3> kFacetKindNames{"groups", "sets", "overlaps"};
constexpr std::array<const char*, 3> kFacetByNames{"location", "name", "type"};
constexpr std::array<const char*, 2> kUnitsNames{"decimal", "binary"};

// One key of a record: its name, whether it must be given, and how its value is read.
template <typename R>
struct Field {
  const char* key;
  bool required;
  void (*read)(R& record, const Json& value);
};

// Reads a record from an object or a positional array by its fields, in key order.
template <typename R, size_t N>
R read_struct(const Json& v, const char* expected, const std::array<Field<R>, N>& fields) {
  R out{};
  if (v.is_object()) {
    std::array<bool, N> seen{};
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (size_t i = 0; i < N; ++i) {
        if (it.key() == fields[i].key) {
          fields[i].read(out, it.value());
          seen[i] = true;
          break;
        }
      }
    }
    for (size_t i = 0; i < N; ++i) {
      if (fields[i].required && !seen[i]) {
        throw RecordError(std::string("missing field `") + fields[i].key + "`");
      }
    }
    return out;
  }
  if (v.is_array()) {
    for (size_t i = 0; i < N; ++i) {
      if (i < v.size()) {
        fields[i].read(out, v[i]);
      } else if (fields[i].required) {
        throw RecordError("invalid length " + std::to_string(v.size()) + ", expected " + expected +
                          " with " + std::to_string(N) + " elements");
      }
    }
    if (v.size() > N) {
      throw RecordError("invalid length " + std::to_string(v.size()) +
                        ", expected fewer elements in array");
    }
    return out;
  }
  invalid_type(v, expected);
}

const std::array<Field<Filters>, 6> kFiltersFields{{
    {"text", false, [](Filters& r, const Json& v) { r.text = read_text(v); }},
    {"min_bytes", false, [](Filters& r, const Json& v) { r.min_bytes = read_unsigned(v, "u64"); }},
    {"redundant_only", false, [](Filters& r, const Json& v) { r.redundant_only = read_bool(v); }},
    {"under", false, [](Filters& r, const Json& v) { r.under = read_optional_text(v); }},
    {"name", false, [](Filters& r, const Json& v) { r.name = read_optional_text(v); }},
    {"ext", false, [](Filters& r, const Json& v) { r.ext = read_optional_text(v); }},
}};

KeepFallback read_fallback(const Json& v) { return read_enum<KeepFallback>(v, kFallbackNames); }

const std::array<Field<KeepTypeRule>, 4> kTypeRuleFields{{
    {"ext", true, [](KeepTypeRule& r, const Json& v) { r.ext = read_text(v); }},
    {"prefer_under", false,
     [](KeepTypeRule& r, const Json& v) { r.prefer_under = read_text_list(v); }},
    {"avoid_under", false,
     [](KeepTypeRule& r, const Json& v) { r.avoid_under = read_text_list(v); }},
    {"fallback", false, [](KeepTypeRule& r, const Json& v) { r.fallback = read_fallback(v); }},
}};

const std::array<Field<KeepPin>, 2> kPinFields{{
    {"hash", true, [](KeepPin& r, const Json& v) { r.hash = read_text(v); }},
    {"path", true, [](KeepPin& r, const Json& v) { r.path = read_text(v); }},
}};

const std::array<Field<KeepSpec>, 6> kKeepFields{{
    {"prefer_under", false, [](KeepSpec& r, const Json& v) { r.prefer_under = read_text_list(v); }},
    {"avoid_under", false, [](KeepSpec& r, const Json& v) { r.avoid_under = read_text_list(v); }},
    {"fallback", false, [](KeepSpec& r, const Json& v) { r.fallback = read_fallback(v); }},
    {"by_type", false,
     [](KeepSpec& r, const Json& v) {
       r.by_type = read_list<KeepTypeRule>(v, [](const Json& item) {
         return read_struct(item, "struct KeepTypeRule", kTypeRuleFields);
       });
     }},
    {"pins", false,
     [](KeepSpec& r, const Json& v) {
       r.pins = read_list<KeepPin>(
           v, [](const Json& item) { return read_struct(item, "struct KeepPin", kPinFields); });
     }},
    {"delete_only_under", false,
     [](KeepSpec& r, const Json& v) { r.delete_only_under = read_text_list(v); }},
}};

KeepSpec read_keep(const Json& v) { return read_struct(v, "struct KeepSpec", kKeepFields); }

const std::array<Field<GroupQuery>, 6> kGroupQueryFields{{
    {"offset", true, [](GroupQuery& r, const Json& v) { r.offset = read_unsigned(v, "u64"); }},
    {"limit", true, [](GroupQuery& r, const Json& v) { r.limit = read_unsigned(v, "u64"); }},
    {"sort", true,
     [](GroupQuery& r, const Json& v) { r.sort = read_enum<GroupSort>(v, kGroupSortNames); }},
    {"filters", false, [](GroupQuery& r, const Json& v) { r.filters = read_filters(v); }},
    {"bulk", false,
     [](GroupQuery& r, const Json& v) {
       if (v.is_null()) {
         r.bulk.reset();
       } else {
         r.bulk = read_filters(v);
       }
     }},
    {"keep", false, [](GroupQuery& r, const Json& v) { r.keep = read_keep(v); }},
}};

const std::array<Field<FolderQuery>, 4> kFolderQueryFields{{
    {"offset", true, [](FolderQuery& r, const Json& v) { r.offset = read_unsigned(v, "u64"); }},
    {"limit", true, [](FolderQuery& r, const Json& v) { r.limit = read_unsigned(v, "u64"); }},
    {"filters", false, [](FolderQuery& r, const Json& v) { r.filters = read_filters(v); }},
    {"sort", false,
     [](FolderQuery& r, const Json& v) { r.sort = read_enum<FolderSort>(v, kFolderSortNames); }},
}};

const std::array<Field<FacetQuery>, 4> kFacetQueryFields{{
    {"kind", true,
     [](FacetQuery& r, const Json& v) { r.kind = read_enum<FacetKind>(v, kFacetKindNames); }},
    {"by", true, [](FacetQuery& r, const Json& v) { r.by = read_enum<FacetBy>(v, kFacetByNames); }},
    {"filters", false, [](FacetQuery& r, const Json& v) { r.filters = read_filters(v); }},
    {"limit", true, [](FacetQuery& r, const Json& v) { r.limit = read_unsigned(v, "u64"); }},
}};

const std::array<Field<PlanQuery>, 5> kPlanQueryFields{{
    {"filters", true, [](PlanQuery& r, const Json& v) { r.filters = read_filters(v); }},
    {"excluded", false, [](PlanQuery& r, const Json& v) { r.excluded = read_text_list(v); }},
    {"keep", false, [](PlanQuery& r, const Json& v) { r.keep = read_keep(v); }},
    {"under", false, [](PlanQuery& r, const Json& v) { r.under = read_optional_text(v); }},
    {"limit", false, [](PlanQuery& r, const Json& v) { r.limit = read_unsigned(v, "u64"); }},
}};

const std::array<Field<ReportGroups>, 5> kReportGroupsFields{{
    {"sort", false,
     [](ReportGroups& r, const Json& v) { r.sort = read_enum<GroupSort>(v, kGroupSortNames); }},
    {"filters", false, [](ReportGroups& r, const Json& v) { r.filters = read_filters(v); }},
    {"keep", false, [](ReportGroups& r, const Json& v) { r.keep = read_keep(v); }},
    {"limit", false, [](ReportGroups& r, const Json& v) { r.limit = read_unsigned(v, "usize"); }},
    {"files", false, [](ReportGroups& r, const Json& v) { r.files = read_unsigned(v, "usize"); }},
}};

const std::array<Field<ReportSets>, 4> kReportSetsFields{{
    {"sort", false,
     [](ReportSets& r, const Json& v) { r.sort = read_enum<FolderSort>(v, kFolderSortNames); }},
    {"filters", false, [](ReportSets& r, const Json& v) { r.filters = read_filters(v); }},
    {"limit", false, [](ReportSets& r, const Json& v) { r.limit = read_unsigned(v, "usize"); }},
    {"dirs", false, [](ReportSets& r, const Json& v) { r.dirs = read_unsigned(v, "usize"); }},
}};

const std::array<Field<ReportOverlaps>, 3> kReportOverlapsFields{{
    {"filters", false, [](ReportOverlaps& r, const Json& v) { r.filters = read_filters(v); }},
    {"limit", false, [](ReportOverlaps& r, const Json& v) { r.limit = read_unsigned(v, "usize"); }},
    {"only", false, [](ReportOverlaps& r, const Json& v) { r.only = read_unsigned(v, "usize"); }},
}};

const std::array<Field<DuplicatesReportQuery>, 5> kReportQueryFields{{
    {"groups", false,
     [](DuplicatesReportQuery& r, const Json& v) {
       r.groups = read_struct(v, "struct ReportGroups", kReportGroupsFields);
     }},
    {"sets", false,
     [](DuplicatesReportQuery& r, const Json& v) {
       r.sets = read_struct(v, "struct ReportSets", kReportSetsFields);
     }},
    {"overlaps", false,
     [](DuplicatesReportQuery& r, const Json& v) {
       r.overlaps = read_struct(v, "struct ReportOverlaps", kReportOverlapsFields);
     }},
    {"units", false,
     [](DuplicatesReportQuery& r, const Json& v) {
       r.units = read_enum<ReportUnits>(v, kUnitsNames);
     }},
    {"utc_offset", false,
     [](DuplicatesReportQuery& r, const Json& v) { r.utc_offset = read_i32(v); }},
}};

const std::array<Field<DuplicatesReport>, 2> kReportFields{{
    {"text", true, [](DuplicatesReport& r, const Json& v) { r.text = read_text(v); }},
    {"file_name", true, [](DuplicatesReport& r, const Json& v) { r.file_name = read_text(v); }},
}};

// ---- Writing ----

Json text_or_null(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

Json texts(const std::vector<std::string>& list) {
  Json out = Json::array();
  for (const std::string& s : list) out.push_back(s);
  return out;
}

Json to_json(const Filters& r) {
  Json out = Json::object();
  out["text"] = r.text;
  out["min_bytes"] = r.min_bytes;
  out["redundant_only"] = r.redundant_only;
  out["under"] = text_or_null(r.under);
  out["name"] = text_or_null(r.name);
  out["ext"] = text_or_null(r.ext);
  return out;
}

Json to_json(const KeepSpec& r) {
  Json out = Json::object();
  out["prefer_under"] = texts(r.prefer_under);
  out["avoid_under"] = texts(r.avoid_under);
  out["fallback"] = kFallbackNames[static_cast<size_t>(r.fallback)];
  Json by_type = Json::array();
  for (const KeepTypeRule& rule : r.by_type) {
    Json item = Json::object();
    item["ext"] = rule.ext;
    item["prefer_under"] = texts(rule.prefer_under);
    item["avoid_under"] = texts(rule.avoid_under);
    item["fallback"] = kFallbackNames[static_cast<size_t>(rule.fallback)];
    by_type.push_back(std::move(item));
  }
  out["by_type"] = std::move(by_type);
  Json pins = Json::array();
  for (const KeepPin& pin : r.pins) {
    Json item = Json::object();
    item["hash"] = pin.hash;
    item["path"] = pin.path;
    pins.push_back(std::move(item));
  }
  out["pins"] = std::move(pins);
  out["delete_only_under"] = texts(r.delete_only_under);
  return out;
}

// Texts come from parsed JSON and are valid UTF-8; the replacement only guards the writer.
std::string dump(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// "line L column C" of the byte at offset (1-based, as the JSON reader counts them).
std::string position_of(std::string_view text, size_t offset) {
  size_t line = 1;
  size_t column = 0;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + " column " + std::to_string(column + 1);
}

}  // namespace

Filters read_filters(const Json& value) {
  return read_struct(value, "struct Filters", kFiltersFields);
}

GroupQuery read_group_query(const Json& value) {
  return read_struct(value, "struct GroupQuery", kGroupQueryFields);
}

FolderQuery read_folder_query(const Json& value) {
  return read_struct(value, "struct FolderQuery", kFolderQueryFields);
}

FacetQuery read_facet_query(const Json& value) {
  return read_struct(value, "struct FacetQuery", kFacetQueryFields);
}

PlanQuery read_plan_query(const Json& value) {
  return read_struct(value, "struct PlanQuery", kPlanQueryFields);
}

DuplicatesReportQuery read_duplicates_report_query(const Json& value) {
  return read_struct(value, "struct DuplicatesReportQuery", kReportQueryFields);
}

DuplicatesReport read_duplicates_report(std::string_view json_text) {
  Json value;
  try {
    value = Json::parse(json_text);
  } catch (const Json::parse_error& e) {
    // "[json.exception.parse_error.101] parse error at line 1, column 4: ..." without the tag.
    std::string message = e.what();
    if (const size_t tag = message.find("] "); message.starts_with("[json.") && tag != message.npos)
      message.erase(0, tag + 2);
    throw RecordError(message);
  }
  try {
    return read_struct(value, "struct DuplicatesReport", kReportFields);
  } catch (const RecordError& e) {
    // The value was read whole before it was checked: the fault is placed at its end.
    size_t end = json_text.find_last_not_of(" \t\r\n");
    throw RecordError(std::string(e.what()) + " at " + position_of(json_text, end));
  }
}

std::string write_record(const Filters& record) { return dump(to_json(record)); }

std::string write_record(const GroupQuery& r) {
  Json out = Json::object();
  out["offset"] = r.offset;
  out["limit"] = r.limit;
  out["sort"] = kGroupSortNames[static_cast<size_t>(r.sort)];
  out["filters"] = to_json(r.filters);
  out["bulk"] = r.bulk ? to_json(*r.bulk) : Json(nullptr);
  out["keep"] = to_json(r.keep);
  return dump(out);
}

std::string write_record(const FolderQuery& r) {
  Json out = Json::object();
  out["offset"] = r.offset;
  out["limit"] = r.limit;
  out["filters"] = to_json(r.filters);
  out["sort"] = kFolderSortNames[static_cast<size_t>(r.sort)];
  return dump(out);
}

std::string write_record(const FacetQuery& r) {
  Json out = Json::object();
  out["kind"] = kFacetKindNames[static_cast<size_t>(r.kind)];
  out["by"] = kFacetByNames[static_cast<size_t>(r.by)];
  out["filters"] = to_json(r.filters);
  out["limit"] = r.limit;
  return dump(out);
}

std::string write_record(const PlanQuery& r) {
  Json out = Json::object();
  out["filters"] = to_json(r.filters);
  out["excluded"] = texts(r.excluded);
  out["keep"] = to_json(r.keep);
  out["under"] = text_or_null(r.under);
  out["limit"] = r.limit;
  return dump(out);
}

std::string write_record(const DuplicatesReportQuery& r) {
  Json groups = Json::object();
  groups["sort"] = kGroupSortNames[static_cast<size_t>(r.groups.sort)];
  groups["filters"] = to_json(r.groups.filters);
  groups["keep"] = to_json(r.groups.keep);
  groups["limit"] = r.groups.limit;
  groups["files"] = r.groups.files;
  Json sets = Json::object();
  sets["sort"] = kFolderSortNames[static_cast<size_t>(r.sets.sort)];
  sets["filters"] = to_json(r.sets.filters);
  sets["limit"] = r.sets.limit;
  sets["dirs"] = r.sets.dirs;
  Json overlaps = Json::object();
  overlaps["filters"] = to_json(r.overlaps.filters);
  overlaps["limit"] = r.overlaps.limit;
  overlaps["only"] = r.overlaps.only;
  Json out = Json::object();
  out["groups"] = std::move(groups);
  out["sets"] = std::move(sets);
  out["overlaps"] = std::move(overlaps);
  out["units"] = report_units_name(r.units);
  out["utc_offset"] = r.utc_offset;
  return dump(out);
}

}  // namespace vorpane::shell::views
