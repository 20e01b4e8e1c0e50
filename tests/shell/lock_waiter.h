// A test that holds a slot's lock and checks that a command waits for it: the check counts only
// once the command's thread has come to the lock, which `caller_waits_at` waits for.
#ifndef VORPANE_TESTS_SHELL_LOCK_WAITER_H_
#define VORPANE_TESTS_SHELL_LOCK_WAITER_H_

#include <chrono>
#include <thread>

#include "lib/slot.h"

namespace vorpane::shell::testing {

// Whether a thread asks for `slot`'s lock (held by the test) within a minute: a bound against
// a hang, never the thing tested.
template <typename T>
bool caller_waits_at(const Slot<T>& slot) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (slot.waiters() == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return slot.waiters() > 0;
}

}  // namespace vorpane::shell::testing

#endif  // VORPANE_TESTS_SHELL_LOCK_WAITER_H_
