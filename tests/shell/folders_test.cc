// The user's home folder as the shell reads it from the environment.
#include "platform/freedesktop/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/freedesktop/serve_page.h"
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

// The served page's file goes where only its user may read it: $XDG_RUNTIME_DIR when that is a
// folder of the user's that no one else may enter, else the program's own folder.
TEST(ServePage, LiesInAFolderOfTheUsersAlone) {
  namespace fs = std::filesystem;
  char base_template[] = "/tmp/vorpane-serve-page-XXXXXX";
  ASSERT_NE(::mkdtemp(base_template), nullptr);
  const fs::path base = base_template;
  const fs::path own = base / "own";
  const fs::path runtime = base / "runtime";
  const fs::path open_runtime = base / "open";
  const fs::path linked = base / "linked";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directory(open_runtime);
  fs::permissions(open_runtime, fs::perms::owner_all | fs::perms::others_exec,
                  fs::perm_options::replace);
  fs::create_directory_symlink(runtime, linked);
  const updater::EnvGuard guard({"XDG_RUNTIME_DIR"});
  const struct {
    const char* value;  // nullptr: unset
    fs::path folder;
  } rows[] = {
      {runtime.c_str(), runtime},
      {open_runtime.c_str(), own},
      {linked.c_str(), own},
      {"relative/runtime", own},
      {"", own},
      {nullptr, own},
      {(base / "missing").c_str(), own},
  };
  for (const auto& row : rows) {
    if (row.value == nullptr) {
      ::unsetenv("XDG_RUNTIME_DIR");
    } else {
      ::setenv("XDG_RUNTIME_DIR", row.value, 1);
    }
    EXPECT_EQ(serve_page_folder(own.string()), row.folder.string())
        << (row.value ? row.value : "(unset)");
  }
  struct stat st {};
  ASSERT_EQ(::stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Written readable by its owner alone, replaced whole, and removed once at the end; after a
  // hand-over it is the new process's and stays.
  const auto read = [](const fs::path& path) {
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
  };
  const auto written = write_serve_page(runtime.string(), "vorpane-127.1.2.3-4000.html", "one");
  ASSERT_TRUE(written.ok());
  ASSERT_EQ(::stat(written.value().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(write_serve_page(runtime.string(), "vorpane-127.1.2.3-4000.html", "two").ok());
  EXPECT_EQ(read(written.value()), "two");
  EXPECT_EQ(std::distance(fs::directory_iterator(runtime), fs::directory_iterator()), 1);
  hand_over_serve_page();
  remove_serve_page();
  EXPECT_TRUE(fs::exists(written.value()));
  ASSERT_TRUE(write_serve_page(runtime.string(), "vorpane-127.1.2.3-4000.html", "three").ok());
  remove_serve_page();
  EXPECT_FALSE(fs::exists(written.value()));
  EXPECT_FALSE(write_serve_page((base / "missing").string(), "x.html", "x").ok());
  fs::remove_all(base);
}

TEST(ServePage, FileAddressesEscapeEveryByteButPlainOnes) {
  EXPECT_EQ(file_url("/run/user/1000/vorpane-127.1.2.3-4000.html"),
            "file:///run/user/1000/vorpane-127.1.2.3-4000.html");
  EXPECT_EQ(file_url("/home/a b/#x?%/\xc3\xa9~_"), "file:///home/a%20b/%23x%3F%25/%C3%A9~_");
}

}  // namespace
}  // namespace vorpane::platform
