// The expected answer of the removers, written the way the engine writes it, and the small file
// helpers the removal tests share.
#ifndef VORPANE_TESTS_ENGINE_REMOVAL_ANSWER_H_
#define VORPANE_TESTS_ENGINE_REMOVAL_ANSWER_H_

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_layer.h"

namespace vorpane::engine::testing {

inline bool exists(const std::string& p) {
  return vorpane::platform::posix_stat(p.c_str(), false).ok;
}

inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The change a race row makes, run once by race_hook: set as the removal hook, it fires after
// every check and just before the removal, so the race with the removal is certain.
inline std::function<void()>& race_change() {
  static std::function<void()> change;
  return change;
}
inline void race_hook(std::string_view) {
  if (!race_change()) return;
  const std::function<void()> change = std::move(race_change());
  race_change() = nullptr;
  change();
}

// The bytes of the file at path (links followed), or "<missing>".
inline std::string read_bytes(const std::string& path) {
  auto r = vorpane::platform::read_file_capped(path.c_str(), 1 << 20);
  return r ? r.value() : "<missing>";
}

// A JSON string of plain text (no escaping needed).
inline std::string jq(const std::string& s) { return "\"" + s + "\""; }

// The compact RemovalResult text, failures listed as (path, reason) in order.
inline std::string answer(std::uint64_t deleted, std::uint64_t freed, std::uint64_t skipped,
                          const std::vector<std::pair<std::string, std::string>>& failed = {},
                          bool cancelled = false) {
  std::string f = "[";
  for (const auto& [p, r] : failed)
    f += (f.size() > 1 ? "," : "") + ("[" + jq(p) + "," + jq(r) + "]");
  f += "]";
  return "{\"deleted\":" + std::to_string(deleted) + ",\"freed_bytes\":" + std::to_string(freed) +
         ",\"skipped_changed\":" + std::to_string(skipped) +
         ",\"failed_count\":" + std::to_string(failed.size()) + ",\"failed\":" + f +
         ",\"cancelled\":" + (cancelled ? "true" : "false") + ",\"needs_rescan\":false}";
}

}  // namespace vorpane::engine::testing

#endif  // VORPANE_TESTS_ENGINE_REMOVAL_ANSWER_H_
