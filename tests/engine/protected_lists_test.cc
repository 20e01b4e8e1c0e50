// The session's protected lists and home folder, through the C entries.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/results_store.h"
#include "platform/file_layer.h"
#include "protection/protected.h"
#include "session/session.h"
#include "support/temp_tree.h"
#include "vorpane/engine.h"

namespace vorpane::engine {
namespace {

namespace pf = vorpane::platform;
using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

// Lets unique_ptr hand the session back through results_close, also when a failed ASSERT leaves
// the test early. unique_ptr skips the call for a null pointer, so a failed open closes nothing.
struct SessionCloser {
  void operator()(ResultsSession* s) const { results_close(s); }
};

// Writes an empty store, then opens it. The write is checked with EXPECT because ASSERT cannot be
// used in a function that returns a value, so a caller can still get null. Tests declare the
// TempTree first, so the session closes before the tree object is destroyed.
std::unique_ptr<ResultsSession, SessionCloser> open_empty(const TempTree& t) {
  const std::string path = t.path("last.vps");
  EXPECT_EQ(results_store_write(path, StoreInput{}), err::kOk);
  return std::unique_ptr<ResultsSession, SessionCloser>(results_open(path.c_str(), "[]"));
}

TEST(ProtectedLists, SetAndReport) {
  TempTree t{TreeEntry::dir("store"), TreeEntry::symlink("link", "store")};
  auto s = open_empty(t);
  ASSERT_NE(s, nullptr);
  const std::uint64_t g0 = s->protected_generation;
  // Escaped twice: four backslashes here are two in the JSON and one in the decoded path, so the
  // first entry reads d:\Data\. It is stored as D:/Data, while "/" keeps its only slash.
  const std::string list = "[\"d:\\\\Data\\\\\",\"/\",\"" + t.path("link") + "\"]";
  ASSERT_EQ(engine_set_protected_locations(s.get(), list.c_str()), 0);
  EXPECT_EQ(s->user_protected, (std::vector<std::string>{"D:/Data", "/", t.path("link")}));
  const std::string real_store = pf::realpath_alloc_z(t.path("store")).value();
  // A link is protected under its own name and under its target's, so the target is appended after
  // the entries as given. The other two entries add nothing.
  EXPECT_EQ(s->user_protected_resolved,
            (std::vector<std::string>{"D:/Data", "/", t.path("link"), real_store}));
  // One accepted call moves the generation by one, not by one for each entry.
  EXPECT_EQ(s->protected_generation, g0 + 1);

  const char* answer = engine_protected_locations(s.get());
  ASSERT_NE(answer, nullptr);
  const std::string text = answer;
  EXPECT_EQ(text.find("{\"system\":[\"/System\",\"/Library\","), 0u);
  EXPECT_NE(text.find("\"/nix\",\"/proc\""), std::string::npos);
  EXPECT_NE(text.find("\"stores\":[\".git\",\".svn\",\".hg\",\".bzr\",\".Trash\",\".Trash-*\"]"),
            std::string::npos);
  EXPECT_NE(text.find("\"packages\":[\".app\","), std::string::npos);
  // The closing brace pins "user" as the last key, and the list shows the link without its
  // resolved target.
  EXPECT_NE(text.find("\"user\":[\"D:/Data\",\"/\",\"" + t.path("link") + "\"]}"),
            std::string::npos);
  EXPECT_EQ(std::string(engine_protected_locations(s.get())), text);

  ASSERT_EQ(engine_set_protected_locations(s.get(), "[]"), 0);
  EXPECT_TRUE(s->user_protected.empty());
  EXPECT_TRUE(s->user_protected_resolved.empty());
}

TEST(ProtectedLists, Refusals) {
  TempTree t;
  auto s = open_empty(t);
  // A known list to start from, so that each refusal below can be shown to leave it untouched.
  ASSERT_EQ(engine_set_protected_locations(s.get(), "[\"/keep\"]"), 0);
  struct Row {
    const char* json;
    const char* message;
  };
  // The last row puts a good entry before the bad one: C:/ok must not be kept, since the list is
  // taken whole or not at all.
  const Row rows[] = {
      {"{}", "protected locations are not a JSON array of paths"},
      {"\"/x\"", "protected locations are not a JSON array of paths"},
      {"[1]", "protected locations are not a JSON array of paths"},
      {"", "protected locations are not a JSON array of paths"},
      {"[\"rel/x\"]", "protected location \"rel/x\" is not an absolute path"},
      {"[\"C:/ok\",\"rel\"]", "protected location \"rel\" is not an absolute path"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(engine_set_protected_locations(s.get(), r.json), -1) << r.json;
    EXPECT_STREQ(results_last_message(s.get()), r.message) << r.json;
    EXPECT_EQ(s->user_protected, (std::vector<std::string>{"/keep"})) << r.json;
  }
  EXPECT_EQ(engine_set_protected_locations(nullptr, "[]"), -1);
  EXPECT_EQ(engine_set_protected_locations(s.get(), nullptr), -1);
}

// "\" is a name byte in a path that begins with "/": the location names the folder "a\b" and
// leaves "a/b" beside it alone.
TEST(ProtectedLists, BackslashNamesThatFolderOnly) {
  TempTree t{TreeEntry::text("home/a\\b/f", "x"), TreeEntry::text("home/a/b/f", "x")};
  auto s = open_empty(t);
  ASSERT_NE(s, nullptr);
  const std::string home = pf::realpath_alloc_z(t.path("home")).value();
  ASSERT_EQ(engine_set_home(s.get(), home.c_str()), 0);
  const std::string list = "[\"" + home + "/a\\\\b\"]";
  ASSERT_EQ(engine_set_protected_locations(s.get(), list.c_str()), 0);
  EXPECT_EQ(s->user_protected, (std::vector<std::string>{home + "/a\\b"}));
  const ProtectedContext ctx = s->protected_context();
  EXPECT_TRUE(classify_protected_path(ctx, home + "/a\\b/f"));
  EXPECT_TRUE(classify_protected_folder(ctx, home + "/a\\b"));
  EXPECT_FALSE(classify_protected_path(ctx, home + "/a/b/f"));
  EXPECT_FALSE(classify_protected_folder(ctx, home + "/a/b"));
  // Folder "a" does not hold the protected one, which is its sibling. Were the backslash read as a
  // separator, this would be true.
  EXPECT_FALSE(classify_protected_folder(ctx, home + "/a"));
}

TEST(ProtectedLists, Home) {
  TempTree t{TreeEntry::dir("home/bo")};
  auto s = open_empty(t);
  EXPECT_EQ(engine_set_home(s.get(), "relative/home"), -1);
  EXPECT_STREQ(results_last_message(s.get()), "home \"relative/home\" is not an absolute path");
  ASSERT_EQ(engine_set_home(s.get(), (t.path("home/bo") + "/").c_str()), 0);
  const std::string real = pf::realpath_alloc_z(t.path("home/bo")).value();
  EXPECT_EQ(s->home.value(), real);
  const std::string text = engine_protected_locations(s.get());
  EXPECT_NE(text.find("\"home\":[\"" + real + "/Library\",\"" + real + "/AppData\","),
            std::string::npos);
  EXPECT_NE(text.find(real + "/.ssh"), std::string::npos);
  // A folder that cannot be resolved is still accepted and kept as given, less its trailing slash.
  ASSERT_EQ(engine_set_home(s.get(), "/does/not/exist/"), 0);
  EXPECT_EQ(s->home.value(), "/does/not/exist");
  ASSERT_EQ(engine_set_home(s.get(), "/does/not/a\\b/"), 0);
  EXPECT_EQ(s->home.value(), "/does/not/a\\b");

  // Without a home the key stays in the answer, with an empty array.
  s->home.reset();
  EXPECT_NE(std::string(engine_protected_locations(s.get())).find("\"home\":[]"),
            std::string::npos);
  EXPECT_EQ(engine_set_home(nullptr, "/x"), -1);
  EXPECT_EQ(engine_protected_locations(nullptr), nullptr);
}

}  // namespace
}  // namespace vorpane::engine
