// The scanner handle: one run's settings (ScanConfig), roots, never-scan lists, progress board
// and last message. The C entries in handle.cc create, configure and read it.
#ifndef VORPANE_ENGINE_CORE_HANDLE_H_
#define VORPANE_ENGINE_CORE_HANDLE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/message.h"
#include "core/progress.h"

namespace vorpane::engine {

enum class ScanMode : std::uint32_t { kDuplicates = 0, kCompare = 1, kSpace = 2 };

// The scan settings a handle holds; every run works on its own filled copy.
struct ScanConfig {
  std::uint64_t min_size = 1;
  std::uint64_t max_size = 0;  // 0: no upper limit
  std::uint64_t quick_bytes = 4096;
  std::vector<std::string> excludes;
  std::vector<std::string> exclude_paths;
  std::uint64_t overlap_pair_cap = 500;
  ProgressBoard* progress_board = nullptr;
  std::uint32_t threads = 0;  // 0: processor count
  std::uint8_t include_hidden = 1;
  std::uint8_t follow_links = 0;  // stored only; walks never follow links
  std::uint8_t use_sha256 = 0;
  std::uint8_t use_default_excludes = 0;
  std::uint8_t same_volume = 1;
  std::uint8_t skip_app_libraries = 1;
  std::uint8_t analyze_dirs = 0;
  // The files the full stage hashes one by one in one turn, at most; 0: a size that follows the
  // scan's candidates. Tests make it small, so that a scan of a few files takes several turns.
  std::size_t full_stage_turn_files = 0;
};

// A flag byte counts as set when its lowest bit is 1.
inline bool flag_set(std::uint8_t b) { return (b & 1) != 0; }

// The credential-store names a run skips when skip_credentials is set, in their fixed order.
extern const char* const kCredentialStoreNames[27];
// The names a duplicate run skips when the handle's use_default_excludes is set, in their fixed
// order: package and tool caches, build output and folder-view files.
extern const char* const kDefaultExcludedNames[20];

}  // namespace vorpane::engine

// The handle itself is the C interface's opaque type, so it lives in the global namespace.
struct EngineHandle {
  vorpane::engine::ScanConfig config;
  std::vector<std::string> roots;
  std::unique_ptr<std::string> run_report;  // the last one-shot run's JSON answer
  std::vector<std::string> never_scan_names;
  std::vector<std::string> never_scan_paths;
  vorpane::engine::ProgressBoard progress_board;
  // The build-output finder's retained findings and report; freed with the handle.
  std::shared_ptr<void> clean_findings;
  vorpane::engine::LastMessage message;
  vorpane::engine::ScanMode scan_mode = vorpane::engine::ScanMode::kDuplicates;
  std::uint8_t use_default_excludes = 0;
  std::uint8_t skip_credentials = 0;
};

namespace vorpane::engine {

// The settings of a duplicate run on the handle: its config as set, except excludes (the default
// names when use_default_excludes is set, then the credential-store names when skip_credentials is
// set, then the never-scan names), exclude_paths (the never-scan paths), the handle's own board
// and the handle's use_default_excludes. The handle is not changed. Throws std::bad_alloc.
ScanConfig duplicate_run_config(EngineHandle& handle);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_CORE_HANDLE_H_
