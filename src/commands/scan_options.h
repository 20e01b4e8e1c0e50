// The options with which the page describes a scan, and the one set-up that turns them into a
// ready engine handle: create it, choose the mode, pass every option, hand over the Never Scan
// names and paths, then add the roots.
#ifndef VORPANE_SHELL_COMMANDS_SCAN_OPTIONS_H_
#define VORPANE_SHELL_COMMANDS_SCAN_OPTIONS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/base/record_reader.h"
#include "engine/platform/errors.h"
#include "lib/command.h"
#include "vorpane/engine.h"

namespace vorpane::shell {

using platform::Done;
using platform::Failure;
using platform::Result;

// Every string reaches the engine exactly as the page sent it: nothing is trimmed, normalised
// or de-duplicated here.
struct ScanOptions {
  std::vector<std::string> paths;  // roots, in order
  uint64_t min_size = 0;
  uint64_t max_size = 0;  // 0: no upper limit
  bool include_hidden = false;
  uint32_t threads = 0;  // 0: the engine's choice
  bool analyze_dirs = false;
  bool use_default_excludes = false;
  bool skip_credentials = false;
  std::vector<std::string> excludes;       // Never Scan names
  std::vector<std::string> exclude_paths;  // Never Scan paths
};

// The fields of ScanOptions, read by the request record reader.
bool read_members(engine::RecordReader& r, ScanOptions& options);

// Reads a ScanOptions given as an object or as an array of 5 to 10 values; ReadError otherwise.
ScanOptions read_scan_options(const Json& v);

// The argument `options` of a command, with the invalid-arguments refusals.
ScanOptions scan_options_argument(const Args& args);

struct EngineHandleFree {
  void operator()(EngineHandle* h) const { engine_handle_free(h); }
};
// A handle owned by one job, freed on every way out of it.
using OwnedEngineHandle = std::unique_ptr<EngineHandle, EngineHandleFree>;

// A configured duplicate-scan handle (mode 0), or the set-up's refusal.
Result<OwnedEngineHandle, Failure> configure_scanner(const ScanOptions& options);

// A configured disk-space handle (mode 2): only the hidden-entries flag, the thread count (when
// not 0) and the credential-store flag are set, then the Never Scan entries and the roots; the
// size limits, folder analysis and default excludes are left at the engine's own defaults.
Result<OwnedEngineHandle, Failure> configure_space_scanner(const ScanOptions& options);

// Hands the Never Scan names, then the Never Scan paths, to the handle, or the refusal.
Result<Done, Failure> apply_never_scan(EngineHandle* handle, const ScanOptions& options);

// Adds one root, or the refusal.
Result<Done, Failure> add_scan_root(EngineHandle* handle, const std::string& path);

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_COMMANDS_SCAN_OPTIONS_H_
