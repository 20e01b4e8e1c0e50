// The disk-space overview and its entry.
#include "space/space_overview.h"

#include "base/c_guard.h"
#include "session/session.h"
#include "space/space_records.h"
#include "vorpane/engine.h"

namespace vorpane::engine {

// Builds the overview of a scan and writes it as one JSON object. The entry opens the session's
// view, turns the scan time from seconds into milliseconds here, and passes it on with the roots.
// Gathering reads the volume's figures and counts from the stored header and takes removals since
// the scan from the index; writing starts only once gathering has succeeded.
std::int64_t seconds_to_ms_clamped(std::int64_t seconds) {
  // Tested before multiplying because signed overflow is undefined. The largest value that passes
  // is 9223372036854775, whose product 9223372036854775000 still fits; one second more gives
  // INT64_MAX. The division rounds toward zero, so the lower limit mirrors this.
  if (seconds > INT64_MAX / 1000) return INT64_MAX;
  if (seconds < INT64_MIN / 1000) return INT64_MIN;
  return seconds * 1000;
}

Result<SpaceOverview> gather_space_overview(const SpaceView& view,
                                            const std::vector<std::string>& roots,
                                            std::int64_t generated_at, std::uint64_t scan_time_ns) {
  const SpaceSection& sec = view.section;
  const SpaceIndex& index = *view.index;
  SpaceOverview o;
  o.roots = roots;
  o.generated_at = generated_at;
  o.scan_time_ns = scan_time_ns;
  o.totals = space_scan_totals(view);
  for (std::size_t k = 0; k < kTypeCategoryCount; ++k) {
    const std::uint64_t stored = sec.header_u64(space_hdr::kTypeFiles + 8 * k);
    // The difference stops at 0, as an unsigned subtraction would wrap to a huge count: 5 stored
    // and 7 removed gives 0.
    o.type_files[k] = stored > index.removed_by_type[k] ? stored - index.removed_by_type[k] : 0;
  }
  const std::uint64_t mount_length = sec.header_u64(space_hdr::kMountLength);
  // A length of zero leaves the mount empty without looking at its offset; a non-zero length whose
  // bytes cannot be fetched fails the whole overview.
  if (mount_length != 0) {
    auto m = sec.name(sec.header_u64(space_hdr::kMountOffset), mount_length);
    if (!m) return Result<SpaceOverview>::failure(err::kOutOfRange);
    o.mount = *m;
  }
  o.volume_total = sec.header_u64(space_hdr::kVolumeTotal);
  o.volume_free = sec.header_u64(space_hdr::kVolumeFree);
  o.volume_available = sec.header_u64(space_hdr::kVolumeAvailable);
  o.dataless_logical = sec.header_u64(space_hdr::kDatalessLogical);
  o.hard_links = sec.header_u64(space_hdr::kHardLinks);
  o.excluded = sec.header_u64(space_hdr::kExcluded);
  o.errors = sec.header_u64(space_hdr::kErrors);
  o.incomplete_dirs = sec.header_u64(space_hdr::kIncompleteDirs);
  o.removed_count = index.deltas.size();
  // The last prefix entry carries the sum over the removals, so nothing is added up here; with no
  // entries the sum is 0.
  o.removed_bytes = index.prefix.empty() ? 0 : index.prefix.back().bytes;
  o.recorded = sec.header.version >= 2;
  // A version-2 header holds the first eight counts; the Trash was walked then.
  const std::size_t counts = sec.header.version >= 3 ? kSkipReasonCount : (o.recorded ? 8 : 0);
  // Counts the header version does not hold are set to 0 without reading their place in the
  // header. For version 1 that is every reason, and recorded is false so that a reader can tell
  // these zeros from counted ones.
  for (std::size_t k = 0; k < kSkipReasonCount; ++k) {
    o.skipped[k] = k < counts ? sec.header_u64(space_hdr::kSkipCounts + 8 * k) : 0;
  }
  return o;
}

ErrorCode write_space_overview(const SpaceView& view, JsonWriter& w,
                               const std::vector<std::string>& roots, std::int64_t generated_at,
                               std::uint64_t scan_time_ns) {
  auto gathered = gather_space_overview(view, roots, generated_at, scan_time_ns);
  if (!gathered) return gathered.code();
  // The roots and mount are borrowed, so the caller's roots and the view must outlive this use.
  const SpaceOverview& o = gathered.value();
  w.begin_object();
  w.key("roots").begin_array();
  for (const std::string& r : o.roots) w.string(r);
  w.end_array();
  w.key("generated_at").signed_number(o.generated_at);
  w.key("scan_time_ns").number(o.scan_time_ns);
  w.key("volume").begin_object();
  w.key("mount").string(o.mount);
  w.key("total").number(o.volume_total);
  w.key("free").number(o.volume_free);
  w.key("available").number(o.volume_available);
  w.end_object();
  w.key("files").number(o.totals.files);
  w.key("dirs").number(o.totals.dirs);
  w.key("bytes").number(o.totals.bytes);
  w.key("logical").number(o.totals.logical);
  w.key("dataless_files").number(o.totals.dataless);
  w.key("dataless_logical").number(o.dataless_logical);
  w.key("hard_links").number(o.hard_links);
  w.key("excluded").number(o.excluded);
  w.key("errors").number(o.errors);
  w.key("incomplete_dirs").number(o.incomplete_dirs);
  w.key("removed_count").number(o.removed_count);
  w.key("removed_bytes").number(o.removed_bytes);
  w.key("skipped").begin_object();
  w.key("recorded").boolean(o.recorded);
  for (std::size_t k = 0; k < kSkipReasonCount; ++k) {
    // The reason's number picks both the key and the count, so kSkipReasonNames must stay in the
    // order of the stored counts.
    w.key(kSkipReasonNames[k]).number(o.skipped[k]);
  }
  w.end_object();
  w.key("types");
  write_space_types(w, o.totals, o.type_files);
  w.end_object();
  return err::kOk;
}

namespace {

const char* space_overview(ResultsSession& s) {
  s.begin_call();
  std::optional<SpaceView> view = space_index_get(s);
  if (!view) return nullptr;
  // The writer fills the session's own answer text, which finish_space_query then works from
  // together with the error code.
  JsonWriter w(s.answer);
  return finish_space_query(
      s, write_space_overview(*view, w, s.roots, seconds_to_ms_clamped(s.header.generated_at),
                              s.header.scan_time_ns));
}

}  // namespace
}  // namespace vorpane::engine

extern "C" {

const char* engine_space_overview(ResultsSession* session) {
  // Must come first, since the next statement already takes the address of a member of the
  // session.
  if (session == nullptr) return nullptr;
  return vorpane::engine::guarded<const char*>(
      nullptr, &session->message, [&] { return vorpane::engine::space_overview(*session); });
}

}  // extern "C"
