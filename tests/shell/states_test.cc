// Managed states, shared handles, poisoned slots, the delete-job slot, and the runtime's
// promise that a long job never holds up the others.
#include "lib/states.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "lib/runtime.h"
#include "shell/fakes.h"
#include "shell/lock_waiter.h"

namespace vorpane::shell {
namespace {

using testing::fake_results_entries;
using testing::Harness;

ResultsHandle make_results(std::atomic<int>* closed) {
  auto* s = new testing::FakeSession;
  s->closed = closed;
  return ResultsHandle(s->session(), &fake_results_entries());
}

TEST(Slot, HolderThatThrowsPoisonsTheSlot) {
  Slot<int> slot(1);
  EXPECT_FALSE(slot.lock().poisoned());
  try {
    auto held = slot.lock();
    *held = 2;
    throw std::runtime_error("midway");
  } catch (const std::runtime_error&) {
  }
  auto again = slot.lock();
  EXPECT_TRUE(again.poisoned());
  EXPECT_EQ(*again, 2);
}

// Asking again for a lock this thread holds would wait forever; it is refused instead, and the
// refusal neither poisons the slot nor releases the first holding.
TEST(Slot, SecondLockOnTheHoldingThreadIsRefused) {
  Slot<int> slot(1);
  {
    auto held = slot.lock();
    EXPECT_THROW(slot.lock(), std::logic_error);
    *held = 2;
  }
  auto again = slot.lock();
  EXPECT_FALSE(again.poisoned());
  EXPECT_EQ(*again, 2);
  EXPECT_EQ(slot.acquisitions(), 2u);
}

// A thread that asks for a held lock is counted as waiting until it has it; a refused second
// lock on the holding thread is not counted.
TEST(Slot, CountsTheThreadsWaitingForTheLock) {
  Slot<int> slot(1);
  std::thread asker;
  {
    auto held = slot.lock();
    EXPECT_THROW(slot.lock(), std::logic_error);
    EXPECT_EQ(slot.waiters(), 0u);
    asker = std::thread([&slot] { *slot.lock() = 2; });
    ASSERT_TRUE(testing::caller_waits_at(slot));
    EXPECT_EQ(slot.waiters(), 1u);
    EXPECT_EQ(*held, 1);
  }
  asker.join();
  EXPECT_EQ(slot.waiters(), 0u);
  EXPECT_EQ(*slot.lock(), 2);
}

// A guard taken while another exception is already being handled is not blamed for it.
TEST(Slot, GuardInsideACatchBlockDoesNotPoison) {
  Slot<int> slot;
  try {
    throw std::runtime_error("earlier");
  } catch (const std::runtime_error&) {
    auto held = slot.lock();
  }
  EXPECT_FALSE(slot.lock().poisoned());
}

// try_lock answers at once: a guard when the lock is free, nothing while another thread holds
// it; a holder taken so that fails midway poisons the slot like any other.
TEST(Slot, TryLockNeverWaits) {
  Slot<bool> slot;
  std::promise<void> taken;
  std::promise<void> release;
  std::thread holder([&] {
    auto held = slot.try_lock();
    EXPECT_TRUE(held.has_value());
    taken.set_value();
    release.get_future().wait();
  });
  taken.get_future().wait();
  EXPECT_FALSE(slot.try_lock().has_value());
  release.set_value();
  holder.join();

  try {
    auto held = slot.try_lock();
    ASSERT_TRUE(held.has_value());
    EXPECT_THROW(slot.try_lock(), std::logic_error);  // asked again by the holder
    throw std::runtime_error("midway");
  } catch (const std::runtime_error&) {
  }
  auto again = slot.try_lock();
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->poisoned());
  EXPECT_EQ(slot.acquisitions(), 3u);
}

TEST(ResultsHandle, LastReleaseClosesTheSession) {
  std::atomic<int> closed{0};
  ScanState state;
  {
    auto held = state.results.lock();
    *held = make_results(&closed);
  }
  auto kept = std::make_unique<ResultsHandle>(**state.results.lock());
  {
    auto held = state.results.lock();
    *held = make_results(nullptr);  // replacing releases the slot's reference only
  }
  EXPECT_EQ(closed.load(), 0);
  kept.reset();
  EXPECT_EQ(closed.load(), 1);
}

TEST(DeleteJob, OneAtATimeAndTheSlotEmptiesOnEveryWayOut) {
  auto deletes = std::make_shared<DeleteState>();
  std::atomic<int> closed{0};
  ResultsHandle results = make_results(&closed);
  {
    auto first = begin_delete_job(deletes, results);
    ASSERT_TRUE(first.ok());
    auto second = begin_delete_job(deletes, results);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(error_message(second.error()),
              "A delete is already running. Wait for it to finish or stop it.");
  }
  EXPECT_FALSE(deletes->job.lock()->has_value());
  try {
    auto job = begin_delete_job(deletes, results);
    throw std::runtime_error("job failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(deletes->job.lock()->has_value());
  EXPECT_FALSE(deletes->job.lock().poisoned());
  deletes->job.poison();
  auto refused = begin_delete_job(deletes, results);
  EXPECT_EQ(error_message(refused.error()),
            "Deleting is unavailable after an internal error. Restart vorpane.");
}

// A delete that fails while it holds the results lock leaves the job slot free and the
// results lock poisoned; polls still answer.
TEST(DeleteJob, FailedDeletePoisonsResultsButNotTheJobSlot) {
  // The counter outlives the harness, whose states close the results when they go.
  std::atomic<int> closed{0};
  Harness h;
  *h.states.scan->results.lock() = make_results(&closed);
  try {
    auto results = h.states.scan->results.lock();
    auto job = begin_delete_job(h.states.deletes, **results);
    throw std::runtime_error("panic inside the delete");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(h.states.scan->results.lock().poisoned());
  auto progress = h.call("delete_progress");
  EXPECT_EQ(progress->body, R"({"running":false,"done":0,"total":0})");
}

TEST(ElasticPool, ConcurrentLongJobsNeverStarveShortOnes) {
  Runtime runtime;
  std::promise<void> release;
  auto released = release.get_future().share();
  // More long jobs than any fixed pool of this machine would have threads for.
  const int long_jobs = static_cast<int>(std::thread::hardware_concurrency()) * 2 + 4;
  std::vector<std::thread> holders;
  for (int i = 0; i < long_jobs; ++i) {
    holders.emplace_back(
        [&runtime, released] { (void)runtime.run_blocking([released] { released.wait(); }); });
  }
  auto quick = std::async(std::launch::async,
                          [&runtime] { return runtime.run_blocking([] { return 7; }).value(); });
  EXPECT_EQ(quick.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(quick.get(), 7);
  release.set_value();
  for (auto& t : holders) t.join();
}

// A command body that waits on something held for a long time does not block the others.
TEST(Dispatcher, ConcurrentHeldResultsLockDoesNotBlockUnrelatedCommands) {
  Harness h;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> holding;
  h.table.add(
      {"long_delete", CommandKind::kAsync, [released, &holding](const CallContext& c, const Args&) {
         auto results = c.states->scan->results.lock();
         holding.set_value();
         released.wait();
         return Reply::value(true);
       }});
  h.table.add({"query", CommandKind::kAsync, [](const CallContext& c, const Args&) {
                 auto results = c.states->scan->results.lock();
                 return Reply::value("answered");
               }});
  h.table.add({"unrelated", CommandKind::kAsync,
               [](const CallContext&, const Args&) { return Reply::value("free"); }});
  std::promise<Reply> long_answer;
  h.table.dispatch(h.context, "long_delete", Json::object(),
                   [&](Reply r) { long_answer.set_value(std::move(r)); });
  holding.get_future().wait();
  std::vector<std::shared_ptr<std::promise<Reply>>> waiting;
  for (int i = 0; i < 16; ++i) {
    auto p = std::make_shared<std::promise<Reply>>();
    h.table.dispatch(h.context, "query", Json::object(), [p](Reply r) { p->set_value(r); });
    waiting.push_back(p);
  }
  EXPECT_EQ(h.call("unrelated")->body, "\"free\"");
  EXPECT_EQ(h.call("scan_progress")->ok, true);
  release.set_value();
  EXPECT_EQ(long_answer.get_future().get().body, "true");
  for (auto& p : waiting) EXPECT_EQ(p->get_future().get().body, "\"answered\"");
}

}  // namespace
}  // namespace vorpane::shell
