// The event loop of a transport without a window (--serve): the main thread runs the jobs that
// connection threads post, one at a time, so synchronous commands run on one loop thread as
// they do in the window.
#ifndef VORPANE_SHELL_LIB_LOOP_QUEUE_H_
#define VORPANE_SHELL_LIB_LOOP_QUEUE_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace vorpane::shell {

class LoopQueue {
 public:
  void post(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }

  // Runs posted jobs until stop() is posted; the loop thread is the caller's.
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopped_) {
      wake_.wait(lock, [this] { return stopped_ || !jobs_.empty(); });
      while (!jobs_.empty()) {
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
      }
    }
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    wake_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopped_ = false;
};

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_LIB_LOOP_QUEUE_H_
