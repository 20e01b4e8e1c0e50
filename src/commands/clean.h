// The build-output commands. clean_scan has the engine look for build output below the user's
// folders and answers its report as it is; the handle of a successful look becomes the current
// findings, which the engine keeps inside it. clean_trash moves chosen folders of those findings
// to the Trash, again through the engine, which checks each folder again first. The progress
// poll and the cancel of a running look are clean_progress and clean_cancel (progress.h).
//
// The commands do no file-system work of their own: they read the arguments, write the
// engine's request, manage the handles and locks of CleanState and turn the engine's answers
// into theirs. One look or move runs at a time; another is turned away at once.
#ifndef VORPANE_SHELL_COMMANDS_CLEAN_H_
#define VORPANE_SHELL_COMMANDS_CLEAN_H_

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/record_reader.h"
#include "engine/platform/errors.h"
#include "lib/clean_api.h"
#include "lib/command.h"
#include "lib/dispatcher.h"
#include "lib/states.h"

namespace vorpane::shell {

using platform::Failure;
using platform::Result;

inline constexpr const char* kCleanNoRoots = "Add a folder to look in.";
inline constexpr const char* kCleanNoHandle = "Could not start the scanner.";
inline constexpr const char* kCleanNoFindings = "Look for build output first.";
inline constexpr const char* kCleanNoMessage = "Could not look for build output.";

// The `query` argument of clean_scan. Every path goes to the engine as the page sent it.
struct CleanQuery {
  std::vector<std::string> roots;       // the folders to look in, in order
  std::vector<std::string> main_roots;  // where the user's main checkouts are; empty: the default
  uint64_t older_s = 86400;             // the age a folder needs before it may be moved
  uint32_t threads = 0;                 // walk threads; 0: the engine's choice
};

// The fields of CleanQuery, read by the request record reader.
bool read_members(engine::RecordReader& r, CleanQuery& query);

// Reads a CleanQuery (roots required, other keys ignored); ReadError otherwise.
CleanQuery read_clean_query(const Json& v);

// The engine's request texts, compact: {"roots":[..],"main_roots":[..],"older_s":N,"threads":N}
// with every key present, and {"paths":[..]}; lists in the order given.
std::string clean_scan_request(const CleanQuery& query);
std::string clean_trash_request(const std::vector<std::string>& paths);

// What a look or a move answered as the command's answer: the engine's text copied (invalid
// UTF-8 replaced), or for NULL the handle's last message as a sentence (first character
// upper-cased, a full stop added), or kCleanNoMessage when there is none.
Result<std::string, Failure> clean_answer(const CleanEntries& entries, const EngineHandle* handle,
                                          const char* answer);

// The blocking job of clean_scan on a request from clean_scan_request: holds `busy` throughout,
// runs the look on a new handle published in `scanner` while it runs, and on success keeps the
// handle in `findings`. A failed or cancelled look leaves the findings as they were.
Result<std::string, Failure> run_clean_scan(CleanState& state, const CleanEntries& entries,
                                            const std::string& request);

// The blocking job of clean_trash: holds `busy` throughout and moves through the handle of the
// current findings (kept in `findings` afterwards), with trash as the Trash callback.
Result<std::string, Failure> run_clean_trash(CleanState& state, const CleanEntries& entries,
                                             TrashCallback trash, const std::string& request);

// Registers clean_scan and clean_trash.
void add_clean_commands(CommandTable& table);

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_COMMANDS_CLEAN_H_
