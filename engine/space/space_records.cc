// Writers of the shared disk-space answer records.
#include "space/space_records.h"

#include <algorithm>
#include <string>

#include "space/space_children.h"

namespace vorpane::engine {

namespace {

constexpr std::string_view kTypeNames[kTypeCategoryCount] = {
    "media", "documents", "code", "archives", "applications", "system", "other"};

// Seconds to milliseconds; 0 for times at or before 1970, the largest value past the range.
std::int64_t mtime_ms(std::int64_t seconds) {
  if (seconds <= 0) return 0;
  if (seconds > INT64_MAX / 1000) return INT64_MAX;
  return seconds * 1000;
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

ErrorCode write_space_dir_node(const SpaceView& view, JsonWriter& w, std::uint64_t folder,
                               const SpaceFolder& record, const SpaceTotals& totals,
                               const ChildNesting& nesting) {
  std::string path;
  if (const ErrorCode e = space_dir_path(view.section, folder, path)) return e;
  auto name = view.section.name(record.name_offset, record.name_length);
  if (!name) return err::kOutOfRange;
  const bool is_protected = (record.flags & space_node_rec::kFlagHoldsMountOrLibrary) != 0 ||
                            classify_protected_folder(view.protection, path);
  w.begin_object();
  w.key("kind").string("dir");
  w.key("id").number(folder);
  w.key("name").string(*name);
  w.path_member("path", path);
  w.key("bytes").number(totals.bytes);
  w.key("logical").number(totals.logical);
  w.key("files").number(totals.files);
  w.key("dirs").number(totals.dirs);
  w.key("type").string(space_type_name(space_dominant_type(totals)));
  w.key("mtime").number(0);
  w.key("incomplete").boolean((record.flags & space_node_rec::kFlagIncomplete) != 0);
  w.key("dataless").number(totals.dataless);
  w.key("hard_linked").boolean(false);
  w.key("protected").boolean(is_protected);
  w.key("root").boolean(record.parent == space_node_rec::kNoParent);
  if (nesting.present && nesting.depth >= 2 && *nesting.budget > 0) {
    if (folder >= view.section.folder_count()) return err::kOutOfRange;
    const std::uint64_t n = std::min(nesting.limit, *nesting.budget);
    *nesting.budget -= n;
    ChildNesting inner = nesting;
    inner.depth = static_cast<std::uint8_t>(nesting.depth - 1);
    w.key("children").begin_array();
    auto tally = write_children_listing(view, w, ListedNode{folder, totals}, 0, n, inner);
    if (!tally) return tally.code();
    w.end_array();
    write_count_bytes(
        w, "children_rest", tally->total - tally->written,
        totals.bytes > tally->written_bytes ? totals.bytes - tally->written_bytes : 0);
  }
  w.end_object();
  return err::kOk;
}

ErrorCode write_space_file_node(const SpaceView& view, JsonWriter& w, std::uint64_t file,
                                const SpaceFile& record) {
  std::string path;
  if (const ErrorCode e = space_file_path(view.section, file, path)) return e;
  auto name = view.section.name(record.name_offset, record.name_length);
  if (!name) return err::kOutOfRange;
  w.begin_object();
  w.key("kind").string("file");
  w.key("id").number(file);
  w.key("name").string(*name);
  w.path_member("path", path);
  w.key("bytes").number(record.bytes);
  w.key("logical").number(record.logical);
  w.key("files").number(1);
  w.key("dirs").number(0);
  w.key("type").string(space_type_name(record.type));
  w.key("mtime").signed_number(mtime_ms(record.mtime));
  w.key("incomplete").boolean(false);
  w.key("dataless").number((record.flags & space_file_rec::kFlagDataless) != 0 ? 1 : 0);
  w.key("hard_linked").boolean((record.flags & space_file_rec::kFlagHardLinked) != 0);
  w.key("protected").boolean(classify_protected_path(view.protection, path));
  w.key("root").boolean(false);
  w.end_object();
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
