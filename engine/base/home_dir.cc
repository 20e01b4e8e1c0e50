// The user's home folder: the one process-wide cache of it.
#include "base/home_dir.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "platform/path_text.h"

namespace vorpane::engine {
namespace {

std::mutex g_home_mu;
std::optional<std::string> g_home;  // guarded by g_home_mu

}  // namespace

const char* home_dir() {
  std::lock_guard lock(g_home_mu);
  if (g_home) return g_home->c_str();
  const char* value = std::getenv("HOME");
  if (value == nullptr || *value == '\0') value = std::getenv("USERPROFILE");
  if (value == nullptr || *value == '\0' || std::strlen(value) > 32766) return nullptr;
  try {
    g_home = platform::dupe_path_slashes(value);
  } catch (const std::bad_alloc&) {
    return nullptr;  // not cached: the next call tries again
  }
  return g_home->c_str();
}

void home_dir_reset_for_test() {
  std::lock_guard lock(g_home_mu);
  g_home.reset();
}

}  // namespace vorpane::engine
