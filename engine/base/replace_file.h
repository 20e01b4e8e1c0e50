// Replacing a file through a temporary file of the writer's own and a rename, without ever
// replacing (or writing into) something that is not a regular file: a device node, a pipe, a
// socket, a folder or a link at the target is refused and left as it was. Every writer that
// replaces a whole file goes through these functions.
//
// Each writer's temporary file has a name no other writer makes ("<target>.<pid>.<random>.partial",
// created exclusively, never through a link), so two processes saving the same file never write
// into one file: each puts its own whole file in place with one rename, and the last one wins.
// Such files that a killed writer left are removed by remove_stale_partials.
#ifndef VORPANE_ENGINE_BASE_REPLACE_FILE_H_
#define VORPANE_ENGINE_BASE_REPLACE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors.h"

namespace vorpane::engine {

// kOk when path may be replaced: nothing is there, or a regular file is. kNotRegularFile when
// something else is there; a link is described itself, never followed. kStatFailed when the
// question cannot be answered (the file layer's errno keeps the reason).
[[nodiscard]] ErrorCode check_replaceable(const std::string& path);

// Opens the temporary file partial for writing once the target and any leftover file at partial
// have passed check_replaceable: a leftover regular file is removed and partial created anew
// (exclusively, a link not followed), so that nothing another name shares with it is ever written
// into. With owner_only it is created readable and writable by its owner only. The engine
// descriptor, or kNotRegularFile (nothing created or changed) or kCannotCreateFile.
[[nodiscard]] Result<int> open_partial_for(const std::string& target, const std::string& partial,
                                           bool owner_only = false);

// Creates this writer's own temporary file beside target, once target has passed
// check_replaceable: "<target>.<pid>.<16 hex digits>.partial" (its name set in partial), created
// exclusively and not through a link, and checked to be a regular file. The engine descriptor, or
// kNotRegularFile (target is something else; nothing created) or kCannotCreateFile.
[[nodiscard]] Result<int> open_own_partial(const std::string& target, std::string& partial,
                                           bool owner_only = false);

// Whether a file name is one open_own_partial makes; pid receives the writer's process number.
bool own_partial_name(std::string_view name, std::uint32_t* pid = nullptr);

// Removes, from folder, the temporary files of saves that can no longer finish: a name
// open_own_partial makes whose writer is no longer running (or that is older than
// kStalePartialSeconds), and a "<name>.partial" of earlier builds older than that. Only regular
// files are removed; anything else, and every other name, is left. Answers how many went.
inline constexpr std::int64_t kStalePartialSeconds = 24 * 3600;
std::size_t remove_stale_partials(const std::string& folder);

// How replace_file writes.
struct ReplaceOptions {
  // The temporary name the bytes are written under; empty: one of the writer's own
  // (open_own_partial).
  std::string partial;
  // The file is readable and writable by its owner only (0600); otherwise as the umask allows.
  bool owner_only = false;
};

// The options of the program's own files (results, roots, removal log, history, settings): made
// readable and writable by their owner only.
inline ReplaceOptions owner_only_options() {
  ReplaceOptions options;
  options.owner_only = true;
  return options;
}

// Writes bytes to target through a temporary file beside it (options.partial), a flush of its
// data to the device and a rename. kOk, kNotRegularFile (target untouched, nothing created),
// kCannotCreateFile, kWriteFailed or kRenameFailed, the file layer's errno keeping the reason;
// on failure the target keeps its previous contents and no temporary file is left.
[[nodiscard]] ErrorCode replace_file(const std::string& target, std::string_view bytes,
                                     const ReplaceOptions& options = {});

// The refusal's text: "<path> is not a regular file; it was left as it was".
std::string not_regular_file_text(std::string_view path);

// Failures on the program's own files (results, roots, removal log, history) are told to a sink
// the application sets (its log); without one they are dropped. The sink may be called from any
// thread.
using FileFaultSink = void (*)(const char* text);
void set_file_fault_sink(FileFaultSink sink);
// Tells the sink "<doing> <path>: <the system's reason for reason>" (reason: an errno number;
// 0 leaves the reason out).
void report_file_fault(std::string_view doing, std::string_view path, int reason);
// Tells the sink a text of its own.
void report_file_fault_text(const std::string& text);
// Tells the sink why a whole-file read of path failed with code: "<doing> <path>: <reason>".
void report_read_fault(std::string_view doing, std::string_view path, ErrorCode code);
// Tells the sink why a write of path (replace_file's or a writer's like it) failed with code:
// "<doing> <path>: <reason>", the reason for kNotRegularFile naming what the user must do.
void report_replace_fault(std::string_view doing, std::string_view path, ErrorCode code);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_BASE_REPLACE_FILE_H_
