// The build-output entries of the C interface: engine_clean_scan reads its query, runs the finder
// and answers the report, keeping the findings in the handle; engine_clean_trash moves chosen
// folders of those findings to the Trash, one at a time, each checked again just before.
#include <atomic>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/c_guard.h"
#include "base/json.h"
#include "base/refusals.h"
#include "clean/clean_find.h"
#include "clean/clean_records.h"
#include "clean/clean_report.h"
#include "clean/eligibility.h"
#include "core/handle.h"
#include "platform/clock.h"
#include "platform/file_layer.h"
#include "platform/path_text.h"
#include "protection/build_rules.h"
#include "protection/removal_path.h"
#include "protection/request_path.h"
#include "removal/batch.h"
#include "session/query_records.h"
#include "vorpane/engine.h"

namespace vorpane::engine {
namespace {

namespace pf = vorpane::platform;

constexpr std::int64_t kDefaultOlderS = 86400;
constexpr std::int64_t kSmallestOlderS = 600;

constexpr std::string_view kQueryInvalid = "build output query is not valid JSON";
constexpr std::string_view kListInvalid = "folder list is not valid JSON";
constexpr std::string_view kMoveCancelled = "the move was cancelled";

// What the handle keeps of the cleaner: the last scan's findings and the last answer.
struct CleanSlot {
  std::optional<CleanFindings> findings;
  std::optional<std::string> answer;
};

CleanSlot& clean_slot(EngineHandle& h) {
  if (!h.clean_findings) h.clean_findings = std::make_shared<CleanSlot>();
  return *std::static_pointer_cast<CleanSlot>(h.clean_findings);
}

// Makes text the handle's answer and gives it out.
const char* clean_answer_install(EngineHandle& h, std::string&& text) {
  std::optional<std::string>& answer = clean_slot(h).answer;
  answer = std::move(text);
  return answer->c_str();
}

struct ScanQuery {
  std::vector<std::string> roots;
  std::vector<std::string> main_roots;
  std::int64_t older_s = kDefaultOlderS;
  std::uint32_t threads = 0;
};

bool read_string_list(JsonReader& r, std::vector<std::string>& out) {
  const Result<JsonToken> open = r.next();
  if (!open || open.value() != JsonToken::kArrayBegin) return false;
  for (;;) {
    const Result<JsonToken> t = r.next();
    if (!t) return false;
    if (t.value() == JsonToken::kArrayEnd) return true;
    if (t.value() != JsonToken::kString) return false;
    out.emplace_back(r.text());
  }
}

// A signed 64-bit integer: a number, or a string holding one; a fraction or exponent only when
// the value is whole.
// *beyond is set when the value is a whole number outside the range.
bool read_i64(JsonReader& r, std::int64_t& out, bool* beyond) {
  const Result<JsonToken> t = r.next();
  if (!t || (t.value() != JsonToken::kNumber && t.value() != JsonToken::kString)) return false;
  std::string_view text = r.text();
  const bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  const Result<std::uint64_t> magnitude = parse_u64_text(text);
  if (!magnitude) {
    *beyond = magnitude.code() == err::kOverflow;
    return false;
  }
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  if (magnitude.value() > limit) {
    *beyond = true;
    return false;
  }
  out = negative ? static_cast<std::int64_t>(0 - magnitude.value())
                 : static_cast<std::int64_t>(magnitude.value());
  return true;
}

// Reads one JSON object member by member: each key once; handle answers false to refuse the
// query, and skips a key it does not know by leaving the reader's value untouched.
template <typename Member>
bool read_object(std::string_view text, Member&& member) {
  JsonReader r(text);
  const Result<JsonToken> open = r.next();
  if (!open || open.value() != JsonToken::kObjectBegin) return false;
  std::unordered_set<std::string> seen;
  for (;;) {
    const Result<JsonToken> t = r.next();
    if (!t) return false;
    if (t.value() == JsonToken::kObjectEnd) break;
    if (t.value() != JsonToken::kString) return false;
    std::string key(r.text());
    if (!seen.insert(key).second) return false;
    bool known = false;
    if (!member(r, key, known)) return false;
    if (!known && r.skip_value() != err::kOk) return false;
  }
  return r.expect_end() == err::kOk;
}

// A query that cannot be read sets *refusal to the sentence for a number beyond its member's
// range, and leaves it empty otherwise.
std::optional<ScanQuery> parse_scan_query(std::string_view text, std::string* refusal) {
  ScanQuery q;
  bool older_given = false;
  const bool ok = read_object(text, [&](JsonReader& r, const std::string& key, bool& known) {
    known = true;
    if (key == "roots") return read_string_list(r, q.roots);
    if (key == "main_roots") return read_string_list(r, q.main_roots);
    if (key == "older_s") {
      bool beyond = false;
      older_given = read_i64(r, q.older_s, &beyond);
      if (beyond)
        *refusal = out_of_range_sentence(key, "-9223372036854775808 to 9223372036854775807");
      return older_given;
    }
    if (key == "threads") {
      const Result<std::uint64_t> v = json_read_u64(r);
      if ((!v && v.code() == err::kOverflow) || (v && v.value() > UINT32_MAX)) {
        *refusal = out_of_range_sentence(key, "0 to 4294967295");
      }
      if (!v || v.value() > UINT32_MAX) return false;
      q.threads = static_cast<std::uint32_t>(v.value());
      return true;
    }
    known = false;
    return true;
  });
  if (!ok) return std::nullopt;
  if (older_given && q.older_s < kSmallestOlderS + 1) q.older_s = kSmallestOlderS;
  return q;
}

std::optional<std::vector<std::string>> parse_trash_query(std::string_view text) {
  std::vector<std::string> paths;
  const bool ok = read_object(text, [&](JsonReader& r, const std::string& key, bool& known) {
    known = key == "paths";
    return !known || read_string_list(r, paths);
  });
  if (!ok) return std::nullopt;
  return paths;
}

void finish_board(ProgressBoard& board) {
  board.done.store(0, std::memory_order_relaxed);
  board.total.store(0, std::memory_order_relaxed);
  board.bytes_done.store(0, std::memory_order_relaxed);
  board.bytes_total.store(0, std::memory_order_relaxed);
  board.phase.store(7, std::memory_order_relaxed);
}

// Clears the cancel byte when the call ends, however it ends.
struct ClearCancelOnExit {
  ProgressBoard& board;
  ~ClearCancelOnExit() { board.cancel.store(0, std::memory_order_relaxed); }
};

const char* clean_scan(EngineHandle& h, const char* query) {
  if (query == nullptr) {
    h.message.set("no query was given");
    return nullptr;
  }
  std::string refusal;
  std::optional<ScanQuery> q = parse_scan_query(query, &refusal);
  if (!q) {
    h.message.set(refusal.empty() ? kQueryInvalid : std::string_view(refusal));
    return nullptr;
  }
  if (q->roots.empty()) {
    h.message.set("no folders were given to look in");
    return nullptr;
  }
  CleanConfig config;
  config.roots.reserve(q->roots.size());
  for (const std::string& root : q->roots) config.roots.push_back(pf::dupe_path_slashes(root));
  config.main_roots.reserve(q->main_roots.size());
  for (const std::string& root : q->main_roots) {
    config.main_roots.push_back(pf::dupe_path_slashes(root));
  }
  config.older_s = q->older_s;
  config.git_program = "git";
  config.trash_builtin = clean_trash_unsupported;
  config.progress = &h.progress_board;
  config.is_protected = clean_is_protected;
  config.in_use = clean_in_use_programs;
  config.threads = q->threads;

  ProgressBoard& board = h.progress_board;
  board.reset_for_run();
  board.phase.store(1, std::memory_order_relaxed);
  const ClearCancelOnExit clear{board};
  CleanSlot& slot = clean_slot(h);
  slot.findings.reset();

  CleanFindings findings;
  const ErrorCode code = clean_find_run(findings, config);
  if (code == err::kCancelled) {
    h.message.set("the scan was cancelled");
    return nullptr;
  }
  if (code != err::kOk) {
    std::string text = "the scan failed: ";
    text += error_name(code);
    h.message.set(text);
    return nullptr;
  }
  std::string report;
  clean_report_write(report, findings);
  slot.findings = std::move(findings);
  finish_board(board);
  return clean_answer_install(h, std::move(report));
}

// Why a folder that the rules no longer recognise is refused, by the rule it was found under.
std::string_view rule_gone_reason(BuildRule rule) {
  switch (rule) {
    case BuildRule::kName:
      return refusal_reason(Refusal::kNoLongerBuildOutput);
    case BuildRule::kBesideManifest:
      return refusal_reason(Refusal::kManifestGone);
    case BuildRule::kCachedirTag:
      return refusal_reason(Refusal::kCacheTagGone);
    case BuildRule::kZigCache:
    case BuildRule::kXcodeDerivedData:
      return refusal_reason(Refusal::kLayoutChanged);
  }
  return refusal_reason(Refusal::kNoLongerBuildOutput);
}

// The refusal of the rule re-check, or empty when the folder is still build output.
std::string_view recheck_rules(const BuildDir& d) {
  char buf[pf::kPathBufSize];
  if (pf::join_path_buf(buf, d.path) != err::kOk) return refusal_reason(Refusal::kPathTooLong);
  const pf::FileStat st = pf::posix_stat(buf, false);
  if (st.ok && st.is_dir() && detect_build_artifact(d.path, buf).found) return {};
  const pf::FileStat again = pf::posix_stat(d.path.c_str(), false);
  if (!again.ok || !again.is_dir()) return refusal_reason(Refusal::kNoLongerFolder);
  return rule_gone_reason(d.rule);
}

// The in-use test's refusal, or empty when no other program uses the folder. Processes it could
// not examine are added to others. Its lists live in memory released when the
// folder is done.
std::string in_use_refusal(const BuildDir& d, std::vector<OtherUserProcess>& others) {
  std::pmr::monotonic_buffer_resource scratch(std::pmr::new_delete_resource());
  InUseAnswer answer;
  clean_in_use_programs(answer, &scratch, d.path);
  others.insert(others.end(), answer.others_unread.begin(), answer.others_unread.end());
  if (answer.outcome == kNotInUse) return {};
  if (answer.outcome != kInUse) {
    std::string text = "could not tell whether a running process is using it";
    if (!answer.holder.empty()) text += ": " + answer.holder;
    return text;
  }
  std::string text = "in use by ";
  if (answer.process_id != 0) {
    text += std::to_string(answer.process_id);
    text += ' ';
  }
  text += answer.holder;
  return text;
}

// Hands the folder to the callback relative to its parent, opened without following links,
// while its name there is still the folder that was found. Empty when it was moved.
std::string hand_to_trash(const BuildDir& d, TrashCallback callback, void* user_data) {
  const std::optional<pf::PathSplit> split = pf::split_path(d.path);
  if (!split || split->name.empty()) return std::string(refusal_reason(Refusal::kNoLongerFolder));
  const std::string name(split->name);
  const int parent = pf::open_folder_no_links(split->folder);
  if (parent < 0) return std::string(refusal_reason(Refusal::kNoLongerFolder));
  before_removal(d.path);
  const pf::StatResult st = pf::posix_fstatat(parent, name.c_str());
  std::string refusal;
  if (st.code != err::kOk || !st.stat.is_dir()) {
    refusal = refusal_reason(Refusal::kNoLongerFolder);
  } else if (st.stat.dev != d.device || st.stat.ino != d.inode) {
    refusal = refusal_reason(Refusal::kReplaced);
  } else {
    TrashItem item{
        d.path.c_str(), pf::os_descriptor(parent), name.c_str(), st.stat.dev, st.stat.ino, 0};
    char buf[kTrashErrorBufferSize];
    buf[0] = '\0';
    if (callback(user_data, &item, 1, buf, sizeof buf) != 0 && item.moved == 0) {
      buf[sizeof buf - 1] = '\0';
      std::string storage;
      refusal = trash_failure_reason(buf, storage);
    }
  }
  pf::posix_close(parent);
  return refusal;
}

const char* clean_trash(EngineHandle& h, const char* query, TrashCallback callback,
                        void* user_data) {
  if (query == nullptr) {
    h.message.set("no folders were given to move");
    return nullptr;
  }
  CleanSlot& slot = clean_slot(h);
  if (!slot.findings) {
    h.message.set("there is no build output scan to move from");
    return nullptr;
  }
  const std::optional<std::vector<std::string>> paths = parse_trash_query(query);
  if (!paths) {
    h.message.set(kListInvalid);
    return nullptr;
  }
  ProgressBoard& board = h.progress_board;
  board.reset_for_run();
  const ClearCancelOnExit clear{board};
  CleanFindings& findings = *slot.findings;
  const std::int64_t now = pf::unix_seconds();

  CleanConfig config;
  config.older_s = findings.older_than_s;
  config.git_program = "git";
  config.trash_builtin = clean_trash_unsupported;
  if (callback != nullptr) config.trash_callback = TrashHandoff{callback, user_data};
  config.progress = &board;
  config.is_protected = clean_is_protected;
  config.in_use = clean_in_use_programs;

  std::unordered_map<std::string_view, const BuildDir*> by_path;
  by_path.reserve(findings.build_dirs.size());
  for (const BuildDir& d : findings.build_dirs) by_path.emplace(d.path, &d);

  // The build folder each request names: an exact form its bytes, a text the one folder shown as
  // it; a text two folders show as is refused, since which one was meant cannot be told.
  StoredPathNames names(*paths);
  if (names.wants_stored()) {
    for (const BuildDir& d : findings.build_dirs) names.offer(d.path);
  }
  CleanTrashResult result;
  std::vector<OtherUserProcess> others_unread;
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < paths->size(); ++i) {
    const StoredPathNames::Named named = names.named(i);
    if (named.kind != RequestPath::Kind::kFound) {
      result.skipped.push_back(
          {(*paths)[i], 0, std::string(refusal_reason(Refusal::kAmbiguousPath))});
      continue;
    }
    const std::string& path = named.path;
    if (!seen.insert(path).second) continue;
    const auto it = by_path.find(path);
    if (it == by_path.end()) {
      result.skipped.push_back({path, 0, std::string(refusal_reason(Refusal::kNotBuildFolder))});
      continue;
    }
    const BuildDir& d = *it->second;
    auto skip = [&result, &d](std::string_view reason) {
      result.skipped.push_back({d.path, d.bytes, std::string(reason)});
    };
    if (board.cancelled()) {
      skip(kMoveCancelled);
      continue;
    }
    if (d.trash.eligible != 1) {
      skip(d.trash.refusal.empty() ? "not eligible" : d.trash.refusal);
      continue;
    }
    if (const std::optional<std::string_view> r = removal_path_refusal(d.path)) {
      skip(*r);
      continue;
    }
    if (const std::string_view r = recheck_rules(d); !r.empty()) {
      skip(r);
      continue;
    }
    CleanCheck check;
    clean_check_eligible(check, std::pmr::new_delete_resource(), config, now, d);
    if (check.eligible != 1) {
      skip(check.refusal.empty() ? "not eligible" : check.refusal);
      continue;
    }
    if (const std::string r = in_use_refusal(d, others_unread); !r.empty()) {
      skip(r);
      continue;
    }
    if (callback == nullptr) {
      std::string_view refusal;
      clean_trash_unsupported(nullptr, d.path, refusal);
      skip(refusal);
      continue;
    }
    if (const std::string r = hand_to_trash(d, callback, user_data); !r.empty()) {
      skip(r);
      continue;
    }
    result.moved.push_back({d.path, d.bytes, std::nullopt});
    result.bytes_moved += d.bytes;
  }
  if (std::string note = clean_in_use_note(others_unread); !note.empty()) {
    result.note = std::move(note);
  }
  findings.trash = std::move(result);
  std::string answer;
  clean_trash_result_write(answer, *findings.trash);
  finish_board(board);
  return clean_answer_install(h, std::move(answer));
}

}  // namespace
}  // namespace vorpane::engine

extern "C" {

const char* engine_clean_scan(EngineHandle* handle, const char* query) {
  if (handle == nullptr) return nullptr;
  return vorpane::engine::guarded<const char*>(
      nullptr, &handle->message, [&] { return vorpane::engine::clean_scan(*handle, query); });
}

const char* engine_clean_trash(EngineHandle* handle, const char* query, TrashCallback callback,
                               void* user_data) {
  if (handle == nullptr) return nullptr;
  return vorpane::engine::guarded<const char*>(nullptr, &handle->message, [&] {
    return vorpane::engine::clean_trash(*handle, query, callback, user_data);
  });
}

}  // extern "C"
