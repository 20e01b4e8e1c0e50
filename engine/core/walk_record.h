// What a worker records of the entries it meets: files kept, folders pushed for listing, and in
// analysis mode the places skipped, the links and the notes for parent folders, each in the
// worker's own lists. The folder lister is one (walk_lister.cc).
#ifndef VORPANE_ENGINE_CORE_WALK_RECORD_H_
#define VORPANE_ENGINE_CORE_WALK_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/progress.h"
#include "core/skip_rules.h"
#include "core/walk_pool.h"
#include "platform/file_layer.h"
#include "platform/path_text.h"

namespace vorpane::engine::walk_internal {

inline constexpr std::size_t kLinkTargetBytes = 4096;

// Records for one worker. Every method runs on that worker's thread.
class EntryRecorder {
 protected:
  EntryRecorder(WalkPool& pool, WalkWorker& worker)
      : pool_(pool), w_(worker), opts_(*pool.options), board_(opts_.progress) {}

  // What the entries of a folder add to its record.
  struct EntryTally {
    std::uint32_t skipped = 0;
    bool incomplete = false;
  };

  // An entry the listing does not call a folder: a link is recorded, anything else stat-ed and
  // added as a file, pushed as a folder or counted as skipped. Runs on the lister's thread or on
  // a helper's, each adding to its own worker's lists. Throws std::bad_alloc.
  void stat_entry(const pf::DirStream* stream, std::string_view base, std::string_view name,
                  const char* name_z, std::uint8_t type, std::uint64_t dev, std::uint64_t mount,
                  EntryTally& tally) {
    if (type == pf::kDtLnk) {
      if (!link_rule(stream, base, name_z)) tally.incomplete = true;
      return;
    }
    const pf::StatResult st = pf::dirstream_stat_basic(stream, name_z);
    if (st.code != err::kOk) {
      ++w_.unreadable_entries;
      record_skip(base, name, SkipReason::kUnreadable, false);
      tally.incomplete = true;
      return;
    }
    if (st.stat.is_dir()) {
      push_folder(base, name, dev, mount);
    } else if (st.stat.is_file()) {
      if (!opts_.excluded_paths.empty() && joined_in_list(base, name)) {
        skip_entry(base, name, SkipReason::kExcluded, false);
        ++tally.skipped;
      } else {
        walk_add_file(base, name, st.stat);
      }
    } else if (st.stat.is_link()) {
      if (!link_rule(stream, base, name_z)) tally.incomplete = true;
    } else {
      ++tally.skipped;
    }
  }

  // A folder passed over by a folder rule.
  void skip_folder(std::string_view path, SkipReason reason) {
    ++w_.excluded_entries;
    walk_mark_parent(path, true);
    record_skip(path, {}, reason, true);
  }

  // A folder that could not be opened or listed.
  void fail_folder(std::string_view path, SkipReason reason) {
    ++w_.unreadable_entries;
    walk_mark_parent(path, false);
    record_skip(path, {}, reason, true);
  }

  void skip_entry(std::string_view base, std::string_view name, SkipReason reason, bool is_folder) {
    ++w_.excluded_entries;
    record_skip(base, name, reason, is_folder);
  }

  // walk_record_skip: base (+ "/" + name when a name is given), in analysis mode only.
  void record_skip(std::string_view folder, std::string_view name, SkipReason reason,
                   bool is_folder) {
    if (!opts_.analysis_mode) return;
    // Without a name the folder path itself is recorded; it already lives in a walk arena.
    std::string_view path = folder;
    if (!name.empty()) {
      const std::string_view base =
          folder.ends_with('/') ? folder.substr(0, folder.size() - 1) : folder;
      path = store(base, "/", name);
    }
    w_.skips.push_back({path.data(), path.size(), static_cast<std::uint8_t>(reason), is_folder});
  }

  // walk_mark_parent, in analysis mode only.
  void walk_mark_parent(std::string_view path, bool skipped) {
    if (!opts_.analysis_mode) return;
    const std::optional<std::string_view> found = platform::parent_folder(path);
    if (!found) return;
    const std::string_view parent = *found;
    // The parent is a prefix of a path the walk owns, so its bytes live as long as the walk.
    w_.marks.push_back({parent.data(), parent.size(), skipped});
  }

  std::string_view store(std::string_view a, std::string_view b = {}, std::string_view c = {}) {
    const char* p = w_.arena.store(a, b, c);
    return {p, a.size() + b.size() + c.size()};
  }

  bool joined_in_list(std::string_view base, std::string_view name) const {
    const std::size_t len = base.size() + 1 + name.size();
    for (const std::string& p : opts_.excluded_paths) {
      if (p.size() == len && p.compare(0, base.size(), base) == 0 && p[base.size()] == '/' &&
          p.compare(base.size() + 1, name.size(), name) == 0) {
        return true;
      }
    }
    return false;
  }

  void push_folder(std::string_view base, std::string_view name, std::uint64_t dev,
                   std::uint64_t mount) {
    const std::string_view child = store(base, "/", name);
    // Counted before it can be taken: a thief that finished it first must not see the walk end.
    pool_.pending.fetch_add(1, std::memory_order_relaxed);
    try {
      w_.queue.push({child.data(), child.size(), dev, false, mount});
    } catch (const std::bad_alloc&) {
      pool_.pending.fetch_sub(1, std::memory_order_relaxed);
      throw;
    }
    pool_.queued.fetch_add(1, std::memory_order_seq_cst);
    if (pool_.sleepers.load(std::memory_order_seq_cst) > 0) {
      std::lock_guard lock(pool_.mu);
      pool_.work_cv.notify_one();
    }
  }

  // In analysis mode records the link and its target; false when the target cannot be read.
  bool link_rule(const pf::DirStream* stream, std::string_view base, const char* name_z) {
    if (!opts_.analysis_mode) return true;
    const std::string_view name(name_z);
    char target[kLinkTargetBytes];
    const std::int64_t n = pf::dirstream_readlink(stream, name_z, target, sizeof target);
    if (n < 0) {
      ++w_.unreadable_entries;
      record_skip(base, name, SkipReason::kUnreadable, false);
      return false;
    }
    const std::string_view link = store(base, "/", name);
    const std::string_view to = store(std::string_view(target, static_cast<std::size_t>(n)));
    w_.links.push_back({link.data(), link.size(), to.data(), to.size()});
    return true;
  }

  void walk_add_file(std::string_view base, std::string_view name, const pf::FileStat& st) {
    if (st.size < opts_.min_size || (opts_.max_size != 0 && st.size > opts_.max_size)) return;
    const std::string_view path = store(base, "/", name);
    w_.files.push_back(entry_from(path, st));
    ++w_.unpublished_files;
  }

  void publish_found() {
    if (board_ != nullptr && w_.unpublished_files != 0) {
      board_->files_found.fetch_add(w_.unpublished_files, std::memory_order_relaxed);
    }
    w_.unpublished_files = 0;
  }

  WalkPool& pool_;
  WalkWorker& w_;
  const WalkOptions& opts_;
  ProgressBoard* board_;
};

}  // namespace vorpane::engine::walk_internal

#endif  // VORPANE_ENGINE_CORE_WALK_RECORD_H_
