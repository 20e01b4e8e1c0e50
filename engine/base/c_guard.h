// The guard every C entry runs its body in: no exception ever crosses into C. Running out of
// memory becomes the entry's failure value (and "out of memory" where the object has a message);
// anything else unexpected becomes the failure value alone.
#ifndef VORPANE_ENGINE_BASE_C_GUARD_H_
#define VORPANE_ENGINE_BASE_C_GUARD_H_

#include <new>
#include <utility>

#include "base/message.h"

namespace vorpane::engine {

template <typename R, typename Body>
R guarded(R failure, LastMessage* message, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    if (message != nullptr) message->set_oom();
  } catch (...) {
  }
  return failure;
}

template <typename Body>
void guarded_void(Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
  }
}

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_BASE_C_GUARD_H_
