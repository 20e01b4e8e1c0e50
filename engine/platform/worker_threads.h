// Worker pools for the engine's parallel stages: every worker is an engine thread (16 MiB stack)
// and every started worker is joined before the call that started it returns.
#ifndef VORPANE_ENGINE_PLATFORM_WORKER_THREADS_H_
#define VORPANE_ENGINE_PLATFORM_WORKER_THREADS_H_

#include <cstddef>
#include <functional>

#include "platform/errors.h"

namespace vorpane::platform {

// Runs body(i) for worker indexes i in [0, count) and waits for all of them.
//
// count of 0 or 1 runs body(0) on the calling thread. Otherwise threads are started one by one;
// when one cannot be started no further ones are, and the run goes on with those that did. When
// none started, body(0) runs on the calling thread. Answers kOutOfMemory (and runs nothing) when
// the worker table cannot be allocated; else the number of workers that ran.
[[nodiscard]] Result<std::size_t> run_workers(std::size_t count,
                                              const std::function<void(std::size_t)>& body);

// Runs body(part) once for every part in [0, parts), on up to `workers` threads, each taking the
// next part not yet taken; returns when all have run. Every part runs also when fewer threads can
// be started (on the calling thread when none can). A body must not throw.
void run_parts(std::size_t workers, std::size_t parts,
               const std::function<void(std::size_t)>& body);

}  // namespace vorpane::platform

#endif  // VORPANE_ENGINE_PLATFORM_WORKER_THREADS_H_
