// The asynchronous runtime: where asynchronous command bodies and their blocking work run.
//
// One elastic pool for blocking work (command bodies, scans, deletions, file operations): it
// starts a new thread whenever a job arrives and no thread is idle, so a job that blocks for
// minutes never holds up another; idle threads above a small reserve end after a while. An
// asynchronous command body runs on it directly and does its blocking work in place. Every job
// gets a task number; a blocking job that throws (a "panic") or is dropped without running is
// reported by a description such as "task 7 panicked with message \"...\"", which the commands
// put behind their own fixed lead-in.
#ifndef VORPANE_SHELL_LIB_RUNTIME_H_
#define VORPANE_SHELL_LIB_RUNTIME_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "engine/platform/errors.h"

namespace vorpane::shell {

using platform::Failure;
using platform::Result;

class ElasticPool {
 public:
  ElasticPool(size_t idle_reserve, std::chrono::milliseconds idle_timeout);
  ~ElasticPool();  // drops queued jobs, waits for running ones
  ElasticPool(const ElasticPool&) = delete;
  ElasticPool& operator=(const ElasticPool&) = delete;

  // Queues the job and starts a thread for it when none is idle. Never blocks on other jobs.
  void submit(std::function<void()> job);

  // Threads alive now (for tests and benchmarks).
  size_t thread_count() const;

  // Whether the calling thread is one of this pool's.
  bool runs_this_thread() const;

 private:
  void worker();

  const size_t idle_reserve_;
  const std::chrono::milliseconds idle_timeout_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable gone_;
  std::deque<std::function<void()>> queue_;
  size_t threads_ = 0;
  size_t idle_ = 0;
  bool stopping_ = false;
};

// What a blocking job of result type R yields: R, or std::monostate for a void job.
template <typename R>
using JobValue = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

class Runtime {
 public:
  Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts a job on the pool for blocking work; not waited for, not tracked.
  void start(std::function<void()> job);

  // Runs fn as blocking work and answers its value. On a thread of the pool for blocking work
  // (an asynchronous command body) fn runs in place; elsewhere it runs on the pool and the
  // caller waits for it. A thrown exception, or a job dropped by the pool, becomes a Failure
  // with the runtime's description.
  template <typename Fn>
  auto run_blocking(Fn fn) -> Result<JobValue<std::invoke_result_t<Fn>>, Failure> {
    using R = std::invoke_result_t<Fn>;
    const uint64_t id = next_task_id();
    if (on_blocking_thread()) {
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
          return Result<std::monostate, Failure>{std::monostate{}};
        } else {
          return Result<R, Failure>{fn()};
        }
      } catch (const std::exception& e) {
        return Failure{panic_text(id, e.what())};
      } catch (...) {
        return Failure{panic_text(id, nullptr)};
      }
    }
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    blocking_.submit([promise, fn = std::move(fn)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
          promise->set_value();
        } else {
          promise->set_value(fn());
        }
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    });
    promise.reset();  // the job's copy is now the only one: dropping the job breaks the promise
    try {
      if constexpr (std::is_void_v<R>) {
        future.get();
        return Result<std::monostate, Failure>{std::monostate{}};
      } else {
        return Result<R, Failure>{future.get()};
      }
    } catch (const std::future_error&) {
      return Failure{cancelled_text(id)};
    } catch (const std::exception& e) {
      return Failure{panic_text(id, e.what())};
    } catch (...) {
      return Failure{panic_text(id, nullptr)};
    }
  }

  // Whether the calling thread is one of the pool for blocking work.
  bool on_blocking_thread() const { return blocking_.runs_this_thread(); }

  uint64_t next_task_id() { return next_id_.fetch_add(1, std::memory_order_relaxed); }

  static std::string panic_text(uint64_t id, const char* message);
  static std::string cancelled_text(uint64_t id);

  size_t blocking_threads() const { return blocking_.thread_count(); }

 private:
  std::atomic<uint64_t> next_id_{1};
  ElasticPool blocking_;
};

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_LIB_RUNTIME_H_
