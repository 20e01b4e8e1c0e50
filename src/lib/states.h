// The managed states: everything that outlives one command call.
//
// Each state is a set of slots, each under its own lock (lib/slot.h). Engine objects sit in the
// slots behind shared handles whose last release frees them: a ScannerHandle around an
// EngineHandle, a ResultsHandle around a ResultsSession. A poll or cancel reaches an engine
// object only through its slot while holding the slot's lock, so it never sees it freed.
//
// Lock order: a delete job takes the `results` lock of its ScanState first and the DeleteState
// `job` lock inside it; nothing takes the two in the other order.
#ifndef VORPANE_SHELL_LIB_STATES_H_
#define VORPANE_SHELL_LIB_STATES_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/platform/errors.h"
#include "lib/results_api.h"
#include "lib/settings_file.h"
#include "lib/slot.h"
#include "vorpane/engine.h"

namespace vorpane::updater {
struct Update;
}  // namespace vorpane::updater

namespace vorpane::shell {

using platform::Failure;
using platform::Result;

// Shared owner of one EngineHandle; the last copy frees it.
class ScannerHandle {
 public:
  // Takes ownership of a handle fresh from engine_handle_new (not NULL).
  explicit ScannerHandle(EngineHandle* handle);
  EngineHandle* get() const { return handle_.get(); }

 private:
  std::shared_ptr<EngineHandle> handle_;
};

// Shared owner of one ResultsSession; the last copy closes it through the entries it came with.
class ResultsHandle {
 public:
  ResultsHandle(ResultsSession* session, const ResultsEntries* entries);
  ResultsSession* get() const { return session_.get(); }
  const ResultsEntries& entries() const { return *entries_; }

 private:
  std::shared_ptr<ResultsSession> session_;
  const ResultsEntries* entries_;
};

// Texts of a lock whose holder failed midway.
inline constexpr const char* kProtectedPoisoned =
    "Protected locations are unavailable after an internal error. Restart vorpane.";
inline constexpr const char* kScannerPoisoned =
    "The scanner is unavailable after an internal error. Restart vorpane.";
inline constexpr const char* kResultsPoisoned =
    "Scan results are unavailable after an internal error. Restart vorpane.";
inline constexpr const char* kDeletePoisoned =
    "Deleting is unavailable after an internal error. Restart vorpane.";
inline constexpr const char* kDeleteAlreadyRunning =
    "A delete is already running. Wait for it to finish or stop it.";
inline constexpr const char* kCleanPoisoned =
    "Build output is unavailable after an internal error. Restart vorpane.";
inline constexpr const char* kCleanBusy =
    "Build output is already being looked for or moved. Wait for it to finish.";
// A command that needs open results when the session has none.
inline constexpr const char* kNoResultsOpen = "No scan results are open.";

// One session of scans: the user's protected locations, the running scanner and the open
// results.
struct ScanState {
  Slot<std::vector<std::string>> protected_paths;
  Slot<std::optional<ScannerHandle>> scanner;
  Slot<std::optional<ResultsHandle>> results;
};

// The one delete job of the whole application.
struct DeleteState {
  Slot<std::optional<ResultsHandle>> job;
};

// The disk-space session: a second, separate ScanState.
struct SpaceState {
  std::shared_ptr<ScanState> scan_state = std::make_shared<ScanState>();
};

// The build-output cleaner's state. `findings` holds the handle of the last successful look,
// inside which the engine keeps what it found for a later move; `scanner` holds the handle of
// the look in progress, for the progress poll and the cancel; `busy` is held, try-locked, for
// the whole of a look or a move, so only one of them runs at a time.
//
// Lock order: `busy` first, then at most one of `scanner` and `findings`, never both; neither
// of those two is held during an engine call.
struct CleanState {
  Slot<std::optional<ScannerHandle>> findings;
  Slot<std::optional<ScannerHandle>> scanner;
  Slot<bool> busy;
};

// The update commands' state: the update found by the last check, if any, and whether an update
// operation (a check, or a download and install) runs: one runs at a time. The updater owns the
// record; the shell only keeps it.
inline constexpr const char* kUpdatePoisoned = "poisoned lock: another task failed inside";
struct UpdateState {
  Slot<std::shared_ptr<const updater::Update>> pending;
  std::atomic<bool> running{false};
};

// The managed states, made empty at start-up in this order and kept for the process's life.
struct ManagedStates {
  std::shared_ptr<ScanState> scan = std::make_shared<ScanState>();
  std::shared_ptr<DeleteState> deletes = std::make_shared<DeleteState>();
  std::shared_ptr<SpaceState> space = std::make_shared<SpaceState>();
  std::shared_ptr<CleanState> clean = std::make_shared<CleanState>();
  std::unique_ptr<UpdateState> update = std::make_unique<UpdateState>();
  // Where the settings record is kept (set at start-up; empty keeps none).
  std::shared_ptr<SettingsState> settings = std::make_shared<SettingsState>();
};

// Empties a scanner slot when the job that put handle there ends, however it ends (an
// exception included), unless the slot's lock is poisoned or the slot holds another handle by
// then. REQUIRES: the job does not hold the slot's lock when it ends.
class RunningScanner {
 public:
  RunningScanner(Slot<std::optional<ScannerHandle>>& slot, const EngineHandle* handle)
      : slot_(slot), handle_(handle) {}
  RunningScanner(const RunningScanner&) = delete;
  RunningScanner& operator=(const RunningScanner&) = delete;
  ~RunningScanner();

 private:
  Slot<std::optional<ScannerHandle>>& slot_;
  const EngineHandle* handle_;
};

// The token of a running delete job; releasing it empties the `job` slot (end_delete_job), on
// every way out of the job.
class DeleteJob {
 public:
  explicit DeleteJob(std::shared_ptr<DeleteState> state) : state_(std::move(state)) {}
  DeleteJob(DeleteJob&&) noexcept = default;
  DeleteJob& operator=(DeleteJob&&) noexcept = default;
  DeleteJob(const DeleteJob&) = delete;
  DeleteJob& operator=(const DeleteJob&) = delete;
  ~DeleteJob();

 private:
  std::shared_ptr<DeleteState> state_;
};

// Takes the `job` slot for results, or answers the poisoned or already-running refusal.
Result<DeleteJob, Failure> begin_delete_job(const std::shared_ptr<DeleteState>& state,
                                            const ResultsHandle& results);

// Empties the `job` slot unless its lock is poisoned. Called by ~DeleteJob.
void end_delete_job(DeleteState& state);

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_LIB_STATES_H_
