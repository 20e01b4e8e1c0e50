// Removing duplicate folders: whole folders that the identical-folder and overlap views showed
// as redundant, each with the folders that hold its surviving copy (its keepers). A keeper that
// is the folder itself reached another way (the same folder, or an overlay's layer and its merged
// view) refuses it. A move to the Trash checks that the folder is safe to touch and, while it is
// set aside in its own folder, that its first keeper is still there. A permanent delete sets the
// folder aside first and then proves, file by file, that a keeper still holds an identical copy
// (a view of the folder reads as gone; a keeper with a file that is one of the folder's own, or
// with a mount point inside it, proves nothing), and then removes, through open folder
// descriptors, only the entries the comparison examined, each still the entry it examined and
// unchanged since (and its keeper's copy too; what changed stays, counted as changed): no
// link is followed, nothing is looked up by path again, and a folder that holds a mount point is
// not touched. What is left (entries that came later, or the rest after a stop) goes back under
// the folder's name. Each folder is recorded in the journal of entries set aside first.
#ifndef VORPANE_ENGINE_REMOVAL_REMOVE_FOLDERS_H_
#define VORPANE_ENGINE_REMOVAL_REMOVE_FOLDERS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/request_records.h"
#include "platform/file_layer.h"
#include "removal/removal_result.h"
#include "session/session.h"
#include "vorpane/engine.h"

namespace vorpane::engine {

// Reads a whole request: one JSON array of FolderDelete records (base/request_records.h) and
// nothing else but white space.
[[nodiscard]] Result<std::vector<FolderDelete>> parse_folder_list(std::string_view text);

// Sets the session's message to "folder list is not valid JSON".
void set_folder_list_error(ResultsSession& session);

// Handles the folders in request order (a folder path that is not absolute and clean is refused,
// and a keeper that is not is never used as the surviving copy), booking every outcome in result
// and the progress in the session's delete counters; stops between folders when the cancel byte is
// set. Each path of folders is replaced by the path it names (protection/request_path.h), and
// result.removed_paths borrows from them. REQUIRES: the session's removal slot is held; a callback
// when use_trash is set.
void remove_folders(ResultsSession& s, RemovalResult& result, std::vector<FolderDelete>& folders,
                    bool use_trash, TrashCallback callback, void* user_data);

// Removes the folder at path (absolute and clean) with everything inside it, through
// descriptors: its parent folder is opened without following a link anywhere on the path, the
// folder itself below it the same way, and it must still be the folder described by expect (dev
// and ino; ESTALE otherwise) and on its parent's mount (EXDEV otherwise). 0, or the errno of the
// first failure; what was removed before it stays removed. *untouched tells whether the failure
// came before anything inside the folder was removed.
[[nodiscard]] std::uint16_t remove_folder_tree(std::string_view path,
                                               const platform::FileStat& expect,
                                               bool* untouched = nullptr);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_REMOVAL_REMOVE_FOLDERS_H_
