// The common options of the vorpane executables.
#include "app/command_line.h"

#include <cstdio>
#include <string>

#include "lib/app_config.h"

namespace vorpane::platform {

namespace {

// Settles what the command line can answer before the application starts. The scan runs from left
// to right and the first deciding argument ends it: "--help --bogus" prints the help, while
// "--bogus --help" is refused. A returned number is the exit status for main, and an empty result
// means go on. The help and the scan read the same value_options, so an option added there is both
// listed and accepted.
void print_help(std::string_view program, std::span<const ValueOption> value_options) {
  const std::string name(program);
  std::printf(
      "Usage: %s [--serve]\n"
      "       %s --help | --version\n"
      "\n"
      "Finds duplicate files and identical folders, compares folders, shows where a volume's\n"
      "space goes, finds build output and caches, and removes what is redundant safely (to the\n"
      "Trash or permanently, never in protected places).\n"
      "\n"
      "Without options it opens its window, which needs a display (DISPLAY or WAYLAND_DISPLAY).\n"
      "\n"
      "Options:\n"
      "  --serve      serve the interface to a browser on this machine (an address of 127.0.0.0/8\n"
      "               and a port drawn for this run) and print the address to open as it is,\n"
      "               with this run's token; needs no display\n",
      name.c_str(), name.c_str());
  for (const ValueOption& option : value_options) {
    const std::string head = std::string(option.name) + " " + std::string(option.value_name);
    // A string_view need not end in a null character, so its length is passed as the precision,
    // which printf takes as an int.
    std::printf("  %s\n               %.*s\n", head.c_str(),
                static_cast<int>(option.description.size()), option.description.data());
  }
  std::printf(
      "  --help       print this help and exit\n"
      "  --version    print the version and exit\n"
      "\n"
      "Exit status: 0 when it ends normally, %d for an option it does not take, 101 when it\n"
      "cannot start (no display without --serve, or its server or set-up failed).\n",
      kUsageExit);
}

}  // namespace

std::optional<int> answer_command_line(int argc, char** argv, std::string_view program,
                                       std::span<const ValueOption> value_options) {
  const std::string name(program);
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      print_help(program, value_options);
      // Output is buffered, so a failed write, to a full disk for instance, may only show at the
      // flush; the status is then 1.
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (arg == "--version") {
      std::printf("%s %s\n", name.c_str(), shell::AppConfig().version.c_str());
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (arg == "--serve") continue;
    bool known = false;
    for (const ValueOption& option : value_options) {
      if (arg != option.name) continue;
      // Only a missing argument counts as a missing value. In "--updater-config --help" the second
      // word is taken as the file name, and no help is printed.
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s: %s needs a %.*s\nTry '%s --help' for the options it takes.\n",
                     name.c_str(), argv[i], static_cast<int>(option.value_name.size()),
                     option.value_name.data(), name.c_str());
        return kUsageExit;
      }
      // Steps over the value, which the loop would otherwise judge as an argument of its own.
      ++i;
      known = true;
      break;
    }
    if (known) continue;
    // The wording follows the first character: "-x" is an unknown option, "x" or an empty argument
    // an unexpected one.
    std::fprintf(stderr, "%s: %s '%s'\nTry '%s --help' for the options it takes.\n", name.c_str(),
                 arg.starts_with("-") ? "unknown option" : "unexpected argument", argv[i],
                 name.c_str());
    return kUsageExit;
  }
  return std::nullopt;
}

}  // namespace vorpane::platform
