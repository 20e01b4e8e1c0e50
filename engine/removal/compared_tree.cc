// Reading a folder's entries as examined, checking a keeper against them, and removing only them.
#include "removal/compared_tree.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/errors.h"
#include "platform/path_text.h"

namespace vorpane::engine {

namespace pf = vorpane::platform;

namespace {

// Deeper trees are not walked: the folder is then not removed.
constexpr int kMaxDepth = 512;

// A mount number of 0 on either side counts as unknown, and the device alone then decides. With
// equal devices, mounts 30 and 41 differ, while 0 and 41 pass as the same.
bool same_mount(const pf::FileStat& a, const pf::FileStat& b) {
  return a.dev == b.dev && (a.mount == 0 || b.mount == 0 || a.mount == b.mount);
}

// The names in the folder open on fd ("." and ".." left out). False when it cannot be listed.
bool list_names(int fd, std::vector<std::string>& names) {
  names.clear();
  // The stream takes over the descriptor it is given and closes it in posix_closedir, so it gets
  // one of its own. The caller still needs fd for the stats, opens and removals that follow.
  const int own = pf::posix_openat(fd, ".", pf::kORdOnly | pf::kODirectory);
  if (own < 0) return false;
  pf::DirStream* d = pf::posix_fdopendir(own);
  if (d == nullptr) {
    pf::posix_close(own);
    return false;
  }
  // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
  // the two apart.
  pf::set_last_errno(0);
  while (const char* n = pf::posix_readdir(d)) {
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    names.emplace_back(n);
  }
  // Read before the stream is closed, since closing may overwrite errno. On false, names may hold
  // part of the listing and must not be used.
  const bool listed = pf::last_errno() == 0;
  pf::posix_closedir(d);
  return listed;
}

// Opens the folder name of dirfd, never through a link, only while it is still the folder seen
// (device dev, inode ino).
int open_seen_folder(int dirfd, const std::string& name, std::uint64_t dev, std::uint64_t ino) {
  const int fd =
      pf::posix_openat(dirfd, name.c_str(), pf::kORdOnly | pf::kODirectory | pf::kONoFollow);
  if (fd < 0) return -1;
  const pf::FileStat now = pf::posix_fstat(fd);
  // The test is made on the open descriptor, not on the name, so a folder swapped in between the
  // caller's stat and this open is caught. ESTALE is set after the close so that the close cannot
  // replace it.
  if (!now.ok || now.dev != dev || now.ino != ino) {
    pf::posix_close(fd);
    pf::set_last_errno(pf::errnum::kESTALE);
    return -1;
  }
  return fd;
}

int open_seen_folder(int dirfd, const std::string& name, const pf::FileStat& seen) {
  return open_seen_folder(dirfd, name, seen.dev, seen.ino);
}

// All three walks build their keys here, which is what lets an entry be looked up by the same path
// in the snapshot, the keeper and the compared list: "a" at the top, then "a/b.txt".
std::string child_path(const std::string& rel, const std::string& name) {
  return rel.empty() ? name : rel + "/" + name;
}

// Only bit 0 counts: 1 and 3 stop, 2 does not. Relaxed order is enough because no other data is
// handed over with the flag.
bool stop_set(const std::atomic<std::uint8_t>* stop) {
  return stop != nullptr && (stop->load(std::memory_order_relaxed) & 1) != 0;
}

// Depth-first walk that notes a folder before what is inside it. The first result other than kRead
// ends every level, and out then holds only part of the tree.
SnapshotRead snapshot_below(int fd, const std::string& rel, const pf::FileStat& top, int depth,
                            const std::atomic<std::uint8_t>* stop, TreeSnapshot& out) {
  // The top folder is depth 0, so depth 512 is still read and 513 is refused. Each level keeps a
  // descriptor open while those below it are read.
  if (depth > kMaxDepth) return SnapshotRead::kUnreadable;
  std::vector<std::string> names;
  if (!list_names(fd, names)) return SnapshotRead::kUnreadable;
  for (const std::string& name : names) {
    if (stop_set(stop)) return SnapshotRead::kStopped;
    const pf::StatResult st = pf::posix_fstatat(fd, name.c_str());
    if (st.code != err::kOk) {
      // An entry that vanished between the listing and its stat leaves nothing to remove, so it is
      // passed over.
      if (pf::last_errno() == pf::errnum::kENOENT) continue;
      return SnapshotRead::kUnreadable;
    }
    if (!same_mount(st.stat, top)) return SnapshotRead::kHoldsMount;
    const std::string path = child_path(rel, name);
    out.entries.emplace(path, SeenEntry::of(st.stat));
    // A multimap, because hard links inside the folder give several entries with one inode number.
    if (st.stat.is_file()) out.files.emplace(st.stat.ino, st.stat);
    if (!st.stat.is_dir()) continue;
    const int sub = open_seen_folder(fd, name, st.stat);
    if (sub < 0) return SnapshotRead::kUnreadable;
    const SnapshotRead read = snapshot_below(sub, path, top, depth + 1, stop, out);
    pf::posix_close(sub);
    if (read != SnapshotRead::kRead) return read;
  }
  return SnapshotRead::kRead;
}

// The inode number only narrows the search, as two devices may use the same one; is_same_file
// makes the decision.
bool shares_file(const TreeSnapshot& snapshot, const pf::FileStat& st) {
  const auto [begin, end] = snapshot.files.equal_range(st.ino);
  return std::any_of(begin, end, [&](const auto& kv) { return pf::is_same_file(kv.second, st); });
}

// Mirrors snapshot_below, but the first shared file, mount or failure settles the answer for the
// whole keeper. seen.top must be filled before the first call.
KeeperTree keeper_below(int fd, const std::string& rel, const TreeSnapshot& snapshot, int depth,
                        const std::atomic<std::uint8_t>* stop, KeeperSnapshot& seen) {
  const pf::FileStat& top = seen.top;
  if (stop_set(stop)) return KeeperTree::kStopped;
  if (depth > kMaxDepth) return KeeperTree::kUnreadable;
  std::vector<std::string> names;
  if (!list_names(fd, names)) return KeeperTree::kUnreadable;
  for (const std::string& name : names) {
    if (stop_set(stop)) return KeeperTree::kStopped;
    const pf::StatResult st = pf::posix_fstatat(fd, name.c_str());
    // Unlike in snapshot_below, an entry that has just vanished is a failure too: the keeper must
    // be read whole to be called separate.
    if (st.code != err::kOk) return KeeperTree::kUnreadable;
    if (!same_mount(st.stat, top)) return KeeperTree::kHoldsMount;
    if (st.stat.is_file() && shares_file(snapshot, st.stat)) return KeeperTree::kSharesFiles;
    const std::string path = child_path(rel, name);
    seen.entries.emplace(path, SeenEntry::of(st.stat));
    if (!st.stat.is_dir()) continue;
    const int sub = open_seen_folder(fd, name, st.stat);
    if (sub < 0) return KeeperTree::kUnreadable;
    const KeeperTree below = keeper_below(sub, path, snapshot, depth + 1, stop, seen);
    pf::posix_close(sub);
    if (below != KeeperTree::kSeparate) return below;
  }
  return KeeperTree::kSeparate;
}

// Holds references to the caller's data, so it must not outlive the remove_compared call that
// builds it. All levels of prune add to the one out.
struct Pruner {
  const TreeSnapshot& snapshot;
  const KeeperSnapshot& keeper;
  std::span<const std::string> compared;
  const std::atomic<std::uint8_t>* stop;
  const pf::FileStat& top;
  PruneOutcome out;

  // Once set, stopped stays set, even if the flag is cleared later.
  bool stop_asked() {
    if (stop_set(stop)) out.stopped = true;
    return out.stopped;
  }

  // Both kNot and kChanged leave the entry in place and add to kept; only kChanged adds to changed
  // as well.
  enum class Seen { kNot, kChanged, kSame };

  // Whether the entry is one that was examined, and unchanged since: its own identity, type, size
  // and times, and for a file those of its counterpart in the keeper (open on keeper_fd, -1 when
  // the keeper's folder is not the one examined).
  Seen examined(const std::string& path, const std::string& name, const pf::FileStat& st,
                int keeper_fd) const {
    const auto it = snapshot.entries.find(path);
    // Identity comes first: a file replaced under the same name has another inode and is kNot,
    // while the same inode grown from 10 to 12 bytes gets past this test and is kChanged below.
    if (it == snapshot.entries.end() || it->second.dev != st.dev || it->second.ino != st.ino ||
        it->second.type != (st.mode & pf::kModeTypeMask) || !same_mount(st, top)) {
      return Seen::kNot;
    }
    if (!it->second.unchanged(st)) return Seen::kChanged;
    // Folders, links and other entries that are not regular files need no match in the keeper.
    if (!st.is_file()) return Seen::kSame;
    // The binary search relies on compared being sorted in byte order; in an unsorted list, paths
    // could be missed and their files kept.
    if (!std::binary_search(compared.begin(), compared.end(), path)) return Seen::kNot;
    const auto counterpart = keeper.entries.find(path);
    if (keeper_fd < 0 || counterpart == keeper.entries.end()) return Seen::kChanged;
    // The counterpart is examined anew for each file, just before that file's removal, and a
    // failed stat counts as a change.
    const pf::StatResult now = pf::posix_fstatat(keeper_fd, name.c_str());
    return now.code == err::kOk && counterpart->second.unchanged(now.stat) ? Seen::kSame
                                                                           : Seen::kChanged;
  }

  // The keeper's folder at rel (name in the keeper's folder open on keeper_fd), while it is the
  // one examined; -1 otherwise.
  int open_keeper_folder(int keeper_fd, const std::string& rel, const std::string& name) const {
    if (keeper_fd < 0) return -1;
    const auto it = keeper.entries.find(rel);
    if (it == keeper.entries.end() || it->second.type != pf::kModeDir) return -1;
    return open_seen_folder(keeper_fd, name, it->second.dev, it->second.ino);
  }

  // Empties the folder open on fd of what was examined (its keeper's counterpart open on
  // keeper_fd, or -1). False at the first failure or stop.
  bool prune(int fd, int keeper_fd, const std::string& rel, int depth) {
    std::vector<std::string> names;
    if (depth > kMaxDepth || !list_names(fd, names)) {
      out.error = depth > kMaxDepth ? pf::errnum::kENAMETOOLONG : pf::last_errno();
      // An error of 0 means no failure to the caller, so a failed listing must never be reported
      // with it.
      if (out.error == 0) out.error = pf::errnum::kEIO;
      return false;
    }
    for (const std::string& name : names) {
      const pf::StatResult st = pf::posix_fstatat(fd, name.c_str());
      if (st.code != err::kOk) {
        if (pf::last_errno() == pf::errnum::kENOENT) continue;
        out.error = pf::last_errno();
        return false;
      }
      const std::string path = child_path(rel, name);
      const Seen seen = examined(path, name, st.stat, keeper_fd);
      // A folder that is kept is not entered, so it counts as one entry however much it holds.
      if (seen != Seen::kSame) {
        ++out.kept;
        if (seen == Seen::kChanged) ++out.changed;
        continue;
      }
      if (st.stat.is_dir()) {
        const int sub = open_seen_folder(fd, name, st.stat);
        if (sub < 0) {
          out.error = pf::last_errno();
          return false;
        }
        // A -1 here is no failure: the walk goes on, but the files below are then kept as changed,
        // and only other entries can go.
        const int keeper_sub = open_keeper_folder(keeper_fd, path, name);
        const bool emptied = prune(sub, keeper_sub, path, depth + 1);
        pf::posix_close(sub);
        if (keeper_sub >= 0) pf::posix_close(keeper_sub);
        // True means only that nothing failed or stopped; the subfolder may still hold kept
        // entries, which the removal below finds out.
        if (!emptied) return false;
      }
      // Asked after the subfolder's contents are done and right before the removal, so a stop may
      // leave a folder partly emptied.
      if (stop_asked()) return false;
      if (pf::posix_unlinkat(fd, name.c_str(), st.stat.is_dir() ? pf::kAtRemoveDir : 0) == 0) {
        out.touched = true;
        continue;
      }
      const std::uint16_t e = pf::last_errno();
      if (e == pf::errnum::kENOENT) continue;
      // A folder that keeps what came later stays, and is counted with it.
      if (st.stat.is_dir() && (e == pf::errnum::kENOTEMPTY || e == pf::errnum::kEEXIST)) continue;
      out.error = e;
      return false;
    }
    return true;
  }
};

// The keeper folder at path, opened without following a link on the way; -1 with errno.
int open_keeper(std::string_view keeper) {
  const std::optional<pf::PathSplit> split = pf::split_path(keeper);
  // A path without a last name has nothing to open inside a parent folder.
  if (!split || split->name.empty()) {
    pf::set_last_errno(pf::errnum::kEINVAL);
    return -1;
  }
  const int parent = pf::open_folder_no_links(split->folder);
  if (parent < 0) return -1;
  const std::string name(split->name);
  const int fd =
      pf::posix_openat(parent, name.c_str(), pf::kORdOnly | pf::kODirectory | pf::kONoFollow);
  pf::posix_close(parent);
  return fd;
}

}  // namespace

// Permission bits are dropped from the type, but a permission change on a file still shows through
// its change time.
SeenEntry SeenEntry::of(const pf::FileStat& st) {
  return {st.dev, st.ino, st.size, st.mtime_ns, st.change_ns, st.mode & pf::kModeTypeMask};
}

bool SeenEntry::unchanged(const pf::FileStat& st) const {
  if (!st.ok || st.dev != dev || st.ino != ino || (st.mode & pf::kModeTypeMask) != type) {
    return false;
  }
  // A folder that gained an entry still passes, so prune goes into it and leaves only the
  // newcomer, not the whole folder.
  return type == pf::kModeDir ||
         (st.size == size && st.mtime_ns == mtime_ns && st.change_ns == change_ns);
}

// Runs first: its snapshot feeds check_keeper_tree and later remove_compared. out is not cleared
// here, and an entry already in it would win over the new one, so it should come in empty.
SnapshotRead snapshot_tree(int parent_fd, const std::string& name, const pf::FileStat& seen,
                           TreeSnapshot& out, const std::atomic<std::uint8_t>* stop) {
  const int fd = open_seen_folder(parent_fd, name, seen);
  if (fd < 0) return SnapshotRead::kUnreadable;
  const SnapshotRead read = snapshot_below(fd, std::string(), seen, 0, stop, out);
  pf::posix_close(fd);
  return read;
}

KeeperTree check_keeper_tree(std::string_view keeper, const TreeSnapshot& snapshot,
                             KeeperSnapshot& seen, const std::atomic<std::uint8_t>* stop) {
  // Entries left from an earlier read would otherwise win, as emplace does not replace an existing
  // path.
  seen.entries.clear();
  const int fd = open_keeper(keeper);
  if (fd < 0) return KeeperTree::kUnreadable;
  // Taken from the open descriptor; remove_compared later holds the keeper's device and inode
  // against it.
  seen.top = pf::posix_fstat(fd);
  const KeeperTree answer = seen.top.ok ? keeper_below(fd, std::string(), snapshot, 0, stop, seen)
                                        : KeeperTree::kUnreadable;
  pf::posix_close(fd);
  return answer;
}

PruneOutcome remove_compared(int parent_fd, const std::string& name, const pf::FileStat& seen,
                             const TreeSnapshot& snapshot, std::string_view keeper,
                             const KeeperSnapshot& keeper_seen,
                             std::span<const std::string> compared,
                             const std::atomic<std::uint8_t>* stop) {
  Pruner pruner{snapshot, keeper_seen, compared, stop, seen, {}};
  // The keeper, while it is still the folder examined: otherwise no file is removed.
  int keeper_fd = open_keeper(keeper);
  if (keeper_fd >= 0) {
    const pf::FileStat now = pf::posix_fstat(keeper_fd);
    if (!now.ok || now.dev != keeper_seen.top.dev || now.ino != keeper_seen.top.ino) {
      pf::posix_close(keeper_fd);
      keeper_fd = -1;
    }
  }
  // Opened anew and tested against seen, since the folder may have been replaced while the
  // comparison ran.
  const int fd = open_seen_folder(parent_fd, name, seen);
  if (fd < 0) {
    pruner.out.error = pf::last_errno();
    if (keeper_fd >= 0) pf::posix_close(keeper_fd);
    return pruner.out;
  }
  const bool emptied = pruner.prune(fd, keeper_fd, std::string(), 0);
  pf::posix_close(fd);
  if (keeper_fd >= 0) pf::posix_close(keeper_fd);
  // A single kept entry at any depth means the folder cannot be empty, so its removal is not
  // tried.
  if (!emptied || pruner.out.kept != 0 || pruner.stop_asked()) return pruner.out;
  if (pf::posix_unlinkat(parent_fd, name.c_str(), pf::kAtRemoveDir) != 0) {
    const std::uint16_t e = pf::last_errno();
    // Something came into it after it was read.
    if (e == pf::errnum::kENOTEMPTY || e == pf::errnum::kEEXIST) {
      // Also catches a late arrival deeper down: its subfolder stayed without adding to kept, so
      // this folder is not empty and kept goes from 0 to 1.
      ++pruner.out.kept;
    } else {
      pruner.out.error = e;
    }
  }
  // The folder itself is gone only when error and kept are 0 and stopped is false. touched does
  // not tell: removing a folder that was already empty leaves it false.
  return pruner.out;
}

}  // namespace vorpane::engine
