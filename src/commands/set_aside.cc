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

std::mutex g_left_mutex;
// Where each entry that stays set aside belongs, and where it lies. Guarded by g_left_mutex.
std::vector<std::pair<std::string, std::string>> g_left;
std::atomic<std::uint32_t> g_removal_jobs{0};

void on_entry(void* user_data, const char* path, const char* aside) {
  auto* left = static_cast<std::vector<std::pair<std::string, std::string>>*>(user_data);
  if (aside == nullptr) {
    spdlog::warn("a removal that did not finish had set {} aside; it is back under its name",
                 repair_utf8(path));
    return;
  }
  spdlog::error(
      "a removal that did not finish had set {} aside, and its name is taken now: it stays, "
      "whole, at {}",
      repair_utf8(path), repair_utf8(aside));
  left->emplace_back(repair_utf8(path), repair_utf8(aside));
}

}  // namespace

void put_back_set_aside() {
  std::vector<std::pair<std::string, std::string>> left;
  engine_restore_set_aside(on_entry, &left);
  const std::lock_guard lock(g_left_mutex);
  for (auto& entry : left) {
    bool known = false;
    for (const auto& had : g_left) known = known || had == entry;
    if (!known) g_left.push_back(std::move(entry));
  }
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
  // The entries that stay set aside because their names were taken: {"left":[{path, aside}]}.
  table.add({"set_aside_left", CommandKind::kSync, [](const CallContext&, const Args&) {
               Json left = Json::array();
               const std::lock_guard lock(g_left_mutex);
               for (const auto& [path, aside] : g_left) {
                 left.push_back(Json{{"path", path}, {"aside", aside}});
               }
               return Reply::value(Json{{"left", std::move(left)}});
             }});
}

}  // namespace vorpane::shell
