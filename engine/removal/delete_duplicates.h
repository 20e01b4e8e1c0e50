// Deleting selected duplicates: the request (a rule of filters and keep rules, and extra paths),
// the targets it gives group by group, the re-check of every file against what the scan recorded,
// and the removal of the accepted targets 200 at a time, permanently or through the Trash
// callback. Every group keeps one intact copy: a group loses files only while one of its files
// that is not a target is reached without a link, is a different file from every target (nor one
// seen through an overlay with it: a layer and its merged view), and passes the same re-check,
// and each target goes only once that copy, examined again while the target is set aside, is
// still the file that was checked.
#ifndef VORPANE_ENGINE_REMOVAL_DELETE_DUPLICATES_H_
#define VORPANE_ENGINE_REMOVAL_DELETE_DUPLICATES_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "platform/file_layer.h"
#include "removal/removal_result.h"
#include "removal/verify.h"
#include "session/query_records.h"
#include "session/session.h"
#include "vorpane/engine.h"

namespace vorpane::engine {

// The request: {"rule": null | {"filters","keep","excluded"}, "extra": [paths]}.
struct DeleteSelection {
  bool has_rule = false;
  Filters filters;
  KeepSpec keep;
  std::vector<std::string> excluded;  // never removed by the rule
  std::vector<std::string> extra;     // removed besides the rule's choice

  friend bool operator==(const DeleteSelection&, const DeleteSelection&) = default;
};

// Reads a whole request text: one object, keys in any order, unknown keys skipped, a key given
// twice or a value of the wrong kind refused.
[[nodiscard]] Result<DeleteSelection> parse_delete_selection(std::string_view text);

struct RecheckOptions {
  bool check_content = false;  // permanent delete: compare the content digest, not the time
  bool sha256 = false;         // the results file's digests are SHA-256
};

inline constexpr std::size_t kMaxRecheckPath = 4095;
// The most paths handed to one removal call (and so to one Trash callback call).
inline constexpr std::size_t kDeleteBatchSize = 200;

// Whether the file at path is still the one the scan recorded: a regular file (links not
// followed) of the recorded size and, without check_content, the recorded modification time, or
// with it, the expected 32-byte digest (from the map when it holds the path, hashed now
// otherwise).
// seen, when given, receives the file as examined (not ok when it could not be).
bool recheck_file(std::string_view path, std::uint64_t size, std::int64_t mtime,
                  const std::uint8_t* digest, RecheckOptions options, const VerifyMap* map,
                  platform::FileStat* seen = nullptr);

// Chooses the targets (rule groups in the given order, then groups named only by extra paths;
// extra and excluded paths that are not absolute and clean are refused, and a refused excluded
// path leaves the rule's choice out), re-checks them and removes the accepted ones: a permanent
// delete reads each target's digest from the descriptor its removal then compares, booking every
// outcome in result and the progress in the session's delete counters. groups: the rule's groups,
// or null without a rule. Answers 0 (also when cancelled), 31 for an inconsistent results file, 8
// when memory runs out; what was removed before an error is in result.removed_paths. processors 0:
// the machine's count.
[[nodiscard]] ErrorCode remove_selected_duplicates(ResultsSession& s, RemovalResult& result,
                                                   const DeleteSelection& selection,
                                                   const std::vector<std::uint32_t>* groups,
                                                   bool use_trash, TrashCallback callback,
                                                   void* user_data, std::size_t processors = 0);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_REMOVAL_DELETE_DUPLICATES_H_
