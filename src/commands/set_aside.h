// Entries that a removal set aside under a hidden name and that must go back under their own
// names: put back at start and before each scan and removal, each logged; those whose name was
// taken meanwhile, or whose folder cannot be reached (its volume is away), stay set aside, are
// logged, and are listed for the page (`set_aside_left`), as are the records that could not be
// read.
// And the end of the process while removals run: they are asked to stop and waited for.
#ifndef VORPANE_SHELL_COMMANDS_SET_ASIDE_H_
#define VORPANE_SHELL_COMMANDS_SET_ASIDE_H_

#include <chrono>
#include <cstdint>

#include "lib/dispatcher.h"

namespace vorpane::shell {

// Puts back what removals that did not finish left set aside (see engine_restore_set_aside),
// logging each entry, and notes those that stay set aside for the page.
void put_back_set_aside();

// Counts a removal job of the shell (the engine's call and the logging of its answer) while it
// lives, so that the end of the process can wait for it.
class RemovalJobMark {
 public:
  RemovalJobMark();
  ~RemovalJobMark();
  RemovalJobMark(const RemovalJobMark&) = delete;
  RemovalJobMark& operator=(const RemovalJobMark&) = delete;
};

// Asks every removal to stop (each finishes or puts back the item it is on) and waits, at most
// bound, until no removal job runs. True when none runs any more.
bool stop_removals_and_wait(std::chrono::milliseconds bound);

void add_set_aside_commands(CommandTable& table);

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_COMMANDS_SET_ASIDE_H_
