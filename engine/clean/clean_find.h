// The build-output finder: one walk of the roots, the build-output rules applied to what it
// listed, the projects that own the build folders, one duplicate scan that measures every build
// folder and finds identical copies, the eligibility of each folder, and what git says about each
// project. Its answer, CleanFindings, owns every text and list it holds; the report is written
// from it and the move to the Trash checks folders against it.
//
// Runs on the caller's thread; the walk, the measuring scan and the eligibility checks start
// their own workers and join them, and git runs as one child process at a time. The board's
// cancel byte is honoured in every stage: by the walk and the scan themselves, between build
// folders while their eligibility is checked, and between projects while git is asked (a running
// git is ended).
#ifndef VORPANE_ENGINE_CLEAN_CLEAN_FIND_H_
#define VORPANE_ENGINE_CLEAN_CLEAN_FIND_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "clean/clean_records.h"
#include "clean/project_git.h"

namespace vorpane::engine {

// One root of the query.
struct CleanRoot {
  std::string given;       // as the query gave it (after normalisation)
  std::string path;        // links resolved, trailing "/" removed; given when it cannot be resolved
  std::string_view error;  // why it was not searched (a static text); empty for a usable root
  std::uint64_t build_dirs = 0;
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  std::uint64_t unreadable = 0;  // entries the walk could not read
  std::uint64_t left_out = 0;    // entries on another volume, app libraries, credentials
};

// A project folder: one with a version-control store or a manifest.
struct Project {
  std::string path;
  std::uint64_t root = 0;                 // index of its root
  std::vector<std::string_view> markers;  // ".git" first, then its manifests (static names)
  std::uint64_t build_dirs = 0;
  std::uint64_t build_bytes = 0;
  std::optional<ProjectGit> git;  // absent when git is not available
};

// Build folders with identical contents.
struct DuplicateSet {
  std::string kind;                    // the members' common folder name, or "mixed"
  std::vector<std::uint64_t> members;  // indexes into build_dirs, by path
  std::uint64_t bytes_each = 0;        // the largest member's bytes
  std::uint64_t files_each = 0;        // the largest member's files
  std::uint64_t reclaimable = 0;       // every member's bytes but the largest's
};

struct CleanFindings {
  std::int64_t generated_at = 0;  // Unix seconds; the time every eligibility was judged at
  std::int64_t older_than_s = 0;
  std::vector<CleanRoot> roots;  // one per given root, in the given order
  std::vector<std::string> main_roots;
  std::vector<BuildDir> build_dirs;  // largest first, then by path
  std::vector<DuplicateSet> duplicate_sets;
  std::vector<Project> projects;           // largest build output first, then by path
  std::optional<std::string> git_version;  // none when git is not available
  std::optional<CleanTrashResult> trash;   // the last move's outcome; never set by a scan
};

// Runs the finder with the configuration into findings (which must be empty). 0 with the
// findings filled; or kCancelled, kOutOfMemory or the measuring scan's code, with the findings
// left empty.
[[nodiscard]] ErrorCode clean_find_run(CleanFindings& findings, const CleanConfig& config);

// The stages of a run, as the test hook sees them.
enum class CleanStage : std::uint8_t { kWalk, kMeasure, kEligibility, kGit };
// When set, called at the start of the walk and of the measuring scan (item empty), and before
// each build folder's eligibility check and each project's git inspection (item its path). For
// tests that act at a chosen stage, such as a cancel. Calls come one at a time and in the
// folders' order, those of the eligibility checks from the checks' worker threads; a cancel made
// in a call is seen before any further folder or project is begun.
using CleanStageHook = void (*)(CleanStage stage, std::string_view item);
void set_clean_stage_hook_for_test(CleanStageHook hook);

// Whether path is root or lies below it ("/" holds every path that starts with "/").
bool path_within(std::string_view path, std::string_view root);

// Byte order of paths with "/" below every other byte, a prefix before the longer path: a folder
// comes directly before everything below it.
bool path_tree_less(std::string_view a, std::string_view b);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_CLEAN_CLEAN_FIND_H_
