// Start-up: the whole of what the executable does before the event loop takes over.
#ifndef VORPANE_APP_RUN_H_
#define VORPANE_APP_RUN_H_

#include <optional>
#include <string>

#include "lib/command.h"
#include "lib/serve_gate.h"
#include "vorpane/engine.h"

namespace vorpane::platform {

// What the end-to-end tests' build of the executable changes at start-up; vorpane itself
// changes nothing.
struct RunOverrides {
  // Read by the update plugin in place of its compiled-in section.
  std::optional<shell::Json> updater_section;
  // The packaging kind the program was built as ("deb"); any other text is a build from source.
  std::string package_kind = "unknown";
  // The version the program runs as, in place of the compiled-in one.
  std::optional<std::string> version;
  // The program started again after an update is installed, in place of the packaged one.
  std::string relaunch_program;
  // Whose password the permission prompt asks for, in place of what the system's groups say
  // (empty: none is asked).
  std::optional<std::string> prompt_asks;
  // Moves items to the Trash in place of the system's callback (it may wrap it).
  TrashCallback trash_callback = nullptr;
  // With --serve, the loopback address and port served on in place of drawn ones, so that a
  // test knows the page's origin before the run starts.
  std::optional<shell::LoopbackEndpoint> serve_endpoint;
};

// Sets up logging, the managed states, the command table and the application context (on a
// thread with an 8 MiB stack), then opens the window, or with --serve the loopback transport,
// and runs the event loop. Never returns; fatal start-up failures end the process with 101.
[[noreturn]] void run(int argc, char** argv, const RunOverrides& overrides = {});

}  // namespace vorpane::platform

#endif  // VORPANE_APP_RUN_H_
