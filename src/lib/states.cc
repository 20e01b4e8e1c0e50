// Shared engine handles and the delete-job slot.
#include "lib/states.h"

namespace vorpane::shell {

// Ties engine objects to shared pointers whose deleters call the engine's own free and close
// functions, and empties slots when jobs end. begin_delete_job fills the job slot and returns a
// token, whose destruction clears it again.
ScannerHandle::ScannerHandle(EngineHandle* handle)
    : handle_(handle, [](EngineHandle* h) { engine_handle_free(h); }) {}

ResultsHandle::ResultsHandle(ResultsSession* session, const ResultsEntries* entries)
    : session_(session,
               [close = entries->close](ResultsSession* s) {
                 if (close != nullptr) close(s);
               }),
      entries_(entries) {}

RunningScanner::~RunningScanner() {
  std::optional<ScannerHandle> ended;  // released after the lock
  auto scanner = slot_.lock();
  if (scanner.poisoned()) return;
  // The swap keeps a last copy alive until the lock is released, since locals are destroyed in
  // reverse order.
  if (scanner->has_value() && (*scanner)->get() == handle_) ended.swap(*scanner);
}

DeleteJob::~DeleteJob() {
  // A moved-from token has a null state_ and leaves the slot to its successor.
  if (state_) end_delete_job(*state_);
}

Result<DeleteJob, Failure> begin_delete_job(const std::shared_ptr<DeleteState>& state,
                                            const ResultsHandle& results) {
  auto job = state->job.lock();
  if (job.poisoned()) return Failure{kDeletePoisoned};
  if (job->has_value()) return Failure{kDeleteAlreadyRunning};
  *job = results;
  return DeleteJob(state);
}

void end_delete_job(DeleteState& state) {
  auto job = state.job.lock();
  if (job.poisoned()) return;
  job->reset();
}

}  // namespace vorpane::shell
