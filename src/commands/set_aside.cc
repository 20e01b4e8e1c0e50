// Putting back entries set aside, and stopping removals at the end of the process.
#include "commands/set_aside.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "util/utf8.h"
#include "vorpane/engine.h"

namespace vorpane::shell {

namespace {

// An entry that stays set aside: where it belongs, where it lies, and why it stays ("taken": its
// name was taken meanwhile; "away": its folder cannot be reached).
struct LeftEntry {
  std::string path;
  std::string aside;
  std::string why;
  friend bool operator==(const LeftEntry&, const LeftEntry&) = default;
};

struct Notices {
  std::vector<std::string> back;
  std::vector<LeftEntry> left;
  std::vector<std::string> unreadable;
};

std::mutex g_left_mutex;
// Guarded by g_left_mutex: the entries that stay set aside, and the records that could not be
// read, as the last put-back found them.
std::vector<LeftEntry> g_left;
std::vector<std::string> g_unreadable;
std::atomic<std::uint32_t> g_removal_jobs{0};

void on_entry(void* user_data, uint32_t state, const char* path, const char* aside) {
  auto* notices = static_cast<Notices*>(user_data);
  switch (state) {
    case ASIDE_BACK:
      notices->back.push_back(repair_utf8(path));
      break;
    case ASIDE_NAME_TAKEN:
    case ASIDE_FOLDER_AWAY:
      notices->left.push_back({repair_utf8(path), repair_utf8(aside == nullptr ? "" : aside),
                               state == ASIDE_NAME_TAKEN ? "taken" : "away"});
      break;
    case ASIDE_RECORD_UNREADABLE:
      notices->unreadable.push_back(repair_utf8(path));
      break;
    default:
      break;
  }
}

bool listed(const std::vector<LeftEntry>& list, const LeftEntry& entry) {
  for (const LeftEntry& had : list) {
    if (had == entry) return true;
  }
  return false;
}

// Logs what is new since the last put-back (each start, scan and removal puts back).
void log_notices(const Notices& notices) {
  for (const std::string& path : notices.back) {
    spdlog::warn("a removal that did not finish had set {} aside; it is back under its name", path);
  }
  for (const LeftEntry& entry : notices.left) {
    if (listed(g_left, entry)) continue;
    if (entry.why == "taken") {
      spdlog::error(
          "a removal that did not finish had set {} aside, and its name is taken now: it stays, "
          "whole, at {}",
          entry.path, entry.aside);
    } else {
      spdlog::error(
          "a removal that did not finish had set {} aside, and its folder cannot be reached now "
          "(its volume is away): it stays, whole, at {}, and goes back under its name once its "
          "volume is there again",
          entry.path, entry.aside);
    }
  }
  for (const std::string& path : notices.unreadable) {
    bool known = false;
    for (const std::string& had : g_unreadable) known = known || had == path;
    if (known) continue;
    spdlog::error(
        "a record of entries set aside by removals that did not finish could not be read: {} "
        "(it is left as it is; what it names stays set aside)",
        path);
  }
}

}  // namespace

void put_back_set_aside() {
  Notices notices;
  engine_restore_set_aside(on_entry, &notices);
  const std::lock_guard lock(g_left_mutex);
  log_notices(notices);
  // An entry told before and back now is no longer listed; one told again keeps its place.
  std::vector<LeftEntry> left;
  for (LeftEntry& entry : g_left) {
    bool back = false;
    for (const std::string& path : notices.back) back = back || path == entry.path;
    bool again = false;
    for (const LeftEntry& now : notices.left) again = again || now.aside == entry.aside;
    if (!back && !again) left.push_back(std::move(entry));
  }
  for (LeftEntry& entry : notices.left) left.push_back(std::move(entry));
  g_left = std::move(left);
  g_unreadable = std::move(notices.unreadable);
}

RemovalJobMark::RemovalJobMark() { g_removal_jobs.fetch_add(1, std::memory_order_acq_rel); }

RemovalJobMark::~RemovalJobMark() { g_removal_jobs.fetch_sub(1, std::memory_order_acq_rel); }

bool stop_removals_and_wait(std::chrono::milliseconds bound) {
  engine_stop_removals();
  const auto until = std::chrono::steady_clock::now() + bound;
  while (g_removal_jobs.load(std::memory_order_acquire) != 0 || engine_removals_running() != 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void add_set_aside_commands(CommandTable& table) {
  // The entries that stay set aside, because their names were taken or their folders cannot be
  // reached, and the records that could not be read:
  // {"left":[{path, aside, why: "taken"|"away"}], "unreadable":[path]}.
  table.add(
      {"set_aside_left", CommandKind::kSync, [](const CallContext&, const Args&) {
         Json left = Json::array();
         Json unreadable = Json::array();
         const std::lock_guard lock(g_left_mutex);
         for (const LeftEntry& entry : g_left) {
           left.push_back(Json{{"path", entry.path}, {"aside", entry.aside}, {"why", entry.why}});
         }
         for (const std::string& path : g_unreadable) unreadable.push_back(path);
         return Reply::value(
             Json{{"left", std::move(left)}, {"unreadable", std::move(unreadable)}});
       }});
}

}  // namespace vorpane::shell
