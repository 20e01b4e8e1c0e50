/* Runs one command to its end and prints its wall time and its own peak memory, for
 * bench/peer_timing.py. The kernel keeps a process's peak resident set across exec, so a command
 * started straight from Python (forked, or spawned sharing Python's memory) would report Python's
 * peak, some 15 MiB, whenever its own is lower. Started from this small program, the floor is this
 * program's own resident set, about 1 MiB.
 *
 *   peak_of COMMAND [ARGS...]
 *
 * The command's output and errors go to /dev/null. Prints "SECONDS PEAK-KIB" on one line once it
 * has ended, and exits with its exit code (128 + the signal when a signal ended it, 127 when it
 * could not be started). */
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

static double seconds_now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: peak_of COMMAND [ARGS...]\n");
    return 2;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const double start = seconds_now();
  pid_t pid;
  const int error = posix_spawnp(&pid, argv[1], &actions, NULL, argv + 1, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    fprintf(stderr, "peak_of: %s: %s\n", argv[1], strerror(error));
    return 127;
  }
  int status = 0;
  struct rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      fprintf(stderr, "peak_of: wait4: %s\n", strerror(errno));
      return 127;
    }
  }
  const double wall = seconds_now() - start;
  printf("%.6f %ld\n", wall, usage.ru_maxrss);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
