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
//
// try_lock never waits: it answers no guard at once while another thread holds the lock. A lock
// that marks a job in progress is taken so and held for the whole job, so a second job of the
// kind is turned away at once and a job that fails midway poisons it like any other slot.
#ifndef VORPANE_SHELL_LIB_SLOT_H_
#define VORPANE_SHELL_LIB_SLOT_H_

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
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
      slot.refuse_second_lock();
      slot.waiters_.fetch_add(1, std::memory_order_relaxed);
      lock_ = std::unique_lock<std::mutex>(slot.mutex_);
      slot.waiters_.fetch_sub(1, std::memory_order_relaxed);
      slot.take_ownership();
    }
    // Takes the lock only if it is free at once; owns_lock() tells whether it did.
    Guard(Slot& slot, std::try_to_lock_t) : slot_(&slot), exceptions_(std::uncaught_exceptions()) {
      slot.refuse_second_lock();
      lock_ = std::unique_lock<std::mutex>(slot.mutex_, std::try_to_lock);
      if (lock_.owns_lock()) slot.take_ownership();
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

    bool owns_lock() const { return lock_.owns_lock(); }
    bool poisoned() const { return slot_->poisoned_.load(std::memory_order_relaxed); }
    T& operator*() { return slot_->value_; }
    T* operator->() { return &slot_->value_; }

   private:
    Slot* slot_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guard lock() { return Guard(*this); }

  // The lock if no other thread holds it, else nothing; never waits.
  std::optional<Guard> try_lock() {
    std::optional<Guard> guard(std::in_place, *this, std::try_to_lock);
    if (!guard->owns_lock()) guard.reset();
    return guard;
  }

  // How often the lock has been taken since the slot was made (for tests and diagnostics).
  uint64_t acquisitions() const { return acquisitions_.load(std::memory_order_relaxed); }

  // How many threads are asking for the lock now, waiting while another holds it (for tests: a
  // holder sees that a caller has come to the lock and waits for it).
  uint64_t waiters() const { return waiters_.load(std::memory_order_relaxed); }

  // Marks the slot poisoned as if a holder had failed; for holders that catch their own
  // failure but leave the value in an unknown state.
  void poison() {
    std::lock_guard<std::mutex> hold(mutex_);
    poisoned_.store(true, std::memory_order_relaxed);
  }

 private:
  void refuse_second_lock() const {
    // Only this thread can have stored its own id, so a relaxed load is enough to see it.
    if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
      throw std::logic_error("a slot's lock was asked for again by the thread holding it");
    }
  }
  void take_ownership() {
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    acquisitions_.fetch_add(1, std::memory_order_relaxed);
  }

  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  std::atomic<std::thread::id> owner_{};
  std::atomic<uint64_t> acquisitions_{0};
  std::atomic<uint64_t> waiters_{0};
  T value_{};
};

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_LIB_SLOT_H_
