// The web views' resource tables: each window's ids are its own, a lookup answers only the type
// asked for, and ids handed out at the same time from several threads never collide.
#include "lib/resources.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vorpane::shell {
namespace {

struct Note {
  std::string text;
};

TEST(ResourceTables, AnIdNamesOneResourceOfOneTypeInOneWebView) {
  WebViewResources views;
  ResourceTable& main = views.table("main");
  const auto note = main.add(std::make_shared<const Note>(Note{"kept"}));
  const auto count = main.add(std::make_shared<const int>(7));
  ASSERT_TRUE(note && count);
  EXPECT_NE(*note, *count);
  EXPECT_EQ(&views.table("main"), &main);
  EXPECT_EQ(main.get<Note>(*note)->text, "kept");
  EXPECT_EQ(*main.get<int>(*count), 7);
  // Another type under the id, an id never given, and another window's table find nothing.
  EXPECT_EQ(main.get<int>(*note), nullptr);
  EXPECT_EQ(main.get<Note>(*count), nullptr);
  EXPECT_EQ(main.get<Note>(0), nullptr);
  EXPECT_EQ(views.table("settings").get<Note>(*note), nullptr);
  EXPECT_EQ(invalid_resource_text(4294967295u), "The resource id 4294967295 is invalid.");
}

TEST(ResourceTables, IdsAddedFromManyThreadsAreDistinct) {
  WebViewResources views;
  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  std::vector<std::vector<uint32_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&views, &ids, t] {
      for (int i = 0; i < kEach; ++i) {
        ids[t].push_back(*views.table("main").add(std::make_shared<const int>(t * kEach + i)));
      }
    });
  }
  for (auto& t : threads) t.join();
  std::set<uint32_t> all;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      all.insert(ids[t][i]);
      EXPECT_EQ(*views.table("main").get<int>(ids[t][i]), t * kEach + i);
    }
  }
  EXPECT_EQ(all.size(), size_t{kThreads * kEach});
}

}  // namespace
}  // namespace vorpane::shell
