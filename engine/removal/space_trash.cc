// Moving disk-space items to the Trash: the request, the folder pass, the pass over every item,
// and the C entry.
#include "removal/space_trash.h"

#include <algorithm>
#include <deque>
#include <new>
#include <optional>
#include <string>
#include <unordered_set>

#include "base/c_guard.h"
#include "base/json.h"
#include "base/refusals.h"
#include "platform/file_layer.h"
#include "platform/path_text.h"
#include "platform/volume.h"
#include "protection/removal_path.h"
#include "removal/batch.h"
#include "removal/removal_result.h"
#include "session/query_records.h"
#include "session/session.h"
#include "session/space_index.h"

namespace vorpane::engine {

namespace pf = vorpane::platform;

namespace {

constexpr std::size_t kBatchSize = 200;

// A folder that passed every check: its subtree [number, end) goes with it.
struct AcceptedFolder {
  std::uint64_t number = 0;
  std::uint64_t end = 0;
  std::string_view path;
  std::uint64_t bytes = 0;
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
};

// One call: the checks of each item and the batches handed to the Trash.
class SpaceTrash {
 public:
  SpaceTrash(ResultsSession& s, const SpaceView& view, TrashCallback callback, void* user_data,
             RemovalResult& result)
      : s_(s),
        view_(view),
        sec_(view.section),
        callback_(callback),
        user_data_(user_data),
        result_(result) {}

  ErrorCode run(const std::vector<SpaceTrashItem>& items) {
    seen_.reserve(items.size());
    for (const SpaceTrashItem& item : items) {
      if (!item.folder) continue;
      if (const ErrorCode e = check_folder(item.id)) return e;
    }
    outermost_accepted();
    seen_.clear();
    std::size_t next_accepted = 0;
    for (const SpaceTrashItem& item : items) {
      if ((s_.delete_cancel.load(std::memory_order_relaxed) & 1) != 0) {
        result_.cancelled = true;
        break;
      }
      s_.delete_done.fetch_add(1, std::memory_order_relaxed);
      if (item.folder) {
        if (next_accepted < accepted_.size() && accepted_[next_accepted].number == item.id) {
          const AcceptedFolder& a = accepted_[next_accepted++];
          // Inside another accepted folder: that one takes it along.
          if (in_accepted(a.number, true)) continue;
          add({a.path, a.bytes, a.dev, a.ino});
        }
        continue;
      }
      if (const ErrorCode e = check_file(item.id)) return e;
    }
    flush();
    return err::kOk;
  }

 private:
  // A refused item: listed with its reason. The call goes on (kOk).
  ErrorCode fail(std::string_view path, std::string_view reason) {
    record_failure(result_, path, reason);
    return err::kOk;
  }
  // A refused item that is no longer as the scan saw it: counted as changed too.
  ErrorCode fail_changed(std::string_view path, std::string_view reason) {
    if (result_.skipped_changed != UINT64_MAX) ++result_.skipped_changed;
    return fail(path, reason);
  }

  // The stable copy of a path, borrowed by the batch and the result until the call ends.
  std::string_view keep(const std::string& path) { return paths_.emplace_back(path); }

  // The checks every built path passes before the disk is examined: the lexical rule, the
  // length, and no NUL byte. The refusal text, or nullopt.
  static std::optional<std::string_view> path_refusal(std::string_view path) {
    if (const auto refusal = removal_path_refusal(path)) return refusal;
    if (path.size() >= pf::kPathBufSize) return refusal_reason(Refusal::kPathTooLong);
    if (path.find('\0') != std::string_view::npos) return errno_reason(pf::errnum::kEINVAL);
    return std::nullopt;
  }

  // Whether a mount point lies at or below the folder now; the table is read once per call.
  // A table that cannot be read proves nothing, so every folder counts as holding one.
  bool holds_mount(std::string_view folder) {
    if (!mounts_read_) {
      mounts_ = pf::mount_points();
      mounts_read_ = true;
    }
    return !mounts_ || pf::mount_at_or_below(*mounts_, folder);
  }

  ErrorCode check_folder(std::uint64_t f) {
    if (f >= sec_.folder_count()) {
      return fail("(unknown folder)", refusal_reason(Refusal::kNotInResults));
    }
    if (!seen_.insert(f).second) return err::kOk;
    if (const ErrorCode e = space_dir_path(sec_, f, buf_)) return e;
    if (view_.index->folder_removed(f)) return fail(buf_, refusal_reason(Refusal::kAlreadyRemoved));
    const SpaceFolder rec = sec_.folder(f);
    if (rec.parent == space_node_rec::kNoParent) {
      return fail(buf_, refusal_reason(Refusal::kScannedRoot));
    }
    if (const auto refusal = path_refusal(buf_)) return fail(buf_, *refusal);
    const std::string_view folder = without_trailing_slash(buf_);
    switch (check_removal_target(view_.protection, folder, true)) {
      case TargetCheck::kThroughLink:
        return fail_changed(buf_, refusal_reason(Refusal::kThroughLink));
      case TargetCheck::kGone:
        return fail_changed(buf_, refusal_reason(Refusal::kCannotBeRead));
      case TargetCheck::kProtected:
        return fail(buf_, refusal_reason(Refusal::kProtectedFolder));
      case TargetCheck::kOk:
        break;
    }
    if ((rec.flags & space_node_rec::kFlagHoldsMountOrLibrary) != 0) {
      return fail(buf_, refusal_reason(Refusal::kProtectedFolder));
    }
    const pf::FileStat st = stat_removal_path(folder, false);
    if (!st.ok) return fail_changed(buf_, refusal_reason(Refusal::kCannotBeRead));
    if (!st.is_dir()) return fail_changed(buf_, refusal_reason(Refusal::kNotRealFolder));
    if (holds_mount(folder)) return fail(buf_, refusal_reason(Refusal::kProtectedFolder));
    const std::uint64_t bytes = space_dir_totals(*view_.index, f, rec).bytes;
    accepted_.push_back({f, rec.subtree_end, keep(buf_), bytes, st.dev, st.ino});
    return err::kOk;
  }

  // The accepted folders' subtrees, outermost only, sorted by number.
  void outermost_accepted() {
    ranges_.reserve(accepted_.size());
    for (const AcceptedFolder& a : accepted_) ranges_.push_back({a.number, a.end});
    std::sort(ranges_.begin(), ranges_.end(),
              [](const RemovedRange& a, const RemovedRange& b) { return a.first < b.first; });
    std::size_t kept = 0;
    for (const RemovedRange& r : ranges_) {
      // Subtrees nest or are apart: one that starts inside the last kept one lies inside it.
      if (kept > 0 && r.first < ranges_[kept - 1].end) continue;
      ranges_[kept++] = r;
    }
    ranges_.resize(kept);
  }

  // Whether folder lies in an accepted folder's subtree (strictly below it when strict).
  bool in_accepted(std::uint64_t folder, bool strict) const {
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), folder,
                               [](std::uint64_t v, const RemovedRange& r) { return v < r.first; });
    if (it == ranges_.begin()) return false;
    --it;
    return folder < it->end && (!strict || folder > it->first);
  }

  ErrorCode check_file(std::uint64_t g) {
    if (g >= sec_.file_count()) {
      return fail("(unknown file)", refusal_reason(Refusal::kNotInResults));
    }
    if (!seen_.insert(g).second) return err::kOk;
    const SpaceFile rec = sec_.file(g);
    if (rec.folder >= sec_.folder_count()) return err::kOutOfRange;
    if (in_accepted(rec.folder, false)) return err::kOk;
    if (const ErrorCode e = space_file_path(sec_, g, buf_)) return e;
    if (view_.index->next_live_file(g) != g) {
      return fail(buf_, refusal_reason(Refusal::kAlreadyRemoved));
    }
    if (const auto refusal = path_refusal(buf_)) return fail(buf_, *refusal);
    switch (check_removal_target(view_.protection, buf_, false)) {
      case TargetCheck::kThroughLink:
        return fail_changed(buf_, refusal_reason(Refusal::kThroughLink));
      case TargetCheck::kGone:
        return fail_changed(buf_, refusal_reason(Refusal::kGone));
      case TargetCheck::kProtected:
        return fail(buf_, refusal_reason(Refusal::kProtectedFile));
      case TargetCheck::kOk:
        break;
    }
    const pf::FileStat st = stat_removal_path(buf_, false);
    if (!st.ok) {
      // Only a missing entry is gone; any other failure keeps the system's reason.
      const std::uint16_t e = pf::last_errno();
      const bool missing = e == pf::errnum::kENOENT || e == pf::errnum::kENOTDIR;
      return fail_changed(buf_, missing ? refusal_reason(Refusal::kGone) : errno_reason(e));
    }
    if (!st.is_file() || st.size != rec.logical || st.mtime != rec.mtime) {
      return fail_changed(buf_, refusal_reason(Refusal::kChanged));
    }
    const bool hard_linked = (rec.flags & space_file_rec::kFlagHardLinked) != 0;
    add({keep(buf_), hard_linked ? 0 : rec.bytes, st.dev, st.ino});
    return err::kOk;
  }

  void add(const RemovalItem& item) {
    batch_.push_back(item);
    if (batch_.size() >= kBatchSize) flush();
  }

  void flush() {
    remove_batch(batch_, true, callback_, user_data_, result_);
    batch_.clear();
  }

  ResultsSession& s_;
  const SpaceView& view_;
  const SpaceSection& sec_;
  TrashCallback callback_;
  void* user_data_;
  RemovalResult& result_;
  std::unordered_set<std::uint64_t> seen_;  // numbers of the current pass
  std::vector<AcceptedFolder> accepted_;    // in request order
  std::vector<RemovedRange> ranges_;        // their outermost subtrees, by number
  std::deque<std::string> paths_;           // every accepted path, at stable addresses
  std::vector<RemovalItem> batch_;
  std::string buf_;
  std::optional<std::vector<std::string>> mounts_;
  bool mounts_read_ = false;
};

const char* space_trash(ResultsSession& s, const char* text, TrashCallback callback,
                        void* user_data) {
  RemovalSlot slot(s);
  if (!slot.claimed()) return nullptr;
  s.begin_call();
  auto items = parse_space_trash_request(text);
  if (!items) {
    if (items.code() == err::kOutOfMemory) {
      s.message.set_oom();
    } else {
      set_query_refusal(s.message, items.code(), "item list is not valid JSON");
    }
    return nullptr;
  }
  if (items->size() > kMaxSpaceTrashItems) {
    s.message.set("too many items at once (" + std::to_string(items->size()) + "; at most " +
                  std::to_string(kMaxSpaceTrashItems) + ")");
    return nullptr;
  }
  if (callback == nullptr) {
    set_no_trash_callback_error(s);
    return nullptr;
  }
  std::optional<SpaceView> view = space_index_get(s);
  if (!view) return nullptr;
  s.delete_total.store(items->size(), std::memory_order_relaxed);
  RemovalResult result;
  // Holds the paths the result borrows, until the removal is logged and answered.
  SpaceTrash trash(s, *view, callback, user_data, result);
  ErrorCode e = err::kOk;
  try {
    e = trash.run(items.value());
  } catch (const std::bad_alloc&) {
    e = err::kOutOfMemory;
  }
  return end_removal(s, result, e);
}

}  // namespace

Result<std::vector<SpaceTrashItem>> parse_space_trash_request(std::string_view text) {
  using Out = Result<std::vector<SpaceTrashItem>>;
  try {
    auto request = read_query<SpaceTrashRequest>(text);
    if (!request) return Out::failure(request.code());
    return std::move(request.value().items);
  } catch (const std::bad_alloc&) {
    return Out::failure(err::kOutOfMemory);
  }
}

}  // namespace vorpane::engine

extern "C" {

const char* engine_space_trash(ResultsSession* session, const char* items, TrashCallback callback,
                               void* user_data) {
  if (session == nullptr || items == nullptr) return nullptr;
  return vorpane::engine::guarded<const char*>(nullptr, &session->message, [&] {
    return vorpane::engine::space_trash(*session, items, callback, user_data);
  });
}

}  // extern "C"
