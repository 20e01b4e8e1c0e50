// The skipped entries and their entry.
#include "space/space_skipped.h"

#include <algorithm>

#include "platform/path_text.h"
#include "session/query_records.h"
#include "session/session.h"
#include "space/space_entry.h"
#include "space/space_records.h"
#include "vorpane/engine.h"

namespace vorpane::engine {

namespace {

// The stored skipped records, read in place.
struct SkippedTable {
  const std::uint8_t* base = nullptr;
  std::uint64_t count = 0;
  std::uint64_t folders = 0;  // records naming a folder at or past this are damaged

  const std::uint8_t* record(std::uint64_t i) const { return base + i * space_skip_rec::kSize; }
  std::uint32_t folder(std::uint64_t i) const {
    return load_u32(record(i) + space_skip_rec::kNode);
  }
  std::uint8_t reason(std::uint64_t i) const {
    const std::uint8_t r = record(i)[space_skip_rec::kReason];
    return r < kSkipReasonCount ? r : 0;
  }

  // The first record whose folder is at least f (the records are sorted by folder).
  Result<std::uint64_t> first_at_or_after(std::uint64_t f) const {
    std::uint64_t lo = 0, hi = count;
    while (lo < hi) {
      const std::uint64_t mid = lo + (hi - lo) / 2;
      const std::uint32_t g = folder(mid);
      if (g >= folders) return Result<std::uint64_t>::failure(err::kOutOfRange);
      if (g < f) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }
};

ErrorCode write_item(const SpaceView& view, JsonWriter& w, const SkippedTable& t, std::uint64_t i,
                     std::string& path) {
  const SpaceSection& sec = view.section;
  const std::uint8_t* rec = t.record(i);
  const std::uint32_t folder = t.folder(i);
  auto name = sec.name(load_u64(rec + space_skip_rec::kNameOffset),
                       load_u32(rec + space_skip_rec::kNameLength));
  if (!name) return err::kOutOfRange;
  if (const ErrorCode e = space_dir_path(sec, folder, path)) return e;
  if (!name->empty()) platform::append_path_component(path, *name);
  w.begin_object();
  w.key("reason").string(kSkipReasonNames[t.reason(i)]);
  w.path_member("path", path);
  w.key("name").string(*name);
  w.key("node").number(folder);
  w.key("dir").boolean((rec[space_skip_rec::kIsFolder] & 1) != 0);
  w.end_object();
  return err::kOk;
}

}  // namespace

Result<SpaceSkippedQuery> parse_space_skipped_query(std::string_view text) {
  return read_query<SpaceSkippedQuery>(text);
}

ErrorCode write_space_skipped(const SpaceView& view, JsonWriter& w, const SpaceSkippedQuery& q) {
  const SpaceSection& sec = view.section;
  const SpaceIndex& index = *view.index;
  const SpaceSelection chosen = space_select_folder(view, q.node, q.path);
  if (chosen.error != err::kOk) return chosen.error;
  const std::uint64_t limit = std::min(q.limit, kSkippedLimitCap);
  const SkippedTable t{sec.base + sec.header.skipped.offset, sec.header.skipped.count,
                       sec.folder_count()};
  std::uint64_t first = 0, end = t.count;
  if (chosen.selected) {
    auto a = t.first_at_or_after(chosen.folder);
    if (!a) return a.code();
    auto b = t.first_at_or_after(sec.folder(chosen.folder).subtree_end);
    if (!b) return b.code();
    first = a.value();
    end = std::max(a.value(), b.value());
  }
  w.begin_object();
  w.key("items").begin_array();
  std::uint64_t matches = 0, written = 0;
  std::string path;
  for (std::uint64_t i = first; i < end; ++i) {
    const std::uint32_t folder = t.folder(i);
    if (folder >= t.folders) return err::kOutOfRange;
    if ((q.reason && t.reason(i) != *q.reason) || index.folder_removed(folder)) continue;
    if (matches++ < q.offset || written >= limit) continue;
    if (const ErrorCode e = write_item(view, w, t, i, path)) return e;
    ++written;
  }
  w.end_array();
  w.key("total").number(matches);
  w.key("offset").number(q.offset);
  w.end_object();
  return err::kOk;
}

}  // namespace vorpane::engine

extern "C" {

const char* engine_space_skipped(ResultsSession* session, const char* query) {
  using namespace vorpane::engine;
  return space_query_entry(session, query, parse_space_skipped_query,
                           "skipped-entries query is not valid JSON", write_space_skipped);
}

}  // extern "C"
