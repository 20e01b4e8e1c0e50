// Start-up: the whole of what the executable does before the event loop takes over.
#ifndef VORPANE_SHELL_PLATFORM_RUN_H_
#define VORPANE_SHELL_PLATFORM_RUN_H_

namespace vorpane::platform {

// Sets up logging, the managed states, the command table and the application context (on a
// thread with an 8 MiB stack), then opens the window, or with --serve the loopback transport,
// and runs the event loop. Never returns; fatal start-up failures end the process with 101.
[[noreturn]] void run(int argc, char** argv);

}  // namespace vorpane::platform

#endif  // VORPANE_SHELL_PLATFORM_RUN_H_
