// The keeper choice: which copy of a duplicate group stays and which copies a delete removes,
// from the user's keep rules (pins, rules per type, folders to prefer, avoid or delete from, a
// fallback) and the protected-location test. The group rows, the bulk summary and plan and the
// removal's delete all choose through here, so what is shown and what is removed agree.
#ifndef VORPANE_ENGINE_RESULTS_KEEPER_H_
#define VORPANE_ENGINE_RESULTS_KEEPER_H_

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/errors.h"
#include "protection/removal_log.h"
#include "session/query_records.h"
#include "session/session.h"

namespace vorpane::engine {

// The choice for one group. The spans borrow the session's keeper scratch and stay valid until
// the next choose_keeper call on the same session.
struct KeepChoice {
  std::uint64_t keeper = 0;  // index into the file list
  bool has_keeper = false;   // false only for an empty list
  std::span<const KeepItem> items;
  std::span<const std::uint8_t> kept;
  std::span<const std::uint8_t> targets;
  ErrorCode error = err::kOk;
};

// Chooses the keeper and targets of a group (digest: 32 bytes) among its live files, in the
// group's stored order. A locked file is never a target, nor is the keeper; with
// delete_only_under given, only files under one of its folders are targets. group_locks: the
// protected flags of the group's stored files (indexed by LiveFile::index), or nullptr to
// classify each file now.
KeepChoice choose_keeper(ResultsSession& s, const KeepSpec& spec, const std::uint8_t* digest,
                         std::span<const LiveFile> files,
                         const std::uint8_t* group_locks = nullptr);

// The paths a user leaves out of a keep rule's removal, in the form the views show them (a path
// that is not valid UTF-8 repaired), with one trailing slash dropped. Borrows the strings; holds
// scratch, so one set serves one thread.
class ExcludedPaths {
 public:
  ExcludedPaths() = default;
  explicit ExcludedPaths(std::span<const std::string> paths);
  bool empty() const { return paths_.empty(); }
  // Whether the path, as stored or as the views show it, is one of them. A path given in exact
  // form (base/utf8.h) is its bytes; one whose form is malformed excludes nothing.
  bool contains(std::string_view path);

 private:
  std::unordered_set<std::string_view, BytesHash, std::equal_to<>> paths_;
  std::deque<std::string> decoded_;  // the bytes of the paths given in exact form
  std::string shown_;
};

// The files of a group its keep rule removes: choose_keeper's choice, with the excluded files
// taken out of its targets. The bulk plan counts and the delete removes through this one
// function, so the count shown before a delete is what it removes.
KeepChoice rule_targets(ResultsSession& s, const KeepSpec& spec, ExcludedPaths& excluded,
                        const std::uint8_t* digest, std::span<const LiveFile> files,
                        const std::uint8_t* group_locks = nullptr);

// The file a fallback picks among the unlocked items (and, with use_avoid, those under none of
// the avoid folders): "oldest" the first, "newest" the greatest mtime, "shortest_path" the
// fewest path bytes; ties go to the earlier file.
struct FallbackPick {
  std::uint64_t index = 0;
  bool found = false;
};
FallbackPick pick_by_fallback(const std::vector<std::string>& avoid, Fallback fallback,
                              std::span<const KeepItem> items, bool use_avoid);

// The default keep rules: nothing pinned, preferred or avoided, fallback "oldest".
const KeepSpec& default_keep_spec();

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_RESULTS_KEEPER_H_
