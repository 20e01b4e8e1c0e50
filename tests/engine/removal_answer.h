// The expected answer of the removers, written the way the engine writes it, and the small file
// helpers the removal tests share.
#ifndef VORPANE_TESTS_ENGINE_REMOVAL_ANSWER_H_
#define VORPANE_TESTS_ENGINE_REMOVAL_ANSWER_H_

#include <cstdint>
#include <fstream>
#include <string>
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
