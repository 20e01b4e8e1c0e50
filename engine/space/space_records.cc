// Writers of the shared disk-space answer records.
#include "space/space_records.h"

#include <algorithm>
#include <string>

#include "space/space_children.h"

namespace vorpane::engine {

namespace {

static_assert(kTypeNameCount == kTypeCategoryCount);
static_assert(kSkipReasonNameCount == kSkipReasonCount);

// Seconds to milliseconds; 0 for times at or before 1970, the largest value past the range.
std::int64_t mtime_ms(std::int64_t seconds) {
  if (seconds <= 0) return 0;
  if (seconds > INT64_MAX / 1000) return INT64_MAX;
  return seconds * 1000;
}

void set_totals(SpaceNodeRow& row, const SpaceTotals& totals) {
  row.bytes = totals.bytes;
  row.logical = totals.logical;
  row.files = totals.files;
  row.dirs = totals.dirs;
  row.type = space_dominant_type(totals);
  row.dataless = totals.dataless;
}

}  // namespace

std::string_view space_type_name(std::uint8_t type) {
  return kTypeNames[type < kTypeCategoryCount ? type : kTypeCategoryCount - 1];
}

std::uint8_t space_dominant_type(const SpaceTotals& t) {
  const std::uint8_t other = kTypeCategoryCount - 1;
  std::uint8_t best = t.type_bytes[0] > 0 ? 0 : other;
  std::uint64_t best_bytes = t.type_bytes[0];
  for (std::uint8_t k = 1; k < other; ++k) {
    if (t.type_bytes[k] > best_bytes) {
      best = k;
      best_bytes = t.type_bytes[k];
    }
  }
  if (t.type_bytes[other] > best_bytes) best = other;
  return best;
}

std::string_view space_node_kind_name(SpaceNodeKind kind) {
  constexpr std::string_view kNames[] = {"dir", "file", "all"};
  return kNames[static_cast<std::size_t>(kind)];
}

ErrorCode space_dir_row(const SpaceView& view, std::uint64_t folder, const SpaceFolder& record,
                        const SpaceTotals& totals, const ChildNesting& nesting, SpaceNodeRow& row) {
  if (const ErrorCode e = space_dir_path(view.section, folder, row.path)) return e;
  auto name = view.section.name(record.name_offset, record.name_length);
  if (!name) return err::kOutOfRange;
  row.kind = SpaceNodeKind::kDir;
  row.id = folder;
  row.name = *name;
  set_totals(row, totals);
  row.incomplete = (record.flags & space_node_rec::kFlagIncomplete) != 0;
  row.is_protected = (record.flags & space_node_rec::kFlagHoldsMountOrLibrary) != 0 ||
                     classify_protected_folder(view.protection, row.path);
  row.root = record.parent == space_node_rec::kNoParent;
  if (nesting.present && nesting.depth >= 2 && *nesting.budget > 0) {
    if (folder >= view.section.folder_count()) return err::kOutOfRange;
    const std::uint64_t n = std::min(nesting.limit, *nesting.budget);
    *nesting.budget -= n;
    ChildNesting inner = nesting;
    inner.depth = static_cast<std::uint8_t>(nesting.depth - 1);
    auto tally =
        gather_children_listing(view, ListedNode{folder, totals}, 0, n, inner, row.children);
    if (!tally) return tally.code();
    row.nested = true;
    row.children_rest = {tally->total - tally->written, totals.bytes > tally->written_bytes
                                                            ? totals.bytes - tally->written_bytes
                                                            : 0};
  }
  return err::kOk;
}

ErrorCode space_file_row(const SpaceView& view, std::uint64_t file, const SpaceFile& record,
                         SpaceNodeRow& row) {
  if (const ErrorCode e = space_file_path(view.section, file, row.path)) return e;
  auto name = view.section.name(record.name_offset, record.name_length);
  if (!name) return err::kOutOfRange;
  row.kind = SpaceNodeKind::kFile;
  row.id = file;
  row.name = *name;
  row.bytes = record.bytes;
  row.logical = record.logical;
  row.files = 1;
  row.type = record.type;
  row.mtime = mtime_ms(record.mtime);
  row.dataless = (record.flags & space_file_rec::kFlagDataless) != 0 ? 1 : 0;
  row.hard_linked = (record.flags & space_file_rec::kFlagHardLinked) != 0;
  row.is_protected = classify_protected_path(view.protection, row.path);
  return err::kOk;
}

SpaceNodeRow space_scan_row(const SpaceView& view, const SpaceTotals& totals) {
  SpaceNodeRow row;
  row.kind = SpaceNodeKind::kAll;
  set_totals(row, totals);
  row.incomplete = view.incomplete_dirs > 0;
  row.is_protected = true;
  return row;
}

void write_space_node(JsonWriter& w, const SpaceNodeRow& row) {
  w.begin_object();
  w.key("kind").string(space_node_kind_name(row.kind));
  w.key("id");
  if (row.kind == SpaceNodeKind::kAll) {
    w.null();
  } else {
    w.number(row.id);
  }
  w.key("name").string(row.name);
  w.path_member("path", row.path);
  w.key("bytes").number(row.bytes);
  w.key("logical").number(row.logical);
  w.key("files").number(row.files);
  w.key("dirs").number(row.dirs);
  w.key("type").string(space_type_name(row.type));
  w.key("mtime").signed_number(row.mtime);
  w.key("incomplete").boolean(row.incomplete);
  w.key("dataless").number(row.dataless);
  w.key("hard_linked").boolean(row.hard_linked);
  w.key("protected").boolean(row.is_protected);
  w.key("root").boolean(row.root);
  if (row.nested) {
    w.key("children");
    write_space_nodes(w, row.children);
    write_count_bytes(w, "children_rest", row.children_rest.count, row.children_rest.bytes);
  }
  w.end_object();
}

void write_space_nodes(JsonWriter& w, const std::vector<SpaceNodeRow>& rows) {
  w.begin_array();
  for (const SpaceNodeRow& row : rows) write_space_node(w, row);
  w.end_array();
}

ErrorCode write_space_dir_node(const SpaceView& view, JsonWriter& w, std::uint64_t folder,
                               const SpaceFolder& record, const SpaceTotals& totals,
                               const ChildNesting& nesting) {
  SpaceNodeRow row;
  if (const ErrorCode e = space_dir_row(view, folder, record, totals, nesting, row)) return e;
  write_space_node(w, row);
  return err::kOk;
}

ErrorCode write_space_file_node(const SpaceView& view, JsonWriter& w, std::uint64_t file,
                                const SpaceFile& record) {
  SpaceNodeRow row;
  if (const ErrorCode e = space_file_row(view, file, record, row)) return e;
  write_space_node(w, row);
  return err::kOk;
}

void write_space_types(JsonWriter& w, const SpaceTotals& totals, const std::uint64_t* counts) {
  w.begin_array();
  for (std::size_t k = 0; k < kTypeCategoryCount; ++k) {
    w.begin_object();
    w.key("type").string(kTypeNames[k]);
    w.key("bytes").number(totals.type_bytes[k]);
    if (counts != nullptr) w.key("files").number(counts[k]);
    w.end_object();
  }
  w.end_array();
}

void write_count_bytes(JsonWriter& w, std::string_view key, std::uint64_t count,
                       std::uint64_t bytes) {
  w.key(key).begin_object().key("count").number(count).key("bytes").number(bytes).end_object();
}

}  // namespace vorpane::engine
