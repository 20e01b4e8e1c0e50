// The user's home folder, read once from the environment.
#ifndef VORPANE_ENGINE_BASE_HOME_DIR_H_
#define VORPANE_ENGINE_BASE_HOME_DIR_H_

namespace vorpane::engine {

// The user's home folder (HOME, else USERPROFILE) in engine form (platform::dupe_path_slashes),
// read once and kept for the life of the process; NULL when neither is set. Any thread.
const char* home_dir();
// Forgets the cached home folder so a test can read the environment again.
void home_dir_reset_for_test();

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_BASE_HOME_DIR_H_
