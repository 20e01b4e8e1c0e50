// A test of the real window runs in a child process of its own, so that the folders it writes in
// are removed only once nothing writes there any more: the web view's helper processes go on
// writing (its storage) until they end, which is after the window, and even after the test's own
// process, is gone.
#ifndef VORPANE_TESTS_APP_WINDOW_CHILD_H_
#define VORPANE_TESTS_APP_WINDOW_CHILD_H_

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

namespace vorpane::window_test {

// Forks before anything of the window is started. The child answers nothing and goes on with the
// test. The parent waits for the child and then for every process the child left behind (they
// come to the parent, which takes its orphaned descendants), a minute at most, and answers the
// child's exit status: what the parent removes after that stays removed.
inline std::optional<int> run_window_in_child() {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("fork");
    return 1;
  }
  if (child == 0) return std::nullopt;
  int code = 1;
  std::optional<std::chrono::steady_clock::time_point> child_ended;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(-1, &status, child_ended ? WNOHANG : 0);
    if (ended < 0 && errno == EINTR) continue;
    if (ended < 0) break;  // no process of the run is left
    if (ended == child) {
      code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      child_ended = std::chrono::steady_clock::now();
    } else if (ended == 0) {
      if (std::chrono::steady_clock::now() - *child_ended > std::chrono::minutes(1)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  return code;
}

}  // namespace vorpane::window_test

#endif  // VORPANE_TESTS_APP_WINDOW_CHILD_H_
