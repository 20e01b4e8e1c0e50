// Reading and writing the disk-space query records and removal items.
#include "commands/space_records.h"

#include <array>
#include <limits>

namespace vorpane::shell::views {

namespace {

// The position of a name is its enum value: read_named casts the position that read_enum answers,
// and to_json indexes the table with the enum. So "type", at position 1, stands for
// ChildrenBy::kType, and reordering only one side would change the meaning of requests without any
// error.
constexpr std::array<const char*, 3> kChildrenByNames{"folder", "type", "size"};
constexpr std::array<const char*, 2> kLargestKindNames{"files", "folders"};
constexpr std::array<const char*, 7> kTypeNames{"media",        "documents", "code", "archives",
                                                "applications", "system",    "other"};
// Nine names for the nine SkipReason values, in the same order: "partial" at position 3 is
// kPartial. A value added to the enum needs its name at the matching place, since optional_name
// indexes without a bounds check.
constexpr std::array<const char*, 9> kSkipReasonNames{"unreadable",  "denied",       "privacy",
                                                      "partial",     "other_volume", "app_library",
                                                      "credentials", "excluded",     "trash"};
// "dir" has to stay first, because read_space_item takes position 0 to mean a folder.
constexpr std::array<const char*, 2> kItemKindNames{"dir", "file"};
constexpr std::array<const char*, 2> kUnitsNames{"decimal", "binary"};

constexpr uint64_t kU64Max = ~uint64_t{0};

uint64_t read_u64(const Json& v) { return read_unsigned(v, "u64", kU64Max); }

// A node id: a folder record's number, which the engine keeps in 32 bits; null reads as absent.
std::optional<uint64_t> read_node(const Json& v) {
  if (v.is_null()) return std::nullopt;
  // The bound is 4294967295 although the field is 64 bits wide, so a larger id is refused here and
  // does not reach the engine.
  return read_unsigned(v, "u32", 0xFFFFFFFFu);
}

int64_t read_i64(const Json& v) {
  // The unsigned test comes first because is_number_integer is also true for unsigned values.
  // Without it 9223372036854775808 would reach the plain conversion below and come out negative.
  if (v.is_number_unsigned()) {
    const uint64_t n = v.get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      throw ReadError("invalid value: " + describe_json_value(v) + ", expected i64");
    }
    return static_cast<int64_t>(n);
  }
  // What is left here is a signed integer, which fits as it is. A number with a fraction part,
  // even 1.0, is not an integer to the JSON library and falls through to the type error, as do
  // strings and null.
  if (v.is_number_integer()) return v.get<int64_t>();
  throw ReadError("invalid type: " + describe_json_value(v) + ", expected i64");
}

template <typename E, size_t N>
E read_named(const Json& v, const std::array<const char*, N>& names) {
  // The cast checks nothing, so the names passed in must be those of E, in the order of E.
  return static_cast<E>(read_enum(v, names));
}

// An enumerated value that may be null (absent).
template <typename E, size_t N>
std::optional<E> read_optional_named(const Json& v, const std::array<const char*, N>& names) {
  if (v.is_null()) return std::nullopt;
  return read_named<E>(v, names);
}

template <typename E, size_t N>
Json optional_name(const std::optional<E>& value, const std::array<const char*, N>& names) {
  // An absent value becomes an explicit null, which read_optional_named turns back into an absent
  // one.
  return value ? Json(names[static_cast<size_t>(*value)]) : Json(nullptr);
}

Json optional_number(const std::optional<uint64_t>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// The two keys every disk-space query starts with.
FieldSpec node_field(std::optional<uint64_t>& node) {
  // The lambda refers to the caller's optional, not to a copy, so the returned spec may be used
  // only while the query record is alive. The readers below keep both in the same function.
  return {"node", false, [&node](const Json& x) { node = read_node(x); }};
}
FieldSpec path_field(std::optional<std::string>& path) {
  return {"path", false, [&path](const Json& x) { path = read_optional_string(x); }};
}

Json start_query(const std::optional<uint64_t>& node, const std::optional<std::string>& path) {
  Json out = Json::object();
  out["node"] = optional_number(node);
  out["path"] = optional_text(path);
  return out;
}

// Both keys are required, so an item cannot fall back to the defaults of SpaceItem and name id 0
// by omission. Unlike a query's node, the id may use the full 64 bits.
SpaceItem read_space_item(const Json& v) {
  SpaceItem item;
  const FieldSpec fields[] = {
      {"kind", true, [&](const Json& x) { item.folder = read_enum(x, kItemKindNames) == 0; }},
      {"id", true, [&](const Json& x) { item.id = read_u64(x); }},
  };
  read_record(v, "SpaceItem", fields);
  return item;
}

}  // namespace

// Since a record may also arrive as an array of values, the order of the table is part of the
// input format: `by` is the third value and `group` the ninth. The depth is limited to 255 before
// it is narrowed, so 256 is refused and does not wrap to 0.
SpaceChildrenQuery read_space_children_query(const Json& v) {
  SpaceChildrenQuery q;
  const FieldSpec fields[] = {
      node_field(q.node),
      path_field(q.path),
      {"by", false, [&](const Json& x) { q.by = read_named<ChildrenBy>(x, kChildrenByNames); }},
      {"limit", false, [&](const Json& x) { q.limit = read_u64(x); }},
      {"per_group", false, [&](const Json& x) { q.per_group = read_u64(x); }},
      {"depth", false,
       [&](const Json& x) { q.depth = static_cast<uint8_t>(read_unsigned(x, "u8", 255)); }},
      {"nested_limit", false, [&](const Json& x) { q.nested_limit = read_u64(x); }},
      {"offset", false, [&](const Json& x) { q.offset = read_u64(x); }},
      {"group", false, [&](const Json& x) { q.group = read_optional_string(x); }},
  };
  read_record(v, "SpaceChildrenQuery", fields);
  return q;
}

SpaceLargestQuery read_space_largest_query(const Json& v) {
  SpaceLargestQuery q;
  const FieldSpec fields[] = {
      node_field(q.node),
      path_field(q.path),
      {"kind", false,
       [&](const Json& x) { q.kind = read_named<LargestKind>(x, kLargestKindNames); }},
      {"type", false,
       [&](const Json& x) { q.type = read_optional_named<TypeCategory>(x, kTypeNames); }},
      {"limit", false, [&](const Json& x) { q.limit = read_u64(x); }},
  };
  read_record(v, "SpaceLargestQuery", fields);
  return q;
}

SpaceSuggestQuery read_space_suggest_query(const Json& v) {
  SpaceSuggestQuery q;
  const FieldSpec fields[] = {
      node_field(q.node),
      path_field(q.path),
      {"limit", false, [&](const Json& x) { q.limit = read_u64(x); }},
      {"stale_days", false,
       [&](const Json& x) {
         // The bound makes the narrowing lossless: 4294967296 is refused where a bare cast would
         // give 0.
         q.stale_days = static_cast<uint32_t>(read_unsigned(x, "u32", 0xFFFFFFFFu));
       }},
      {"stale_min_bytes", false, [&](const Json& x) { q.stale_min_bytes = read_u64(x); }},
      {"now", false,
       [&](const Json& x) {
         // read_i64 refuses null, so null is handled here and means the same as leaving the key
         // out. Negative numbers are accepted.
         if (x.is_null()) {
           q.now.reset();
         } else {
           q.now = read_i64(x);
         }
       }},
  };
  read_record(v, "SpaceSuggestQuery", fields);
  return q;
}

SpaceSkippedQuery read_space_skipped_query(const Json& v) {
  SpaceSkippedQuery q;
  const FieldSpec fields[] = {
      node_field(q.node),
      path_field(q.path),
      {"reason", false,
       [&](const Json& x) { q.reason = read_optional_named<SkipReason>(x, kSkipReasonNames); }},
      {"limit", false, [&](const Json& x) { q.limit = read_u64(x); }},
      {"offset", false, [&](const Json& x) { q.offset = read_u64(x); }},
  };
  read_record(v, "SpaceSkippedQuery", fields);
  return q;
}

// The order of this table is relied on elsewhere: space_report_query in space.cc replaces `units`
// at index 6 and `volume_name` at index 8, counted from 0. A field inserted before either of them
// means changing those indexes too.
SpaceReportQuery read_space_report_query(const Json& v) {
  SpaceReportQuery q;
  const FieldSpec fields[] = {
      node_field(q.node),
      path_field(q.path),
      {"type", false,
       [&](const Json& x) { q.type = read_optional_named<TypeCategory>(x, kTypeNames); }},
      {"contents", false, [&](const Json& x) { q.contents = read_u64(x); }},
      {"folders", false, [&](const Json& x) { q.folders = read_u64(x); }},
      {"files", false, [&](const Json& x) { q.files = read_u64(x); }},
      {"units", false, [&](const Json& x) { q.units = read_named<ReportUnits>(x, kUnitsNames); }},
      {"utc_offset", false, [&](const Json& x) { q.utc_offset = read_i32_or_digits(x); }},
      {"volume_name", false, [&](const Json& x) { q.volume_name = read_optional_string(x); }},
  };
  read_record(v, "SpaceReportQuery", fields);
  return q;
}

std::vector<SpaceItem> read_space_items(const Json& v) {
  return read_list<SpaceItem>(v, read_space_item);
}

Json to_json(const SpaceChildrenQuery& r) {
  Json out = start_query(r.node, r.path);
  out["by"] = kChildrenByNames[static_cast<size_t>(r.by)];
  out["limit"] = r.limit;
  out["per_group"] = r.per_group;
  // The depth is an 8-bit unsigned integer, which the JSON library writes as a number, not as a
  // character.
  out["depth"] = r.depth;
  out["nested_limit"] = r.nested_limit;
  // Leaving out 0 loses nothing, because 0 is what the reader assumes for a missing offset.
  if (r.offset != 0) out["offset"] = r.offset;
  // Presence is tested, not content, so an empty group text is still written.
  if (r.group) out["group"] = *r.group;
  return out;
}

Json to_json(const SpaceLargestQuery& r) {
  Json out = start_query(r.node, r.path);
  out["kind"] = kLargestKindNames[static_cast<size_t>(r.kind)];
  out["type"] = optional_name(r.type, kTypeNames);
  out["limit"] = r.limit;
  return out;
}

Json to_json(const SpaceSuggestQuery& r) {
  Json out = start_query(r.node, r.path);
  out["limit"] = r.limit;
  out["stale_days"] = r.stale_days;
  out["stale_min_bytes"] = r.stale_min_bytes;
  // The test is on the optional, so a given time of 0 is written and only an absent one is left
  // out.
  if (r.now) out["now"] = *r.now;
  return out;
}

Json to_json(const SpaceSkippedQuery& r) {
  Json out = start_query(r.node, r.path);
  out["reason"] = optional_name(r.reason, kSkipReasonNames);
  out["limit"] = r.limit;
  out["offset"] = r.offset;
  return out;
}

Json to_json(const SpaceReportQuery& r) {
  Json out = start_query(r.node, r.path);
  out["type"] = optional_name(r.type, kTypeNames);
  out["contents"] = r.contents;
  out["folders"] = r.folders;
  out["files"] = r.files;
  out["units"] = kUnitsNames[static_cast<size_t>(r.units)];
  out["utc_offset"] = r.utc_offset;
  out["volume_name"] = optional_text(r.volume_name);
  return out;
}

std::string space_trash_request(const std::vector<SpaceItem>& items) {
  // Starting from an explicit array makes an empty item list come out as "items":[]; a default
  // Json value would be written as null.
  Json list = Json::array();
  for (const SpaceItem& item : items) {
    Json one = Json::object();
    // These words have to agree with kItemKindNames. A folder with id 7 becomes an entry of kind
    // "dir" and id 7, a file with id 9 one of kind "file" and id 9, in the order of the vector.
    one["kind"] = item.folder ? "dir" : "file";
    one["id"] = item.id;
    list.push_back(std::move(one));
  }
  Json out = Json::object();
  out["items"] = std::move(list);
  return compact_json(out);
}

}  // namespace vorpane::shell::views
