// The asynchronous runtime: where command bodies and their blocking work run.
//
// Two elastic pools: one for command bodies and one for blocking work (scans, deletions, file
// operations). A pool starts a new thread whenever a job arrives and no thread is idle, so a job
// that blocks for minutes never holds up another; idle threads above a small reserve end after a
// while. Every job gets a task number; a blocking job that throws (a "panic") or is dropped
// without running is reported by a description such as "task 7 panicked with message \"...\"",
// which the commands put behind their own fixed lead-in.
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

namespace vorpane::shell {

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

// The description of a blocking job that did not complete.
struct JobFailure {
  std::string description;
};

template <typename T>
using JobOutcome = std::variant<T, JobFailure>;

// What a blocking job of result type R yields: R, or std::monostate for a void job.
template <typename R>
using JobValue = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

class Runtime {
 public:
  Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts a command body; not waited for, not tracked.
  void spawn(std::function<void()> task);

  // Runs fn on the pool for blocking work and waits for it. A thrown exception or a job
  // dropped by the pool becomes a JobFailure with the runtime's description.
  template <typename Fn>
  auto run_blocking(Fn fn) -> JobOutcome<JobValue<std::invoke_result_t<Fn>>> {
    using R = std::invoke_result_t<Fn>;
    const uint64_t id = next_task_id();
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
        return JobOutcome<std::monostate>{std::monostate{}};
      } else {
        return JobOutcome<R>{future.get()};
      }
    } catch (const std::future_error&) {
      return JobFailure{cancelled_text(id)};
    } catch (const std::exception& e) {
      return JobFailure{panic_text(id, e.what())};
    } catch (...) {
      return JobFailure{panic_text(id, nullptr)};
    }
  }

  uint64_t next_task_id() { return next_id_.fetch_add(1, std::memory_order_relaxed); }

  static std::string panic_text(uint64_t id, const char* message);
  static std::string cancelled_text(uint64_t id);

  size_t blocking_threads() const { return blocking_.thread_count(); }

 private:
  std::atomic<uint64_t> next_id_{1};
  ElasticPool tasks_;
  ElasticPool blocking_;
};

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_LIB_RUNTIME_H_
