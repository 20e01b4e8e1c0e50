// The home Trash of the tests that move files to the real Trash: a temporary data folder, set
// before the Trash code first reads it.
#ifndef VORPANE_TESTS_SHELL_TRASH_HOME_H_
#define VORPANE_TESTS_SHELL_TRASH_HOME_H_

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "support/temp_tree.h"

namespace vorpane::testing {

// Whether the entry is there (links not followed).
inline bool entry_exists(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// The data folder is read once per process by the Trash code, so every test shares one; its
// Trash is data_home().path("Trash").
inline const TempTree& data_home() {
  static TempTree* tree = [] {
    auto* t = new TempTree;
    ::setenv("XDG_DATA_HOME", t->root().c_str(), 1);
    // Removed when the process ends, after every test (a forked child's _exit leaves it).
    std::atexit([] { delete tree; });
    return t;
  }();
  return *tree;
}

}  // namespace vorpane::testing

#endif  // VORPANE_TESTS_SHELL_TRASH_HOME_H_
