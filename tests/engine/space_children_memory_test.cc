// A listing by type or by size holds the same memory whatever its offset: every byte asked of
// the allocator while it answers is counted, at offset 0 and at the end of the groups. (Its own
// executable, since it replaces the global allocation functions to count.)
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "engine/space_results_support.h"
#include "engine/space_test_support.h"
#include "support/temp_tree.h"
#include "vorpane/engine.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<std::size_t> g_asked{0};

}  // namespace

namespace {

void* counted_malloc(std::size_t n) noexcept {
  if (g_counting.load(std::memory_order_relaxed)) {
    g_asked.fetch_add(n, std::memory_order_relaxed);
  }
  return std::malloc(n != 0 ? n : 1);
}

}  // namespace

// The throwing and the nothrow forms both (a stable sort's buffer comes from the nothrow one), so
// that every block is counted and freed by the allocator that gave it.
void* operator new(std::size_t n) {
  if (void* p = counted_malloc(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted_malloc(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted_malloc(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace vorpane::engine {
namespace {

using vorpane::testing::TempTree;

// The bytes asked of the allocator while the query is answered.
std::size_t asked_for(ResultsSession* s, const std::string& query) {
  g_asked = 0;
  g_counting = true;
  const char* answer = engine_space_children(s, query.c_str());
  g_counting = false;
  EXPECT_NE(answer, nullptr) << query;
  return g_asked;
}

TEST(SpaceChildrenMemory, OffsetDoesNotGrowTheSelection) {
  constexpr int kFiles = 20000;
  TempTree t;
  FakeWalk w;
  w.folder("/r");
  const char* exts[] = {".mp4", ".cc", ".zip", ".txt", ".pdf"};
  for (int i = 0; i < kFiles; ++i) {
    w.file("/r/f" + std::to_string(i) + exts[i % 5], 1000 + static_cast<std::uint64_t>(i % 977));
  }
  SessionPtr s = write_space_results(w, t.path("space.vps"));
  ASSERT_TRUE(s);
  for (const char* by : {"type", "size"}) {
    SCOPED_TRACE(by);
    const std::string base = std::string(R"({"by":")") + by + R"(","offset":)";
    asked_for(s.get(), base + "0}");  // the session's index and answer space are made once
    const std::size_t at_start = asked_for(s.get(), base + "0}");
    const std::size_t at_end = asked_for(s.get(), base + std::to_string(kFiles) + "}");
    const std::size_t in_middle = asked_for(s.get(), base + std::to_string(kFiles / 2) + "}");
    // Holding the passed-over files would ask for 16 bytes each, in every group.
    EXPECT_LE(at_end, at_start + 64 * 1024) << at_start << " bytes at offset 0";
    EXPECT_LE(in_middle, at_start + 64 * 1024) << at_start << " bytes at offset 0";
  }
}

}  // namespace
}  // namespace vorpane::engine
