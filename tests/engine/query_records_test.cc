// The shared query records and their strict readers.
#include "session/query_records.h"

#include <gtest/gtest.h>

namespace vorpane::engine {
namespace {

Result<Filters> filters(std::string_view text) {
  JsonReader r(text);
  return parse_filters(r);
}

TEST(Filters, DefaultsAndValues) {
  auto empty = filters("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->text, "");
  EXPECT_EQ(empty->min_bytes, 0u);
  EXPECT_FALSE(empty->under || empty->name || empty->ext);
  EXPECT_FALSE(empty->redundant_only);

  auto full = filters(R"({"text":"Foo","min_bytes":"1024","under":"/a","name":null,"ext":".JPG",)"
                      R"("redundant_only":true,"extra":[1,{"x":2}]})");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->text, "Foo");
  EXPECT_EQ(full->min_bytes, 1024u);
  EXPECT_EQ(full->under.value(), "/a");
  EXPECT_FALSE(full->name.has_value());
  EXPECT_EQ(full->ext.value(), ".JPG");
  EXPECT_TRUE(full->redundant_only);
}

TEST(Filters, Refusals) {
  struct Row {
    const char* text;
    ErrorCode code;  // kOk: accepted
    std::uint64_t min_bytes;
  };
  const Row rows[] = {
      {R"({"text":null})", err::kUnexpectedToken, 0},
      {R"({"min_bytes":1024})", err::kOk, 1024},
      {R"({"min_bytes":"1024"})", err::kOk, 1024},
      {R"({"min_bytes":1e3})", err::kOk, 1000},
      {R"({"min_bytes":-1})", err::kInvalidNumber, 0},
      {R"({"min_bytes":1.5})", err::kInvalidNumber, 0},
      {R"({"min_bytes":true})", err::kUnexpectedToken, 0},
      {R"({"text":"a","text":"b"})", err::kDuplicateField, 0},
      {R"({"redundant_only":1})", err::kUnexpectedToken, 0},
      {R"([])", err::kOk, 0},  // the page's positional form: every member left out
      {R"(["a",7])", err::kOk, 7},
      {R"({"under":5})", err::kUnexpectedToken, 0},
  };
  for (const auto& r : rows) {
    auto f = filters(r.text);
    EXPECT_EQ(f.code(), r.code) << r.text;
    if (f.ok()) {
      EXPECT_EQ(f->min_bytes, r.min_bytes) << r.text;
    }
  }
}

TEST(KeepSpec, ListsRulesAndPins) {
  JsonReader r(
      R"({"prefer_under":["/keep","/also"],"avoid_under":["/tmp"],"delete_only_under":["/d"],)"
      R"("fallback":"newest","by_type":[{"ext":".jpg","fallback":2,"prefer_under":["/p"]}],)"
      R"("pins":[{"hash":"ab","path":"/x","note":"unknown members are fine"}]})");
  auto k = parse_keep_rules(r);
  ASSERT_TRUE(k.ok()) << k.code();
  EXPECT_EQ(k->prefer_under, (std::vector<std::string>{"/keep", "/also"}));
  EXPECT_EQ(k->avoid_under, (std::vector<std::string>{"/tmp"}));
  EXPECT_EQ(k->delete_only_under, (std::vector<std::string>{"/d"}));
  EXPECT_EQ(k->fallback, Fallback::kNewest);
  ASSERT_EQ(k->by_type.size(), 1u);
  EXPECT_EQ(k->by_type[0].ext, ".jpg");
  EXPECT_EQ(k->by_type[0].fallback, Fallback::kShortestPath);
  EXPECT_EQ(k->by_type[0].prefer_under, (std::vector<std::string>{"/p"}));
  ASSERT_EQ(k->pins.size(), 1u);
  EXPECT_EQ(k->pins[0].hash, "ab");
  EXPECT_EQ(k->pins[0].path, "/x");

  struct Row {
    const char* text;
    ErrorCode code;
  };
  const Row bad[] = {
      {R"({"by_type":[{"prefer_under":[]}]})", err::kMissingField},
      {R"({"pins":[{"hash":"ab"}]})", err::kMissingField},
      {R"({"prefer_under":"/single"})", err::kUnexpectedToken},
      {R"({"prefer_under":null})", err::kUnexpectedToken},
      {R"({"prefer_under":[1]})", err::kUnexpectedToken},
      {R"({"fallback":"Oldest"})", err::kInvalidEnumTag},
  };
  for (const auto& b : bad) {
    JsonReader br(b.text);
    EXPECT_EQ(parse_keep_rules(br).code(), b.code) << b.text;
  }
}

TEST(Enums, ByNameOrTag) {
  struct Row {
    const char* text;
    ErrorCode code;
    FolderSort value;
  };
  const Row rows[] = {
      {"\"size\"", err::kOk, FolderSort::kSize}, {"1", err::kOk, FolderSort::kSize},
      {"\"1\"", err::kOk, FolderSort::kSize},    {"\"reclaim\"", err::kOk, FolderSort::kReclaim},
      {"\"Size\"", err::kInvalidEnumTag, {}},    {"3", err::kInvalidEnumTag, {}},
      {"1.0", err::kInvalidEnumTag, {}},         {"-0", err::kInvalidEnumTag, {}},
      {"-1", err::kInvalidEnumTag, {}},          {"true", err::kUnexpectedToken, {}},
      {"null", err::kUnexpectedToken, {}},
  };
  for (const auto& r : rows) {
    JsonReader jr(r.text);
    auto v = parse_folder_sort(jr);
    EXPECT_EQ(v.code(), r.code) << r.text;
    if (v.ok()) {
      EXPECT_EQ(v.value(), r.value) << r.text;
    }
  }
  JsonReader u("\"binary\"");
  EXPECT_EQ(parse_report_units(u).value(), ReportUnits::kBinary);
  JsonReader g("\"savings\"");
  EXPECT_EQ(parse_group_sort(g).value(), GroupSort::kSavings);
}

TEST(PageQuery, WholeText) {
  auto q = parse_page_query(R"( {"limit":"10","offset":5,"sort":"count","filters":{"text":"x"}} )");
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q->limit, 10u);
  EXPECT_EQ(q->offset, 5u);
  EXPECT_EQ(q->sort, FolderSort::kCount);
  EXPECT_EQ(q->filters.text, "x");
  auto d = parse_page_query("{}");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->limit, 50u);
  EXPECT_EQ(d->sort, FolderSort::kReclaim);
  EXPECT_FALSE(parse_page_query(R"({} {})").ok());
  EXPECT_FALSE(parse_page_query(R"({"filters":null})").ok());
  EXPECT_FALSE(parse_page_query("").ok());
}

TEST(ReportQueryError, Message) {
  LastMessage m;
  set_report_query_error(m, err::kUnexpectedToken);
  EXPECT_STREQ(m.c_str(), "report query is not valid JSON");
  // A record that overflowed names its member; one read well since leaves no member to name.
  EXPECT_FALSE(parse_page_query(R"({"filters":{"min_bytes":18446744073709551616}})").ok());
  set_report_query_error(m, err::kOverflow);
  EXPECT_STREQ(m.c_str(), "`min_bytes` must be a whole number from 0 to 18446744073709551615");
  EXPECT_TRUE(parse_page_query("{}").ok());
  set_report_query_error(m, err::kOverflow);
  EXPECT_STREQ(m.c_str(), "report query is not valid JSON");
}

}  // namespace
}  // namespace vorpane::engine
