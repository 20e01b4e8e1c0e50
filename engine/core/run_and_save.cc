// engine_run_and_save: a duplicate scan (mode 0) or a disk-space scan (mode 2) to a results file,
// on the run settings of duplicate_run_config (core/handle.h).
#include "base/c_guard.h"
#include "base/replace_file.h"
#include "core/duplicate_scan.h"
#include "core/handle.h"
#include "core/results_store.h"
#include "core/space_run.h"
#include "vorpane/engine.h"

namespace vorpane::engine {

namespace {

int run_duplicates_to_file(EngineHandle& h, std::string_view path) {
  ProgressBoard& board = h.progress_board;
  ScanResult result;
  struct Free {
    ScanResult& r;
    ~Free() { scan_result_deinit(r); }
  } free_result{result};
  result.config = duplicate_run_config(h);
  if (const ErrorCode e = run_duplicate_scan(result, h.roots)) {
    return e == err::kCancelled ? kRunCancelled : kRunFailed;
  }
  board.stage_reset(ENGINE_PHASE_SAVING_RESULTS, 0);
  auto input = store_input_from_scan(result);
  if (!input) return kRunFailed;
  const ErrorCode e = results_store_write(path, input->input());
  if (e != err::kOk) return e == err::kCancelled ? kRunCancelled : kRunFailed;
  board.stage_reset(ENGINE_PHASE_DONE, 0);
  return kRunDone;
}

}  // namespace
}  // namespace vorpane::engine

extern "C" int32_t engine_run_and_save(EngineHandle* handle, const char* path) {
  using namespace vorpane::engine;
  if (handle == nullptr || path == nullptr) return kRunFailed;
  if (handle->scan_mode != ScanMode::kDuplicates && handle->scan_mode != ScanMode::kSpace) {
    return ENGINE_RUN_NOT_SAVABLE;
  }
  const int answer = guarded<int>(kRunFailed, nullptr, [&] {
    // A target that cannot be replaced is refused before the scan, not after it.
    if (check_replaceable(path) == err::kNotRegularFile) {
      handle->message.set(not_regular_file_text(path));
      report_replace_fault("could not save the results to", path, err::kNotRegularFile);
      return kRunFailed;
    }
    if (handle->scan_mode == ScanMode::kSpace) return run_space_scan_to_file(*handle, path);
    handle->progress_board.reset_for_run();
    return run_duplicates_to_file(*handle, path);
  });
  // A later run on the same handle starts uncancelled.
  handle->progress_board.cancel.store(0, std::memory_order_relaxed);
  return answer;
}
