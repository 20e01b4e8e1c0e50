// The duplicate-scan session: start_scan runs a scan into "last.vps" in the "scans" folder of the
// application's cache folder and opens the saved results; restore_last_scan reopens them after a
// restart. The helpers take the session, the file and the roots as parameters, so the disk-space
// session uses them unchanged for its own ScanState and file.
//
// Locks: the scanner slot is held only to put the running scanner in and to take it out, never
// across the run, so the progress polls and the cancel answer at once while a scan runs. Once a
// job has put its scanner in the slot, the slot is emptied on every way out of the job.
#ifndef VORPANE_SHELL_COMMANDS_SCAN_SESSION_H_
#define VORPANE_SHELL_COMMANDS_SCAN_SESSION_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/scan_options.h"
#include "engine/platform/errors.h"
#include "lib/command.h"
#include "lib/dispatcher.h"
#include "lib/results_api.h"
#include "lib/services.h"
#include "lib/states.h"

namespace vorpane::shell {

using platform::Done;
using platform::Failure;
using platform::Result;

inline constexpr const char* kScanAlreadyRunning =
    "A scan is already running. Wait for it to finish or cancel it.";

// The folder name inside a folder of the application (base, called what in the refusal: "cache"
// or "data"), created with its missing parents; fails with "Could not find the WHAT folder: "
// and the reason the folder is not known, or "Could not create FOLDER: " and the system's text.
Result<std::string, Failure> app_subfolder(const PlatformServices::FolderLookup& base,
                                           const char* what, const char* name);

// The "scans" folder of the application's cache folder, created with its missing parents.
Result<std::string, Failure> scans_folder_path(PlatformServices& services);
// A results file in the "scans" folder ("last.vps" for the duplicate scan).
Result<std::string, Failure> scans_file_path(PlatformServices& services, const char* name);

// Removes the temporary files that saves of the program's own files left in their folders (the
// "scans" folder, the disk-space history's folder) and that no running instance will finish;
// called once at start. Answers how many went (each one logged).
std::uint64_t remove_stale_saves(PlatformServices& services);

enum class ScanEnd { kCompleted, kCancelled };

// Runs the configured handle's scan and saves its results at path.
Result<ScanEnd, Failure> run_scan_to_file(EngineHandle* handle, const std::string& path);

// Opens the results file: with roots, they are written beside it in their normalised form
// ("\" to "/", a drive letter upper-cased); without, the engine restores the saved ones.
Result<ResultsSession*, Failure> open_results_file(const ResultsEntries& entries,
                                                   const std::string& path,
                                                   const std::vector<std::string>* roots);

// Hands the protected locations to the session, or the failure.
Result<Done, Failure> apply_protected_locations(const ResultsEntries& entries,
                                                ResultsSession* session,
                                                const std::vector<std::string>& paths);

// Applies the state's protected locations to a session fresh from open_results_file and
// publishes it in the results slot, releasing the session that was there. On failure the
// session is closed and the failure answered.
Result<Done, Failure> install_results(ScanState& state, const ResultsEntries& entries,
                                      ResultsSession* session);

// The session's summary (or another overview entry) through the answer steps of the bridge.
using SummaryFn = const char* (*)(ResultsSession* session);

// The whole blocking job of a session scan on a configured handle: take the scanner slot (busy:
// the text answered when it is taken), run to path, open with roots, take the summary, install,
// and answer {"status":"completed","overview":SUMMARY} or {"status":"cancelled"}.
Result<std::string, Failure> run_session_scan(const std::shared_ptr<ScanState>& state,
                                              const ResultsEntries& entries,
                                              OwnedEngineHandle handle, const std::string& path,
                                              const std::vector<std::string>& roots,
                                              SummaryFn summary, const char* busy);

// Runs a session scan (run) unless none of the roots can be walked, which is refused with
// "Nothing was scanned: " and each root with why ("/x does not exist."). When only some cannot,
// the scan's overview gets "failed_roots": [{"path", "reason"}].
Result<std::string, Failure> scan_walkable_roots(
    const std::vector<std::string>& roots,
    const std::function<Result<std::string, Failure>()>& run);

// The body of a session's restore command: the summary of the results open in state, else the
// results file file_name of the "scans" folder opened again (its roots restored from beside it),
// protected, summarised and installed. A missing, unreadable or unsuitable file (one whose
// summary fails) answers null and leaves the results slot as it was; only the cache folder and
// the installation can fail the command.
Reply restore_session(const CallContext& c, ScanState& state, const char* file_name,
                      SummaryFn summary);

// Registers start_scan and restore_last_scan.
void add_scan_commands(CommandTable& table);

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_COMMANDS_SCAN_SESSION_H_
