// Worker threads over pthreads, with the engine's 16 MiB stacks.
#include <pthread.h>

#include <new>
#include <vector>

#include "platform/worker_threads.h"

namespace vorpane::platform {

namespace {

// What one thread is handed: its index and a borrowed pointer to the caller's body. Neither is
// copied, so both must outlive the thread, which the joins in run_workers ensure.
struct WorkerStart {
  const std::function<void(std::size_t)>* body = nullptr;
  std::size_t index = 0;
};

void* worker_main(void* arg) {
  const auto* start = static_cast<const WorkerStart*>(arg);
  try {
    (*start->body)(start->index);
  } catch (...) {
    // A worker's body reports through its run's state; nothing may unwind out of a thread.
  }
  return nullptr;
}

}  // namespace

vorpane::engine::Result<std::size_t> run_workers(std::size_t count,
                                                 const std::function<void(std::size_t)>& body) {
  using R = vorpane::engine::Result<std::size_t>;
  if (count <= 1) {
    body(0);
    return std::size_t{1};
  }
  std::vector<pthread_t> threads;
  std::vector<WorkerStart> starts;
  try {
    // Both tables get their full size before the first start: running threads hold pointers into
    // starts, so it must not move, and push_back cannot throw while threads are still unjoined.
    threads.reserve(count);
    starts.resize(count);
  } catch (const std::bad_alloc&) {
    return R::failure(vorpane::engine::err::kOutOfMemory);
  }
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    body(0);
    return std::size_t{1};
  }
  pthread_attr_setstacksize(&attr, kWorkerStackBytes);
  for (std::size_t i = 0; i < count; ++i) {
    starts[i] = WorkerStart{&body, i};
    pthread_t t;
    // The first failure ends the loop. With count 8 and the third create failing, workers 0 and 1
    // run and the answer is 2.
    if (pthread_create(&t, &attr, worker_main, &starts[i]) != 0) break;
    threads.push_back(t);
  }
  pthread_attr_destroy(&attr);
  if (threads.empty()) {
    body(0);
    return std::size_t{1};
  }
  // starts lives on this stack frame, so returning before every join would leave workers reading
  // freed memory.
  for (pthread_t t : threads) pthread_join(t, nullptr);
  return threads.size();
}

}  // namespace vorpane::platform
