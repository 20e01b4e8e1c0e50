// RemovalResult and the removal protocol shared by the removers.
#include "removal/removal_result.h"

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "base/json.h"

namespace vorpane::engine {

void record_failure(RemovalResult& result, std::string_view path, std::string_view reason) {
  ++result.failed_count;
  // The count goes up before this check, so 25 failures give failed_count 25 with 20 entries
  // listed.
  if (result.failed.size() >= kMaxListedFailures) return;
  try {
    std::string shown;
    append_utf8_repaired(shown, path);
    result.failed.emplace_back(std::move(shown), std::string(reason));
  } catch (const std::bad_alloc&) {
    // Counted, not listed.
  }
}

void write_removal_result(std::string& out, const RemovalResult& r) {
  JsonWriter w(out);
  w.begin_object()
      .key("deleted")
      .number(r.deleted)
      .key("freed_bytes")
      .number(r.freed_bytes)
      .key("skipped_changed")
      .number(r.skipped_changed)
      .key("failed_count")
      .number(r.failed_count)
      .key("failed")
      .begin_array();
  for (const auto& [path, reason] : r.failed) {
    w.begin_array().string(path).string(reason).end_array();
  }
  w.end_array()
      .key("cancelled")
      .boolean(r.cancelled)
      .key("needs_rescan")
      .boolean(r.needs_rescan)
      .end_object();
}

void set_delete_running_error(ResultsSession& session) {
  session.message.set("A delete is already running");
}

void set_no_trash_callback_error(ResultsSession& session) {
  session.message.set("no Trash callback was provided");
}

namespace {

// The sessions whose removal runs now, so that a stop of the whole process reaches each; and
// whether the process is stopping its removals.
std::mutex g_running_mutex;
// Borrowed pointers: a session must outlive its slot, whose destructor takes it off the list.
std::vector<ResultsSession*> g_running;  // guarded by g_running_mutex
std::atomic<bool> g_stopping{false};

}  // namespace

RemovalSlot::RemovalSlot(ResultsSession& session)
    : session_(session),
      // acq_rel: a removal that wins the slot sees everything the previous one did to the session.
      claimed_((session.delete_busy.exchange(1, std::memory_order_acq_rel) & 1) == 0) {
  // A losing claim has only written 1 over 1, and it leaves before the resets below, so the
  // running removal keeps its progress counters.
  if (!claimed_) {
    set_delete_running_error(session);
    return;
  }
  session.delete_done.store(0, std::memory_order_relaxed);
  session.delete_total.store(0, std::memory_order_relaxed);
  // Joining the list and reading g_stopping happen under the lock that stop_all_removals holds: a
  // stop either finds this session in the list or is seen here, so none is missed.
  const std::lock_guard lock(g_running_mutex);
  g_running.push_back(&session);
  if (g_stopping.load(std::memory_order_relaxed)) {
    session.delete_cancel.store(1, std::memory_order_relaxed);
  }
}

RemovalSlot::~RemovalSlot() {
  // A slot that lost the claim must not clear the bytes of the removal that holds it.
  if (!claimed_) return;
  {
    // Off the list before the cancel byte is cleared; otherwise a process stop could set it again
    // afterwards and leave it set on an idle session.
    const std::lock_guard lock(g_running_mutex);
    std::erase(g_running, &session_);
  }
  // Cleared while the slot is still held: after the release, a new removal could already have a
  // cancel request of its own, which this store would wipe out.
  session_.delete_cancel.store(0, std::memory_order_relaxed);
  // Release: the next removal's exchange sees this one's work complete.
  session_.delete_busy.store(0, std::memory_order_release);
}

void stop_all_removals() {
  const std::lock_guard lock(g_running_mutex);
  // Nothing here sets this back to false, so each slot claimed later starts with its cancel byte
  // set.
  g_stopping.store(true, std::memory_order_relaxed);
  for (ResultsSession* s : g_running) s->delete_cancel.store(1, std::memory_order_relaxed);
}

std::uint32_t removals_running() {
  const std::lock_guard lock(g_running_mutex);
  return static_cast<std::uint32_t>(g_running.size());
}

bool removals_stopping() { return g_stopping.load(std::memory_order_relaxed); }

void log_failed_removal(ResultsSession& session, const RemovalResult& result) {
  if (result.removed_paths.empty()) return;
  try {
    append_removal_log(session.removed, result.removed_paths);
    session.drop_view_caches();
  } catch (const std::bad_alloc&) {
  }
}

const char* finish_removal(ResultsSession& session, RemovalResult& result) {
  try {
    // The log comes before the answer, so needs_rescan is settled when written, and running out of
    // memory while writing the answer leaves the removed paths logged. The paths are borrowed, so
    // their owners must still be alive.
    if (!result.removed_paths.empty()) {
      result.needs_rescan = !append_removal_log(session.removed, result.removed_paths);
      session.drop_view_caches();
    } else {
      // Nothing was removed this time, but a log that overflowed earlier still calls for a rescan.
      result.needs_rescan = session.removed.overflowed;
    }
    session.begin_call();
    write_removal_result(session.answer, result);
    return session.finish_answer();
  } catch (const std::bad_alloc&) {
    session.message.set_oom();
    return nullptr;
  }
}

const char* end_removal(ResultsSession& session, RemovalResult& result, ErrorCode e) {
  if (e == err::kOk) return finish_removal(session, result);
  log_failed_removal(session, result);
  session.message.set_from_error(e);
  return nullptr;
}

}  // namespace vorpane::engine
