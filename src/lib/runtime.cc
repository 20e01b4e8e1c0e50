// Elastic pools and the task descriptions of the asynchronous runtime.
#include "lib/runtime.h"

#include <thread>

namespace vorpane::shell {

namespace {

// The pool whose worker runs on this thread, if any.
thread_local const ElasticPool* current_pool = nullptr;

}  // namespace

ElasticPool::ElasticPool(size_t idle_reserve, std::chrono::milliseconds idle_timeout)
    : idle_reserve_(idle_reserve), idle_timeout_(idle_timeout) {}

ElasticPool::~ElasticPool() {
  std::deque<std::function<void()>> dropped;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
    wake_.notify_all();
    gone_.wait(lock, [this] { return threads_ == 0; });
  }
  // Dropped jobs are destroyed outside the lock: their captured promises break, which their
  // waiters report as cancelled.
}

void ElasticPool::submit(std::function<void()> job) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return;
  queue_.push_back(std::move(job));
  // Every queued job needs a thread of its own that is free now: wake an idle one when there
  // are enough of them, else start another.
  if (idle_ >= queue_.size()) {
    wake_.notify_one();
    return;
  }
  ++threads_;
  std::thread(&ElasticPool::worker, this).detach();
}

size_t ElasticPool::thread_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return threads_;
}

bool ElasticPool::runs_this_thread() const { return current_pool == this; }

void ElasticPool::worker() {
  current_pool = this;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // release what the job captured before taking the lock again
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    const bool woken =
        wake_.wait_for(lock, idle_timeout_, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (woken) continue;
    if (threads_ > idle_reserve_) break;  // idle too long and not part of the reserve
  }
  --threads_;
  if (threads_ == 0) gone_.notify_all();
}

Runtime::Runtime() : blocking_(4, std::chrono::seconds(30)) {}

void Runtime::start(std::function<void()> job) { blocking_.submit(std::move(job)); }

std::string Runtime::panic_text(uint64_t id, const char* message) {
  std::string text = "task " + std::to_string(id) + " panicked";
  if (message != nullptr) {
    text += " with message \"";
    text += message;
    text += "\"";
  }
  return text;
}

std::string Runtime::cancelled_text(uint64_t id) {
  return "task " + std::to_string(id) + " was cancelled";
}

}  // namespace vorpane::shell
