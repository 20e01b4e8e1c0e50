// The query records of the duplicate views: what is accepted, what is refused with which
// message, and the complete text written for the engine.
#include "commands/view_records.h"

#include <gtest/gtest.h>

#include <functional>

namespace vorpane::shell::views {
namespace {

// Filters with nothing set, as the writer spells them out. Expected texts are compared character
// by character, so a changed default, key order or space here shows up in each row that splices
// this in.
const std::string kFilters =
    R"({"text":"","min_bytes":0,"redundant_only":false,"under":null,"name":null,"ext":null})";
// The keep spec that is written when the input has none. It is spliced into group, plan and report
// texts, and its key order counts as much as its values.
const std::string kKeep =
    R"({"prefer_under":[],"avoid_under":[],"fallback":"oldest","by_type":[],"pins":[],)"
    R"("delete_only_under":[]})";

using Writer = std::function<std::string(const Json&)>;

// Each of these writers reads parsed JSON into a typed record and writes that record back as text,
// so one call exercises reader and writer together. A ReadError thrown on the way passes through
// to check(). They live at namespace scope so that the rows can point to them.
const Writer kGroup = [](const Json& v) { return write_record(read_group_query(v)); };
const Writer kFolder = [](const Json& v) { return write_record(read_folder_query(v)); };
const Writer kFacet = [](const Json& v) { return write_record(read_facet_query(v)); };
const Writer kPlan = [](const Json& v) { return write_record(read_plan_query(v)); };
const Writer kFilter = [](const Json& v) { return write_record(read_filters(v)); };
const Writer kReport = [](const Json& v) { return write_record(read_duplicates_report_query(v)); };

// One row of a table. The ok flag decides how expected is read. It comes last and defaults to
// true, so accepted rows leave it out and refusals end in false.
struct Case {
  const char* name;
  // Never null in a row: check() calls through it without testing.
  const Writer* writer;
  const char* input;
  std::string expected;  // the written text, or the refusal message
  bool ok = true;
};

// Runs one row. Failures are recorded without stopping, so the later rows of the table still run.
void check(const Case& c) {
  SCOPED_TRACE(c.name);
  // Parsed ahead of the try below, so a refusal matched there comes from the record reader or
  // writer and not from malformed row text.
  const Json input = Json::parse(c.input);
  // A ReadError in an accepted row is not caught here: it leaves check() and ends the whole test,
  // skipping the rows after it.
  if (c.ok) {
    EXPECT_EQ((*c.writer)(input), c.expected);
    return;
  }
  try {
    // Expected to throw. If it returns, the text that was written goes into the failure message,
    // which shows how the bad input was understood.
    const std::string written = (*c.writer)(input);
    ADD_FAILURE() << "accepted as " << written;
  } catch (const ReadError& e) {
    // The whole message is compared, so any change of wording in the readers has to be repeated in
    // the tables.
    EXPECT_EQ(std::string(e.what()), c.expected);
  }
}

// Input may leave out optional keys or give them in another order. The output still has them all,
// in one fixed order.
TEST(ViewRecords, PageQueriesAreWrittenCompleteInKeyOrder) {
  // Shared by the first four rows: four spellings of the same query have to give identical text.
  const std::string page = R"({"offset":0,"limit":50,"sort":"savings","filters":)" + kFilters +
                           R"(,"bulk":null,"keep":)" + kKeep + "}";
  // An array fills the fields in written order, so [0,50,"savings"] sets offset, limit and sort,
  // and the rest take defaults. 18446744073709551615 is the largest u64 and must not lose digits.
  // An enumeration may also be an object with one null value: {"newest":null} is written as
  // "newest". The jpg rule in that row still gets "oldest", so a rule's fallback does not follow
  // the one of the spec around it. An empty under stays "" and is not turned into null.
  const Case cases[] = {
      {"group query with only the required keys", &kGroup,
       R"({"sort":"savings","limit":50,"offset":0})", page},
      {"unknown keys skipped", &kGroup, R"({"offset":0,"limit":50,"sort":"savings","page":3})",
       page},
      {"bulk null is bulk left out", &kGroup,
       R"({"offset":0,"limit":50,"sort":"savings","bulk":null})", page},
      {"positional form", &kGroup, R"([0,50,"savings"])", page},
      {"limits pass unchanged", &kGroup,
       R"({"offset":18446744073709551615,"limit":0,"sort":"count"})",
       R"({"offset":18446744073709551615,"limit":0,"sort":"count","filters":)" + kFilters +
           R"(,"bulk":null,"keep":)" + kKeep + "}"},
      {"bulk filters and a keep spec written in full", &kGroup,
       R"({"offset":1,"limit":2,"sort":"size","bulk":{"text":"x"},)"
       R"("keep":{"fallback":{"newest":null},"by_type":[{"ext":"jpg"}],)"
       R"("pins":[["ab","/p"]]}})",
       R"({"offset":1,"limit":2,"sort":"size","filters":)" + kFilters +
           R"(,"bulk":{"text":"x","min_bytes":0,"redundant_only":false,"under":null,)"
           R"("name":null,"ext":null},"keep":{"prefer_under":[],"avoid_under":[],)"
           R"("fallback":"newest","by_type":[{"ext":"jpg","prefer_under":[],"avoid_under":[],)"
           R"("fallback":"oldest"}],"pins":[{"hash":"ab","path":"/p"}],"delete_only_under":[]}})"},
      {"folder query sorted by reclaim when sort is left out", &kFolder,
       R"({"offset":5,"limit":10})",
       R"({"offset":5,"limit":10,"filters":)" + kFilters + R"(,"sort":"reclaim"})"},
      {"facet query without filters", &kFacet, R"({"kind":"sets","by":"name","limit":7})",
       R"({"kind":"sets","by":"name","filters":)" + kFilters + R"(,"limit":7})"},
      {"filters: under absent, null and empty", &kFilter,
       R"({"under":"","name":null,"text":"a\u0000b\"\\"})",
       R"({"text":"a\u0000b\"\\","min_bytes":0,"redundant_only":false,"under":"","name":null,)"
       R"("ext":null})"},
      {"plan query with only filters", &kPlan, R"({"filters":{}})",
       R"({"filters":)" + kFilters + R"(,"excluded":[],"keep":)" + kKeep +
           R"(,"under":null,"limit":20})"},
      {"plan query under null", &kPlan, R"({"filters":{},"under":null,"excluded":["/x"]})",
       R"({"filters":)" + kFilters + R"(,"excluded":["/x"],"keep":)" + kKeep +
           R"(,"under":null,"limit":20})"},
  };
  for (const Case& c : cases) check(c);
}

TEST(ViewRecords, ReportQueryDefaultsAndSections) {
  // Units and utc_offset must stay the last two keys: the decimal row below cuts this text at
  // "units" and appends its own ending.
  const std::string defaults =
      R"({"groups":{"sort":"savings","filters":)" + kFilters + R"(,"keep":)" + kKeep +
      R"(,"limit":100,"files":10},"sets":{"sort":"reclaim","filters":)" + kFilters +
      R"(,"limit":100,"dirs":10},"overlaps":{"filters":)" + kFilters +
      R"(,"limit":50,"only":5},"units":"binary","utc_offset":0})";
  // Sections are filled in field by field: ["count"] sets the sort of groups and leaves its
  // filters, keep, limit and files at their defaults. The two utc_offset values are the ends of
  // the i32 range, -2147483648 and 2147483647.
  const Case cases[] = {
      {"empty object", &kReport, "{}", defaults},
      {"unknown key inside a section skipped", &kReport, R"({"groups":{"offset":3}})", defaults},
      {"section as a positional array", &kReport,
       R"({"groups":["count"],"utc_offset":-2147483648})",
       R"({"groups":{"sort":"count","filters":)" + kFilters + R"(,"keep":)" + kKeep +
           R"(,"limit":100,"files":10},"sets":{"sort":"reclaim","filters":)" + kFilters +
           R"(,"limit":100,"dirs":10},"overlaps":{"filters":)" + kFilters +
           R"(,"limit":50,"only":5},"units":"binary","utc_offset":-2147483648})"},
      {"decimal units read as given", &kReport, R"({"units":"decimal","utc_offset":2147483647})",
       defaults.substr(0, defaults.find(R"("units")")) +
           R"("units":"decimal","utc_offset":2147483647})"},
  };
  for (const Case& c : cases) check(c);
}

// Null stands for absence only where the field allows it: bulk and under take it in the tables
// above, while sort, filters, text, keep, excluded and a report section refuse it here.
TEST(ViewRecords, RefusalsNameTheFault) {
  // The kind of fault decides the wording. -1 is an integer out of range, hence "invalid value",
  // but 50.0 is "invalid type" although it is whole. 18446744073709551616 is one past the largest
  // u64, so it arrives as a floating point number and is refused by type as well. A required field
  // left out is "missing field" in an object and "invalid length" in an array: [0,50] stops before
  // sort.
  const Case cases[] = {
      {"group query without sort", &kGroup, R"({"offset":0,"limit":50})", "missing field `sort`",
       false},
      {"group positional without sort", &kGroup, R"([0,50])",
       "invalid length 2, expected struct GroupQuery with 6 elements", false},
      {"too many values", &kFolder, R"([0,1,{},"size",9])",
       "invalid length 5, expected fewer elements in array", false},
      {"not a record", &kGroup, R"("page")",
       "invalid type: string \"page\", expected struct GroupQuery", false},
      {"limit as fraction", &kGroup, R"({"offset":0,"limit":50.0,"sort":"size"})",
       "invalid type: floating point `50.0`, expected u64", false},
      {"limit negative", &kGroup, R"({"offset":0,"limit":-1,"sort":"size"})",
       "invalid value: integer `-1`, expected u64", false},
      {"limit as text", &kGroup, R"({"offset":0,"limit":"50","sort":"size"})",
       "invalid type: string \"50\", expected u64", false},
      {"limit too large", &kGroup, R"({"offset":0,"limit":18446744073709551616,"sort":"size"})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64", false},
      {"facet without limit", &kFacet, R"({"kind":"sets","by":"name"})", "missing field `limit`",
       false},
      {"facet positional needs all four", &kFacet, R"(["sets","name",{}])",
       "invalid length 3, expected struct FacetQuery with 4 elements", false},
      {"facet name in the wrong case", &kFacet, R"({"kind":"sets","by":"Name","limit":1})",
       "unknown variant `Name`, expected one of `location`, `name`, `type`", false},
      {"sort null", &kFolder, R"({"offset":0,"limit":1,"sort":null})",
       "invalid type: null, expected string or map", false},
      {"enumeration object with a value", &kFolder, R"({"offset":0,"limit":1,"sort":{"size":1}})",
       "invalid type: integer `1`, expected unit", false},
      {"enumeration object with two keys", &kFolder,
       R"({"offset":0,"limit":1,"sort":{"size":null,"count":null}})",
       "invalid value: map, expected map with a single key", false},
      {"filters null", &kGroup, R"({"offset":0,"limit":1,"sort":"size","filters":null})",
       "invalid type: null, expected struct Filters", false},
      {"text null", &kFilter, R"({"text":null})", "invalid type: null, expected a string", false},
      {"keep null", &kGroup, R"({"offset":0,"limit":1,"sort":"size","keep":null})",
       "invalid type: null, expected struct KeepSpec", false},
      {"type rule without ext", &kPlan,
       R"({"filters":{},"keep":{"by_type":[{"prefer_under":[]}]}})", "missing field `ext`", false},
      {"pin without hash", &kPlan, R"({"filters":{},"keep":{"pins":[{"path":"/p"}]}})",
       "missing field `hash`", false},
      {"short pin array", &kPlan, R"({"filters":{},"keep":{"pins":[["h"]]}})",
       "invalid length 1, expected struct KeepPin with 2 elements", false},
      {"fallback capitalised", &kPlan, R"({"filters":{},"keep":{"fallback":"Newest"}})",
       "unknown variant `Newest`, expected one of `oldest`, `newest`, `shortest_path`", false},
      {"plan without filters", &kPlan, R"({"limit":3})", "missing field `filters`", false},
      {"excluded holds a number", &kPlan, R"({"filters":{},"excluded":["/a",3]})",
       "invalid type: integer `3`, expected a string", false},
      {"excluded null", &kPlan, R"({"filters":{},"excluded":null})",
       "invalid type: null, expected a sequence", false},
      {"plan as a number", &kPlan, "3", "invalid type: integer `3`, expected struct PlanQuery",
       false},
      {"negative files", &kReport, R"({"groups":{"files":-1}})",
       "invalid value: integer `-1`, expected usize", false},
      {"fractional section limit", &kReport, R"({"sets":{"limit":1.0}})",
       "invalid type: floating point `1.0`, expected usize", false},
      {"utc_offset out of range", &kReport, R"({"utc_offset":2147483648})",
       "invalid value: integer `2147483648`, expected i32", false},
      {"unknown units", &kReport, R"({"units":"metric"})",
       "unknown variant `metric`, expected `decimal` or `binary`", false},
      {"section null", &kReport, R"({"overlaps":null})",
       "invalid type: null, expected struct ReportOverlaps", false},
      {"report query not a record", &kReport, "true",
       "invalid type: boolean `true`, expected struct DuplicatesReportQuery", false},
  };
  for (const Case& c : cases) check(c);
}

// This reader takes raw text instead of parsed JSON, so it also meets syntax errors and can add a
// line and column to its messages.
TEST(ViewRecords, EngineReportAnswer) {
  // Space around the value and an unknown key are accepted, the keys may come in either order, and
  // the \r\n inside the text is kept as it is.
  DuplicatesReport r =
      read_duplicates_report(" {\"file_name\":\"dupes.txt\",\"extra\":1,\"text\":\"a\\r\\nb\"}\n");
  EXPECT_EQ(r.text, "a\r\nb");
  EXPECT_EQ(r.file_name, "dupes.txt");
  // In the array form text comes first, then file_name.
  r = read_duplicates_report(R"(["t","n.txt"])");
  EXPECT_EQ(r.text, "t");
  EXPECT_EQ(r.file_name, "n.txt");

  struct Refusal {
    const char* name;
    const char* text;
    // Compared as a prefix, so the rest of a parse error's wording is left open.
    const char* message_start;
  };
  const Refusal refusals[] = {
      {"missing file_name", R"({"text":"t"})", "missing field `file_name` at line 1 column 12"},
      {"null text", "{\"text\":null,\n\"file_name\":\"n\"}",
       "invalid type: null, expected a string at line 2 column 16"},
      {"anything after the value", R"({"text":"t","file_name":"n"} x)", "parse error at line 1"},
      {"not JSON", "", "parse error"},
  };
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(c.name);
    try {
      read_duplicates_report(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const ReadError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(c.message_start)) << e.what();
    }
  }
}

}  // namespace
}  // namespace vorpane::shell::views
