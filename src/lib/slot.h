// A value under its own mutex that remembers a holder that failed midway.
//
// A guard that is destroyed while an exception unwinds past it marks the slot poisoned for the
// rest of the process: the value may be half-changed, so every later holder is told so and the
// commands answer their "unavailable after an internal error" texts instead of using it.
// Holders may still read or replace the value of a poisoned slot where their contract says so
// (for example the progress polls, which treat such a slot as empty).
#ifndef VORPANE_SHELL_LIB_SLOT_H_
#define VORPANE_SHELL_LIB_SLOT_H_

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

namespace vorpane::shell {

template <typename T>
class Slot {
 public:
  Slot() = default;
  explicit Slot(T value) : value_(std::move(value)) {}
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  class Guard {
   public:
    explicit Guard(Slot& slot)
        : slot_(&slot), lock_(slot.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guard(Guard&& other) noexcept = default;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      // A new exception in flight since the guard was taken means the holder is unwinding.
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) {
        slot_->poisoned_.store(true, std::memory_order_relaxed);  // read under the same mutex
      }
    }

    bool poisoned() const { return slot_->poisoned_.load(std::memory_order_relaxed); }
    T& operator*() { return slot_->value_; }
    T* operator->() { return &slot_->value_; }

   private:
    Slot* slot_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guard lock() { return Guard(*this); }

  // Marks the slot poisoned as if a holder had failed; for holders that catch their own
  // failure but leave the value in an unknown state.
  void poison() {
    std::lock_guard<std::mutex> hold(mutex_);
    poisoned_.store(true, std::memory_order_relaxed);
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_LIB_SLOT_H_
