// Exact forms of paths and how a request's path names an item: the names that are not valid
// UTF-8 (and the real U+FFFD beside them) taken through the exact form and back, looked up on the
// file system and among stored paths, with a text that two names show as refused.
#include "protection/request_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/temp_tree.h"
#include "vorpane/engine.h"

namespace vorpane::engine {
namespace {

using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

std::string exact(std::string_view bytes) {
  std::string out;
  append_exact_form(out, bytes);
  return out;
}

std::string shown(std::string_view bytes) {
  std::string out;
  append_utf8_repaired(out, bytes);
  return out;
}

// A text with every "%" turned into a NUL, so that exact forms read as "bad%ff".
std::string nul(std::string text) {
  std::replace(text.begin(), text.end(), '%', '\0');
  return text;
}

// The names every path test here runs through.
struct Name {
  const char* what;
  std::string bytes;
  std::string form;  // its exact form
  bool needs;        // whether answers carry the form beside the text
};

const std::vector<Name>& names() {
  static const std::vector<Name> kNames = {
      {"an invalid byte", "bad\xff.txt", nul("bad%ff.txt"), true},
      {"a real U+FFFD", "bad\xef\xbf\xbd.txt", nul("bad%ef%bf%bd.txt"), true},
      {"a lone continuation byte", "\x80lone", nul("%80lone"), true},
      {"an overlong form", "over\xc0\xaf", nul("over%c0%af"), true},
      {"a cut-off sequence", "cut\xe2\x82", nul("cut%e2%82"), true},
      {"valid non-ASCII", "caf\xc3\xa9", "caf\xc3\xa9", false},
      {"ASCII", "plain", "plain", false},
  };
  return kNames;
}

TEST(ExactForm, EveryNameGoesThereAndBack) {
  for (const Name& n : names()) {
    SCOPED_TRACE(n.what);
    EXPECT_EQ(needs_exact_form(n.bytes), n.needs);
    EXPECT_EQ(exact(n.bytes), n.form);
    std::size_t bad = 99;
    EXPECT_EQ(decode_exact_form(exact("/d/" + n.bytes), &bad), "/d/" + n.bytes);
    EXPECT_EQ(bad, 99u);
  }
  // Two names that show as the same text have different forms.
  EXPECT_EQ(shown("bad\xff.txt"), shown("bad\xef\xbf\xbd.txt"));
  EXPECT_NE(exact("bad\xff.txt"), exact("bad\xef\xbf\xbd.txt"));
}

TEST(ExactForm, MalformedFormsAreRefusedWhereTheNulIs) {
  const struct {
    std::string text;
    std::size_t at;
  } kCases[] = {
      {nul("/a%"), 2},        {nul("/a%f"), 2},
      {nul("/a%fg"), 2},      {nul("/a%41"), 2},  // an ASCII byte is never escaped
      {nul("/a%FF"), 2},                          // upper-case digits are not the form
      {nul("/ok%ff/%00"), 7},
  };
  for (const auto& c : kCases) {
    std::size_t bad = 99;
    EXPECT_FALSE(decode_exact_form(c.text, &bad).has_value());
    EXPECT_EQ(bad, c.at);
  }
}

// Every name in one folder ("all", where the invalid byte and the real U+FFFD show as the same
// text), each alone in a folder of its own, and a folder with an invalid name on the way.
class RequestPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::size_t i = 0; i < names().size(); ++i) {
      const Name& n = names()[i];
      tree_.add(TreeEntry::text("all/" + n.bytes, n.what));
      tree_.add(TreeEntry::text("alone" + std::to_string(i) + "/" + n.bytes, n.what));
    }
    tree_.add(TreeEntry::text("dir\xff/inner", "inner"));
  }
  std::string p(const std::string& rel) const { return tree_.root() + "/" + rel; }
  TempTree tree_;
};

TEST_F(RequestPaths, ATextNamesTheOneItemShownAsItAndNeverOneOfTwo) {
  using Kind = RequestPath::Kind;
  for (std::size_t i = 0; i < names().size(); ++i) {
    const Name& n = names()[i];
    SCOPED_TRACE(n.what);
    const bool shared = n.bytes.starts_with("bad");
    const RequestPath by_form = resolve_request_path(exact(p("all/" + n.bytes)), false);
    EXPECT_EQ(by_form.kind, Kind::kFound);
    EXPECT_EQ(by_form.path, p("all/" + n.bytes));
    const RequestPath by_text = resolve_request_path(shown(p("all/" + n.bytes)), false);
    EXPECT_EQ(by_text.kind, shared ? Kind::kAmbiguous : Kind::kFound);
    if (!shared) {
      EXPECT_EQ(by_text.path, p("all/" + n.bytes));
    }
    const std::string alone = "alone" + std::to_string(i) + "/" + n.bytes;
    const RequestPath one = resolve_request_path(shown(p(alone)), false);
    EXPECT_EQ(one.kind, Kind::kFound);
    EXPECT_EQ(one.path, p(alone));
    // A new item's name is taken as written.
    const RequestPath made = resolve_request_path(shown(p("all/" + n.bytes)), true);
    EXPECT_EQ(made.kind, Kind::kFound);
    EXPECT_EQ(made.path, shown(p("all/" + n.bytes)));
  }
  EXPECT_EQ(resolve_request_path(shown(p("dir\xff/inner")), false).path, p("dir\xff/inner"));
  EXPECT_EQ(resolve_request_path(shown(p("dir\xff/new")), true).path, p("dir\xff/new"));
  // Nothing shown as it: as written, for the act to find nothing there.
  EXPECT_EQ(resolve_request_path(p("all/none\xef\xbf\xbd"), false).path, p("all/none\xef\xbf\xbd"));
}

TEST_F(RequestPaths, TheShellsEntryAnswersTheBytesOrWhyNot) {
  char out[4096];
  uint64_t length = 0;
  const std::string form = exact(p("all/bad\xff.txt"));
  ASSERT_EQ(engine_request_path(form.data(), form.size(), 0, out, sizeof out, &length), 0);
  EXPECT_EQ(std::string(out, length), p("all/bad\xff.txt"));
  const std::string text = shown(p("all/bad\xff.txt"));
  EXPECT_EQ(engine_request_path(text.data(), text.size(), 0, out, sizeof out, &length), 1);
  const std::string bad = p("all/x") + nul("%zz");
  // A NUL that begins no escape names no item: as written, for the command to refuse it.
  EXPECT_EQ(engine_request_path(bad.data(), bad.size(), 0, out, sizeof out, &length), 0);
  EXPECT_EQ(std::string(out, length), bad);
  EXPECT_EQ(engine_request_path(form.data(), form.size(), 0, out, 4, &length), 3);
  EXPECT_EQ(engine_request_path(nullptr, 0, 0, out, sizeof out, &length), -1);
}

TEST(StoredPathNames, ATextNamesTheOneStoredPathShownAsIt) {
  using Kind = RequestPath::Kind;
  const std::vector<std::string> stored = {"/r/bad\xff.txt", "/r/bad\xef\xbf\xbd.txt",
                                           "/r/\x80lone", "/r/plain", "/r/caf\xc3\xa9"};
  const std::vector<std::string> requests = {shown("/r/bad\xff.txt"),
                                             exact("/r/bad\xff.txt"),
                                             exact("/r/bad\xef\xbf\xbd.txt"),
                                             shown("/r/\x80lone"),
                                             "/r/plain",
                                             "/r/caf\xc3\xa9",
                                             "/r/gone\xef\xbf\xbd",
                                             nul("/r/%zz")};
  StoredPathNames named(requests);
  ASSERT_TRUE(named.wants_stored());
  for (const std::string& s : stored) named.offer(s);
  const std::vector<std::pair<Kind, std::string>> want = {
      {Kind::kAmbiguous, shown("/r/bad\xff.txt")},
      {Kind::kFound, "/r/bad\xff.txt"},
      {Kind::kFound, "/r/bad\xef\xbf\xbd.txt"},
      {Kind::kFound, "/r/\x80lone"},
      {Kind::kFound, "/r/plain"},
      {Kind::kFound, "/r/caf\xc3\xa9"},
      {Kind::kFound, "/r/gone\xef\xbf\xbd"},
      {Kind::kFound, nul("/r/%zz")},
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(named.named(i).kind, want[i].first);
    EXPECT_EQ(named.named(i).path, want[i].second);
  }
  EXPECT_FALSE(StoredPathNames({"/r/plain", exact("/r/x\xff")}).wants_stored());
}

}  // namespace
}  // namespace vorpane::engine
