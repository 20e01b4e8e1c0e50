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

#include "engine/base/refusals.h"
#include "engine/platform/errors.h"
#include "util/utf8.h"
#include "vorpane/engine.h"

namespace vorpane::shell {

using platform::Done;
using platform::Failure;
using platform::Result;

// The places a move, rename or delete never takes anything from, besides the system's own: the
// user's home (as a whole, and its credential and data folders) and the user's protected
// locations. Writing a new item into them stays allowed: nothing there is ever replaced.
struct ProtectedPlaces {
  std::optional<std::string> home;
  std::vector<std::string> user;
};

// The places as the engine reads them; valid while the places it was made from live.
class EngineGuard {
 public:
  explicit EngineGuard(const ProtectedPlaces& places) {
    for (const std::string& p : places.user) user_.push_back(p.c_str());
    guard_ = {places.home ? places.home->c_str() : nullptr, user_.data(), user_.size()};
  }
  EngineGuard(const EngineGuard&) = delete;
  EngineGuard& operator=(const EngineGuard&) = delete;
  const BrowserGuard* get() const { return &guard_; }

 private:
  std::vector<const char*> user_;
  BrowserGuard guard_{};
};

// The text of the engine's refusal of an item (ENGINE_BROWSER_UNCLEAN or ENGINE_BROWSER_REFUSED
// with its reason): "<path>: path is not absolute", "<path> is in a protected location.".
inline std::string refusal_text(const std::string& path, int32_t code, const char* reason) {
  using engine::Refusal;
  const std::string_view why =
      reason != nullptr
          ? std::string_view(reason)
          : engine::refusal_reason(code == ENGINE_BROWSER_UNCLEAN ? Refusal::kNotAbsolute
                                                                  : Refusal::kCannotBeTaken);
  return engine::refusal_sentence(repair_utf8(path), why);
}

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
  // across volumes; a rename never copies. from and to must be absolute and clean, and a folder
  // is never copied or moved into itself (bind mounts of it included). What a move or rename
  // takes from its place passes the engine's rule (engine_browser_source) with these places.
  virtual Result<Done, Failure> copy_item(const std::string& from, const std::string& to) = 0;
  virtual Result<Done, Failure> move_item(const std::string& from, const std::string& to,
                                          const ProtectedPlaces& places) = 0;
  virtual Result<Done, Failure> rename_item(const std::string& from, const std::string& to,
                                            const ProtectedPlaces& places) = 0;
  // Makes the folder (absolute and clean) and every missing parent; an existing folder counts as
  // made.
  virtual Result<Done, Failure> create_folder(const std::string& path) = 0;

  // The last component of the running program's path, or "" when it cannot be read.
  virtual std::string executable_name() = 0;
};

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_LIB_FILE_OPS_H_
