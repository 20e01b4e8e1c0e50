// The answer of every remover (RemovalResult), its JSON form, and the protocol the removers share
// on a session: one removal at a time, progress another thread may read, a cancel request
// polled before each item, and the removed paths logged at the end.
#ifndef VORPANE_ENGINE_REMOVAL_REMOVAL_RESULT_H_
#define VORPANE_ENGINE_REMOVAL_REMOVAL_RESULT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "session/session.h"

namespace vorpane::engine {

inline constexpr std::size_t kMaxListedFailures = 20;

struct RemovalResult {
  std::uint64_t deleted = 0;
  std::uint64_t freed_bytes = 0;  // saturating
  std::uint64_t skipped_changed = 0;
  std::uint64_t failed_count = 0;
  std::vector<std::pair<std::string, std::string>> failed;  // first 20 (path, reason)
  std::vector<std::string_view> removed_paths;              // borrowed; fed to the removal log
  bool cancelled = false;
  bool needs_rescan = false;

  void add_freed(std::uint64_t bytes) {
    freed_bytes = bytes > UINT64_MAX - freed_bytes ? UINT64_MAX : freed_bytes + bytes;
  }
};

// Books one failure: counted always, listed (path repaired to valid UTF-8) while fewer than 20
// are listed.
void record_failure(RemovalResult& result, std::string_view path, std::string_view reason);

// Counts n items (one by default) skipped because they changed since they were checked
// (saturating).
inline void count_changed(RemovalResult& result, std::uint64_t n = 1) {
  result.skipped_changed =
      n > UINT64_MAX - result.skipped_changed ? UINT64_MAX : result.skipped_changed + n;
}

// {"deleted":..,"freed_bytes":..,"skipped_changed":..,"failed_count":..,"failed":[[path,reason]],
//  "cancelled":..,"needs_rescan":..}
void write_removal_result(std::string& out, const RemovalResult& result);

void set_delete_running_error(ResultsSession& session);
void set_no_trash_callback_error(ResultsSession& session);

// Holds a session's removal slot for one remover: claimed by an atomic exchange of the busy byte;
// released (cancel byte, then busy byte cleared) when destroyed.
class RemovalSlot {
 public:
  // Claims the slot; on failure, sets "A delete is already running" and claimed() is false.
  explicit RemovalSlot(ResultsSession& session);
  ~RemovalSlot();
  RemovalSlot(const RemovalSlot&) = delete;
  RemovalSlot& operator=(const RemovalSlot&) = delete;
  bool claimed() const { return claimed_; }

 private:
  ResultsSession& session_;
  bool claimed_;
};

// Asks every running removal of the process to stop, and every later one to stop before its first
// item (the process is ending).
void stop_all_removals();
// The number of removals running in the process.
std::uint32_t removals_running();
// Whether stop_all_removals was called.
bool removals_stopping();

// For a removal that fails after removing something: logs what it removed (as far as memory
// allows), so that the views stop showing it. The answer and the message are the caller's.
void log_failed_removal(ResultsSession& session, const RemovalResult& result);

// Ends a removal that ran: logs its removed paths, sets needs_rescan, and writes the answer into
// the session's answer buffer. Answers the C string (NULL with "out of memory" on failure).
const char* finish_removal(ResultsSession& session, RemovalResult& result);

// Ends a removal as finish_removal does, or after a failure e (not kOk) logs what it removed and
// answers NULL with the message for e.
const char* end_removal(ResultsSession& session, RemovalResult& result, ErrorCode e);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_REMOVAL_REMOVAL_RESULT_H_
