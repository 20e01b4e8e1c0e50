// The fields of the duplicate views' request records.
#include "base/request_records.h"

namespace vorpane::engine {

namespace {

// Ties the JSON keys of the duplicate views' requests to the members of their structs. Each
// read_members overload builds a table of fields pointing into the caller's record and passes it
// to read_record with the name of the record, so values land directly in that record. The arrays
// of names are indexed by enumeration value: FolderSort::kSize is 1 and finds "size". Reordering
// an array without its enumeration would silently change what a request means.
constexpr std::string_view kFallbackNames[] = {"oldest", "newest", "shortest_path"};
constexpr std::string_view kFolderSortNames[] = {"reclaim", "size", "count"};
constexpr std::string_view kGroupSortNames[] = {"savings", "size", "count"};
// The disk-space report reads its units from this array too and casts the index found back to
// ReportUnits, so "binary" must stay at index 1.
constexpr std::string_view kReportUnitNames[] = {"decimal", "binary"};
constexpr std::string_view kFacetByNames[] = {"location", "name", "type"};
constexpr std::string_view kFacetKindNames[] = {"groups", "sets", "overlaps"};

// The duplicate views' own enumerations answer "expected unit" for a name given a value; the keep
// fallback answers "unit variant" wherever it is read.
constexpr std::string_view kViewUnit = "unit";

}  // namespace

// The parameter has no name because only its type matters: it picks the overload, which lets
// enum_name pass E{}. The second member of EnumNames is left at its default here, while the
// overloads below set it to kViewUnit.
EnumNames enum_names(Fallback) { return {kFallbackNames}; }
EnumNames enum_names(FolderSort) { return {kFolderSortNames, kViewUnit}; }
EnumNames enum_names(GroupSort) { return {kGroupSortNames, kViewUnit}; }
EnumNames enum_names(ReportUnits) { return {kReportUnitNames, kViewUnit}; }
EnumNames enum_names(FacetBy) { return {kFacetByNames, kViewUnit}; }
EnumNames enum_names(FacetKind) { return {kFacetKindNames, kViewUnit}; }

// An absent text and an empty one look the same afterwards, since text is a plain string. The
// members under, name and ext are optionals, so for them "not given" stays distinct from an empty
// string.
bool read_members(RecordReader& r, Filters& f) {
  const RecordField fields[] = {
      field("text", f.text),
      field("min_bytes", f.min_bytes),
      field("redundant_only", f.redundant_only),
      field("under", f.under),
      field("name", f.name),
      field("ext", f.ext),
  };
  return read_record(r, "Filters", fields);
}

// The key ext must be present because its empty value has a meaning of its own, files without an
// extension, and could not be told from a forgotten key.
bool read_members(RecordReader& r, KeepTypeRule& k) {
  const RecordField fields[] = {
      field("ext", k.ext, Need::kAlways),
      field("prefer_under", k.prefer_under),
      field("avoid_under", k.avoid_under),
      field("fallback", k.fallback),
  };
  return read_record(r, "KeepTypeRule", fields);
}

// A pin means something only as a pair, the group and the file kept in it, so both keys are
// required.
bool read_members(RecordReader& r, KeepPin& p) {
  const RecordField fields[] = {
      field("hash", p.hash, Need::kAlways),
      field("path", p.path, Need::kAlways),
  };
  return read_record(r, "KeepPin", fields);
}

// The entries of by_type and pins are records themselves, with their own tables in the two
// overloads above.
bool read_members(RecordReader& r, KeepSpec& k) {
  const RecordField fields[] = {
      field("prefer_under", k.prefer_under),
      field("avoid_under", k.avoid_under),
      field("fallback", k.fallback),
      field("by_type", k.by_type),
      field("pins", k.pins),
      field("delete_only_under", k.delete_only_under),
  };
  return read_record(r, "KeepSpec", fields);
}

// The optional bulk separates "no bulk rule" from a rule whose filters are all at their defaults.
bool read_members(RecordReader& r, GroupQuery& q) {
  const RecordField fields[] = {
      field("offset", q.offset, Need::kOfPage),
      field("limit", q.limit, Need::kOfPage),
      field("sort", q.sort, Need::kOfPage),
      field("filters", q.filters),
      field("bulk", q.bulk),
      field("keep", q.keep),
  };
  return read_record(r, "GroupQuery", fields);
}

// Unlike in GroupQuery, sort is not marked Need::kOfPage here, so the two tables are not
// interchangeable.
bool read_members(RecordReader& r, FolderQuery& q) {
  const RecordField fields[] = {
      field("offset", q.offset, Need::kOfPage),
      field("limit", q.limit, Need::kOfPage),
      field("filters", q.filters),
      field("sort", q.sort),
  };
  return read_record(r, "FolderQuery", fields);
}

bool read_members(RecordReader& r, FacetQuery& q) {
  const RecordField fields[] = {
      field("kind", q.kind, Need::kOfPage),
      field("by", q.by, Need::kOfPage),
      field("filters", q.filters),
      field("limit", q.limit, Need::kOfPage),
  };
  return read_record(r, "FacetQuery", fields);
}

// The filters are required in every form: a default Filters has no text, no minimum size and no
// folder, and would narrow nothing. Need::kOptional is spelled out for excluded only because the
// FieldForm argument comes after it.
bool read_members(RecordReader& r, PlanQuery& q) {
  const RecordField fields[] = {
      field("filters", q.filters, Need::kAlways),
      field("excluded", q.excluded, Need::kOptional, FieldForm::kNullForEmpty),
      field("keep", q.keep),
      field("under", q.under),
      field("limit", q.limit),
  };
  return read_record(r, "PlanQuery", fields);
}

// The two counts name their reader, read_usize, instead of going through field(). The record is
// announced as "ReportGroups", which is not the name of the struct. The upper bounds noted beside
// the struct's members are not applied while reading.
bool read_members(RecordReader& r, ReportGroupsQuery& g) {
  const RecordField fields[] = {
      field("sort", g.sort),           field("filters", g.filters),     field("keep", g.keep),
      {"limit", read_usize, &g.limit}, {"files", read_usize, &g.files},
  };
  return read_record(r, "ReportGroups", fields);
}

bool read_members(RecordReader& r, ReportSetsQuery& s) {
  const RecordField fields[] = {
      field("sort", s.sort),
      field("filters", s.filters),
      {"limit", read_usize, &s.limit},
      {"dirs", read_usize, &s.dirs},
  };
  return read_record(r, "ReportSets", fields);
}

bool read_members(RecordReader& r, ReportOverlapsQuery& o) {
  const RecordField fields[] = {
      field("filters", o.filters),
      {"limit", read_usize, &o.limit},
      {"only", read_usize, &o.only},
  };
  return read_record(r, "ReportOverlaps", fields);
}

// Each section is a record with its own table above. A section's sort and filters therefore belong
// to it alone and are not shared with the others.
bool read_members(RecordReader& r, DuplicatesReportQuery& q) {
  const RecordField fields[] = {
      field("groups", q.groups),         field("sets", q.sets),
      field("overlaps", q.overlaps),     field("units", q.units),
      field("utc_offset", q.utc_offset),
  };
  return read_record(r, "DuplicatesReportQuery", fields);
}

// The filters follow Need::kOfPage here, while PlanQuery demands the same key with Need::kAlways.
bool read_members(RecordReader& r, BulkSelection& s) {
  const RecordField fields[] = {
      field("filters", s.filters, Need::kOfPage),
      field("excluded", s.excluded),
      field("keep", s.keep),
  };
  return read_record(r, "BulkSelection", fields);
}

bool read_members(RecordReader& r, FolderDelete& f) {
  const RecordField fields[] = {
      field("path", f.path, Need::kOfPage),
      field("keepers", f.keepers, Need::kOfPage),
      field("bytes", f.bytes, Need::kOptional, FieldForm::kNumberOnly),
  };
  return read_record(r, "FolderDelete", fields);
}

}  // namespace vorpane::engine
