// Reading and writing the duplicate views' query records.
#include "commands/query_records.h"

#include <array>

#include "commands/record_reader.h"

namespace vorpane::shell::query {

namespace {

// Converts the query records of the duplicate views between JSON and structs, in both directions.
// A reader fills a default-built struct through a table of named setters given to read_record, and
// nested records go through their own readers, so a query is read from the outside in. The writers
// put out every key, defaults included, so the text does not depend on what the reader of it would
// assume. Enumerations travel as names, looked up in the tables below both when reading and when
// writing.
constexpr std::array<const char*, 3> kGroupSorts = {"savings", "size", "count"};
// In these name tables the position is the enumerator's value, so their order must match the enum.
// "size" is found at 1, cast to the enumerator with value 1, and written back from index 1.
constexpr std::array<const char*, 3> kFolderSorts = {"reclaim", "size", "count"};
constexpr std::array<const char*, 3> kFallbacks = {"oldest", "newest", "shortest_path"};
constexpr std::array<const char*, 2> kUnits = {"decimal", "binary"};

// All 64 bits set, 18446744073709551615, the largest value the unsigned readers let through.
constexpr uint64_t kU64Max = ~uint64_t{0};

uint64_t read_u64(const Json& v) { return read_unsigned(v, "u64", kU64Max); }
// Same bound as read_u64; the two differ in the type name handed to the reader.
uint64_t read_usize(const Json& v) { return read_unsigned(v, "usize", kU64Max); }

// The extension is the one required member: {"ext":"jpg"} is a complete rule whose two lists and
// fallback keep their defaults.
KeepTypeRule read_keep_type_rule(const Json& v) {
  KeepTypeRule r;
  const FieldSpec fields[] = {
      {"ext", true, [&](const Json& x) { r.ext = read_string(x); }},
      {"prefer_under", false, [&](const Json& x) { r.prefer_under = read_string_list(x); }},
      {"avoid_under", false, [&](const Json& x) { r.avoid_under = read_string_list(x); }},
      {"fallback", false, [&](const Json& x) { r.fallback = read_keep_fallback(x); }},
  };
  read_record(v, "KeepTypeRule", fields);
  return r;
}

// Both members are required, so a pin that gives a hash without a path is refused.
KeepPin read_keep_pin(const Json& v) {
  KeepPin p;
  const FieldSpec fields[] = {
      {"hash", true, [&](const Json& x) { p.hash = read_string(x); }},
      {"path", true, [&](const Json& x) { p.path = read_string(x); }},
  };
  read_record(v, "KeepPin", fields);
  return p;
}

// A nested record that is present replaces the default one whole: {"filters":{"text":"a"}} gives
// filters with that text and defaults for the rest, and leaves sort, keep, limit and files alone.
ReportGroups read_report_groups(const Json& v) {
  ReportGroups g;
  // When the record comes as an array its values are matched by position, so a new member belongs
  // at the end to keep the places of the others.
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

// Takes the folder sort names, so "reclaim" is accepted here and "savings", a group sort, is not.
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

// Writes null for an absent text so that the key is still there; the test is for presence, not for
// content.
Json optional_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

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

// No member is required, so an empty object gives the default filters. under, name and ext use the
// optional reader, the counterpart of the null that to_json writes for them.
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

// The elements of by_type and pins go through the readers above, so a rule without its extension
// or a pin without its path fails the whole spec and not just that entry.
KeepSpec read_keep_spec(const Json& v) {
  KeepSpec k;
  const FieldSpec fields[] = {
      {"prefer_under", false, [&](const Json& x) { k.prefer_under = read_string_list(x); }},
      {"avoid_under", false, [&](const Json& x) { k.avoid_under = read_string_list(x); }},
      {"fallback", false, [&](const Json& x) { k.fallback = read_keep_fallback(x); }},
      {"by_type", false,
       [&](const Json& x) { k.by_type = read_list<KeepTypeRule>(x, read_keep_type_rule); }},
      {"pins", false, [&](const Json& x) { k.pins = read_list<KeepPin>(x, read_keep_pin); }},
      {"delete_only_under", false,
       [&](const Json& x) { k.delete_only_under = read_string_list(x); }},
  };
  // A refusal leaves by exception before the return, so a half-filled spec does not reach the
  // caller.
  read_record(v, "KeepSpec", fields);
  return k;
}

GroupSort read_group_sort(const Json& v) {
  // The cast relies on read_enum answering an index into the table it was given.
  return static_cast<GroupSort>(read_enum(v, kGroupSorts));
}

FolderSort read_folder_sort(const Json& v) {
  return static_cast<FolderSort>(read_enum(v, kFolderSorts));
}

KeepFallback read_keep_fallback(const Json& v) {
  return static_cast<KeepFallback>(read_enum(v, kFallbacks));
}

ReportUnits read_report_units(const Json& v) {
  return static_cast<ReportUnits>(read_enum(v, kUnits));
}

// Every part may be left out: {"units":"binary"} sets units to the value 1 and leaves groups,
// sets, overlaps and the offset at their defaults.
DuplicatesReportQuery read_duplicates_report_query(const Json& v) {
  DuplicatesReportQuery q;
  const FieldSpec fields[] = {
      {"groups", false, [&](const Json& x) { q.groups = read_report_groups(x); }},
      {"sets", false, [&](const Json& x) { q.sets = read_report_sets(x); }},
      {"overlaps", false, [&](const Json& x) { q.overlaps = read_report_overlaps(x); }},
      {"units", false, [&](const Json& x) { q.units = read_report_units(x); }},
      {"utc_offset", false, [&](const Json& x) { q.utc_offset = read_i32(x); }},
  };
  read_record(v, "DuplicatesReportQuery", fields);
  return q;
}

// These lookups have no bounds check: an enumerator added without a name in its table would index
// past the end.
Json to_json(GroupSort s) { return kGroupSorts[static_cast<size_t>(s)]; }
Json to_json(FolderSort s) { return kFolderSorts[static_cast<size_t>(s)]; }
Json to_json(KeepFallback f) { return kFallbacks[static_cast<size_t>(f)]; }
Json to_json(ReportUnits u) { return kUnits[static_cast<size_t>(u)]; }

// Uses the same key names as the table in read_filters; a name changed in one place must change in
// the other, or the written text no longer reads back.
Json to_json(const Filters& f) {
  Json out = Json::object();
  out["text"] = f.text;
  out["min_bytes"] = f.min_bytes;
  out["redundant_only"] = f.redundant_only;
  out["under"] = optional_text(f.under);
  out["name"] = optional_text(f.name);
  out["ext"] = optional_text(f.ext);
  return out;
}

Json to_json(const KeepSpec& k) {
  Json out = Json::object();
  out["prefer_under"] = k.prefer_under;
  out["avoid_under"] = k.avoid_under;
  out["fallback"] = to_json(k.fallback);
  // Made an array at once because a default Json is null: with no rules the loop adds nothing and
  // the member must still be []. The same goes for pins.
  Json by_type = Json::array();
  for (const KeepTypeRule& r : k.by_type) by_type.push_back(to_json(r));
  out["by_type"] = std::move(by_type);
  Json pins = Json::array();
  for (const KeepPin& p : k.pins) pins.push_back(to_json(p));
  out["pins"] = std::move(pins);
  out["delete_only_under"] = k.delete_only_under;
  return out;
}

// Builds the three parts here, as they have no writer of their own, then moves them into the
// result. A query read from {} still comes out with all five members, each part filled in with its
// defaults.
Json to_json(const DuplicatesReportQuery& q) {
  Json groups = Json::object();
  groups["sort"] = to_json(q.groups.sort);
  groups["filters"] = to_json(q.groups.filters);
  groups["keep"] = to_json(q.groups.keep);
  groups["limit"] = q.groups.limit;
  groups["files"] = q.groups.files;
  Json sets = Json::object();
  sets["sort"] = to_json(q.sets.sort);
  sets["filters"] = to_json(q.sets.filters);
  sets["limit"] = q.sets.limit;
  sets["dirs"] = q.sets.dirs;
  Json overlaps = Json::object();
  overlaps["filters"] = to_json(q.overlaps.filters);
  overlaps["limit"] = q.overlaps.limit;
  overlaps["only"] = q.overlaps.only;
  Json out = Json::object();
  out["groups"] = std::move(groups);
  out["sets"] = std::move(sets);
  out["overlaps"] = std::move(overlaps);
  out["units"] = to_json(q.units);
  out["utc_offset"] = q.utc_offset;
  return out;
}

}  // namespace vorpane::shell::query
