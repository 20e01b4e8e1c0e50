// Progress polls and cancels of the scans, the build-output search and the delete job.
#include "commands/progress.h"

#include <array>

#include "lib/clean_api.h"
#include "lib/states.h"
#include "util/utf8.h"

namespace vorpane::shell {

namespace {

// Answers progress polls and cancels by looking into the slot where a running job keeps its
// handle. A scan, space scan or clean search is reached through its scanner slot, a removal
// through the delete job slot, so neither needs the results lock that a removal holds. An empty or
// poisoned slot counts as no job: a poll then answers zeros and a cancel answers false. The
// engine's figures are copied into a JSON object while the slot is still locked.
constexpr size_t kPathBuffer = 1024;

Json progress_object(const EngineProgress& p, Json current_path) {
  Json out = Json::object();
  out["phase"] = p.phase;
  out["files_found"] = p.files_found;
  out["done"] = p.done;
  out["total"] = p.total;
  out["bytes_done"] = p.bytes_done;
  out["bytes_total"] = p.bytes_total;
  out["stalled_ms"] = p.stalled_ms;
  out["current_path"] = std::move(current_path);
  return out;
}

Json poll(Slot<std::optional<ScannerHandle>>& slot) {
  // The lock lasts until the progress has been read, so the handle cannot leave the slot during
  // the engine call.
  auto scanner = slot.lock();
  if (scanner.poisoned() || !scanner->has_value()) return zero_progress();
  return read_engine_progress((*scanner)->get());
}

// True means that a handle was there and was told to stop, not that its job has ended. stop can be
// replaced because the clean search has its own cancel entry.
bool cancel(Slot<std::optional<ScannerHandle>>& slot, void (*stop)(EngineHandle*) = engine_cancel) {
  auto scanner = slot.lock();
  if (scanner.poisoned() || !scanner->has_value()) return false;
  stop((*scanner)->get());
  return true;
}

Json delete_progress_object(bool running, uint64_t done, uint64_t total) {
  Json out = Json::object();
  out["running"] = running;
  out["done"] = done;
  out["total"] = total;
  return out;
}

}  // namespace

Json zero_progress() { return progress_object(EngineProgress{}, nullptr); }

Json read_engine_progress(const EngineHandle* handle) {
  EngineProgress p{};
  engine_progress(handle, &p);
  std::array<char, kPathBuffer> buffer{};
  uint8_t truncated = 0;
  // The path is taken by the returned length and not by a terminating NUL. That length is held to
  // the buffer below: 1500 would be read as 1024 bytes.
  const uint64_t n = engine_progress_path(handle, buffer.data(), buffer.size(), &truncated);
  Json current_path = nullptr;
  if (n > 0) {
    std::string text =
        repair_utf8(std::string_view(buffer.data(), n < kPathBuffer ? n : kPathBuffer));
    // Bit 0 of truncated marks a shortened path, shown with a leading ellipsis (the three bytes
    // are U+2026 in UTF-8): "b/c.txt" becomes "…b/c.txt".
    current_path = (truncated & 1) != 0 ? "\xE2\x80\xA6" + text : std::move(text);
  }
  return progress_object(p, std::move(current_path));
}

void add_progress_commands(CommandTable& table) {
  // Holds table by reference, which is fine while it is used just within this function; the
  // command bodies capture nothing and look up the states on each call.
  auto sync = [&table](const char* name, CommandBody body) {
    table.add({name, CommandKind::kSync, std::move(body)});
  };
  sync("scan_progress", [](const CallContext& c, const Args&) {
    return Reply::value(poll(c.states->scan->scanner));
  });
  sync("cancel_scan", [](const CallContext& c, const Args&) {
    return Reply::value(cancel(c.states->scan->scanner));
  });
  sync("space_scan_progress", [](const CallContext& c, const Args&) {
    return Reply::value(poll(c.states->space->scan_state->scanner));
  });
  sync("cancel_space_scan", [](const CallContext& c, const Args&) {
    return Reply::value(cancel(c.states->space->scan_state->scanner));
  });
  sync("clean_progress", [](const CallContext& c, const Args&) {
    return Reply::value(poll(c.states->clean->scanner));
  });
  sync("clean_cancel", [](const CallContext& c, const Args&) {
    return Reply::value(cancel(c.states->clean->scanner, c.clean_entries->cancel));
  });
  sync("delete_progress", [](const CallContext& c, const Args&) {
    auto job = c.states->deletes->job.lock();
    if (job.poisoned() || !job->has_value())
      return Reply::value(delete_progress_object(false, 0, 0));
    const ResultsHandle& results = **job;
    // Stays at zero when the table has no progress entry, which then reads as not running.
    DeleteProgress p{0, 0, 0};
    if (results.entries().delete_progress != nullptr) {
      results.entries().delete_progress(results.get(), &p);
    }
    // Just the lowest bit of running counts, so 3 means running and 2 does not.
    return Reply::value(delete_progress_object((p.running & 1) != 0, p.done, p.total));
  });
  sync("cancel_delete", [](const CallContext& c, const Args&) {
    auto job = c.states->deletes->job.lock();
    if (job.poisoned() || !job->has_value()) return Reply::value(false);
    const ResultsHandle& results = **job;
    if (results.entries().cancel_delete != nullptr) results.entries().cancel_delete(results.get());
    // Reports that a removal held the slot; delete_progress tells when it is over.
    return Reply::value(true);
  });
}

}  // namespace vorpane::shell
