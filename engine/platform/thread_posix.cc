// Engine threads over pthreads.
#include <pthread.h>
#include <sys/mman.h>

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "platform/memory.h"
#include "platform/thread.h"

namespace vorpane::platform {

struct Thread {
  pthread_t id;
  // The stack this thread runs on, from the pool below; it goes back when the thread is joined.
  void* stack = nullptr;
  std::size_t stack_bytes = 0;
};

namespace {

// Stacks of joined threads, kept for the next threads. The views and scans start a few workers
// per call; a fresh 16 MiB stack for each costs a mapping, its page faults and, on exit, an unmap
// that stops every processor running the process. Each stack has an inaccessible guard page
// below it, as the library's own stacks do.
constexpr std::size_t kPooledStacks = 64;

struct StackPool {
  std::mutex mu;
  std::vector<std::pair<void*, std::size_t>> free;  // stack, usable bytes
};

StackPool& stack_pool() {
  static auto* pool = new StackPool;  // never destroyed: threads may end after static destruction
  return *pool;
}

// A stack of stack_bytes (rounded up to whole pages) from the pool, or a new mapping; nullptr when
// none can be mapped.
void* take_stack(std::size_t& stack_bytes) {
  const std::size_t page = page_bytes();
  stack_bytes = (stack_bytes + page - 1) / page * page;
  {
    StackPool& pool = stack_pool();
    std::lock_guard lock(pool.mu);
    for (std::size_t i = pool.free.size(); i-- > 0;) {
      if (pool.free[i].second == stack_bytes) {
        void* stack = pool.free[i].first;
        pool.free[i] = pool.free.back();
        pool.free.pop_back();
        return stack;
      }
    }
  }
  void* mapped = mmap(nullptr, stack_bytes + page, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  if (mprotect(mapped, page, PROT_NONE) != 0) {
    munmap(mapped, stack_bytes + page);
    return nullptr;
  }
  return static_cast<char*>(mapped) + page;
}

void give_back_stack(void* stack, std::size_t stack_bytes) {
  {
    StackPool& pool = stack_pool();
    std::lock_guard lock(pool.mu);
    if (pool.free.size() < kPooledStacks) {
      try {
        pool.free.emplace_back(stack, stack_bytes);
        return;
      } catch (const std::bad_alloc&) {
        // Unmapped below.
      }
    }
  }
  munmap(static_cast<char*>(stack) - page_bytes(), stack_bytes + page_bytes());
}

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
  thread->stack_bytes = stack_bytes;
  thread->stack = take_stack(thread->stack_bytes);
  pthread_attr_t attr;
  bool ok = thread->stack != nullptr && pthread_attr_init(&attr) == 0;
  if (ok) {
    ok = pthread_attr_setstack(&attr, thread->stack, thread->stack_bytes) == 0 &&
         pthread_create(&thread->id, &attr, thread_entry, start) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!ok) {
    if (thread->stack != nullptr) give_back_stack(thread->stack, thread->stack_bytes);
    delete thread;
    delete start;
    return nullptr;
  }
  return thread;
}

void thread_join(Thread* thread) {
  if (thread == nullptr) return;
  pthread_join(thread->id, nullptr);
  give_back_stack(thread->stack, thread->stack_bytes);
  delete thread;
}

void thread_detach(Thread* thread) {
  if (thread == nullptr) return;
  // Nothing says when a detached thread leaves its stack, so the stack is never reused or unmapped.
  // Only a thread abandoned in a call that does not return is detached.
  pthread_detach(thread->id);
  delete thread;
}

void set_thread_starts_left_for_test(long count) {
  g_starts_left.store(count < 0 ? -1 : count, std::memory_order_relaxed);
}

}  // namespace vorpane::platform
