// The fields of the disk-space request records.
#include "base/space_requests.h"

namespace vorpane::engine {

namespace {

// Reads the disk-space requests into their structs, using the same table-per-record scheme as the
// duplicate views. Members whose JSON text differs from their stored type get a reader of their
// own, which receives the member as an untyped pointer. Those readers turn a name into its index
// in an array of names and store that index as a code, an enumeration value or a flag. The order
// of the arrays is therefore part of the meaning of a request.
constexpr std::string_view kChildrenByNames[] = {"folder", "type", "size"};
constexpr std::string_view kLargestKindNames[] = {"files", "folders"};
constexpr std::string_view kItemKindNames[] = {"dir", "file"};

// An enumeration value that may be null (none), kept as its code.
bool read_optional_code(RecordReader& r, const EnumNames& names, void* target) {
  // The pointer's type is not checked, so a table may pair this reader only with a
  // std::optional<std::uint8_t> member.
  auto& out = *static_cast<std::optional<std::uint8_t>*>(target);
  JsonToken t{};
  // Peeking leaves the token in place: a null is then consumed by next(), while a name is still
  // there for read_enum_index.
  if (!r.peek(t)) return false;
  if (t == JsonToken::kNull) {
    out.reset();
    return r.next(t);
  }
  std::size_t index = 0;
  if (!read_enum_index(r, names, index)) return false;
  // The code is the position in the array: "code" in kTypeNames gives 2. The arrays used here hold
  // 7 and 9 names, so the index fits in a byte.
  out = static_cast<std::uint8_t>(index);
  return true;
}

bool read_type(RecordReader& r, void* target) {
  return read_optional_code(r, {kTypeNames}, target);
}

bool read_reason(RecordReader& r, void* target) {
  return read_optional_code(r, {kSkipReasonNames}, target);
}

// The Disk Space Report's units answer "expected unit variant", as its other names do.
bool read_report_units(RecordReader& r, void* target) {
  std::size_t index = 0;
  // Only the names are taken from the shared entry; its second member, kViewUnit, is left behind,
  // which is what changes the wording of the error.
  if (!read_enum_index(r, {enum_names(ReportUnits{}).names}, index)) return false;
  *static_cast<ReportUnits*>(target) = static_cast<ReportUnits>(index);
  return true;
}

// The name becomes a flag: "dir" is index 0 and stores true, "file" is index 1 and stores false.
// Swapping the two names would turn files into folders in a removal.
bool read_item_kind(RecordReader& r, void* target) {
  std::size_t index = 0;
  if (!read_enum_index(r, {kItemKindNames}, index)) return false;
  *static_cast<bool*>(target) = index == 0;
  return true;
}

}  // namespace

EnumNames enum_names(ChildrenGrouping) { return {kChildrenByNames}; }
EnumNames enum_names(LargestKind) { return {kLargestKindNames}; }

bool read_members(RecordReader& r, SpaceChildrenQuery& q) {
  const RecordField fields[] = {
      field("node", q.node),
      field("path", q.path),
      field("by", q.by),
      field("limit", q.limit),
      field("per_group", q.per_group),
      field("depth", q.depth),
      field("nested_limit", q.nested_limit),
      field("offset", q.offset),
      field("group", q.group),
  };
  return read_record(r, "SpaceChildrenQuery", fields);
}

// The member type holds only a numeric code, so read_type translates the name: "archives" is
// stored as 3, and null clears it.
bool read_members(RecordReader& r, SpaceLargestQuery& q) {
  const RecordField fields[] = {
      field("node", q.node),        field("path", q.path),   field("kind", q.kind),
      {"type", read_type, &q.type}, field("limit", q.limit),
  };
  return read_record(r, "SpaceLargestQuery", fields);
}

bool read_members(RecordReader& r, SpaceSuggestQuery& q) {
  const RecordField fields[] = {
      field("node", q.node),
      field("path", q.path),
      field("limit", q.limit, Need::kOptional, FieldForm::kNumberOnly),
      field("stale_days", q.stale_days, Need::kOptional, FieldForm::kNumberOnly),
      field("stale_min_bytes", q.stale_min_bytes, Need::kOptional, FieldForm::kNumberOnly),
      field("now", q.now),
  };
  return read_record(r, "SpaceSuggestQuery", fields);
}

bool read_members(RecordReader& r, SpaceSkippedQuery& q) {
  const RecordField fields[] = {
      field("node", q.node),   field("path", q.path),     {"reason", read_reason, &q.reason},
      field("limit", q.limit), field("offset", q.offset),
  };
  return read_record(r, "SpaceSkippedQuery", fields);
}

// Two members avoid the plain field(): units for the wording of its error, and utc_offset so that
// a string of digits is accepted as well as a number.
bool read_members(RecordReader& r, SpaceReportQuery& q) {
  const RecordField fields[] = {
      field("node", q.node),
      field("path", q.path),
      {"type", read_type, &q.type},
      field("contents", q.contents),
      field("folders", q.folders),
      field("files", q.files),
      {"units", read_report_units, &q.units},
      {"utc_offset", read_i32_or_digits, &q.utc_offset},
      field("volume_name", q.volume_name),
  };
  return read_record(r, "SpaceReportQuery", fields);
}

// Both keys are required, so the defaults, a file with id 0, cannot stand in for something the
// request left out.
bool read_members(RecordReader& r, SpaceTrashItem& item) {
  const RecordField fields[] = {
      {"kind", read_item_kind, &item.folder, Need::kAlways, FieldForm::kNameOnly},
      field("id", item.id, Need::kAlways, FieldForm::kNumberOnly),
  };
  return read_record(r, "SpaceItem", fields);
}

bool read_members(RecordReader& r, SpaceTrashRequest& request) {
  const RecordField fields[] = {field("items", request.items, Need::kAlways)};
  return read_record(r, "SpaceTrashRequest", fields);
}

}  // namespace vorpane::engine
