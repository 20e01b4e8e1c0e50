// Running another program as a child process: an argument list handed to the program directly
// (never to a shell), a program found only in absolute folders of PATH, exactly the environment
// it is given, every signal at its default action with none blocked, and none of this process's
// descriptors beyond those it is given, whatever this process has open without close-on-exec.
//
// A child that is waited for (run_child) reads standard input from the null device, has both
// output streams drained together with a cap on each, and is always reaped before the call
// returns. A detached child (start_detached) runs in a session of its own, keeps this process's
// standard streams and gets the descriptors handed to it; nothing waits for it.
#ifndef VORPANE_ENGINE_PLATFORM_CHILD_PROCESS_H_
#define VORPANE_ENGINE_PLATFORM_CHILD_PROCESS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorpane::platform {

// The absolute path of a program: a name holding "/" must be an absolute path and is used as it
// is; a plain name is looked up in the entries of PATH that are absolute paths (an empty or
// relative entry would find a program in whatever folder is current). The first entry that holds
// an executable regular file (links followed) wins. nullopt when none does or PATH is not set.
std::optional<std::string> find_program(std::string_view name);
// The same over the given search list (entries separated by ":") in place of PATH.
std::optional<std::string> find_program_in(std::string_view name, std::string_view search);

// This process's environment as "NAME=value" texts, in its order.
std::vector<std::string> environment_entries();

enum class ChildEnd : std::uint8_t {
  kExited,      // ended by itself with exit_code
  kSignalled,   // ended by a signal it did not catch
  kNotStarted,  // could not be started
  kOverCap,     // wrote more than a cap allows; killed and reaped
  kReadFailed,  // reading a pipe failed; killed and reaped
  kWaitFailed,  // waiting for it failed
  kCancelled,   // the cancel byte was set while it ran; killed and reaped
};

struct ChildRun {
  ChildEnd end = ChildEnd::kNotStarted;
  std::uint8_t exit_code = 0;  // the low 8 bits of the exit status, for kExited
  int signal = 0;              // the signal that ended it, for kSignalled
  int error = 0;    // the system's error number, for kNotStarted, kReadFailed and kWaitFailed
  std::string out;  // standard output as received (empty unless kExited/kSignalled)
  std::string err;  // standard error as received
};

// What a stream does with bytes beyond its cap.
enum class Overflow : std::uint8_t {
  kEnd,        // the run ends as kOverCap, the child killed and reaped
  kKeepFirst,  // the first cap bytes are kept; the rest is read and dropped
  kKeepLast,   // the last cap bytes are kept
};

struct ChildLimits {
  std::size_t out_cap = 0;  // bytes of standard output kept
  std::size_t err_cap = 0;
  // Read while the child runs; the lowest bit set ends the run at once. May be null.
  const std::atomic<std::uint8_t>* cancel = nullptr;
  Overflow out_overflow = Overflow::kEnd;
  Overflow err_overflow = Overflow::kEnd;
  // Standard output goes to the error stream, the two read as one in the order written (out
  // stays empty).
  bool out_into_err = false;
  // Asked between reads, at least every 20 ms, with the count of bytes the child has written so
  // far; false ends the run as kCancelled, the child killed and reaped. May be empty.
  std::function<bool(std::uint64_t written)> keep_going = nullptr;
  // The child leads a process group of its own, which a cancelled run kills whole. When this
  // process's group is the foreground of its controlling terminal, the child's group is while
  // it runs (a program that asks in the terminal may read it), and this one is again after.
  bool own_group = false;
  // The child runs in a session of its own, with no controlling terminal: it can neither read
  // nor write this process's terminal (it leads its own process group, which a cancelled run
  // kills whole). Takes the place of own_group.
  bool no_terminal = false;
};

// Runs program (an absolute path) with argv (argv[0] included) and the environment env, and waits
// for it. Blocks the calling thread; no other thread is used. The child's working folder is this
// process's. Memory running out before the child starts throws std::bad_alloc; once it runs, the
// run ends as kReadFailed instead, with the child killed and reaped.
ChildRun run_child(const std::string& program, std::span<const std::string> argv,
                   std::span<const std::string> env, const ChildLimits& limits);

// A descriptor of this process that a detached child finds open as `as` (3 or above).
struct HandedDescriptor {
  int from = -1;
  int as = -1;
};

// Starts program (an absolute path) with argv (argv[0] included) and the environment env in a
// session of its own, and does not wait for it: for a program that outlives this process, such
// as the next version of this application. It keeps this process's standard input, output and
// error and working folder, and gets the handed descriptors (this process's stay open) and no
// other. Nothing collects its end: the caller ends soon after. 0 once it started, else the
// system's error number.
int start_detached(const std::string& program, std::span<const std::string> argv,
                   std::span<const std::string> env, std::span<const HandedDescriptor> handed = {});

// The same in this process's session and process group: the child keeps the controlling
// terminal, and shares the terminal's foreground with this process while this process's group
// holds it. pid is set once it started; the caller collects its end (child_ended, wait_child).
int start_beside(const std::string& program, std::span<const std::string> argv,
                 std::span<const std::string> env, std::span<const HandedDescriptor> handed,
                 int& pid);

// How a child started beside this process ended, collected without waiting: its exit code, or
// 128 and the signal that ended it; none while it runs. A child that cannot be waited for
// counts as ended (-1).
std::optional<int> child_ended(int pid);

// Waits for the child to end and collects it; its end as child_ended says it.
int wait_child(int pid);

// Kills a child that has not been collected yet and collects it.
void kill_child(int pid);

}  // namespace vorpane::platform

#endif  // VORPANE_ENGINE_PLATFORM_CHILD_PROCESS_H_
