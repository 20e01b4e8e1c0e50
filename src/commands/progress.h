// The synchronous commands: progress polls, cancels and the small informational commands.
// They run on the event-loop thread, take at most one slot lock briefly, make at most one cheap
// engine call and never wait for a running job.
#ifndef VORPANE_SHELL_COMMANDS_PROGRESS_H_
#define VORPANE_SHELL_COMMANDS_PROGRESS_H_

#include "lib/command.h"
#include "lib/dispatcher.h"
#include "lib/services.h"

namespace vorpane::shell {

// The progress object of one handle: phase, counters, stalled_ms and current_path, in order.
Json read_engine_progress(const EngineHandle* handle);

// The progress object of no job: every number 0, current_path null.
Json zero_progress();

// get_home_dir's answer from a profile folder and its resolved form.
Json home_dir_answer(PlatformServices& services);

void add_progress_commands(CommandTable& table);
void add_info_commands(CommandTable& table);

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_COMMANDS_PROGRESS_H_
