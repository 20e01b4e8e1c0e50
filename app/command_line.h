// The options every vorpane executable reads before it starts anything: --help and --version
// answer and end the process without opening a window, reading a display or writing a file, and
// anything the program does not take is refused with a plain text.
#ifndef VORPANE_APP_COMMAND_LINE_H_
#define VORPANE_APP_COMMAND_LINE_H_

#include <optional>
#include <span>
#include <string_view>

namespace vorpane::platform {

// An option an executable takes besides the common ones, followed by one value.
struct ValueOption {
  std::string_view name;         // "--updater-config"
  std::string_view value_name;   // "FILE"
  std::string_view description;  // one line for --help
};

constexpr int kUsageExit = 2;

// Reads argv in order: the first --help prints the help to standard output and the first
// --version prints "<program> <version>", each answering 0; the first argument the program does
// not take (or a value option without its value) prints a line naming it to standard error and
// answers kUsageExit. Answers nothing when the program should go on and start; --serve and the
// value options are read again by their users.
std::optional<int> answer_command_line(int argc, char** argv, std::string_view program,
                                       std::span<const ValueOption> value_options = {});

}  // namespace vorpane::platform

#endif  // VORPANE_APP_COMMAND_LINE_H_
