// Engine worker threads: every thread the engine starts has a 16 MiB stack and a handle that the
// starter either joins or detaches. Nothing else about threads is platform-specific.
#ifndef VORPANE_ENGINE_PLATFORM_THREAD_H_
#define VORPANE_ENGINE_PLATFORM_THREAD_H_

#include <cstddef>

namespace vorpane::platform {

inline constexpr std::size_t kWorkerStackBytes = std::size_t{16} << 20;

// An engine thread; owned by its starter until thread_join or thread_detach.
struct Thread;

// Starts fn(arg) on a new thread with a stack of stack_bytes. nullptr when no thread can be
// started (resources exhausted); then fn never runs.
Thread* thread_start(void (*fn)(void*), void* arg, std::size_t stack_bytes = kWorkerStackBytes);
// Waits for the thread to end and frees its handle.
void thread_join(Thread* thread);
// Frees the handle without waiting; the thread runs on. Its stack stays mapped (nothing says
// when the thread leaves it), so only a thread abandoned in a call that never returns is detached.
void thread_detach(Thread* thread);

// For tests: thread_start starts `count` more threads and then fails as when resources are
// exhausted; a negative count lifts the limit.
void set_thread_starts_left_for_test(long count);

}  // namespace vorpane::platform

#endif  // VORPANE_ENGINE_PLATFORM_THREAD_H_
