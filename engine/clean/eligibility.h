// The checks between a user's choice of a build folder and its move to the Trash: is it still the
// folder that was found (not reached through a link, not replaced, not mounted over), is it
// protected, is it old enough, and is another running program using it.
//
// Nothing here changes a file, and every doubt is a refusal: a path that is gone, a link, not a
// folder, too long, an entry that cannot be read, a process table that cannot be read, memory
// running out. Links are never followed: folders are opened without following a link and every
// entry is examined as it is.
//
// All four run on the caller's thread and share no state.
#ifndef VORPANE_ENGINE_CLEAN_ELIGIBILITY_H_
#define VORPANE_ENGINE_CLEAN_ELIGIBILITY_H_

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>

#include "clean/clean_records.h"

namespace vorpane::engine {

// Whether the build folder may go to the Trash: walks its tree again (without following links) for
// its newest change, then refuses, in this order, a path that is not its own real path, a
// protected location, a version-control store, a folder the scan could not read completely, a
// walk that failed (gone or now a link, replaced, another volume's mount point inside, an entry
// that cannot be read), an unknown age, and a change less than config.older_s seconds before now.
// The newest change is the later of an entry's modification and status-change times (a file
// copied, unpacked or moved in keeps its old modification time; its status change is new).
//
// check.newest_change is set after a complete walk, absent when the walk could not start or the
// top folder was not the scanned one, and the newest value reached so far when the walk stopped
// inside the tree. Never fails: running out of memory is the refusal "out of memory". Scratch
// memory comes from an arena over `scratch`, released before returning.
// REQUIRES: config.is_protected is set (a configuration without one refuses every folder).
void clean_check_eligible(CleanCheck& check, std::pmr::memory_resource* scratch,
                          const CleanConfig& config, std::int64_t now, const BuildDir& dir);

// Whether another running program uses the folder's tree: the working or root folder of any of
// its threads, or an open descriptor of a folder, inside it (outcome kInUse, process 0, "another
// program, with a folder in it open"), or an open descriptor, a mapping or the executable of a
// regular file inside it (outcome kInUse with the process's number and name, "unknown" when it has
// none). A folder match wins over a file match. Reads the process table once. This process and
// processes that end meanwhile do not count. Processes that may not be read are listed in
// others_unread (a limit of the test). A folder of the tree that cannot be opened or listed, a
// process table that cannot be read, or memory running out answer kCannotTell. The tree's lists
// live in `memory` until the call ends.
void clean_in_use_programs(InUseAnswer& answer, std::pmr::memory_resource* memory,
                           std::string_view path);

// The note that names the in-use test's limit: how many distinct processes could not be
// examined, and whose (user names, by user id; "user <id>" for an id without a name).
// Empty when there were none. Throws std::bad_alloc.
std::string clean_in_use_note(std::span<const OtherUserProcess> others);

// The protection test of a build-output run (an IsProtectedFn): whether the folder is, or holds, a
// protected location, judged with the real path of the home folder, no user list and the
// temporary-folder waiver for build output. The context is ignored.
bool clean_is_protected(void* context, std::string_view path);

// The folder-kind helper handed to the protection rules: classify_path_cached without a cache.
// Answers kFolderKindNone (not a folder, cannot be examined, 4,096 bytes or more with its NUL),
// kFolderKindPlain, or kFolderKindBuildOutputFresh when ask_build_output is set and the folder is
// build output. The last component is examined without following a link. The context is ignored.
std::uint16_t clean_path_kind(void* context, std::string_view path, std::size_t prefix_len,
                              bool ask_build_output);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_CLEAN_ELIGIBILITY_H_
