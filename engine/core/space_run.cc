// The disk-space run (see space_run.h).
#include "core/space_run.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/refusals.h"
#include "core/results_store.h"
#include "core/roots.h"
#include "core/space_scan.h"
#include "core/space_store.h"
#include "core/walker.h"
#include "platform/clock.h"
#include "platform/file_layer.h"

namespace vorpane::engine {
namespace {

namespace pf = vorpane::platform;

int answer_for(ErrorCode code) { return code == err::kCancelled ? kRunCancelled : kRunFailed; }

// The walk settings of a disk-space run: every file (no size limits), the handle's threads,
// hidden and volume settings, media-library packages skipped as the handle says, nothing else
// skipped by kind, and the analysis records with one entry per file identity.
WalkOptions space_walk_options(EngineHandle& h) {
  WalkOptions o;
  o.progress = &h.progress_board;
  if (flag_set(h.skip_credentials)) {
    o.excluded_names.assign(std::begin(kCredentialStoreNames), std::end(kCredentialStoreNames));
  }
  o.excluded_names.insert(o.excluded_names.end(), h.never_scan_names.begin(),
                          h.never_scan_names.end());
  for (const std::string& p : h.never_scan_paths) o.excluded_paths.push_back(pf::realpath_alloc(p));
  o.min_size = 0;
  o.max_size = 0;
  o.threads = h.config.threads;
  o.listers = walk_lister_count(h.config.threads);
  o.include_hidden = flag_set(h.config.include_hidden);
  o.same_volume = flag_set(h.config.same_volume);
  // A mount inside a root is another place, a bind mount of a walked folder included: each file
  // is counted once, as du counts it.
  o.skip_mount_points = true;
  o.skip_library_folders = false;
  o.skip_library_packages = flag_set(h.config.skip_app_libraries);
  o.skip_cache_dirs = false;
  o.analysis_mode = true;
  o.merge_same_files = true;
  return o;
}

// Why a root could not be walked, in the handle's words.
std::string_view root_failure_reason(ErrorCode code) {
  switch (code) {
    case err::kStatFailed:
      return "cannot be found or reached";
    case err::kNotADirectory:
      return "is neither a folder nor a file";
    case err::kCannotOpenDirectory:
      return "cannot be opened";
    case err::kPathTooLong:
      return refusal_reason(Refusal::kPathTooLong);
    default:
      return error_message(code);
  }
}

// "nothing was scanned: " and each root with why it could not be walked.
std::string nothing_walked_text(const std::vector<std::string>& roots,
                                const std::vector<ErrorCode>& codes) {
  std::string text = "nothing was scanned:";
  for (std::size_t i = 0; i < roots.size(); ++i) {
    text += i == 0 ? " " : "; ";
    text += roots[i];
    text += ' ';
    text += root_failure_reason(codes[i]);
  }
  return text;
}

int run(EngineHandle& h, std::string_view path, WalkState& state) {
  ProgressBoard& board = h.progress_board;
  board.reset_for_run();
  state.options = space_walk_options(h);
  board.stage_reset(1, 0);
  const std::uint64_t started = pf::monotonic_ns();

  Result<std::vector<std::string>> roots = prepare_roots(h.roots);
  if (!roots) return kRunFailed;
  std::vector<ErrorCode> codes(roots->size(), err::kOk);
  if (const ErrorCode e = walk_roots(state, roots.value(), codes)) return answer_for(e);
  const auto failed_roots = static_cast<std::uint64_t>(
      std::ranges::count_if(codes, [](ErrorCode e) { return e != err::kOk; }));
  // A scan that could walk none of its roots found nothing: it fails rather than saving an
  // empty scan that reads as a success.
  if (!roots->empty() && failed_roots == roots->size()) {
    h.message.set(nothing_walked_text(roots.value(), codes));
    return kRunFailed;
  }
  // A test may hold the run here until it is cancelled (which the run then answers).
  pf::hold_point(
      "space walked",
      [](const void* run) { return static_cast<const ProgressBoard*>(run)->cancelled(); }, &board);
  if (const ErrorCode e = walk_collect(state)) return answer_for(e);

  board.stage_reset(5, 0);
  std::optional<std::string_view> first_root;
  if (!roots->empty()) first_root = roots->front();
  Result<SpaceScanResult> scanned = space_scan(walk_result_of(state, first_root));
  if (!scanned) return answer_for(scanned.code());
  SpaceScanResult& result = scanned.value();
  if (board.cancelled()) {
    space_scan_result_deinit(result);
    return kRunCancelled;
  }

  board.stage_reset(6, 0);
  const std::uint64_t now = pf::monotonic_ns();
  StoreInput input;
  input.counters.files_scanned = result.files;
  input.counters.bytes_scanned = result.bytes;
  input.counters.scan_time_ns = now > started ? now - started : 0;
  input.counters.excluded_entries = state.excluded_entries;
  input.counters.overlapping_roots = h.roots.size() - roots->size();
  input.failed_paths = failed_roots;
  input.space = space_section_writer(result);
  const ErrorCode written = results_store_write(path, input);
  space_scan_result_deinit(result);
  if (written != err::kOk) return answer_for(written);
  board.stage_reset(7, 0);
  return kRunDone;
}

}  // namespace

int run_space_scan_to_file(EngineHandle& handle, std::string_view path) {
  WalkState state;
  int answer = kRunFailed;
  try {
    answer = run(handle, path, state);
  } catch (const std::bad_alloc&) {
    answer = kRunFailed;
  }
  walk_state_deinit(state);
  handle.progress_board.cancel.store(0, std::memory_order_relaxed);
  return answer;
}

}  // namespace vorpane::engine
