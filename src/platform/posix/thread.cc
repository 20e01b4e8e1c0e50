// Threads with a chosen stack size.
#include "platform/posix/thread.h"

#include <pthread.h>

#include <string>

#include "engine/platform/os_error.h"

namespace vorpane::platform {

namespace {

// Runs a callable on a new POSIX thread through a Start on the caller's stack, which stays valid
// because the caller joins before returning.
struct Start {
  const std::function<void()>* fn;
  const char* name;
};

void* trampoline(void* arg) {
  auto* start = static_cast<Start*>(arg);
  // The result is ignored: on Linux a name over 15 bytes is refused and fn still runs.
  pthread_setname_np(pthread_self(), start->name);
  (*start->fn)();
  return nullptr;
}

}  // namespace

Result<Done, Failure> run_on_thread_with_stack(size_t stack_bytes, const char* name,
                                               const std::function<void()>& fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  Start start{&fn, name};
  // A refused stack size skips creation, and its code becomes the Failure.
  if (rc == 0) rc = pthread_create(&thread, &attr, trampoline, &start);
  pthread_attr_destroy(&attr);
  if (rc != 0) return Failure{os_error_text(rc)};
  pthread_join(thread, nullptr);
  return Done{};
}

}  // namespace vorpane::platform
