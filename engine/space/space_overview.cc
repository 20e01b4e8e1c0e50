// The disk-space overview and its entry.
#include "space/space_overview.h"

#include "base/c_guard.h"
#include "session/session.h"
#include "space/space_records.h"
#include "vorpane/engine.h"

namespace vorpane::engine {

std::int64_t seconds_to_ms_clamped(std::int64_t seconds) {
  if (seconds > INT64_MAX / 1000) return INT64_MAX;
  if (seconds < INT64_MIN / 1000) return INT64_MIN;
  return seconds * 1000;
}

ErrorCode write_space_overview(const SpaceView& view, JsonWriter& w,
                               const std::vector<std::string>& roots, std::int64_t generated_at,
                               std::uint64_t scan_time_ns) {
  const SpaceSection& sec = view.section;
  const SpaceIndex& index = *view.index;
  const SpaceTotals totals = space_scan_totals(view);
  std::uint64_t type_files[kTypeCategoryCount];
  for (std::size_t k = 0; k < kTypeCategoryCount; ++k) {
    const std::uint64_t stored = sec.header_u64(space_hdr::kTypeFiles + 8 * k);
    type_files[k] = stored > index.removed_by_type[k] ? stored - index.removed_by_type[k] : 0;
  }
  const std::uint64_t mount_length = sec.header_u64(space_hdr::kMountLength);
  std::string_view mount;
  if (mount_length != 0) {
    auto m = sec.name(sec.header_u64(space_hdr::kMountOffset), mount_length);
    if (!m) return err::kOutOfRange;
    mount = *m;
  }
  w.begin_object();
  w.key("roots").begin_array();
  for (const std::string& r : roots) w.string(r);
  w.end_array();
  w.key("generated_at").signed_number(generated_at);
  w.key("scan_time_ns").number(scan_time_ns);
  w.key("volume").begin_object();
  w.key("mount").string(mount);
  w.key("total").number(sec.header_u64(space_hdr::kVolumeTotal));
  w.key("free").number(sec.header_u64(space_hdr::kVolumeFree));
  w.key("available").number(sec.header_u64(space_hdr::kVolumeAvailable));
  w.end_object();
  w.key("files").number(totals.files);
  w.key("dirs").number(totals.dirs);
  w.key("bytes").number(totals.bytes);
  w.key("logical").number(totals.logical);
  w.key("dataless_files").number(totals.dataless);
  w.key("dataless_logical").number(sec.header_u64(space_hdr::kDatalessLogical));
  w.key("hard_links").number(sec.header_u64(space_hdr::kHardLinks));
  w.key("excluded").number(sec.header_u64(space_hdr::kExcluded));
  w.key("errors").number(sec.header_u64(space_hdr::kErrors));
  w.key("incomplete_dirs").number(sec.header_u64(space_hdr::kIncompleteDirs));
  w.key("removed_count").number(index.deltas.size());
  w.key("removed_bytes").number(index.prefix.empty() ? 0 : index.prefix.back().bytes);
  const bool recorded = sec.header.version >= 2;
  w.key("skipped").begin_object();
  w.key("recorded").boolean(recorded);
  // A version-2 header holds the first eight counts; the Trash was walked then.
  const std::size_t counts = sec.header.version >= 3 ? kSkipReasonCount : (recorded ? 8 : 0);
  for (std::size_t k = 0; k < kSkipReasonCount; ++k) {
    w.key(kSkipReasonNames[k])
        .number(k < counts ? sec.header_u64(space_hdr::kSkipCounts + 8 * k) : 0);
  }
  w.end_object();
  w.key("types");
  write_space_types(w, totals, type_files);
  w.end_object();
  return err::kOk;
}

namespace {

const char* space_overview(ResultsSession& s) {
  s.begin_call();
  std::optional<SpaceView> view = space_index_get(s);
  if (!view) return nullptr;
  JsonWriter w(s.answer);
  return finish_space_query(
      s, write_space_overview(*view, w, s.roots, seconds_to_ms_clamped(s.header.generated_at),
                              s.header.scan_time_ns));
}

}  // namespace
}  // namespace vorpane::engine

extern "C" {

const char* engine_space_overview(ResultsSession* session) {
  if (session == nullptr) return nullptr;
  return vorpane::engine::guarded<const char*>(
      nullptr, &session->message, [&] { return vorpane::engine::space_overview(*session); });
}

}  // extern "C"
