// What a permanent folder removal may delete: the entries of the folder as they stood when it was
// compared with its keeper (each by its path inside the folder, identity, type, size, and
// modification and change times), read through folder descriptors, never following a link or
// entering another mount. The keeper is read the same way before the comparison, to prove that
// none of its files is one of the folder's own and that no mount point lies inside it, and to
// know its entries as they were compared. The removal then deletes only those entries that are
// still, when each goes, the very ones examined and unchanged since (files only when the
// comparison found them identical and the keeper's counterpart is unchanged too), leaves
// anything that came later or changed, and stops at a request to stop.
#ifndef VORPANE_ENGINE_REMOVAL_COMPARED_TREE_H_
#define VORPANE_ENGINE_REMOVAL_COMPARED_TREE_H_

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/file_layer.h"

namespace vorpane::engine {

// One entry as it was examined.
struct SeenEntry {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t change_ns = 0;
  std::uint32_t type = 0;  // the mode's type bits

  static SeenEntry of(const platform::FileStat& st);
  // Whether st is this entry, unchanged (a folder's times, which change with what is inside
  // it, left aside).
  bool unchanged(const platform::FileStat& st) const;
};

// The keeper's entries as they were before the comparison read them.
struct KeeperSnapshot {
  platform::FileStat top;
  // By path inside the keeper ("a/b.txt").
  std::unordered_map<std::string, SeenEntry> entries;
};

struct TreeSnapshot {
  // By path inside the folder ("a/b.txt").
  std::unordered_map<std::string, SeenEntry> entries;
  // The files (by inode number) with their stats, for the same-file test against a keeper.
  std::unordered_multimap<std::uint64_t, platform::FileStat> files;
};

enum class SnapshotRead {
  kRead,
  kUnreadable,  // the folder or an entry inside it cannot be read
  kHoldsMount,  // a folder or file inside it is a mount point: nothing of it is removed
  kStopped,     // a request to stop came before the end
};

// Reads every entry inside the folder name of parent_fd (which must still be the folder seen).
// Polls bit 0 of *stop (none: never stops) before each entry.
[[nodiscard]] SnapshotRead snapshot_tree(int parent_fd, const std::string& name,
                                         const platform::FileStat& seen, TreeSnapshot& out,
                                         const std::atomic<std::uint8_t>* stop);

enum class KeeperTree {
  kSeparate,     // no file of it is one of the snapshot's, no mount point inside it
  kSharesFiles,  // a file of it is one of the snapshot's files, by identity
  kHoldsMount,   // a folder or file inside it is a mount point of its own
  kUnreadable,   // it could not be read through
  kStopped,      // a request to stop came before the end
};

// Reads the keeper folder at path (absolute, no link followed on the way) against the snapshot,
// noting its entries in seen. Polls bit 0 of *stop (none: never stops) before each entry.
[[nodiscard]] KeeperTree check_keeper_tree(std::string_view keeper, const TreeSnapshot& snapshot,
                                           KeeperSnapshot& seen,
                                           const std::atomic<std::uint8_t>* stop);

struct PruneOutcome {
  std::uint16_t error = 0;    // the first failure's errno, 0 for none
  std::uint64_t kept = 0;     // entries left because they were not the ones examined
  std::uint64_t changed = 0;  // of those, the examined ones that changed since (or whose
                              // keeper counterpart did)
  bool stopped = false;       // a request to stop came before the end
  bool touched = false;       // something inside the folder was removed
};

// Removes, inside the folder name of parent_fd (which must still be the folder seen), the
// entries of the snapshot that are still the ones examined and unchanged (a regular file only
// when its path is in compared, a list in byte order, and its counterpart in the keeper at
// keeper is still the one in keeper_seen, unchanged), folders once they are empty, and then the
// folder itself when it is empty; everything else is left in place. Polls bit 0 of *stop before
// each removal.
[[nodiscard]] PruneOutcome remove_compared(int parent_fd, const std::string& name,
                                           const platform::FileStat& seen,
                                           const TreeSnapshot& snapshot, std::string_view keeper,
                                           const KeeperSnapshot& keeper_seen,
                                           std::span<const std::string> compared,
                                           const std::atomic<std::uint8_t>* stop);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_REMOVAL_COMPARED_TREE_H_
