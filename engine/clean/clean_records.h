// The records a build-output run passes between its stages: the run's configuration, one found
// build folder with the outcome of its eligibility check, the answer of the in-use test, and what
// a move to the Trash did. Also the built-in move operation, which moves nothing.
#ifndef VORPANE_ENGINE_CLEAN_CLEAN_RECORDS_H_
#define VORPANE_ENGINE_CLEAN_CLEAN_RECORDS_H_

#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protection/build_rules.h"
#include "vorpane/engine.h"

namespace vorpane::engine {

class ProgressBoard;

// Whether a build folder may go to the Trash. refusal is a static text, empty when the folder may
// go; eligible is 1 exactly when refusal is empty (clean_check_refuse and clean_check_allow keep
// the two in step).
struct CleanCheck {
  std::string_view refusal;
  std::optional<std::int64_t> newest_change;  // Unix seconds: the newest change in the tree
  std::uint8_t eligible = 0;
};

inline void clean_check_refuse(CleanCheck& check, std::string_view refusal) {
  check.refusal = refusal;
  check.eligible = 0;
}
inline void clean_check_allow(CleanCheck& check) {
  check.refusal = {};
  check.eligible = 1;
}

// A process that the in-use test could not examine, with its effective user id.
struct OtherUserProcess {
  std::uint32_t pid = 0;
  std::uint32_t uid = 0;
};

// The answer of the in-use test.
struct InUseAnswer {
  // The program's name, or a description of the holder (with kCannotTell: why, when it is known);
  // empty: none.
  std::string holder;
  std::uint64_t process_id = 0;  // 0 when no process is named
  std::uint8_t outcome = 0;      // kNotInUse, kInUse or kCannotTell
  // Processes it could not examine: a limit of the test, not a refusal.
  std::vector<OtherUserProcess> others_unread;
};
inline constexpr std::uint8_t kNotInUse = 0;
inline constexpr std::uint8_t kInUse = 1;
inline constexpr std::uint8_t kCannotTell = 2;

// One found build folder.
struct BuildDir {
  std::string path;                          // full engine path
  std::string kind;                          // the folder's own name (the last component of path)
  std::uint64_t root = 0;                    // index of its root in the findings
  std::optional<std::uint64_t> project;      // index of the project that holds it
  std::uint64_t device = 0;                  // the folder's volume when it was found
  std::uint64_t inode = 0;                   // the folder's file id when it was found
  std::uint64_t bytes = 0;                   // allocated size of every file below it
  std::uint64_t logical_bytes = 0;           // sum of the sizes of every file below it
  std::uint64_t files = 0;                   // files below it; several names of one file count once
  std::uint64_t hardlinked_bytes = 0;        // allocated size of its files with more than one name
  std::optional<std::int64_t> newest_mtime;  // newest modification time of a file in it
  std::optional<std::uint64_t> duplicate_set;  // index of its set of identical copies
  CleanCheck trash;                            // outcome of clean_check_eligible
  BuildRule rule = BuildRule::kName;           // the rule that found it
  std::uint8_t complete = 0;                   // 1 when the measuring scan read everything in it
};

// The built-in move: takes its context and a path; answers 0 when the path was moved, otherwise a
// non-zero value with refusal set to a static text.
using TrashBuiltinFn = int (*)(void* context, std::string_view path, std::string_view& refusal);
// The protection test: whether the folder is, or holds, a protected location.
using IsProtectedFn = bool (*)(void* context, std::string_view path);
// The in-use test (clean_in_use_programs).
using InUseFn = void (*)(InUseAnswer& answer, std::pmr::memory_resource* memory,
                         std::string_view path);

// The shell's move to the Trash with the pointer handed back to it.
struct TrashHandoff {
  TrashCallback callback = nullptr;
  void* user = nullptr;
};

// The configuration of one build-output run; built on the caller's stack and passed by address.
struct CleanConfig {
  std::vector<std::string> roots;       // the folders to look in (normalised engine paths)
  std::vector<std::string> main_roots;  // the folders of the user's main checkouts; may be empty
  std::int64_t older_s = 0;             // the age a build folder needs to be eligible, seconds
  std::string git_program;              // the git program to run
  std::optional<std::int64_t> now;      // a fixed current time; absent: the system clock
  TrashBuiltinFn trash_builtin = nullptr;
  std::optional<TrashHandoff> trash_callback;
  ProgressBoard* progress = nullptr;  // where progress goes and the cancel byte is read
  IsProtectedFn is_protected = nullptr;
  void* is_protected_context = nullptr;
  InUseFn in_use = nullptr;
  std::uint32_t threads = 0;  // walk workers; 0 means one per processor
};

// One moved or skipped folder.
struct CleanTrashEntry {
  std::string path;
  std::uint64_t bytes = 0;  // the folder's bytes from the findings; 0 for a path not in them
  std::optional<std::string> note;  // a skipped folder's reason; none for a moved folder
};

// What one move to the Trash did.
struct CleanTrashResult {
  std::vector<CleanTrashEntry> moved;
  std::vector<CleanTrashEntry> skipped;
  std::uint64_t bytes_moved = 0;  // sum of the moved folders' bytes
  // The limits of the in-use test that the user should know of (processes it could not
  // examine); none when there were none.
  std::optional<std::string> note;
};

// The built-in move, used when the shell gives no callback: it moves nothing. The refusal is "not
// an absolute path below the root" for a path without a root or one that is nothing but its root,
// else "the Trash is not supported on this platform". The context is ignored.
int clean_trash_unsupported(void* context, std::string_view path, std::string_view& refusal);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_CLEAN_CLEAN_RECORDS_H_
