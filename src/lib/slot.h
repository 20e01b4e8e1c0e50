// A value under its own mutex that remembers a holder that failed midway.
//
// A guard that is destroyed while an exception unwinds past it marks the slot poisoned for the
// rest of the process: the value may be half-changed, so every later holder is told so and the
// commands answer their "unavailable after an internal error" texts instead of using it.
// Holders may still read or replace the value of a poisoned slot where their contract says so
// (for example the progress polls, which treat such a slot as empty).
//
// A thread that asks again for a lock it already holds would wait for itself forever; the
// guard refuses that with an exception instead, so the fault shows as a failed command.
#ifndef VORPANE_SHELL_LIB_SLOT_H_
#define VORPANE_SHELL_LIB_SLOT_H_

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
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
    explicit Guard(Slot& slot) : slot_(&slot), exceptions_(std::uncaught_exceptions()) {
      // Only this thread can have stored its own id, so a relaxed load is enough to see it.
      if (slot.owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        throw std::logic_error("a slot's lock was asked for again by the thread holding it");
      }
      lock_ = std::unique_lock<std::mutex>(slot.mutex_);
      slot.owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
      slot.acquisitions_.fetch_add(1, std::memory_order_relaxed);
    }
    Guard(Guard&& other) noexcept = default;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      // A new exception in flight since the guard was taken means the holder is unwinding.
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) {
        slot_->poisoned_.store(true, std::memory_order_relaxed);  // read under the same mutex
      }
      if (lock_.owns_lock()) slot_->owner_.store(std::thread::id(), std::memory_order_relaxed);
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

  // How often the lock has been taken since the slot was made (for tests and diagnostics).
  uint64_t acquisitions() const { return acquisitions_.load(std::memory_order_relaxed); }

  // Marks the slot poisoned as if a holder had failed; for holders that catch their own
  // failure but leave the value in an unknown state.
  void poison() {
    std::lock_guard<std::mutex> hold(mutex_);
    poisoned_.store(true, std::memory_order_relaxed);
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  std::atomic<std::thread::id> owner_{};
  std::atomic<uint64_t> acquisitions_{0};
  T value_{};
};

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_LIB_SLOT_H_
