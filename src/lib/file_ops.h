// The file system as the file browser's commands reach it: listing a folder, describing one item,
// and the checked copies, moves, renames and new folders. The commands take it from the platform
// services; the system's own lives in src/platform/posix/.
#ifndef VORPANE_SHELL_LIB_FILE_OPS_H_
#define VORPANE_SHELL_LIB_FILE_OPS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/outcome.h"

namespace vorpane::shell {

// One item of a folder. name and path keep the system's bytes (the commands repair them for
// display); path is the folder as given joined with the name.
struct BrowserItem {
  std::string name;
  std::string path;
  bool is_dir = false;  // a folder, not a link
  uint64_t size = 0;
  uint64_t modified = 0;  // whole seconds since 1970; 0 before it
  bool is_hidden = false;
  bool is_symlink = false;
};

// One item of a listed folder: its name is a view into the listing's names, and its path is the
// folder as given joined with the name.
struct ListedItem {
  std::size_t name_at = 0;  // where the name starts in FolderListing::names
  std::size_t name_size = 0;
  uint64_t size = 0;
  uint64_t modified = 0;  // whole seconds since 1970; 0 before it
  bool is_dir = false;    // a folder, not a link
  bool is_symlink = false;
};

// A folder's items, folders first, each group in the order of its lower-cased names; or the
// reason it could not be read (then no items). The names keep the system's bytes, one after
// another in a single buffer, since a folder may hold millions of items.
struct FolderListing {
  std::string names;
  std::vector<ListedItem> entries;
  std::optional<std::string> error;

  std::string_view name(const ListedItem& item) const {
    return std::string_view(names).substr(item.name_at, item.name_size);
  }
};

class FileOps {
 public:
  virtual ~FileOps() = default;

  // The folder's items as listed (links not followed), hidden ones ("." first) only when asked.
  // error: "This folder does not exist." when it cannot be examined, "This path is not a
  // folder.", or the system's text when it cannot be listed.
  virtual FolderListing list_folder(const std::string& folder, bool include_hidden) = 0;
  // The item itself (a link at the end is not followed), or nothing when it cannot be examined.
  virtual std::optional<BrowserItem> item_info(const std::string& path) = 0;

  // Each answers Done, or the Failure with its text. None ever replaces what is at `to`.
  // A copy follows links; a move renames within a volume and copies, then removes what it copied,
  // across volumes; a rename never copies. from and to must be absolute and clean.
  virtual Outcome<Done> copy_item(const std::string& from, const std::string& to) = 0;
  virtual Outcome<Done> move_item(const std::string& from, const std::string& to) = 0;
  virtual Outcome<Done> rename_item(const std::string& from, const std::string& to) = 0;
  // Makes the folder and every missing parent; an existing folder counts as made.
  virtual Outcome<Done> create_folder(const std::string& path) = 0;

  // The last component of the running program's path, or "" when it cannot be read.
  virtual std::string executable_name() = 0;
};

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_LIB_FILE_OPS_H_
