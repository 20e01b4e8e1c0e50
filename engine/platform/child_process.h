// Running another program as a child process and collecting what it prints: an argument list
// handed to the program directly (never to a shell), a program found only in absolute folders of
// PATH, standard input from the null device, both output streams drained together with a cap on
// each, and the child always reaped before the call returns.
//
// The child gets exactly the environment it is given and keeps only its three standard
// descriptors, whatever this process has open without close-on-exec. Every signal starts at its
// default action in the child, with none blocked.
#ifndef VORPANE_ENGINE_PLATFORM_CHILD_PROCESS_H_
#define VORPANE_ENGINE_PLATFORM_CHILD_PROCESS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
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
  std::string out;             // standard output as received (empty unless kExited/kSignalled)
  std::string err;             // standard error as received
};

struct ChildLimits {
  std::size_t out_cap = 0;  // bytes of standard output accepted; one more ends the run
  std::size_t err_cap = 0;
  // Read while the child runs; the lowest bit set ends the run at once. May be null.
  const std::atomic<std::uint8_t>* cancel = nullptr;
};

// Runs program (an absolute path) with argv (argv[0] included) and the environment env, and waits
// for it. Blocks the calling thread; no other thread is used. The child's working folder is this
// process's.
ChildRun run_child(const std::string& program, std::span<const std::string> argv,
                   std::span<const std::string> env, const ChildLimits& limits);

}  // namespace vorpane::platform

#endif  // VORPANE_ENGINE_PLATFORM_CHILD_PROCESS_H_
