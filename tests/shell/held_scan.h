// Holding a real scan at a chosen step: every file-layer operation, or every read, that the
// armed rule picks waits until the gate is released or armed again, so that a test can keep the
// scan there for as long as it needs, check the calls that must answer meanwhile, and move it on
// to a later step.
#ifndef VORPANE_TESTS_SHELL_HELD_SCAN_H_
#define VORPANE_TESTS_SHELL_HELD_SCAN_H_

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "lib/command.h"
#include "platform/file_layer.h"
#include "platform/path_text.h"

namespace vorpane::testing {

// What a gate picks: operations seen by the file layer's fault hook, or reads seen by its read
// hook (each passed to picks as platform::FileOp::kRead).
struct GateRule {
  enum class Hook { kOperations, kReads };
  Hook hook = Hook::kOperations;
  std::function<bool(platform::FileOp, std::string_view)> picks;
};

class FileGate {
 public:
  static FileGate& instance() {
    static FileGate gate;
    return gate;
  }
  // Arming again lets go of whatever the earlier rule holds, so a test can move a held scan on
  // to a later step.
  void arm(GateRule rule) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      rule_ = std::move(rule);
      open_ = false;
      held_ = 0;
      ++round_;
      const bool reads = rule_.hook == GateRule::Hook::kReads;
      platform::set_fault_hook_for_test(reads ? nullptr : operation_hook);
      platform::set_read_hook_for_test(reads ? read_hook : nullptr);
    }
    changed_.notify_all();
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
      ++round_;
    }
    changed_.notify_all();
  }
  void disarm() {
    release();
    std::lock_guard<std::mutex> lock(mutex_);
    platform::set_fault_hook_for_test(nullptr);
    platform::set_read_hook_for_test(nullptr);
    rule_ = GateRule{};
  }
  // Whether an operation was held within the limit.
  bool wait_until_held(std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return held_ > 0; });
  }

 private:
  static std::uint16_t operation_hook(platform::FileOp op, std::string_view path) {
    instance().hold(GateRule::Hook::kOperations, op, path);
    return 0;
  }
  static void read_hook(std::string_view path, std::uint64_t, std::size_t) {
    instance().hold(GateRule::Hook::kReads, platform::FileOp::kRead, path);
  }
  void hold(GateRule::Hook from, platform::FileOp op, std::string_view path) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (open_ || rule_.hook != from || !rule_.picks || !rule_.picks(op, path)) return;
    ++held_;
    changed_.notify_all();
    const std::uint64_t round = round_;
    changed_.wait(lock, [this, round] { return round_ != round; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int held_ = 0;
  std::uint64_t round_ = 0;  // moves on at each arming and release, letting go of the holds
  GateRule rule_;
};

// Arms the gate for its lifetime.
struct GateScope {
  explicit GateScope(GateRule rule) { FileGate::instance().arm(std::move(rule)); }
  ~GateScope() { FileGate::instance().disarm(); }
  GateScope(const GateScope&) = delete;
  GateScope& operator=(const GateScope&) = delete;
};

// The opening of an entry with this name.
inline GateRule opening(std::string name) {
  return {GateRule::Hook::kOperations,
          [name = std::move(name)](platform::FileOp op, std::string_view path) {
            return op == platform::FileOp::kOpen && platform::last_path_component(path) == name;
          }};
}

// The opening of a temporary file that a save of the entry with this name writes
// ("<name>.<pid>.<random>.partial").
inline GateRule opening_partial_of(std::string name) {
  return {GateRule::Hook::kOperations,
          [name = std::move(name)](platform::FileOp op, std::string_view path) {
            const std::string_view last = platform::last_path_component(path);
            return op == platform::FileOp::kOpen && last.starts_with(name + ".") &&
                   last.ends_with(".partial");
          }};
}

// Any operation on an entry with this name.
inline GateRule touching(std::string name) {
  return {GateRule::Hook::kOperations,
          [name = std::move(name)](platform::FileOp, std::string_view path) {
            return platform::last_path_component(path) == name;
          }};
}

// A read of a file whose name begins with prefix.
inline GateRule reading(std::string prefix) {
  return {GateRule::Hook::kReads,
          [prefix = std::move(prefix)](platform::FileOp, std::string_view path) {
            return platform::last_path_component(path).starts_with(prefix);
          }};
}

// The answer of a call that must come while the gate holds a scan. A call that hangs releases
// the gate (so the test ends) and fails.
inline shell::Reply answer_while_held(const std::string& name, std::future<shell::Reply> call) {
  if (call.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    FileGate::instance().release();
    ADD_FAILURE() << name << " did not answer while a scan was held";
  }
  return call.get();
}

}  // namespace vorpane::testing

#endif  // VORPANE_TESTS_SHELL_HELD_SCAN_H_
