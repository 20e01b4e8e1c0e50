// Deleting selected duplicates: request, targets, re-checks, removal and the C entries.
#include "removal/delete_duplicates.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <new>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "base/c_guard.h"
#include "base/json.h"
#include "base/refusals.h"
#include "core/hashing.h"
#include "core/store_format.h"
#include "core/walk_entry.h"
#include "platform/file_layer.h"
#include "platform/path_text.h"
#include "platform/volume.h"
#include "protection/protected.h"
#include "protection/removal_path.h"
#include "protection/request_path.h"
#include "removal/batch.h"
#include "results/group_views.h"
#include "results/keeper.h"

namespace vorpane::engine {

namespace pf = vorpane::platform;

namespace {

ErrorCode read_rule(JsonReader& r, void* target) {
  auto* sel = static_cast<DeleteSelection*>(target);
  auto t = r.peek();
  if (!t) return t.code();
  if (t.value() == JsonToken::kNull) {
    sel->has_rule = false;
    return r.next().code();
  }
  RecordReader reader(r, RecordForms::kLenient);
  BulkSelection rule;
  if (!read_members(reader, rule)) {
    note_refusal(reader.refusal());
    return reader.refusal().code;
  }
  sel->has_rule = true;
  sel->filters = std::move(rule.filters);
  sel->keep = std::move(rule.keep);
  sel->excluded = std::move(rule.excluded);
  return err::kOk;
}

}  // namespace

Result<DeleteSelection> parse_delete_selection(std::string_view text) {
  JsonReader r(text);
  DeleteSelection sel;
  MemberReader members[] = {
      {"rule", read_rule, &sel},
      {"extra", read_string_list_member, &sel.extra},
  };
  if (const ErrorCode e = read_object(r, members, std::size(members))) {
    return Result<DeleteSelection>::failure(e);
  }
  if (const ErrorCode e = r.expect_end()) return Result<DeleteSelection>::failure(e);
  return sel;
}

namespace {

pf::FileStat stat_no_follow(std::string_view path) {
  char z[pf::kPathBufSize];
  if (pf::join_path_buf(z, path) != err::kOk) {
    pf::set_last_errno(pf::errnum::kENAMETOOLONG);
    return {};
  }
  return pf::posix_stat(z, false);
}

}  // namespace

bool recheck_file(std::string_view path, std::uint64_t size, std::int64_t mtime,
                  const std::uint8_t* digest, RecheckOptions options, const VerifyMap* map,
                  pf::FileStat* seen) {
  if (path.size() > kMaxRecheckPath) return false;
  const pf::FileStat st = stat_no_follow(path);
  if (seen != nullptr) *seen = st;
  if (!st.ok || !st.is_file() || st.size != size) return false;
  if (!options.check_content) return st.mtime == mtime;
  if (map != nullptr && !map->empty()) {
    const auto it = map->find(path);
    if (it != map->end()) {
      const VerifyItem& item = it->second;
      if (!item.complete || item.mtime != st.mtime) return false;
      return std::memcmp(item.digest.data(), digest, kDigestBytes) == 0;
    }
  }
  const HashResult h = hash_path(nullptr, options.sha256, path.data(), path.size());
  return h.status == err::kOk && std::memcmp(h.digest.data(), digest, kDigestBytes) == 0;
}

namespace {

using PathSet = std::unordered_set<std::string_view, BytesHash, std::equal_to<>>;

// The holding folder passes the link test (a path with no holding folder passes).
bool folder_is_canonical(std::string_view path) {
  const auto folder = pf::parent_folder(path);
  return !folder || path_is_canonical(*folder);
}

// Calls visit(group index, group, position, file) for every file of every group, in file order;
// stops at the first error (of the results or of visit).
template <typename Visit>
ErrorCode for_each_group_file(ResultsSession& s, Visit visit) {
  for (std::uint64_t gi = 0; gi < s.header.groups.count; ++gi) {
    auto g = read_group(s, gi);
    if (!g) return g.code();
    for (std::uint32_t pos = 0; pos < g->count; ++pos) {
      auto f = group_file_at(s, g.value(), pos);
      if (!f) return f.code();
      if (const ErrorCode e = visit(static_cast<std::uint32_t>(gi), g.value(), pos, f.value())) {
        return e;
      }
    }
  }
  return err::kOk;
}

// The work per group, in the order it is done: the rule's groups in the order given (each once:
// its keep rule's targets less the excluded paths, then the extra paths in it), then the other
// groups that hold an extra path, in file order. Failures for paths the request names that are
// refused, or that are no file of any duplicate group, are booked in result.
ErrorCode choose_targets(ResultsSession& s, const DeleteSelection& sel,
                         const std::vector<std::uint32_t>* groups, RemovalResult& result,
                         std::vector<GroupTargets>& out) {
  // The recorded file each extra entry names: its exact form's bytes, or the one recorded path
  // its text shows (a text two recorded paths show as is refused: which one was meant cannot be
  // told). Paths are used only when absolute and clean: the file system must resolve them to the
  // very entry they name. An excluded path that is refused might have meant a file the rule would
  // otherwise remove, so then the rule removes nothing.
  StoredPathNames names(sel.extra);
  if (names.wants_stored()) {
    const ErrorCode e = for_each_group_file(
        s, [&names](std::uint32_t, const GroupRef&, std::uint32_t, const LiveFile& f) {
          names.offer(f.path);
          return err::kOk;
        });
    if (e != err::kOk) return e;
  }
  std::vector<std::optional<std::string>> extra_paths(sel.extra.size());
  PathSet extra;
  for (std::size_t i = 0; i < sel.extra.size(); ++i) {
    const StoredPathNames::Named n = names.named(i);
    if (n.kind == RequestPath::Kind::kAmbiguous) {
      record_failure(result, sel.extra[i], refusal_reason(Refusal::kAmbiguousPath));
    } else if (const auto refusal = removal_path_refusal(n.path)) {
      record_failure(result, n.path, *refusal);
    } else {
      extra.insert(without_trailing_slash(extra_paths[i].emplace(n.path)));
    }
  }
  for (const std::string& path : sel.excluded) {
    if (const auto refusal = removal_path_refusal(path)) {
      record_failure(result, path, *refusal);
      groups = nullptr;
    }
  }
  // The groups holding an extra path, with the positions it names.
  std::unordered_map<std::uint32_t, GroupTargets> named;
  std::vector<std::uint32_t> named_order;
  PathSet matched;
  if (!extra.empty()) {
    const ErrorCode e = for_each_group_file(
        s, [&](std::uint32_t gi, const GroupRef& g, std::uint32_t pos, const LiveFile& f) {
          if (extra.count(f.path) == 0) return err::kOk;
          GroupTargets& gt = named[gi];
          if (gt.targets.empty()) {
            gt = {gi, {}, g};
            named_order.push_back(gt.group);
          }
          gt.targets.push_back(pos);
          matched.insert(f.path);
          return err::kOk;
        });
    if (e != err::kOk) return e;
  }

  std::unordered_set<std::uint32_t> handled;
  if (groups != nullptr) {
    ExcludedPaths excluded(sel.excluded);
    for (const std::uint32_t gi : *groups) {
      if (!handled.insert(gi).second) continue;
      const auto it = named.find(gi);
      auto g = it != named.end() ? read_group(s, it->second) : read_group(s, gi);
      if (!g) return g.code();
      auto live = group_live_files(s, g.value());
      if (!live) return live.code();
      const KeepChoice c = rule_targets(s, sel.keep, excluded, g->digest, live.value());
      if (c.error != err::kOk) return c.error;
      GroupTargets gt{gi, {}, g.value()};
      for (std::size_t i = 0; i < live->size(); ++i) {
        if (i < c.targets.size() && c.targets[i]) gt.targets.push_back(live.value()[i].index);
      }
      if (it != named.end()) {
        for (const std::uint32_t pos : it->second.targets) {
          if (std::find(gt.targets.begin(), gt.targets.end(), pos) == gt.targets.end()) {
            gt.targets.push_back(pos);
          }
        }
      }
      out.push_back(std::move(gt));
    }
  }
  std::sort(named_order.begin(), named_order.end());
  for (const std::uint32_t gi : named_order) {
    if (handled.count(gi) != 0) continue;
    out.push_back(std::move(named[gi]));
  }

  // Every extra entry that named no recorded file is reported, whatever the count of matches
  // (a path recorded twice must not hide another that was never found).
  for (const std::optional<std::string>& path : extra_paths) {
    if (!path) continue;
    const std::string_view clean = without_trailing_slash(*path);
    if (matched.count(clean) == 0)
      record_failure(result, *path, refusal_reason(Refusal::kNotDuplicate));
  }
  return err::kOk;
}

// The accepted targets waiting for their removal, and the targets opened and hashed one at a
// time for it (closed once their batch is done).
class PendingBatch {
 public:
  PendingBatch(bool use_trash, TrashCallback callback, void* user_data, RemovalResult& result)
      : use_trash_(use_trash), callback_(callback), user_data_(user_data), result_(result) {
    items_.reserve(kDeleteBatchSize);
  }
  PendingBatch(const PendingBatch&) = delete;
  PendingBatch& operator=(const PendingBatch&) = delete;
  ~PendingBatch() { close_own(); }

  // The copy that stays for the group being worked on; kept until the next group's is noted.
  const KeeperCheck* note_keeper(std::string_view path, const pf::FileStat& seen) {
    return &keepers_.emplace_back(KeeperCheck{path, seen});
  }

  // A target opened here for its content check; owned until the batch is flushed.
  CheckedContent& own_content() { return own_.emplace_back(); }
  void drop_last_own() {
    close_checked(own_.back());
    own_.pop_back();
  }

  void add(const RemovalItem& item) {
    items_.push_back(item);
    if (items_.size() == kDeleteBatchSize) flush();
  }
  void flush() {
    remove_batch(items_, use_trash_, callback_, user_data_, result_, &journal_);
    items_.clear();
    close_own();
    // Only the keeper that targets still to come may point at stays.
    while (keepers_.size() > 1) keepers_.pop_front();
  }

 private:
  void close_own() {
    for (CheckedContent& c : own_) close_checked(c);
    own_.clear();
  }
  bool use_trash_;
  TrashCallback callback_;
  void* user_data_;
  RemovalResult& result_;
  std::vector<RemovalItem> items_;
  std::deque<CheckedContent> own_;
  std::deque<KeeperCheck> keepers_;
  AsideJournal journal_;  // one file for the whole removal, one write per batch
};

// A target for a permanent delete, opened through its parent and hashed from that descriptor:
// the one the verification ahead opened, or one opened and hashed now. Null when it is not a
// regular file of the group's size with the group's digest.
const CheckedContent* checked_target(std::string_view path, const GroupRef& g, RecheckOptions opts,
                                     const VerifyMap* map, PendingBatch& batch) {
  if (map != nullptr) {
    const auto it = map->find(path);
    if (it != map->end() && it->second.content.fd >= 0) {
      const VerifyItem& item = it->second;
      if (!item.complete || std::memcmp(item.digest.data(), g.digest, kDigestBytes) != 0) {
        return nullptr;
      }
      return &item.content;
    }
  }
  CheckedContent& c = batch.own_content();
  if (!open_for_check(path, g.size, c)) {
    batch.drop_last_own();
    return nullptr;
  }
  const HashResult h = opts.sha256 ? hash_fd_sha256(c.fd, 0, false, nullptr, 0)
                                   : hash_fd_blake3(c.fd, 0, false, nullptr, 0);
  if (h.status != err::kOk || std::memcmp(h.digest.data(), g.digest, kDigestBytes) != 0) {
    batch.drop_last_own();
    return nullptr;
  }
  return &c;
}

// Works on one group: finds a surviving copy (not one of the targets, and still as recorded),
// then checks each target (not the same file as a copy that stays, nor one seen through an
// overlay with it, a clean path, not reached through a link, not protected, still a copy of the
// group) and puts the accepted ones into batch, each to be set aside while the surviving copy is
// examined once more. Without a survivor, every target is counted as changed and nothing is
// removed.
ErrorCode work_on_group(ResultsSession& s, const GroupTargets& gt, RecheckOptions opts,
                        const VerifyMap* map, const ProtectedContext& ctx,
                        const std::vector<pf::OverlayMount>& overlays, PendingBatch& batch,
                        RemovalResult& result) {
  if (gt.targets.empty()) return err::kOk;
  auto g = read_group(s, gt);
  if (!g) return g.code();
  std::vector<std::uint8_t> is_target(g->count, 0);
  std::vector<LiveFile> targets;
  targets.reserve(gt.targets.size());
  for (const std::uint32_t t : gt.targets) {
    auto f = group_file_at(s, g.value(), t);
    if (!f) return f.code();
    is_target[t] = 1;
    targets.push_back(f.value());
  }

  // The targets as they stand now, for the same-file test. A target that is gone (it or a folder
  // on its way missing) cannot be a copy that stays; one that cannot be examined for another
  // reason might be, so no candidate is trusted against it.
  std::vector<pf::FileStat> target_stats(targets.size());
  bool target_unknown = false;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (targets[i].path.size() > kMaxRecheckPath) continue;
    target_stats[i] = stat_no_follow(targets[i].path);
    if (!target_stats[i].ok) {
      const std::uint16_t e = pf::last_errno();
      if (e != pf::errnum::kENOENT && e != pf::errnum::kENOTDIR) target_unknown = true;
    }
  }

  // The copies that stay, as they stand now. A target that is one of them reached another way
  // (a hard link, a bind mount, an overlay and its lower folder) is left alone: removing it would
  // remove the copy that stays, or free nothing.
  std::vector<pf::FileStat> kept_stats;
  std::vector<std::string_view> kept_paths;
  const KeeperCheck* keeper = nullptr;
  for (std::uint32_t pos = 0; pos < g->count && !target_unknown; ++pos) {
    if (is_target[pos]) continue;
    auto f = group_file_at(s, g.value(), pos);
    if (!f) return f.code();
    kept_paths.push_back(f->path);
    if (f->path.size() > kMaxRecheckPath) continue;
    const pf::FileStat cst = stat_no_follow(f->path);
    if (cst.ok) kept_stats.push_back(cst);
    if (keeper != nullptr || !folder_is_canonical(f->path)) continue;
    pf::FileStat seen;
    if (recheck_file(f->path, g->size, f->mtime, g->digest, opts, map, &seen)) {
      keeper = batch.note_keeper(f->path, seen);
    }
  }
  if (keeper == nullptr) {
    result.skipped_changed = saturating_add(result.skipped_changed, targets.size());
    return err::kOk;
  }

  for (std::size_t i = 0; i < targets.size(); ++i) {
    const LiveFile& t = targets[i];
    const bool kept =
        std::any_of(kept_stats.begin(), kept_stats.end(),
                    [&](const pf::FileStat& k) { return pf::is_same_file(k, target_stats[i]); }) ||
        std::any_of(kept_paths.begin(), kept_paths.end(), [&](std::string_view k) {
          return one_copy_through_overlay(overlays, t.path, k);
        });
    if (kept) {
      record_failure(result, t.path, refusal_reason(Refusal::kSameFile));
      continue;
    }
    if (const auto refusal = removal_path_refusal(t.path)) {
      record_failure(result, t.path, *refusal);
      continue;
    }
    const TargetCheck check = check_removal_target(ctx, t.path, false);
    if (check == TargetCheck::kThroughLink) {
      record_failure(result, t.path, refusal_reason(Refusal::kThroughLink));
      continue;
    }
    if (check == TargetCheck::kProtected) {
      record_failure(result, t.path, refusal_reason(Refusal::kProtectedFile));
      continue;
    }
    if (check == TargetCheck::kGone) {
      record_failure(result, t.path, refusal_reason(Refusal::kGone));
      continue;
    }
    if (opts.check_content) {
      const CheckedContent* c = checked_target(t.path, g.value(), opts, map, batch);
      if (c == nullptr) {
        result.skipped_changed = saturating_add(result.skipped_changed, 1);
        continue;
      }
      batch.add({t.path, g->size, c->before.dev, c->before.ino, c, keeper});
      continue;
    }
    pf::FileStat seen;
    if (!recheck_file(t.path, g->size, t.mtime, g->digest, opts, map, &seen)) {
      result.skipped_changed = saturating_add(result.skipped_changed, 1);
      continue;
    }
    batch.add({t.path, g->size, seen.dev, seen.ino, nullptr, keeper});
  }
  return err::kOk;
}

}  // namespace

ErrorCode remove_selected_duplicates(ResultsSession& s, RemovalResult& result,
                                     const DeleteSelection& sel,
                                     const std::vector<std::uint32_t>* groups, bool use_trash,
                                     TrashCallback callback, void* user_data,
                                     std::size_t processors) {
  std::vector<GroupTargets> work;
  if (const ErrorCode e = choose_targets(s, sel, groups, result, work)) return e;

  std::uint64_t total = 0;
  for (const GroupTargets& gt : work) total = saturating_add(total, gt.targets.size());
  s.delete_total.store(total, std::memory_order_relaxed);

  RecheckOptions opts;
  opts.check_content = !use_trash;
  opts.sha256 = opts.check_content && (s.header.flags & kFlagSha256) != 0;
  const bool verify_ahead = opts.check_content && !opts.sha256;
  const ProtectedContext ctx = s.protected_context();
  const std::vector<pf::OverlayMount> overlays = pf::overlay_mounts();
  VerifyMap map;
  struct CloseMap {
    VerifyMap& map;
    ~CloseMap() { clear_verify_map(map); }
  } close_map{map};
  PendingBatch batch(use_trash, callback, user_data, result);

  std::size_t begin = 0;
  while (begin < work.size()) {
    std::size_t end = work.size();
    if (verify_ahead) {
      auto e = chunk_end(s, work, begin);
      if (!e) return e.code();
      end = e.value();
      if (const ErrorCode v =
              verify_chunk(s, std::span(work).subspan(begin, end - begin), map, processors)) {
        return v;
      }
    }
    for (std::size_t i = begin; i < end; ++i) {
      if ((s.delete_cancel.load(std::memory_order_relaxed) & 1) != 0) {
        result.cancelled = true;
        batch.flush();
        return err::kOk;
      }
      const GroupTargets& gt = work[i];
      const ErrorCode e =
          work_on_group(s, gt, opts, verify_ahead ? &map : nullptr, ctx, overlays, batch, result);
      if (e != err::kOk) {
        batch.flush();
        return e;
      }
      s.delete_done.fetch_add(gt.targets.size(), std::memory_order_relaxed);
    }
    batch.flush();
    begin = end;
  }
  return err::kOk;
}

namespace {

const char* delete_duplicates(ResultsSession& s, const char* text, bool use_trash,
                              TrashCallback callback, void* user_data) {
  RemovalSlot slot(s);
  if (!slot.claimed()) return nullptr;
  s.begin_call();
  auto sel = parse_delete_selection(text);
  if (!sel) {
    set_query_refusal(s.message, sel.code(), "selection is not valid JSON");
    return nullptr;
  }
  if (use_trash && callback == nullptr) {
    set_no_trash_callback_error(s);
    return nullptr;
  }
  std::vector<std::uint32_t> groups;
  if (sel->has_rule) {
    auto order = select_groups(s, GroupSort::kSavings, sel->filters);
    if (!order) {
      s.message.set_from_error(order.code());
      return nullptr;
    }
    groups.assign(order->begin(), order->end());
  }
  RemovalResult result;
  ErrorCode e = err::kOk;
  try {
    e = remove_selected_duplicates(s, result, sel.value(), sel->has_rule ? &groups : nullptr,
                                   use_trash, callback, user_data);
  } catch (const std::bad_alloc&) {
    e = err::kOutOfMemory;
  }
  return end_removal(s, result, e);
}

}  // namespace
}  // namespace vorpane::engine

extern "C" {

const char* engine_delete_duplicates(ResultsSession* session, const char* selection,
                                     uint32_t use_trash, TrashCallback callback, void* user_data) {
  if (session == nullptr || selection == nullptr) return nullptr;
  return vorpane::engine::guarded<const char*>(nullptr, &session->message, [&] {
    return vorpane::engine::delete_duplicates(*session, selection, (use_trash & 1) != 0, callback,
                                              user_data);
  });
}

void engine_delete_progress(const ResultsSession* session, DeleteProgress* out) {
  if (session == nullptr || out == nullptr) return;
  out->running = session->delete_busy.load(std::memory_order_relaxed) & 1;
  out->done = session->delete_done.load(std::memory_order_relaxed);
  out->total = session->delete_total.load(std::memory_order_relaxed);
}

void engine_cancel_delete(ResultsSession* session) {
  if (session == nullptr) return;
  session->delete_cancel.store(1, std::memory_order_relaxed);
}

}  // extern "C"
