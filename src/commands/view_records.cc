// Reading and writing the query records of the duplicate views.
#include "commands/view_records.h"

#include <array>

namespace vorpane::shell::views {

namespace {

// As with the disk-space names, readers cast a name's position to the enum and writers index with
// the enum, so each of these tables must keep the order of its enum. "size" at position 1, for
// instance, is whatever GroupSort value equals 1.
constexpr std::array<const char*, 3> kGroupSortNames{"savings", "size", "count"};
constexpr std::array<const char*, 3> kFolderSortNames{"reclaim", "size", "count"};
constexpr std::array<const char*, 3> kFallbackNames{"oldest", "newest", "shortest_path"};
constexpr std::array<const char*, 3> kFacetKindNames{"groups", "sets", "overlaps"};
constexpr std::array<const char*, 3> kFacetByNames{"location", "name", "type"};
// Used for reading only: to_json of the report query takes the name from report_units_name, so a
// change of spelling has to be made in both places.
constexpr std::array<const char*, 2> kUnitsNames{"decimal", "binary"};

constexpr uint64_t kU64Max = ~uint64_t{0};

uint64_t read_u64(const Json& v) { return read_unsigned(v, "u64", kU64Max); }
// The bound is the same as in read_u64; only the type name handed to read_unsigned differs, so
// each field must keep the reader that matches its declared type name.
uint64_t read_usize(const Json& v) { return read_unsigned(v, "usize", kU64Max); }

// The result views' own names answer "expected unit" for a name given a value; the keep
// fallback answers "unit variant" wherever it is read.
template <typename E, size_t N>
E read_view_enum(const Json& v, const std::array<const char*, N>& names) {
  return static_cast<E>(read_enum(v, names, "unit"));
}

KeepFallback read_fallback(const Json& v) {
  return static_cast<KeepFallback>(read_enum(v, kFallbackNames));
}

// Only `ext` is required. A missing key runs no setter, so the other members keep the defaults of
// KeepTypeRule.
KeepTypeRule read_keep_type_rule(const Json& v) {
  KeepTypeRule r;
  const FieldSpec fields[] = {
      {"ext", true, [&](const Json& x) { r.ext = read_string(x); }},
      {"prefer_under", false, [&](const Json& x) { r.prefer_under = read_string_list(x); }},
      {"avoid_under", false, [&](const Json& x) { r.avoid_under = read_string_list(x); }},
      {"fallback", false, [&](const Json& x) { r.fallback = read_fallback(x); }},
  };
  read_record(v, "KeepTypeRule", fields);
  return r;
}

// A pin needs both its hash and its path; there is no default for either half.
KeepPin read_keep_pin(const Json& v) {
  KeepPin p;
  const FieldSpec fields[] = {
      {"hash", true, [&](const Json& x) { p.hash = read_string(x); }},
      {"path", true, [&](const Json& x) { p.path = read_string(x); }},
  };
  read_record(v, "KeepPin", fields);
  return p;
}

// The nested filters, sort and keep go through the same readers as the stand-alone queries, so a
// change to read_filters or read_keep_spec changes the report's input as well. None of the keys is
// required, and an empty object gives the defaults.
ReportGroups read_report_groups(const Json& v) {
  ReportGroups g;
  const FieldSpec fields[] = {
      {"sort", false, [&](const Json& x) { g.sort = read_group_sort(x); }},
      {"filters", false, [&](const Json& x) { g.filters = read_filters(x); }},
      {"keep", false, [&](const Json& x) { g.keep = read_keep_spec(x); }},
      {"limit", false, [&](const Json& x) { g.limit = read_usize(x); }},
      {"files", false, [&](const Json& x) { g.files = read_usize(x); }},
  };
  read_record(v, "ReportGroups", fields);
  return g;
}

ReportSets read_report_sets(const Json& v) {
  ReportSets s;
  const FieldSpec fields[] = {
      {"sort", false, [&](const Json& x) { s.sort = read_folder_sort(x); }},
      {"filters", false, [&](const Json& x) { s.filters = read_filters(x); }},
      {"limit", false, [&](const Json& x) { s.limit = read_usize(x); }},
      {"dirs", false, [&](const Json& x) { s.dirs = read_usize(x); }},
  };
  read_record(v, "ReportSets", fields);
  return s;
}

ReportOverlaps read_report_overlaps(const Json& v) {
  ReportOverlaps o;
  const FieldSpec fields[] = {
      {"filters", false, [&](const Json& x) { o.filters = read_filters(x); }},
      {"limit", false, [&](const Json& x) { o.limit = read_usize(x); }},
      {"only", false, [&](const Json& x) { o.only = read_usize(x); }},
  };
  read_record(v, "ReportOverlaps", fields);
  return o;
}

// "line L column C" of the byte at offset (1-based, as the JSON reader counts them).
std::string position_of(std::string_view text, size_t offset) {
  size_t line = 1;
  size_t column = 0;
  // The byte at the offset itself is not counted, only those before it. The second condition ends
  // the walk at the end of the text if the offset lies beyond it.
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  // Adding 1 turns the number of bytes passed on this line into a 1-based column. Bytes are
  // counted, so a character of several UTF-8 bytes moves the column by more than one.
  return "line " + std::to_string(line) + " column " + std::to_string(column + 1);
}

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// Indexes the table that read_fallback reads with, so a written fallback reads back as the same
// value.
Json to_json(KeepFallback f) { return kFallbackNames[static_cast<size_t>(f)]; }

Json to_json(const KeepTypeRule& r) {
  Json out = Json::object();
  out["ext"] = r.ext;
  out["prefer_under"] = r.prefer_under;
  out["avoid_under"] = r.avoid_under;
  out["fallback"] = to_json(r.fallback);
  return out;
}

Json to_json(const KeepPin& p) {
  Json out = Json::object();
  out["hash"] = p.hash;
  out["path"] = p.path;
  return out;
}

}  // namespace

// No key is required, so an empty object is a valid filter record. The three optional texts are
// read by read_optional_string, the plain `text` by read_string.
Filters read_filters(const Json& v) {
  Filters f;
  const FieldSpec fields[] = {
      {"text", false, [&](const Json& x) { f.text = read_string(x); }},
      {"min_bytes", false, [&](const Json& x) { f.min_bytes = read_u64(x); }},
      {"redundant_only", false, [&](const Json& x) { f.redundant_only = read_bool(x); }},
      {"under", false, [&](const Json& x) { f.under = read_optional_string(x); }},
      {"name", false, [&](const Json& x) { f.name = read_optional_string(x); }},
      {"ext", false, [&](const Json& x) { f.ext = read_optional_string(x); }},
  };
  read_record(v, "Filters", fields);
  return f;
}

// `by_type` and `pins` are lists of records, each element going through its own reader, so one
// rule without `ext` or one pin without `path` makes the whole keep record fail.
KeepSpec read_keep_spec(const Json& v) {
  KeepSpec k;
  const FieldSpec fields[] = {
      {"prefer_under", false, [&](const Json& x) { k.prefer_under = read_string_list(x); }},
      {"avoid_under", false, [&](const Json& x) { k.avoid_under = read_string_list(x); }},
      {"fallback", false, [&](const Json& x) { k.fallback = read_fallback(x); }},
      {"by_type", false,
       [&](const Json& x) { k.by_type = read_list<KeepTypeRule>(x, read_keep_type_rule); }},
      {"pins", false, [&](const Json& x) { k.pins = read_list<KeepPin>(x, read_keep_pin); }},
      {"delete_only_under", false,
       [&](const Json& x) { k.delete_only_under = read_string_list(x); }},
  };
  read_record(v, "KeepSpec", fields);
  return k;
}

GroupSort read_group_sort(const Json& v) { return read_view_enum<GroupSort>(v, kGroupSortNames); }

FolderSort read_folder_sort(const Json& v) {
  return read_view_enum<FolderSort>(v, kFolderSortNames);
}

// Paging and sort are required here, while filters, bulk and keep may be missing. FolderQuery
// differs: its sort is optional and comes after the filters, which matters when the values arrive
// as an array.
GroupQuery read_group_query(const Json& v) {
  GroupQuery q;
  const FieldSpec fields[] = {
      {"offset", true, [&](const Json& x) { q.offset = read_u64(x); }},
      {"limit", true, [&](const Json& x) { q.limit = read_u64(x); }},
      {"sort", true, [&](const Json& x) { q.sort = read_group_sort(x); }},
      {"filters", false, [&](const Json& x) { q.filters = read_filters(x); }},
      {"bulk", false,
       [&](const Json& x) {
         // Null has to be caught before read_filters, which reads a record. Afterwards an absent
         // `bulk`, a null one and a given one with default filters fall into two cases: the first
         // two leave the optional empty, the last one fills it.
         if (x.is_null()) {
           q.bulk.reset();
         } else {
           q.bulk = read_filters(x);
         }
       }},
      {"keep", false, [&](const Json& x) { q.keep = read_keep_spec(x); }},
  };
  read_record(v, "GroupQuery", fields);
  return q;
}

FolderQuery read_folder_query(const Json& v) {
  FolderQuery q;
  const FieldSpec fields[] = {
      {"offset", true, [&](const Json& x) { q.offset = read_u64(x); }},
      {"limit", true, [&](const Json& x) { q.limit = read_u64(x); }},
      {"filters", false, [&](const Json& x) { q.filters = read_filters(x); }},
      {"sort", false, [&](const Json& x) { q.sort = read_folder_sort(x); }},
  };
  read_record(v, "FolderQuery", fields);
  return q;
}

// `limit` is required although it follows the optional `filters`, so an object may leave out the
// filters but not the limit.
FacetQuery read_facet_query(const Json& v) {
  FacetQuery q;
  const FieldSpec fields[] = {
      {"kind", true,
       [&](const Json& x) { q.kind = read_view_enum<FacetKind>(x, kFacetKindNames); }},
      {"by", true, [&](const Json& x) { q.by = read_view_enum<FacetBy>(x, kFacetByNames); }},
      {"filters", false, [&](const Json& x) { q.filters = read_filters(x); }},
      {"limit", true, [&](const Json& x) { q.limit = read_u64(x); }},
  };
  read_record(v, "FacetQuery", fields);
  return q;
}

// Here `filters` is required, unlike in the group, folder and facet queries: a plan request has to
// state its filters, even if only as an empty object.
PlanQuery read_plan_query(const Json& v) {
  PlanQuery q;
  const FieldSpec fields[] = {
      {"filters", true, [&](const Json& x) { q.filters = read_filters(x); }},
      {"excluded", false, [&](const Json& x) { q.excluded = read_string_list(x); }},
      {"keep", false, [&](const Json& x) { q.keep = read_keep_spec(x); }},
      {"under", false, [&](const Json& x) { q.under = read_optional_string(x); }},
      {"limit", false, [&](const Json& x) { q.limit = read_u64(x); }},
  };
  read_record(v, "PlanQuery", fields);
  return q;
}

DuplicatesReportQuery read_duplicates_report_query(const Json& v) {
  DuplicatesReportQuery q;
  const FieldSpec fields[] = {
      {"groups", false, [&](const Json& x) { q.groups = read_report_groups(x); }},
      {"sets", false, [&](const Json& x) { q.sets = read_report_sets(x); }},
      {"overlaps", false, [&](const Json& x) { q.overlaps = read_report_overlaps(x); }},
      {"units", false,
       [&](const Json& x) { q.units = read_view_enum<ReportUnits>(x, kUnitsNames); }},
      {"utc_offset", false, [&](const Json& x) { q.utc_offset = read_i32(x); }},
  };
  read_record(v, "DuplicatesReportQuery", fields);
  return q;
}

// Fixes the record name that is handed to read_record; the checks and the error positions are
// those of read_report_answer.
DuplicatesReport read_duplicates_report(std::string_view json_text) {
  return read_report_answer(json_text, "DuplicatesReport");
}

DuplicatesReport read_report_answer(std::string_view json_text, std::string_view struct_name) {
  // The depth is checked on the raw text, before the parser builds anything from it.
  if (json_too_deep(json_text)) throw ReadError(std::string(kTooDeeplyNestedText));
  Json value;
  try {
    // The parser's exception is turned into a ReadError, so a caller meets the same exception type
    // for broken JSON as for a wrong field.
    value = Json::parse(json_text);
  } catch (const Json::parse_error& e) {
    // "[json.exception.parse_error.101] parse error at line 1, column 4: ..." without the tag.
    std::string message = e.what();
    // Only a message that begins with the library's tag is cut, and only up to the first "] ".
    // Adding 2 drops the bracket and the space, so the rest begins with "parse error at"; a later
    // bracket in the message stays.
    if (const size_t tag = message.find("] "); message.starts_with("[json.") && tag != message.npos)
      message.erase(0, tag + 2);
    throw ReadError(message);
  }
  DuplicatesReport r;
  const FieldSpec fields[] = {
      {"text", true, [&](const Json& x) { r.text = read_string(x); }},
      {"file_name", true, [&](const Json& x) { r.file_name = read_string(x); }},
  };
  // Only the field check is wrapped, because a parse error already carries a position and must not
  // get a second one.
  try {
    read_record(value, struct_name, fields);
  } catch (const ReadError& e) {
    // The value was read whole before it was checked: the fault is placed at its end.
    size_t end = json_text.find_last_not_of(" \t\r\n");
    throw ReadError(std::string(e.what()) + " at " + position_of(json_text, end));
  }
  return r;
}

Json to_json(GroupSort sort) { return kGroupSortNames[static_cast<size_t>(sort)]; }
Json to_json(FolderSort sort) { return kFolderSortNames[static_cast<size_t>(sort)]; }

// Nothing is left out: empty text, 0 and false are written as they are, and an absent `under`,
// `name` or `ext` becomes null.
Json to_json(const Filters& r) {
  Json out = Json::object();
  out["text"] = r.text;
  out["min_bytes"] = r.min_bytes;
  out["redundant_only"] = r.redundant_only;
  out["under"] = optional_text(r.under);
  out["name"] = optional_text(r.name);
  out["ext"] = optional_text(r.ext);
  return out;
}

Json to_json(const KeepSpec& r) {
  Json out = Json::object();
  out["prefer_under"] = r.prefer_under;
  out["avoid_under"] = r.avoid_under;
  out["fallback"] = to_json(r.fallback);
  // Lists of strings convert to JSON directly, but rules and pins need their own to_json, hence
  // the loops. Starting from an explicit array keeps an empty list as [] where a default value
  // would be null.
  Json by_type = Json::array();
  for (const KeepTypeRule& rule : r.by_type) by_type.push_back(to_json(rule));
  out["by_type"] = std::move(by_type);
  Json pins = Json::array();
  for (const KeepPin& pin : r.pins) pins.push_back(to_json(pin));
  out["pins"] = std::move(pins);
  out["delete_only_under"] = r.delete_only_under;
  return out;
}

Json to_json(const GroupQuery& r) {
  Json out = Json::object();
  out["offset"] = r.offset;
  out["limit"] = r.limit;
  out["sort"] = to_json(r.sort);
  out["filters"] = to_json(r.filters);
  // Null says that no bulk filters were given. Given filters are written as a full object even
  // when they equal the defaults, so the two cases stay apart after writing.
  out["bulk"] = r.bulk ? to_json(*r.bulk) : Json(nullptr);
  out["keep"] = to_json(r.keep);
  return out;
}

Json to_json(const FolderQuery& r) {
  Json out = Json::object();
  out["offset"] = r.offset;
  out["limit"] = r.limit;
  out["filters"] = to_json(r.filters);
  out["sort"] = to_json(r.sort);
  return out;
}

Json to_json(const FacetQuery& r) {
  Json out = Json::object();
  out["kind"] = kFacetKindNames[static_cast<size_t>(r.kind)];
  out["by"] = kFacetByNames[static_cast<size_t>(r.by)];
  out["filters"] = to_json(r.filters);
  out["limit"] = r.limit;
  return out;
}

Json to_json(const PlanQuery& r) {
  Json out = Json::object();
  out["filters"] = to_json(r.filters);
  out["excluded"] = r.excluded;
  out["keep"] = to_json(r.keep);
  out["under"] = optional_text(r.under);
  out["limit"] = r.limit;
  return out;
}

// The three sections are built first and then moved into the result, so they must not be used
// after that. Their keys match those of read_report_groups, read_report_sets and
// read_report_overlaps; a key added to a reader has to be added here too, or its value is lost on
// the way to the engine. The overlaps have no sort.
Json to_json(const DuplicatesReportQuery& r) {
  Json groups = Json::object();
  groups["sort"] = to_json(r.groups.sort);
  groups["filters"] = to_json(r.groups.filters);
  groups["keep"] = to_json(r.groups.keep);
  groups["limit"] = r.groups.limit;
  groups["files"] = r.groups.files;
  Json sets = Json::object();
  sets["sort"] = to_json(r.sets.sort);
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
  return out;
}

}  // namespace vorpane::shell::views
