// The duplicate views' query records: what the shell accepts, refuses and fills in, and the
// exact text it hands to the engine.
#include <gtest/gtest.h>

#include <string>

#include "commands/view_records.h"
#include "util/record_reader.h"

namespace vorpane::shell::views {
namespace {

// The filters written when a query gives none. Comparing with one literal also fixes the order of
// the keys, and shows that `under`, `name` and `ext` are written as null rather than left out.
constexpr const char* kFilters =
    R"({"text":"","min_bytes":0,"redundant_only":false,"under":null,"name":null,"ext":null})";
constexpr const char* kKeep =
    R"({"prefer_under":[],"avoid_under":[],"fallback":"oldest","by_type":[],"pins":[],)"
    R"("delete_only_under":[]})";

// The text written for a report query, or the reader's message.
std::string report_text(const Json& query) {
  // Turning the exception into text lets one string column hold both outcomes. Only ReadError is
  // caught, so any other exception fails the test instead of passing for a refusal.
  try {
    return write_record(read_duplicates_report_query(query));
  } catch (const ReadError& e) {
    return std::string("refused: ") + e.what();
  }
}

TEST(QueryRecords, EmptyReportQueryIsPassedOnComplete) {
  // The whole text is compared, so a default that changes or a key that moves shows here. The
  // defaults differ by section: `limit` is 100 for groups and sets but 50 for overlaps, which also
  // have no sort.
  const std::string expected =
      std::string(R"({"groups":{"sort":"savings","filters":)") + kFilters + R"(,"keep":)" + kKeep +
      R"(,"limit":100,"files":10},"sets":{"sort":"reclaim","filters":)" + kFilters +
      R"(,"limit":100,"dirs":10},"overlaps":{"filters":)" + kFilters +
      R"(,"limit":50,"only":5},"units":"binary","utc_offset":0})";
  EXPECT_EQ(report_text(Json::object()), expected);
  // Sections given as empty objects or empty arrays mean the same.
  EXPECT_EQ(report_text({{"groups", Json::object()}, {"sets", Json::array()}}), expected);
}

TEST(QueryRecords, ReadingAndWriting) {
  struct Case {
    const char* name;
    // Nested braces become an object when every element is a pair starting with a string, and an
    // array otherwise. So `{{"groups", {"count"}}}` is `{"groups":["count"]}`, the positional
    // form, whose first place is `sort`.
    Json query;
    std::string expected;  // a piece of the written text, or "refused: " and the message
  };
  const std::string groups_filters = R"({"groups":{"sort":"savings","filters":)";
  // Several numbers sit at the edge of their type: 18446744073709551615 is the largest 64-bit
  // count, and 2147483648 is one past the largest `utc_offset`. A 0 is kept as given, not taken
  // for a missing value, and 1.0 is refused although it is whole. A type rule without a fallback
  // gets `oldest`, even inside keep rules that say `newest`. In the last case the error is about
  // `utc_offset` because it comes first in the query, though it is written last.
  const Case cases[] = {
      {"under absent", {{"groups", {{"filters", Json::object()}}}}, R"("under":null)"},
      {"under null", {{"groups", {{"filters", {{"under", nullptr}}}}}}, R"("under":null)"},
      {"under empty", {{"groups", {{"filters", {{"under", ""}}}}}}, R"("under":"")"},
      {"text null",
       {{"groups", {{"filters", {{"text", nullptr}}}}}},
       "refused: invalid type: null, expected a string"},
      {"texts pass unchanged",
       {{"groups", {{"filters", {{"text", " A\\b\"c\x01\xC3\xA9 "}, {"ext", "JPG"}}}}}},
       R"("text":" A\\b\"c\u0001)"
       "\xC3\xA9"
       R"( ")"},
      {"limit and files 0", {{"groups", {{"limit", 0}, {"files", 0}}}}, R"("limit":0,"files":0})"},
      {"very large limit",
       {{"sets", {{"limit", 18446744073709551615u}}}},
       R"("limit":18446744073709551615,)"},
      {"negative files",
       {{"groups", {{"files", -1}}}},
       "refused: invalid value: integer `-1`, expected usize"},
      {"fractional limit",
       {{"groups", {{"limit", 1.0}}}},
       "refused: invalid type: floating point `1.0`, expected usize"},
      {"min_bytes as text",
       {{"overlaps", {{"filters", {{"min_bytes", "5"}}}}}},
       "refused: invalid type: string \"5\", expected u64"},
      {"utc_offset high", {{"utc_offset", 2147483647}}, R"("utc_offset":2147483647})"},
      {"utc_offset low", {{"utc_offset", -2147483648}}, R"("utc_offset":-2147483648})"},
      {"utc_offset beyond",
       {{"utc_offset", 2147483648}},
       "refused: invalid value: integer `2147483648`, expected i32"},
      {"utc_offset fraction",
       {{"utc_offset", 0.5}},
       "refused: invalid type: floating point `0.5`, expected i32"},
      {"rule without ext",
       {{"groups", {{"keep", {{"by_type", {{{"prefer_under", {"/a"}}}}}}}}}},
       "refused: missing field `ext`"},
      {"pin without hash",
       {{"groups", {{"keep", {{"pins", {{{"path", "/a"}}}}}}}}},
       "refused: missing field `hash`"},
      {"rule keeps its own fallback",
       {{"groups",
         {{"keep",
           {{"fallback", "newest"}, {"by_type", {{{"ext", "jpg"}, {"avoid_under", {"/t"}}}}}}}}}},
       R"("fallback":"newest","by_type":[{"ext":"jpg","prefer_under":[],"avoid_under":["/t"],)"
       R"("fallback":"oldest"}],"pins":[],)"},
      {"pin written in order",
       {{"groups", {{"keep", {{"pins", {{{"path", "/p"}, {"hash", "ab"}}}}}}}}},
       R"("pins":[{"hash":"ab","path":"/p"}])"},
      {"fallback as a one-key map",
       {{"groups", {{"keep", {{"fallback", {{"newest", nullptr}}}}}}}},
       R"("fallback":"newest")"},
      {"fallback map with a value",
       {{"groups", {{"keep", {{"fallback", {{"newest", 1}}}}}}}},
       "refused: invalid type: integer `1`, expected unit variant"},
      {"fallback capitalised",
       {{"groups", {{"keep", {{"fallback", "Newest"}}}}}},
       "refused: unknown variant `Newest`, expected one of `oldest`, `newest`, `shortest_path`"},
      {"fallback map with two keys",
       {{"groups", {{"keep", {{"fallback", {{"newest", nullptr}, {"oldest", nullptr}}}}}}}},
       "refused: invalid value: map, expected map with a single key"},
      {"sort as a number",
       {{"groups", {{"sort", 3}}}},
       "refused: invalid type: integer `3`, expected string or map"},
      {"folder sort name",
       {{"sets", {{"sort", "savings"}}}},
       "refused: unknown variant `savings`, expected one of `reclaim`, `size`, `count`"},
      {"unknown key skipped",
       {{"groups", {{"offset", 40}, {"sort", "size"}}}},
       R"({"groups":{"sort":"size","filters":)"},
      {"positional section", {{"groups", {"count"}}}, R"({"groups":{"sort":"count","filters":)"},
      {"positional too long",
       {{"overlaps", {Json::object(), 1, 2, 3}}},
       "refused: invalid length 4, expected fewer elements in array"},
      {"positional pin too short",
       {{"groups", {{"keep", {{"pins", {{"ab"}}}}}}}},
       "refused: invalid length 1, expected struct KeepPin with 2 elements"},
      {"positional rule empty",
       {{"groups", {{"keep", {{"by_type", {Json::array()}}}}}}},
       "refused: invalid length 0, expected struct KeepTypeRule with 4 elements"},
      {"nested record null",
       {{"groups", {{"filters", nullptr}}}},
       "refused: invalid type: null, expected struct Filters"},
      {"section null",
       {{"sets", nullptr}},
       "refused: invalid type: null, expected struct ReportSets"},
      {"list null",
       {{"groups", {{"keep", {{"pins", nullptr}}}}}},
       "refused: invalid type: null, expected a sequence"},
      {"query not a record", "x",
       "refused: invalid type: string \"x\", expected struct DuplicatesReportQuery"},
      {"units decimal read", {{"units", "decimal"}}, R"("units":"decimal")"},
      {"units unknown",
       {{"units", "metric"}},
       "refused: unknown variant `metric`, expected `decimal` or `binary`"},
      {"first bad value in the order given",
       Json::parse(R"({"utc_offset":"x","groups":{"sort":"nope"}})"),
       "refused: invalid type: string \"x\", expected i32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = report_text(c.query);
    // A refusal is compared whole, so its wording is fixed. An accepted query is only searched for
    // the piece the case is about, and a refusal that comes unexpectedly fails there too, since
    // its message does not hold the piece.
    if (c.expected.starts_with("refused: ")) {
      EXPECT_EQ(text, c.expected);
    } else {
      EXPECT_NE(text.find(c.expected), std::string::npos) << text;
      // The piece says nothing about the rest of the text, so whitespace is looked for in all of
      // it. The exempt case has real spaces inside its `text` value. It is picked out by its name,
      // so this string must stay equal to the one in the table.
      if (std::string_view(c.name) != "texts pass unchanged") {
        EXPECT_EQ(text.find_first_of(" \n\t"), std::string::npos) << "whitespace in " << text;
      }
    }
  }
}

TEST(QueryRecords, ArgumentRefusalNamesTheKeyAndCommand) {
  const Json args = {{"query", {{"groups", {{"limit", -3}}}}}};
  // The command name given here and the key given to `read_argument` are what the refusal must
  // quote. The reader's own messages, as the table above shows, hold neither.
  const Args a("duplicates_report_copy", args);
  try {
    read_argument(a, "query", read_duplicates_report_query);
    // Without this, an accepted query would skip the handler and the test would pass with nothing
    // checked.
    FAIL() << "refused query was accepted";
  } catch (const ArgError& e) {
    // After the prefix comes the same wording the reader alone gives for a negative `files`, here
    // with -3, so adding the names must leave the message whole.
    EXPECT_STREQ(e.what(),
                 "invalid args `query` for command `duplicates_report_copy`: invalid value: "
                 "integer `-3`, expected usize");
  }
  // Filters and keep rules read on their own, as the result queries carry them.
  EXPECT_EQ(
      write_record(read_filters(Json::array({"t", 5, true, "/u"}))),
      R"({"text":"t","min_bytes":5,"redundant_only":true,"under":"/u","name":null,"ext":null})");
  // An empty object read alone must give the same text as the `keep` section of an empty report
  // query; both are held to this one literal.
  EXPECT_EQ(write_record(read_keep_spec(Json::object())), kKeep);
  // The one-key map with a null value is a second way to spell a name, and it is written back as
  // the plain name.
  EXPECT_EQ(to_json(read_group_sort(Json{{"count", nullptr}})), "count");
  EXPECT_EQ(to_json(read_folder_sort("reclaim")), "reclaim");
}

}  // namespace
}  // namespace vorpane::shell::views
