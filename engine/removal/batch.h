// The last step of every removal: a batch of checked and accepted items removed permanently or
// handed to the shell's Trash callback, each outcome booked in the caller's RemovalResult; and
// the services the removers share (failure texts, the link test).
//
// Every item is removed relative to a descriptor of its parent folder, opened without following
// a link anywhere on the path, and only while its name there is still the entry that was checked
// (device and inode): an entry that changed is skipped as changed, with nothing removed. A
// permanent delete of a file whose content was checked compares, through the very descriptor the
// content was read from, its size and change times, and that descriptor's identity with the
// entry's, just before the unlink: what remains between check and removal is a few system calls.
//
// An item with a copy that stays (its keeper) is first renamed aside in its own folder, under a
// hidden name of the program's own made without replacing anything, and the keeper is examined
// while the item is away: it must still open, without a link, as the very file (or folder) that
// was checked. A view of the item (a bind, FUSE or network mount of it) then reads as gone or
// changed, whatever inode numbers it reports, and the item is put back under its name and answered
// as the same file as its surviving copy. Only then is the removal completed: the aside entry is
// unlinked, or the item, back under its name, is handed to the Trash.
#ifndef VORPANE_ENGINE_REMOVAL_BATCH_H_
#define VORPANE_ENGINE_REMOVAL_BATCH_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_layer.h"
#include "removal/aside_journal.h"
#include "removal/removal_result.h"
#include "vorpane/engine.h"

namespace vorpane::engine {

inline constexpr std::size_t kTrashErrorBufferSize = 512;

// A file opened for its content check: the parent folder (opened without links) and the file in
// it (engine descriptors, owned by whoever prepared them), and the file as it stood before its
// content was read.
struct CheckedContent {
  int parent_fd = -1;
  int fd = -1;
  platform::FileStat before{};
};

// A copy that must outlast the removal: its path (absolute and clean) and how it stood when it was
// checked (a regular file, or a folder; identity, size and times).
struct KeeperCheck {
  std::string_view path;
  platform::FileStat seen{};
};

struct RemovalItem {
  std::string_view path;   // borrowed, absolute and clean; must outlive the RemovalResult
  std::uint64_t size = 0;  // credited to freed_bytes when removed (the scan's size)
  std::uint64_t dev = 0;   // the entry as it was checked; ino 0: whatever is there
  std::uint64_t ino = 0;
  const CheckedContent* content = nullptr;  // permanent delete after a content check
  const KeeperCheck* keeper = nullptr;      // examined while the item is set aside
};

// Removes the items: with use_trash through callback (one call for the whole batch, then one per
// item it did not move; folders too), else permanently (files and links, never folders). An item
// whose entry is gone or is no longer the one checked counts in skipped_changed; one whose keeper
// is gone or another file while it is set aside is put back and answered as the same file as its
// keeper, one whose keeper cannot be examined is put back and answered as not checked. The items
// with a keeper are recorded in journal (one write for the batch; a journal of the batch's own
// when it is null) before any of them is set aside; when that fails, none of them is touched.
void remove_batch(std::span<const RemovalItem> items, bool use_trash, TrashCallback callback,
                  void* user_data, RemovalResult& result, AsideJournal* journal = nullptr);

// The failure text for a file-layer error number.
std::string_view errno_reason(std::uint16_t err);

// The failure text after the callback refused a single path: its own text (copied into storage)
// when it wrote one, else "could not be moved to the Trash".
std::string_view trash_failure_reason(const char* error_buffer, std::string& storage);

// True when path is its own final path: no link on the way, same letter case, trailing "/" aside.
bool path_is_canonical(std::string_view path);

// How a keeper stands when it is examined again.
enum class KeeperState {
  kIntact,     // still the file or folder that was checked
  kChanged,    // gone, or another file or folder (a view of what is set aside reads so)
  kUnchecked,  // it could not be examined (an error other than its absence)
};

// Whether the keeper, opened now for reading without following a link, is still the file or
// folder it was when checked: the same identity, type, size and times (a folder: the same
// identity and type, and its listing can be read).
KeeperState keeper_state(const KeeperCheck& keeper);
inline bool keeper_intact(const KeeperCheck& keeper) {
  return keeper_state(keeper) == KeeperState::kIntact;
}

// Whether keeper shows what is inside the folder set aside as aside in the folder open on
// parent_fd: a marker file made in it under the hidden name probe is looked for in keeper, and
// removed again. A view rooted at the folder itself, which its move does not hide, is caught so.
// False when no marker can be made there.
bool keeper_shows_folder(int parent_fd, const std::string& aside, std::string_view keeper,
                         const std::string& probe);

// Whether the folder at path opens, without following a link, and lists its first entry.
bool folder_lists(std::string_view path);

// Renames the entry set aside as aside in the folder open on parent_fd back to name, never
// replacing what took the name meanwhile. False, booked for path with where the entry lies (and
// the journal kept, so that the next start tries again and tells), when it could not be.
bool put_back_aside(int parent_fd, const std::string& aside, const std::string& name,
                    std::string_view path, RemovalResult& result, AsideJournal* journal);

// Called with each item's path after every check and just before its removal begins; for tests
// that change the file system at that moment.
using RemovalHook = void (*)(std::string_view path);
void set_removal_hook_for_test(RemovalHook hook);
// Calls the test hook, when one is set, for a removal made outside remove_batch.
void before_removal(std::string_view path);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_REMOVAL_BATCH_H_
