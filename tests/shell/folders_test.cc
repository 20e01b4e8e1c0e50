// The user's home folder as the shell reads it from the environment.
#include "platform/freedesktop/folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "updater/env_guard.h"

namespace vorpane::platform {
namespace {

// USERPROFILE is read as the engine reads it: "\" separates only in a Windows form, so the
// shell and the engine agree on which folder is home.
TEST(HomeFolder, UserProfileReadAsTheEngineReadsIt) {
  struct Row {
    const char* value;
    const char* home;
  };
  const Row rows[] = {
      {"/home/a\\b", "/home/a\\b"},
      {"/home/bo/", "/home/bo"},
      {"c:\\Users\\Bo", "C:/Users/Bo"},
      {"\\\\nas\\share\\Bo", "//nas/share/Bo"},
  };
  const updater::EnvGuard guard({"HOME", "USERPROFILE"});
  ::unsetenv("HOME");
  for (const Row& r : rows) {
    ::setenv("USERPROFILE", r.value, 1);
    EXPECT_EQ(home_folder(), std::optional<std::string>(r.home)) << r.value;
  }
}

}  // namespace
}  // namespace vorpane::platform
