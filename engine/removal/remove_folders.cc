// Removing duplicate folders: the request, the checks of each folder and its keepers, the proof
// of an identical keeper, the removal through descriptors, and the C entry.
#include "removal/remove_folders.h"

#include <atomic>
#include <memory>
#include <new>

#include "base/c_guard.h"
#include "base/json.h"
#include "base/refusals.h"
#include "core/compare.h"
#include "core/progress.h"
#include "platform/path_text.h"
#include "platform/rename_aside.h"
#include "platform/volume.h"
#include "protection/protected.h"
#include "protection/removal_path.h"
#include "protection/request_path.h"
#include "removal/aside_journal.h"
#include "removal/batch.h"
#include "removal/compared_tree.h"
#include "session/query_records.h"

namespace vorpane::engine {

namespace pf = vorpane::platform;

namespace {

enum class TreeMatch { kDiffers, kIdentical, kSharesFiles, kUnchecked, kStopped };

// Whether the trees at folder and keeper hold the same files with the same contents (the paths
// of the files found identical in compared, in byte order), whether any file of the keeper is one
// of the folder's own (by identity, whatever its name), and whether the keeper holds a mount
// point of its own. Every file takes part: empty ones, hidden ones and those a scan skips; a
// folder on another volume is not walked, so its files count as present on one side only.
// The keeper's entries are read (into keeper_seen) before the comparison reads their contents,
// so that a removal can tell that one changed after it was compared.
// kStopped as soon as bit 0 of *stop is set: the walks, the reads and the keeper's check all
// poll it, so that a stop never waits for a large folder to be read through.
TreeMatch trees_identical(std::string_view folder, std::string_view keeper,
                          const TreeSnapshot& snapshot, const std::atomic<std::uint8_t>* stop,
                          std::vector<std::string>& compared, KeeperSnapshot& keeper_seen) {
  const KeeperTree keeper_tree = check_keeper_tree(keeper, snapshot, keeper_seen, stop);
  if (keeper_tree == KeeperTree::kStopped) return TreeMatch::kStopped;
  // A board of its own, which answers to the removal's stop.
  const auto board = std::make_unique<ProgressBoard>();
  board->also_cancel = stop;
  FolderCompareOptions options;
  options.config.progress_board = board.get();
  options.config.min_size = 0;
  options.config.max_size = 0;
  options.config.include_hidden = 1;
  options.config.same_volume = 1;
  options.config.threads = 0;
  options.chunk_size = kCompareChunkBytes;
  Result<FolderCompareResult> result = compare_folder_trees(options, folder, keeper);
  if (!result) return result.code() == err::kCancelled ? TreeMatch::kStopped : TreeMatch::kDiffers;
  FolderCompareResult& c = result.value();
  const bool same = c.only_in_a.empty() && c.only_in_b.empty() && c.modified.empty();
  if (same) compared = std::move(c.identical);
  free_folder_compare(c);
  if (!same) return TreeMatch::kDiffers;
  switch (keeper_tree) {
    case KeeperTree::kSeparate:
      return TreeMatch::kIdentical;
    case KeeperTree::kSharesFiles:
      return TreeMatch::kSharesFiles;
    case KeeperTree::kHoldsMount:
      return TreeMatch::kDiffers;
    case KeeperTree::kStopped:
      return TreeMatch::kStopped;
    case KeeperTree::kUnreadable:
      break;
  }
  return TreeMatch::kUnchecked;
}

// A keeper that lies at or below a folder of the request, or holds one, may itself be removed or
// holds what is being removed.
bool keeper_touches_request(std::string_view keeper, const std::vector<FolderDelete>& folders) {
  for (const FolderDelete& f : folders) {
    if (path_at_or_below(keeper, f.path) || path_at_or_below(f.path, keeper)) return true;
  }
  return false;
}

void count_removed(RemovalResult& result, const FolderDelete& f) {
  ++result.deleted;
  result.add_freed(f.bytes);
  result.removed_paths.push_back(f.path);
}

// The permanent removal once the folder passed its checks: it is recorded in the journal and set
// aside in its own folder, its entries read as they stand, then it is compared with each keeper in
// turn while it is away (a keeper that is a view of it reads as gone), and only the entries read
// and found identical are removed once one keeper is identical; whatever is left goes back under
// its name. A stop at any of these steps puts the folder back and ends the removal as stopped.
void remove_with_keeper(ResultsSession& s, AsideJournal& journal,
                        const std::vector<FolderDelete>& all, const FolderDelete& f,
                        std::string_view folder, const pf::FileStat& st, RemovalResult& result) {
  auto fail = [&](std::string_view reason) { record_failure(result, f.path, reason); };
  std::vector<const std::string*> keepers;
  std::vector<bool> existed;
  for (const std::string& keeper : f.keepers) {
    if (removal_path_refusal(keeper)) continue;
    if (keeper_touches_request(keeper, all)) continue;
    if (!path_is_canonical(keeper)) continue;
    keepers.push_back(&keeper);
    existed.push_back(stat_removal_path(keeper, false).is_dir());
  }
  if (keepers.empty()) {
    count_changed(result);
    return fail(refusal_reason(Refusal::kNotIdentical));
  }
  before_removal(f.path);
  const std::optional<pf::PathSplit> split = pf::split_path(folder);
  if (!split || split->name.empty()) return fail(refusal_reason(Refusal::kCannotBeRead));
  const std::string name(split->name);
  const int parent_fd = pf::open_folder_no_links(split->folder);
  if (parent_fd < 0) {
    count_changed(result);
    return;
  }
  struct CloseParent {
    int fd;
    ~CloseParent() { pf::posix_close(fd); }
  } close_parent{parent_fd};
  // Still the folder that was examined.
  const pf::StatResult now = pf::posix_fstatat(parent_fd, name.c_str());
  if (now.code != err::kOk || now.stat.dev != st.dev || now.stat.ino != st.ino) {
    return count_changed(result);
  }
  AsideRecord rec{std::string(split->folder), name, {}, {}, 0, 0};
  choose_aside_names(rec, true);
  if (!journal.record({&rec, 1})) return fail(refusal_reason(Refusal::kNotRecorded));
  if (pf::rename_aside_as(parent_fd, name.c_str(), rec.aside) != 0) {
    return fail(errno_reason(pf::last_errno()));
  }
  const std::string& aside = rec.aside;
  const std::string aside_path = pf::join_path(split->folder, aside);
  auto put_back = [&] { return put_back_aside(parent_fd, aside, name, f.path, result, &journal); };
  // Stopped before anything of it was removed: it is back as it was, like the folders not reached.
  auto stopped = [&] {
    result.cancelled = true;
    put_back();
  };
  const std::atomic<std::uint8_t>* const stop = &s.delete_cancel;
  // What the comparison examines, as it stands once the folder is away from its name.
  TreeSnapshot snapshot;
  if (const SnapshotRead read = snapshot_tree(parent_fd, aside, st, snapshot, stop);
      read != SnapshotRead::kRead) {
    if (read == SnapshotRead::kStopped) return stopped();
    if (put_back()) {
      fail(refusal_reason(read == SnapshotRead::kHoldsMount ? Refusal::kMount
                                                            : Refusal::kCannotBeRead));
    }
    return;
  }
  // A keeper that shows what is inside the folder, or that was there before the folder moved
  // aside and is gone while it is away, is a view of the folder itself.
  bool vanished = false;
  bool unchecked = false;
  for (std::size_t i = 0; i < keepers.size(); ++i) {
    if (keeper_shows_folder(parent_fd, aside, *keepers[i], rec.probe)) {
      vanished = true;
      continue;
    }
    std::vector<std::string> compared;
    KeeperSnapshot keeper_seen;
    const TreeMatch match =
        trees_identical(aside_path, *keepers[i], snapshot, stop, compared, keeper_seen);
    if (match == TreeMatch::kStopped) return stopped();
    if (match == TreeMatch::kDiffers || match == TreeMatch::kUnchecked) {
      unchecked = unchecked || match == TreeMatch::kUnchecked;
      pf::set_last_errno(0);
      if (existed[i] && !folder_lists(*keepers[i])) {
        // Gone while the folder is away (a view of it, whatever attributes it still shows), or
        // no longer readable at all (a file system whose daemon died, an I/O error), which says
        // nothing about it.
        const std::uint16_t e = pf::last_errno();
        if (e == 0 || e == pf::errnum::kENOENT || e == pf::errnum::kENOTDIR ||
            e == pf::errnum::kESTALE) {
          vanished = true;
        } else {
          unchecked = true;
        }
      }
      continue;
    }
    if (match == TreeMatch::kSharesFiles) {
      // Removing one of its files would remove the keeper's.
      if (put_back()) fail(refusal_reason(Refusal::kSameFolder));
      return;
    }
    const PruneOutcome pruned =
        remove_compared(parent_fd, aside, st, snapshot, *keepers[i], keeper_seen, compared, stop);
    if (pruned.error == 0 && pruned.kept == 0 && !pruned.stopped) return count_removed(result, f);
    // Each entry kept because it changed after the comparison counts as a file left changed.
    count_changed(result, pruned.changed);
    // What is left of it goes back under its name.
    if (pruned.stopped) result.cancelled = true;
    if (!put_back()) return;
    if (pruned.stopped) return fail(refusal_reason(Refusal::kPartlyRemoved));
    if (pruned.error == 0) {
      return fail(refusal_reason(pruned.changed != 0 ? Refusal::kKeptChangedEntries
                                                     : Refusal::kKeptNewEntries));
    }
    // Another entry in the folder's place, a link on the way, or nothing there: nothing of it
    // was removed, so it counts as changed.
    const std::uint16_t e = pruned.error;
    if (!pruned.touched && (e == pf::errnum::kESTALE || e == pf::errnum::kELOOP ||
                            e == pf::errnum::kENOENT || e == pf::errnum::kENOTDIR)) {
      return count_changed(result);
    }
    return fail(errno_reason(e));
  }
  if (!put_back()) return;
  if (vanished) return fail(refusal_reason(Refusal::kSameFolder));
  if (unchecked) return fail(refusal_reason(Refusal::kKeeperNotChecked));
  count_changed(result);
  fail(refusal_reason(Refusal::kNotIdentical));
}

// One folder: the shared checks, then the Trash or the permanent removal. folder is the
// request's path without trailing "/", so that no check follows a final link.
void handle_folder(ResultsSession& s, AsideJournal& journal, const ProtectedContext& ctx,
                   const std::vector<pf::OverlayMount>& overlays,
                   const std::vector<FolderDelete>& all, const FolderDelete& f, bool use_trash,
                   TrashCallback callback, void* user_data, RemovalResult& result) {
  auto fail = [&](std::string_view reason) { record_failure(result, f.path, reason); };
  if (const auto refusal = removal_path_refusal(f.path)) {
    // A permanent delete words a path without a root as this remover always has.
    return fail(!use_trash && *refusal == refusal_reason(Refusal::kNotAbsolute)
                    ? refusal_reason(Refusal::kNotAbsoluteFolder)
                    : *refusal);
  }
  if (f.path.size() >= pf::kPathBufSize) return fail(refusal_reason(Refusal::kPathTooLong));
  const std::string_view folder = without_trailing_slash(f.path);
  const TargetCheck check = check_removal_target(ctx, folder, true);
  if (check == TargetCheck::kThroughLink) return fail(refusal_reason(Refusal::kThroughLink));
  // A folder on the way is gone: the folder cannot be examined.
  if (check == TargetCheck::kGone) return fail(refusal_reason(Refusal::kCannotBeRead));
  if (check == TargetCheck::kProtected) return fail(refusal_reason(Refusal::kProtectedFolder));

  // The identity test. A keeper is examined with links followed, so that a keeper that is a
  // link to the folder is recognised as the folder itself; one seen through another view of the
  // same files (an overlay, a FUSE mirror) is recognised by its inode number and times.
  // A keeper in an overlay's layer and the folder in its merged view (or the other way round)
  // are one copy, whatever their identities read.
  const pf::FileStat st = stat_removal_path(folder, false);
  for (const std::string& keeper : f.keepers) {
    if (keeper.size() >= pf::kPathBufSize || !st.ok || st.ino == 0) continue;
    if (pf::is_same_file(stat_removal_path(keeper, true), st) ||
        one_copy_through_overlay(overlays, folder, without_trailing_slash(keeper))) {
      return fail(refusal_reason(Refusal::kSameFolder));
    }
  }

  if (!st.ok) return fail(refusal_reason(Refusal::kCannotBeRead));
  if (!st.is_dir()) return fail(refusal_reason(Refusal::kNotRealFolder));
  if (use_trash) {
    // Moved relative to its parent, opened without links, while it is still this folder; set
    // aside first while the first keeper that is a folder reached without a link is examined.
    KeeperCheck keeper;
    for (const std::string& k : f.keepers) {
      if (removal_path_refusal(k) || !path_is_canonical(k)) continue;
      const pf::FileStat kst = stat_removal_path(k, false);
      if (!kst.is_dir()) continue;
      keeper = {without_trailing_slash(k), kst};
      break;
    }
    const RemovalItem one[] = {
        {f.path, f.bytes, st.dev, st.ino, nullptr, keeper.seen.ok ? &keeper : nullptr}};
    return remove_batch(one, true, callback, user_data, result, &journal);
  }
  if (f.keepers.empty()) return fail(refusal_reason(Refusal::kNoKeeper));
  remove_with_keeper(s, journal, all, f, folder, st, result);
}

const char* remove_folders_entry(ResultsSession& s, const char* text, bool use_trash,
                                 TrashCallback callback, void* user_data) {
  RemovalSlot slot(s);
  if (!slot.claimed()) return nullptr;
  s.begin_call();
  auto folders = parse_folder_list(text);
  if (!folders) {
    set_folder_list_error(s);
    return nullptr;
  }
  if (use_trash && callback == nullptr) {
    set_no_trash_callback_error(s);
    return nullptr;
  }
  RemovalResult result;
  try {
    remove_folders(s, result, folders.value(), use_trash, callback, user_data);
  } catch (const std::bad_alloc&) {
    log_failed_removal(s, result);
    s.message.set_oom();
    return nullptr;
  }
  return finish_removal(s, result);
}

}  // namespace

Result<std::vector<FolderDelete>> parse_folder_list(std::string_view text) {
  using Out = Result<std::vector<FolderDelete>>;
  try {
    return read_request<std::vector<FolderDelete>>(text, RecordForms::kLenient);
  } catch (const std::bad_alloc&) {
    return Out::failure(err::kOutOfMemory);
  }
}

void set_folder_list_error(ResultsSession& session) {
  session.message.set("folder list is not valid JSON");
}

void remove_folders(ResultsSession& s, RemovalResult& result, std::vector<FolderDelete>& folders,
                    bool use_trash, TrashCallback callback, void* user_data) {
  s.delete_total.store(folders.size(), std::memory_order_relaxed);
  const ProtectedContext ctx = s.protected_context();
  const std::vector<pf::OverlayMount> overlays = pf::overlay_mounts();
  // Each folder and keeper becomes the path it names (protection/request_path.h). A folder whose
  // text two entries show as is refused: which one was meant cannot be told; such a keeper proves
  // nothing and is left out.
  std::vector<bool> ambiguous(folders.size());
  AsideJournal journal;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    RequestPath folder = resolve_request_path(folders[i].path, false);
    ambiguous[i] = folder.kind == RequestPath::Kind::kAmbiguous;
    if (!ambiguous[i]) folders[i].path = std::move(folder.path);
    std::vector<std::string> keepers;
    for (const std::string& keeper : folders[i].keepers) {
      RequestPath k = resolve_request_path(keeper, false);
      if (k.kind == RequestPath::Kind::kFound) keepers.push_back(std::move(k.path));
    }
    folders[i].keepers = std::move(keepers);
  }
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if ((s.delete_cancel.load(std::memory_order_relaxed) & 1) != 0) {
      result.cancelled = true;
      return;
    }
    s.delete_done.fetch_add(1, std::memory_order_relaxed);
    if (ambiguous[i]) {
      record_failure(result, folders[i].path, refusal_reason(Refusal::kAmbiguousPath));
      continue;
    }
    handle_folder(s, journal, ctx, overlays, folders, folders[i], use_trash, callback, user_data,
                  result);
  }
}

std::uint16_t remove_folder_tree(std::string_view path, const pf::FileStat& expect,
                                 bool* untouched) {
  bool ignored = false;
  if (untouched == nullptr) untouched = &ignored;
  *untouched = true;
  const std::string_view folder = without_trailing_slash(path);
  const std::optional<pf::PathSplit> split = pf::split_path(folder);
  if (!split || split->name.empty()) return pf::errnum::kEINVAL;
  const std::string name(split->name);
  const int parent_fd = pf::open_folder_no_links(split->folder);
  if (parent_fd < 0) return pf::last_errno();
  std::uint16_t e = 0;
  const int fd =
      pf::posix_openat(parent_fd, name.c_str(), pf::kORdOnly | pf::kODirectory | pf::kONoFollow);
  if (fd < 0) {
    e = pf::last_errno();
  } else {
    const pf::FileStat st = pf::posix_fstat(fd);
    const pf::FileStat parent_st = pf::posix_fstat(parent_fd);
    if (!st.ok || !parent_st.ok) {
      e = pf::errnum::kEIO;
    } else if (st.dev != expect.dev || st.ino != expect.ino) {
      e = pf::errnum::kESTALE;  // another folder took its place since it was examined
    } else if (st.dev != parent_st.dev ||
               (st.mount != 0 && parent_st.mount != 0 && st.mount != parent_st.mount)) {
      e = pf::errnum::kEXDEV;  // a mount point: emptying it would reach into another volume
    } else {
      *untouched = false;
      const pf::DupOpenDirResult emptied = pf::posix_dup_opendir(fd);
      if (emptied.failed) e = emptied.err;
    }
    pf::posix_close(fd);
  }
  if (e == 0 && pf::posix_unlinkat(parent_fd, name.c_str(), pf::kAtRemoveDir) != 0) {
    e = pf::last_errno();
  }
  pf::posix_close(parent_fd);
  return e;
}

}  // namespace vorpane::engine

extern "C" {

const char* engine_remove_folders(ResultsSession* session, const char* folders, uint32_t use_trash,
                                  TrashCallback callback, void* user_data) {
  if (session == nullptr || folders == nullptr) return nullptr;
  return vorpane::engine::guarded<const char*>(nullptr, &session->message, [&] {
    return vorpane::engine::remove_folders_entry(*session, folders, (use_trash & 1) != 0, callback,
                                                 user_data);
  });
}

}  // extern "C"
