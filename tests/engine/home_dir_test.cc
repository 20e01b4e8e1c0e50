// The user's home folder.
#include "base/home_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace vorpane::engine {
namespace {

// Walks home_dir() through HOME, then USERPROFILE, then neither, which gives nullptr. The answer
// is cached, so a changed environment shows only after home_dir_reset_for_test().
TEST(HomeDir, HomeThenUserProfileAndCached) {
  const char* saved_home = std::getenv("HOME");
  // Copied because changing the environment may invalidate the pointer getenv returned.
  const std::string keep = saved_home ? saved_home : "";

  home_dir_reset_for_test();
  ::unsetenv("HOME");
  ::setenv("USERPROFILE", "C:\\Users\\Bo", 1);
  ASSERT_NE(home_dir(), nullptr);
  EXPECT_STREQ(home_dir(), "C:/Users/Bo");
  ::setenv("USERPROFILE", "C:\\Users\\Other", 1);
  EXPECT_STREQ(home_dir(), "C:/Users/Bo");  // read once

  home_dir_reset_for_test();
  ::setenv("HOME", "/home/bo", 1);
  EXPECT_STREQ(home_dir(), "/home/bo");

  home_dir_reset_for_test();
  ::setenv("HOME", "/home/a\\b/", 1);
  // A backslash from HOME is kept, unlike one from USERPROFILE; the trailing slash goes.
  EXPECT_STREQ(home_dir(), "/home/a\\b");

  home_dir_reset_for_test();
  ::unsetenv("HOME");
  ::unsetenv("USERPROFILE");
  EXPECT_EQ(home_dir(), nullptr);

  home_dir_reset_for_test();
  if (saved_home) ::setenv("HOME", keep.c_str(), 1);
}

}  // namespace
}  // namespace vorpane::engine
