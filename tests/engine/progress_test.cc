// The progress board: publishing and reading paths, stage resets, stalled time, and the sequence
// lock under concurrent writers and readers.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/handle.h"
#include "platform/clock.h"
#include "vorpane/engine.h"

namespace vorpane::engine {
namespace {

// The letters run through a 26-letter cycle, so a copy taken from the wrong end of the path shows.
// With 1500 characters and room for 1024, the kept tail starts at index 476, which is 'i' (476 %
// 26 = 8), while a copy from the front would start with 'a'.
std::string path_of(std::size_t len, char first = 'a') {
  std::string s(len, ' ');
  for (std::size_t i = 0; i < len; ++i) s[i] = static_cast<char>(first + i % 26);
  return s;
}

TEST(ProgressBoard, ReadPathTruncation) {
  struct Row {
    std::size_t path_len;
    std::size_t capacity;
    std::size_t answer;
    bool truncated;
  };
  // Paths of 1024 and 13 bytes in buffers of the same size are the boundary: an exact fit is whole
  // and not flagged.
  const Row rows[] = {
      {1500, 1024, 1024, true},  {1500, 100, 100, true}, {10, 100, 10, false},
      {1024, 1024, 1024, false}, {13, 13, 13, false},    {13, 5, 5, true},
  };
  for (const auto& r : rows) {
    EngineHandle h;
    const std::string p = path_of(r.path_len);
    h.progress_board.publish_path(3, p);
    std::string buf(r.capacity, '\0');
    // 9 is neither answer, so the later check also proves that the call wrote the flag.
    uint8_t truncated = 9;
    const auto n = engine_progress_path(&h, buf.data(), r.capacity, &truncated);
    ASSERT_EQ(n, r.answer) << r.path_len << "/" << r.capacity;
    // The end of the path is what survives. The length has to be asserted first, since an n above
    // p.size() would make the subtraction wrap and substr throw.
    EXPECT_EQ(buf.substr(0, n), p.substr(p.size() - n));
    EXPECT_EQ(truncated, r.truncated ? 1 : 0);
  }
}

TEST(ProgressBoard, NoBusyWorker) {
  EngineHandle h;
  char buf[16];
  // Starts at 1, as stalled_ms below starts at 5, so an idle board must overwrite old values and
  // not merely leave them alone.
  uint8_t truncated = 1;
  EXPECT_EQ(engine_progress_path(&h, buf, sizeof buf, &truncated), 0u);
  EXPECT_EQ(truncated, 0);
  EngineProgress p{};
  p.stalled_ms = 5;
  engine_progress(&h, &p);
  EXPECT_EQ(p.stalled_ms, 0u);
  // Published then cleared is idle again.
  h.progress_board.publish_path(0, "/a");
  h.progress_board.clear_slot(0);
  EXPECT_EQ(engine_progress_path(&h, buf, sizeof buf, nullptr), 0u);
  engine_progress(&h, &p);
  EXPECT_EQ(p.stalled_ms, 0u);
}

TEST(ProgressBoard, OldestPublisherWinsAndStalledTime) {
  EngineHandle h;
  // The higher index publishes first, so picking the lowest busy slot would wrongly give
  // "/second".
  h.progress_board.publish_path(5, "/first");
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  h.progress_board.publish_path(2, "/second");
  char buf[32];
  const auto n = engine_progress_path(&h, buf, sizeof buf, nullptr);
  EXPECT_EQ(std::string(buf, n), "/first");
  EngineProgress p{};
  engine_progress(&h, &p);
  // The second publish is only moments old here, so at least 30 ms can come only from the older
  // one. The wide upper bound catches a wrong unit or a wrapped difference without failing on a
  // slow machine.
  EXPECT_GE(p.stalled_ms, 30u);
  EXPECT_LT(p.stalled_ms, 10000u);
  // The oldest finishes: the other one is shown.
  h.progress_board.clear_slot(5);
  EXPECT_EQ(std::string(buf, engine_progress_path(&h, buf, sizeof buf, nullptr)), "/second");
}

TEST(ProgressBoard, WorkerIndexBeyondTheSlotsPublishesNothing) {
  EngineHandle h;
  h.progress_board.publish_path(64, "/x");
  h.progress_board.clear_slot(64);
  char buf[8];
  EXPECT_EQ(engine_progress_path(&h, buf, sizeof buf, nullptr), 0u);
  // Ticket counter untouched: the next publish still draws 1 and wins over nothing else.
  h.progress_board.publish_path(0, "/y");
  EXPECT_EQ(engine_progress_path(&h, buf, sizeof buf, nullptr), 2u);
}

TEST(ProgressBoard, SlotRewrittenDuringEveryAttemptGivesNothing) {
  EngineHandle h;
  h.progress_board.publish_path(0, "/moving");
  // The hook disturbs each attempt by putting the same text back into slot 0. Comparing contents
  // would see no change, so the reader has to notice the rewrite itself, and give up after a while
  // instead of retrying forever.
  h.progress_board.after_copy_hook_for_test = [](ProgressBoard* b) {
    b->publish_path(1, "/other");
    b->clear_slot(1);
    b->publish_path(0, "/moving");
  };
  char buf[16];
  uint8_t truncated = 1;
  EXPECT_EQ(engine_progress_path(&h, buf, sizeof buf, &truncated), 0u);
  EXPECT_EQ(truncated, 0);
}

TEST(ProgressBoard, StageResetKeepsFilesFound) {
  EngineHandle h;
  auto& b = h.progress_board;
  // Nonzero starting values make the zeros expected after the reset meaningful.
  b.files_found = 10;
  b.done = 3;
  b.bytes_done = 4;
  b.bytes_total = 5;
  b.stage_reset(4, 99);
  EngineProgress p{};
  engine_progress(&h, &p);
  EXPECT_EQ(p.phase, 4u);
  EXPECT_EQ(p.files_found, 10u);
  EXPECT_EQ(p.done, 0u);
  EXPECT_EQ(p.total, 99u);
  EXPECT_EQ(p.bytes_done, 0u);
  EXPECT_EQ(p.bytes_total, 0u);
}

// Writers publish paths whose every byte follows from the path's length; readers check that
// whatever they copy is one consistent path. Run under the tsan preset as well.
TEST(ProgressBoard, ConcurrentWritersNeverTear) {
  EngineHandle h;
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  constexpr int kWriters = 8;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      std::uint64_t i = 0;
      // Relaxed order is enough: the flag only ends the loop and hands over no data.
      while (!stop.load(std::memory_order_relaxed)) {
        // Lengths range from 1 to 1500, so some paths exceed the readers' 1024 bytes. For w = 0
        // and i = 1 the length is 1 + 7919 % 1500 = 420 and the letter is 'e' (420 % 26 = 4).
        const std::size_t len = 1 + (i * 7919 + w * 131) % 1500;
        const char c = static_cast<char>('a' + len % 26);
        h.progress_board.publish_path(w, std::string(len, c));
        // Clearing after every third publish mixes busy-to-idle changes into the race.
        if (i % 3 == 0) h.progress_board.clear_slot(w);
        ++i;
      }
    });
  }
  std::atomic<std::uint64_t> torn{0}, reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      char buf[1024];
      const auto deadline = platform::monotonic_ns() + 400'000'000ULL;
      while (platform::monotonic_ns() < deadline) {
        uint8_t truncated = 0;
        const auto n = engine_progress_path(&h, buf, sizeof buf, &truncated);
        // Zero means no path was obtained, so there is nothing to check and the read is not
        // counted.
        if (n == 0) continue;
        reads.fetch_add(1, std::memory_order_relaxed);
        bool ok = true;
        for (std::uint64_t k = 1; k < n; ++k) ok &= buf[k] == buf[0];
        // An untruncated copy is the whole path, so its letter must match its length.
        if (!truncated) ok &= buf[0] == static_cast<char>('a' + n % 26);
        if (!ok) torn.fetch_add(1, std::memory_order_relaxed);
        EngineProgress p{};
        engine_progress(&h, &p);
      }
    });
  }
  // Readers end by their own deadline, writers only by the flag. Joining the writers before
  // setting it would hang.
  for (auto& t : readers) t.join();
  stop = true;
  for (auto& t : writers) t.join();
  EXPECT_EQ(torn.load(), 0u);
  // Without at least one successful read, a torn count of zero would prove nothing.
  EXPECT_GT(reads.load(), 0u);
}

}  // namespace
}  // namespace vorpane::engine
