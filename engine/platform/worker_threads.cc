// Worker pools for the engine's parallel stages, on the engine's threads (platform/thread.h).
#include "platform/worker_threads.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

#include "platform/thread.h"

namespace vorpane::platform {

namespace {

struct WorkerStart {
  const std::function<void(std::size_t)>* body = nullptr;
  std::size_t index = 0;
};

void worker_main(void* arg) {
  const auto* start = static_cast<const WorkerStart*>(arg);
  try {
    (*start->body)(start->index);
  } catch (...) {
    // A worker's body reports through its run's state; nothing may unwind out of a thread.
  }
}

}  // namespace

Result<std::size_t> run_workers(std::size_t count, const std::function<void(std::size_t)>& body) {
  using R = Result<std::size_t>;
  if (count <= 1) {
    body(0);
    return std::size_t{1};
  }
  std::vector<Thread*> threads;
  std::vector<WorkerStart> starts;
  try {
    threads.reserve(count);
    starts.resize(count);
  } catch (const std::bad_alloc&) {
    return R::failure(err::kOutOfMemory);
  }
  for (std::size_t i = 0; i < count; ++i) {
    starts[i] = WorkerStart{&body, i};
    Thread* t = thread_start(worker_main, &starts[i]);
    if (t == nullptr) break;
    threads.push_back(t);
  }
  if (threads.empty()) {
    body(0);
    return std::size_t{1};
  }
  for (Thread* t : threads) thread_join(t);
  return threads.size();
}

void run_parts(std::size_t workers, std::size_t parts,
               const std::function<void(std::size_t)>& body) {
  std::atomic<std::size_t> next{0};
  auto take_parts = [&](std::size_t) {
    for (std::size_t p = next.fetch_add(1, std::memory_order_relaxed); p < parts;
         p = next.fetch_add(1, std::memory_order_relaxed)) {
      body(p);
    }
  };
  // The join is what makes each part's writes visible to the caller, so the counter is relaxed.
  if (!run_workers(std::min(workers, parts), take_parts)) take_parts(0);
}

}  // namespace vorpane::platform
