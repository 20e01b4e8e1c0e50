// Engine threads over pthreads.
#include <pthread.h>

#include <atomic>
#include <new>

#include "platform/thread.h"

namespace vorpane::platform {

struct Thread {
  pthread_t id;
};

namespace {

struct StartRecord {
  void (*fn)(void*);
  void* arg;
};

std::atomic<long> g_starts_left{-1};  // set_thread_starts_left_for_test; negative: no limit

// Takes one start from the test limit; false when none is left.
bool take_start() {
  long left = g_starts_left.load(std::memory_order_relaxed);
  while (left >= 0) {
    if (left == 0) return false;
    if (g_starts_left.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) break;
  }
  return true;
}

void* thread_entry(void* raw) {
  const StartRecord start = *static_cast<StartRecord*>(raw);
  delete static_cast<StartRecord*>(raw);
  start.fn(start.arg);
  return nullptr;
}

}  // namespace

Thread* thread_start(void (*fn)(void*), void* arg, std::size_t stack_bytes) {
  if (!take_start()) return nullptr;
  auto* thread = new (std::nothrow) Thread;
  auto* start = new (std::nothrow) StartRecord{fn, arg};
  if (thread == nullptr || start == nullptr) {
    delete thread;
    delete start;
    return nullptr;
  }
  pthread_attr_t attr;
  bool ok = pthread_attr_init(&attr) == 0;
  if (ok) {
    ok = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
         pthread_create(&thread->id, &attr, thread_entry, start) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!ok) {
    delete thread;
    delete start;
    return nullptr;
  }
  return thread;
}

void thread_join(Thread* thread) {
  if (thread == nullptr) return;
  pthread_join(thread->id, nullptr);
  delete thread;
}

void thread_detach(Thread* thread) {
  if (thread == nullptr) return;
  pthread_detach(thread->id);
  delete thread;
}

void set_thread_starts_left_for_test(long count) {
  g_starts_left.store(count < 0 ? -1 : count, std::memory_order_relaxed);
}

}  // namespace vorpane::platform
