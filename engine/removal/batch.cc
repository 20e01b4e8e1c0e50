// Batch removal through parent descriptors and the Trash hand-off.
#include "removal/batch.h"

#include <atomic>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/refusals.h"
#include "platform/path_text.h"
#include "platform/rename_aside.h"
#include "protection/removal_path.h"

namespace vorpane::engine {

namespace pf = vorpane::platform;

// The removal's own words for the system errors a user meets; other errors read "could not be
// deleted".
std::string_view errno_reason(std::uint16_t e) {
  switch (e) {
    case pf::errnum::kEPERM:
    case pf::errnum::kEACCES:
      return "permission denied";
    case pf::errnum::kENOENT:
      return refusal_reason(Refusal::kGone);
    case pf::errnum::kEIO:
      return "an I/O error occurred";
    case pf::errnum::kEBUSY:
      return "is in use";
    case pf::errnum::kEISDIR:
      return "is a directory";
    case pf::errnum::kEROFS:
      return "is on a read-only filesystem";
    default:
      return "could not be deleted";
  }
}

std::string_view trash_failure_reason(const char* buf, std::string& storage) {
  const std::size_t n = strnlen(buf, kTrashErrorBufferSize);
  if (n == 0) return refusal_reason(Refusal::kTrashRefused);
  try {
    storage.assign(buf, n);
  } catch (const std::bad_alloc&) {
    return refusal_reason(Refusal::kTrashRefused);
  }
  return storage;
}

bool path_is_canonical(std::string_view path) {
  if (path.size() >= pf::kPathBufSize) return false;
  auto real = pf::realpath_alloc_z(path);
  if (!real) return false;
  return pf::trim_trailing_slashes(*real) == pf::trim_trailing_slashes(path);
}

namespace {

std::atomic<RemovalHook> g_removal_hook{nullptr};

void count_removed(RemovalResult& result, const RemovalItem& item) {
  ++result.deleted;
  result.add_freed(item.size);
  result.removed_paths.push_back(item.path);
}

bool gone(std::uint16_t e) {
  return e == pf::errnum::kENOENT || e == pf::errnum::kENOTDIR || e == pf::errnum::kELOOP;
}

// Books a failed step: an entry that is gone, or a link met on the way, means the item changed
// since it was checked; any other error leaves it in place with its reason.
void book_error(RemovalResult& result, const RemovalItem& item, std::uint16_t e) {
  if (gone(e)) return count_changed(result);
  record_failure(result, item.path, errno_reason(e));
}

// The parent folders of one batch, each opened once without following a link.
class Parents {
 public:
  Parents() = default;
  Parents(const Parents&) = delete;
  Parents& operator=(const Parents&) = delete;
  ~Parents() {
    for (const auto& [path, fd] : open_) pf::posix_close(fd);
  }
  // The parent's engine descriptor, or -1 with the file layer's errno set.
  int get(std::string_view parent) {
    if (const auto it = open_.find(std::string(parent)); it != open_.end()) return it->second;
    const int fd = pf::open_folder_no_links(parent);
    if (fd >= 0) open_.emplace(std::string(parent), fd);
    return fd;
  }

 private:
  std::unordered_map<std::string, int> open_;
};

// The entry an item names, looked up in its parent opened without links.
struct Entry {
  int parent_fd = -1;
  std::string name;
  pf::FileStat now;
};

// Finds the item's entry and compares it with what was checked. False when the item is done
// with (booked as changed or failed).
bool find_entry(const RemovalItem& item, Parents& parents, RemovalResult& result, Entry& out) {
  if (item.path.size() >= pf::kPathBufSize) {
    record_failure(result, item.path, refusal_reason(Refusal::kPathTooLong));
    return false;
  }
  const std::string_view path = without_trailing_slash(item.path);
  const std::optional<pf::PathSplit> split = pf::split_path(path);
  // A NUL byte would cut the name short and so name another entry.
  if (removal_path_refusal(path) || !split || split->name.empty() ||
      path.find('\0') != std::string_view::npos) {
    record_failure(result, item.path, removal_path_refusal(path).value_or("could not be deleted"));
    return false;
  }
  out.name.assign(split->name);
  if (item.content != nullptr) {
    out.parent_fd = item.content->parent_fd;
  } else {
    out.parent_fd = parents.get(split->folder);
    if (out.parent_fd < 0) {
      book_error(result, item, pf::last_errno());
      return false;
    }
  }
  const pf::StatResult st = pf::posix_fstatat(out.parent_fd, out.name.c_str());
  if (st.code != err::kOk) {
    book_error(result, item, pf::last_errno());
    return false;
  }
  out.now = st.stat;
  if (item.ino != 0 && (out.now.dev != item.dev || out.now.ino != item.ino)) {
    count_changed(result);
    return false;
  }
  return true;
}

// The checked content is still what was read: same file, same size, no change since.
bool content_unchanged(const CheckedContent& c, const pf::FileStat& entry) {
  const pf::FileStat now = pf::posix_fstat(c.fd);
  return now.ok && now.dev == c.before.dev && now.ino == c.before.ino &&
         now.size == c.before.size && now.mtime == c.before.mtime &&
         now.change_ns == c.before.change_ns && entry.dev == now.dev && entry.ino == now.ino;
}

// What a batch sets aside: the hidden names chosen for each item with a keeper (by position),
// recorded in the journal before the first of them is renamed.
struct AsidePlan {
  std::vector<AsideRecord> records;  // empty name: the item is not set aside
  AsideJournal* journal = nullptr;
  bool recorded = false;
};

bool put_back(const RemovalItem& item, const Entry& e, const AsideRecord& rec, AsidePlan& plan,
              RemovalResult& result) {
  return put_back_aside(e.parent_fd, rec.aside, e.name, item.path, result, plan.journal);
}

// Sets the item aside and examines its keeper meanwhile. True with the item aside and the keeper
// intact; false with the item put back and its outcome booked.
bool aside_with_keeper(const RemovalItem& item, const Entry& e, const AsideRecord& rec,
                       AsidePlan& plan, RemovalResult& result) {
  if (!plan.recorded) {
    record_failure(result, item.path, refusal_reason(Refusal::kNotRecorded));
    return false;
  }
  if (pf::rename_aside_as(e.parent_fd, e.name.c_str(), rec.aside) != 0) {
    book_error(result, item, pf::last_errno());
    return false;
  }
  const KeeperState state = keeper_state(*item.keeper);
  if (state == KeeperState::kIntact &&
      (!e.now.is_dir() ||
       !keeper_shows_folder(e.parent_fd, rec.aside, item.keeper->path, rec.probe))) {
    return true;
  }
  if (put_back(item, e, rec, plan, result)) {
    const Refusal why = state == KeeperState::kUnchecked ? Refusal::kKeeperNotChecked
                        : e.now.is_dir()                 ? Refusal::kSameFolder
                                                         : Refusal::kSameFile;
    record_failure(result, item.path, refusal_reason(why));
  }
  return false;
}

void remove_permanently(const RemovalItem& item, const AsideRecord& rec, AsidePlan& plan,
                        Parents& parents, RemovalResult& result) {
  before_removal(item.path);
  Entry e;
  if (!find_entry(item, parents, result, e)) return;
  if (e.now.is_dir()) {
    record_failure(result, item.path, errno_reason(pf::errnum::kEISDIR));
    return;
  }
  if (item.content != nullptr && !content_unchanged(*item.content, e.now)) {
    count_changed(result);
    return;
  }
  if (item.keeper == nullptr) {
    if (pf::posix_unlinkat(e.parent_fd, e.name.c_str(), 0) == 0) {
      count_removed(result, item);
    } else {
      book_error(result, item, pf::last_errno());
    }
    return;
  }
  if (!aside_with_keeper(item, e, rec, plan, result)) return;
  if (pf::posix_unlinkat(e.parent_fd, rec.aside.c_str(), 0) == 0) {
    return count_removed(result, item);
  }
  const std::uint16_t err = pf::last_errno();
  if (put_back(item, e, rec, plan, result)) record_failure(result, item.path, errno_reason(err));
}

void move_to_trash(std::span<const RemovalItem> items, AsidePlan& plan, TrashCallback callback,
                   void* user_data, RemovalResult& result) {
  Parents parents;
  std::vector<const RemovalItem*> accepted;
  std::vector<std::string> paths;
  std::vector<std::string> names;
  std::vector<TrashItem> handed;
  accepted.reserve(items.size());
  paths.reserve(items.size());
  names.reserve(items.size());
  handed.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const RemovalItem& item = items[i];
    before_removal(item.path);
    Entry e;
    if (!find_entry(item, parents, result, e)) continue;
    // Its keeper is examined while it is set aside; back under its name it goes to the Trash.
    if (item.keeper != nullptr) {
      const AsideRecord& rec = plan.records[i];
      if (!aside_with_keeper(item, e, rec, plan, result) || !put_back(item, e, rec, plan, result)) {
        continue;
      }
    }
    accepted.push_back(&item);
    const std::string& path = paths.emplace_back(without_trailing_slash(item.path));
    const std::string& name = names.emplace_back(std::move(e.name));
    handed.push_back(
        {path.c_str(), pf::os_descriptor(e.parent_fd), name.c_str(), e.now.dev, e.now.ino, 0});
  }
  if (handed.empty()) return;
  char buf[kTrashErrorBufferSize];
  buf[0] = '\0';
  const bool whole = callback(user_data, handed.data(), handed.size(), buf, sizeof buf) == 0;
  for (std::size_t i = 0; i < handed.size(); ++i) {
    TrashItem& t = handed[i];
    if (whole || t.moved != 0) {
      count_removed(result, *accepted[i]);
      continue;
    }
    if (handed.size() >= 2) {
      buf[0] = '\0';
      if (callback(user_data, &t, 1, buf, sizeof buf) == 0 || t.moved != 0) {
        count_removed(result, *accepted[i]);
        continue;
      }
    }
    std::string copy;
    record_failure(result, accepted[i]->path, trash_failure_reason(buf, copy));
  }
}

}  // namespace

bool put_back_aside(int parent_fd, const std::string& aside, const std::string& name,
                    std::string_view path, RemovalResult& result, AsideJournal* journal) {
  if (pf::posix_renameat_no_replace(parent_fd, aside.c_str(), parent_fd, name.c_str()) == 0)
    return true;
  if (journal != nullptr) journal->keep();
  record_failure(result, path,
                 "was set aside for its removal and could not be put back; it is whole, in its "
                 "folder under the name " +
                     aside);
  return false;
}

namespace {

// The entry at path opened for reading, no link followed on the way (a folder only as a folder),
// so that a FUSE or network view asks its source rather than a cache; -1 when it cannot be.
int open_for_reading(std::string_view path, bool folder) {
  const std::optional<pf::PathSplit> split = pf::split_path(without_trailing_slash(path));
  if (!split || split->name.empty() || path.size() >= pf::kPathBufSize) return -1;
  const int parent_fd = pf::open_folder_no_links(split->folder);
  if (parent_fd < 0) return -1;
  const std::string name(split->name);
  const int fd = pf::posix_openat(
      parent_fd, name.c_str(),
      pf::kORdOnly | pf::kONoFollow | (folder ? pf::kODirectory : std::uint32_t{0}));
  pf::posix_close(parent_fd);
  return fd;
}

// Whether the folder open on fd (taken over) gives its first entry: its listing, unlike its
// attributes, is asked of a view's source.
bool lists(int fd) {
  pf::DirStream* d = pf::posix_fdopendir(fd);
  if (d == nullptr) {
    pf::posix_close(fd);
    return false;
  }
  const bool listed = pf::posix_readdir(d) != nullptr;
  pf::posix_closedir(d);
  return listed;
}

}  // namespace

bool keeper_shows_folder(int parent_fd, const std::string& aside, std::string_view keeper,
                         const std::string& marker) {
  const int dir =
      pf::posix_openat(parent_fd, aside.c_str(), pf::kORdOnly | pf::kODirectory | pf::kONoFollow);
  if (dir < 0) return false;
  const int fd =
      pf::posix_openat(dir, marker.c_str(),
                       pf::kOWrOnly | pf::kOCreat | pf::kOExcl | pf::kONoFollow | pf::kOOwnerOnly);
  bool shown = false;
  if (fd >= 0) {
    pf::posix_close(fd);
    const std::string seen = pf::join_path(without_trailing_slash(keeper), marker);
    const int probe = open_for_reading(seen, false);
    shown = probe >= 0;
    if (shown) pf::posix_close(probe);
    pf::posix_unlinkat(dir, marker.c_str(), 0);
  }
  pf::posix_close(dir);
  return shown;
}

bool folder_lists(std::string_view path) {
  const int fd = open_for_reading(path, true);
  return fd >= 0 && lists(fd);
}

KeeperState keeper_state(const KeeperCheck& keeper) {
  const pf::FileStat& was = keeper.seen;
  if (!was.ok || (!was.is_file() && !was.is_dir())) return KeeperState::kChanged;
  pf::set_last_errno(0);
  const int fd = open_for_reading(keeper.path, was.is_dir());
  if (fd < 0) {
    // Gone, or something else in its place: what a view of the set-aside entry shows. Any
    // other failure (a file system whose daemon died, an I/O error, no permission) says
    // nothing about it.
    const std::uint16_t e = pf::last_errno();
    return e == 0 || gone(e) || e == pf::errnum::kESTALE ? KeeperState::kChanged
                                                         : KeeperState::kUnchecked;
  }
  const pf::FileStat now = pf::posix_fstat(fd);
  if (!now.ok) {
    pf::posix_close(fd);
    return KeeperState::kUnchecked;
  }
  if (now.dev != was.dev || now.ino != was.ino || now.mode != was.mode) {
    pf::posix_close(fd);
    return KeeperState::kChanged;
  }
  // A folder's own times change with what is inside it; its contents are compared separately.
  if (was.is_dir()) return lists(fd) ? KeeperState::kIntact : KeeperState::kChanged;
  pf::posix_close(fd);
  return now.size == was.size && now.mtime_ns == was.mtime_ns && now.change_ns == was.change_ns
             ? KeeperState::kIntact
             : KeeperState::kChanged;
}

void before_removal(std::string_view path) {
  if (const RemovalHook hook = g_removal_hook.load(std::memory_order_relaxed)) hook(path);
}

void set_removal_hook_for_test(RemovalHook hook) {
  g_removal_hook.store(hook, std::memory_order_relaxed);
}

void remove_batch(std::span<const RemovalItem> items, bool use_trash, TrashCallback callback,
                  void* user_data, RemovalResult& result, AsideJournal* journal) {
  if (items.empty()) return;
  // Every item with a keeper is recorded, under the hidden name it is to go to, before the first
  // of them is set aside: one write for the whole batch.
  AsideJournal own;
  AsidePlan plan;
  plan.journal = journal != nullptr ? journal : &own;
  plan.records.resize(items.size());
  std::vector<AsideRecord> to_record;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].keeper == nullptr) continue;
    const std::optional<pf::PathSplit> split =
        pf::split_path(without_trailing_slash(items[i].path));
    if (!split || split->name.empty()) continue;
    AsideRecord& rec = plan.records[i];
    rec.folder.assign(split->folder);
    rec.name.assign(split->name);
    choose_aside_names(rec, items[i].keeper->seen.is_dir());
    to_record.push_back(rec);
  }
  plan.recorded = plan.journal->record(to_record);
  if (use_trash) return move_to_trash(items, plan, callback, user_data, result);
  Parents parents;
  for (std::size_t i = 0; i < items.size(); ++i) {
    remove_permanently(items[i], plan.records[i], plan, parents, result);
  }
}

}  // namespace vorpane::engine
