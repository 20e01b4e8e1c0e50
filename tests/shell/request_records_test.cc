// The request records' one reader: the table of the forms the page sends, each taken or refused
// with the sentence the page is shown, and the forms only the engine's C entries take besides.
// Whatever the page's forms take, the C entries' forms take too, and read alike: the shell hands
// the page's text to the engine as it is.
#include "engine/base/request_records.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/common.h"
#include "lib/command.h"
#include "shell/request_records.h"
#include "util/json.h"
#include "util/record_reader.h"

namespace vorpane::shell {
namespace {

namespace e = engine;

using R = testing::RequestRecord;

// The reader's answer in forms, its rules kept (tests/shell/request_records.h).
std::optional<std::string> answer(R record, std::string_view text, e::RecordForms forms) {
  // It must start empty: read_answer writes to it when a rule is broken and does not clear it, so
  // a non-empty string afterwards always comes from this one call. Sharing one string across calls
  // would let an earlier row's problem fail the later ones.
  std::string problem;
  // For a text taken in the page's forms this call reads twice: read_answer reads it again in the
  // lenient forms and compares the two records with ==. So a page row that expects acceptance also
  // proves that the C entries read the same record from the same text, and no second table is
  // needed for that.
  std::optional<std::string> out = testing::read_answer(record, text, forms, problem);
  // This is an EXPECT because an ASSERT contains a bare return, which does not compile in a
  // function that returns a value. It also lets the answer go back to the caller, so a row with
  // both a broken rule and a wrong sentence reports both. The text is streamed because this line
  // is shared by every row of both tables.
  EXPECT_EQ(problem, "") << text;
  // An empty optional means the text was taken. A refusal is an engaged optional even if its
  // sentence is empty, so callers that test only for presence still count it as refused, while the
  // check above reports the missing sentence.
  return out;
}

// What the page is shown for the value it sent: the shell reads the compact text of the
// argument's value (the text it hands to the engine).
std::optional<std::string> page_answer(R record, const char* page) {
  // Parsing and writing again matters, because the reader sees the rewritten text and not the
  // row's own. Spaces go, a member given twice is held once, and a number beyond the 64-bit
  // integers becomes a double, so 18446744073709551616 is refused as floating point
  // `1.8446744073709552e+19`. Parsing throws on malformed JSON, so a row here must be valid JSON.
  // Broken texts belong in the C entries' table, which passes its text on unchanged.
  return answer(record, compact_json(Json::parse(page)), e::RecordForms::kPage);
}

struct Row {
  // Selects the record type in read_answer's switch. The same text can be right for one record and
  // wrong for another: `{}` is taken as Filters but lacks `filters` as a PlanQuery.
  R record;
  const char* page;   // the argument's value as the page sends it
  const char* shown;  // nullptr: taken; else the refusal's sentence
};

// Sentences are compared whole, so wording is part of what is tested. For numbers the form decides
// first and the range second. A count of -1 or a `node` of 4294967296 is still an integer, so it
// gives "invalid value", while 1.0 or a number too large for 64 bits is floating point and gives
// "invalid type". Limits are tested from both sides where a field is narrow: `depth` takes 255 and
// refuses 256, and `utc_offset` takes 2147483647 and refuses 2147483648.
TEST(RequestRecords, PageFormsAndTheirSentences) {
  // A record may come as an object or as an array of its fields in order. An array may stop early
  // once the required fields are there: `[0,50,"size"]` is a GroupQuery, but `[0,50]` lacks the
  // sort and is refused with the full count of 6. An array that is too long is refused, while
  // unknown object keys are ignored. Null is taken for `bulk`, `under` or `node`, but refused for
  // `filters`, `keep` or `text`. An enum is its name or a map with that one name and null, as in
  // `{"count":null}`.
  const Row rows[] = {
      {R::kGroupQuery, R"({"offset":0,"limit":50,"sort":"savings"})", nullptr},
      {R::kGroupQuery,
       R"({"offset":5,"limit":0,"sort":"count","filters":{"text":"a","min_bytes":1024,"under":"/x","ext":".jpg"},"bulk":{"redundant_only":true},"keep":{"prefer_under":["/a"],"fallback":"newest","by_type":[{"ext":".jpg","fallback":"shortest_path"}],"pins":[{"hash":"ab","path":"/p","x":1}],"delete_only_under":["/d"]}})",
       nullptr},
      {R::kGroupQuery, R"({"offset":0,"limit":18446744073709551615,"sort":"size","bulk":null})",
       nullptr},
      {R::kGroupQuery, R"({"offset":0,"limit":50,"sort":{"count":null}})", nullptr},
      {R::kGroupQuery,
       R"({"offset":0,"limit":50,"sort":"savings","other":[1,{"a":null}],"filters":{"other":true,"under":""}})",
       nullptr},
      {R::kGroupQuery, R"([0,50,"size"])", nullptr},
      {R::kGroupQuery, R"({"sort":"savings","limit":50,"offset":0})", nullptr},
      {R::kGroupQuery, R"({"offset":0,"limit":50,"sort":"savings","page":3})", nullptr},
      {R::kGroupQuery, R"({"offset":18446744073709551615,"limit":0,"sort":"count"})", nullptr},
      {R::kGroupQuery,
       R"({"offset":1,"limit":2,"sort":"size","bulk":{"text":"x"},"keep":{"fallback":{"newest":null},"by_type":[{"ext":"jpg"}],"pins":[["ab","/p"]]}})",
       nullptr},
      {R::kGroupQuery, R"({"offset":"0","limit":50,"sort":"savings"})",
       "invalid type: string \"0\", expected u64"},
      {R::kGroupQuery, R"({"offset":0,"limit":50,"sort":1})",
       "invalid type: integer `1`, expected string or map"},
      {R::kGroupQuery, R"({"offset":0,"limit":50,"sort":"Size"})",
       "unknown variant `Size`, expected one of `savings`, `size`, `count`"},
      {R::kGroupQuery, R"({"offset":0,"limit":50})", "missing field `sort`"},
      {R::kGroupQuery, R"({"offset":-1,"limit":50,"sort":"savings"})",
       "invalid value: integer `-1`, expected u64"},
      {R::kGroupQuery, R"({"offset":0,"limit":1.0,"sort":"savings"})",
       "invalid type: floating point `1.0`, expected u64"},
      {R::kGroupQuery, R"({"offset":0,"limit":18446744073709551616,"sort":"savings"})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {R::kGroupQuery, R"({"offset":0,"limit":50,"sort":"savings","filters":null})",
       "invalid type: null, expected struct Filters"},
      {R::kGroupQuery, R"({"offset":0,"limit":50,"sort":"savings","filters":{"text":null}})",
       "invalid type: null, expected a string"},
      {R::kGroupQuery,
       R"({"offset":0,"limit":50,"sort":"savings","keep":{"by_type":[{"prefer_under":[]}]}})",
       "missing field `ext`"},
      {R::kGroupQuery,
       R"({"offset":0,"limit":50,"sort":"savings","keep":{"pins":[{"path":"/p"}]}})",
       "missing field `hash`"},
      {R::kGroupQuery, R"({"offset":0,"limit":50,"sort":"savings","keep":{"prefer_under":"/a"}})",
       "invalid type: string \"/a\", expected a sequence"},
      {R::kGroupQuery, R"({"offset":0,"limit":50,"sort":"savings","keep":{"fallback":"Newest"}})",
       "unknown variant `Newest`, expected one of `oldest`, `newest`, `shortest_path`"},
      {R::kGroupQuery, R"([0,50])", "invalid length 2, expected struct GroupQuery with 6 elements"},
      {R::kGroupQuery, R"("page")", "invalid type: string \"page\", expected struct GroupQuery"},
      {R::kGroupQuery, R"({"offset":0,"limit":50.0,"sort":"size"})",
       "invalid type: floating point `50.0`, expected u64"},
      {R::kGroupQuery, R"({"offset":0,"limit":-1,"sort":"size"})",
       "invalid value: integer `-1`, expected u64"},
      {R::kGroupQuery, R"({"offset":0,"limit":"50","sort":"size"})",
       "invalid type: string \"50\", expected u64"},
      {R::kGroupQuery, R"({"offset":0,"limit":18446744073709551616,"sort":"size"})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {R::kGroupQuery, R"({"offset":0,"limit":1,"sort":"size","filters":null})",
       "invalid type: null, expected struct Filters"},
      {R::kGroupQuery, R"({"offset":0,"limit":1,"sort":"size","keep":null})",
       "invalid type: null, expected struct KeepSpec"},
      {R::kGroupQuery, R"({"offset":0,"limit":50,"sort":"savings","filters":{"min_bytes":-0}})",
       nullptr},
      {R::kGroupQuery, R"({"offset":0,"limit":50,"sort":"savings","filters":{"min_bytes":1e3}})",
       "invalid type: floating point `1000.0`, expected u64"},
      {R::kGroupQuery, R"({"offset":0,"limit":50,"sort":{}})",
       "invalid value: map, expected map with a single key"},
      {R::kGroupQuery, R"({"offset":0,"limit":50,"sort":{"Size":[1]}})",
       "unknown variant `Size`, expected one of `savings`, `size`, `count`"},
      {R::kGroupQuery, R"({"offset":0,"limit":50,"sort":{"size":{"a":1}}})",
       "invalid type: map, expected unit"},
      {R::kGroupQuery, R"({"offset":0,"limit":50,"sort":["size"]})",
       "invalid type: sequence, expected string or map"},
      {R::kGroupQuery, R"({"offset":0,"limit":50,"sort":true})",
       "invalid type: boolean `true`, expected string or map"},
      {R::kGroupQuery,
       R"({"offset":0,"limit":50,"sort":"savings","filters":{"text":"a\u0001\"\\\u00e9"}})",
       nullptr},
      {R::kGroupQuery, R"({"offset":0,"limit":50,"sort":"savings","filters":{"text":5}})",
       "invalid type: integer `5`, expected a string"},
      {R::kGroupQuery,
       R"({"offset":0,"limit":50,"sort":"savings","filters":{"text":"\ud83d\ude00","under":7}})",
       "invalid type: integer `7`, expected a string"},
      {R::kGroupQuery, R"({"offset":-9223372036854775809,"limit":50,"sort":"savings"})",
       "invalid type: floating point `-9.223372036854776e+18`, expected u64"},
      {R::kFolderQuery, R"({"offset":0,"limit":50})", nullptr},
      {R::kFolderQuery, R"({"offset":3,"limit":7,"sort":"count","filters":{"min_bytes":1}})",
       nullptr},
      {R::kFolderQuery, R"([0,50,{},"size"])", nullptr},
      {R::kFolderQuery, R"({"offset":5,"limit":10})", nullptr},
      {R::kFolderQuery, R"([0,50,{},"size",1])",
       "invalid length 5, expected fewer elements in array"},
      {R::kFolderQuery, R"([0,1,{},"size",9])",
       "invalid length 5, expected fewer elements in array"},
      {R::kFolderQuery, R"({"offset":0,"limit":50,"sort":"savings"})",
       "unknown variant `savings`, expected one of `reclaim`, `size`, `count`"},
      {R::kFolderQuery, R"({"offset":0,"limit":50,"sort":null})",
       "invalid type: null, expected string or map"},
      {R::kFolderQuery, R"({"offset":0})", "missing field `limit`"},
      {R::kFolderQuery, R"({"offset":0,"limit":"50"})",
       "invalid type: string \"50\", expected u64"},
      {R::kFolderQuery, R"({"offset":0,"limit":1,"sort":null})",
       "invalid type: null, expected string or map"},
      {R::kFolderQuery, R"({"offset":0,"limit":1,"sort":{"size":1}})",
       "invalid type: integer `1`, expected unit"},
      {R::kFolderQuery, R"({"offset":0,"limit":1,"sort":{"size":null,"count":null}})",
       "invalid value: map, expected map with a single key"},
      {R::kFolderQuery, R"([])", "invalid length 0, expected struct FolderQuery with 4 elements"},
      {R::kFolderQuery, R"(null)", "invalid type: null, expected struct FolderQuery"},
      {R::kFacetQuery, R"({"kind":"groups","by":"location","limit":10})", nullptr},
      {R::kFacetQuery,
       R"({"kind":"overlaps","by":"type","limit":0,"filters":{"redundant_only":true}})", nullptr},
      {R::kFacetQuery, R"(["sets","name",{},5])", nullptr},
      {R::kFacetQuery, R"({"kind":"sets","by":"name","limit":7})", nullptr},
      {R::kFacetQuery, R"({"kind":"sets","by":"name"})", "missing field `limit`"},
      {R::kFacetQuery, R"({"kind":2,"by":"name","limit":1})",
       "invalid type: integer `2`, expected string or map"},
      {R::kFacetQuery, R"({"kind":"folders","by":"name","limit":1})",
       "unknown variant `folders`, expected one of `groups`, `sets`, `overlaps`"},
      {R::kFacetQuery, R"(["sets","name",{}])",
       "invalid length 3, expected struct FacetQuery with 4 elements"},
      {R::kFacetQuery, R"({"kind":"sets","by":"Name","limit":1})",
       "unknown variant `Name`, expected one of `location`, `name`, `type`"},
      {R::kFacetQuery, R"({"kind":"sets","by":{"name":1},"limit":1})",
       "invalid type: integer `1`, expected unit"},
      {R::kPlanQuery, R"({"filters":{}})", nullptr},
      {R::kPlanQuery,
       R"({"filters":{"text":"x"},"excluded":["/a"],"keep":{"fallback":"newest"},"under":"/u","limit":0})",
       nullptr},
      {R::kPlanQuery, R"({"filters":{},"under":null})", nullptr},
      {R::kPlanQuery, R"({"filters":{},"under":null,"excluded":["/x"]})", nullptr},
      {R::kPlanQuery, R"({"filters":{},"excluded":null})",
       "invalid type: null, expected a sequence"},
      {R::kPlanQuery, R"({"filters":{},"limit":-5})", "invalid value: integer `-5`, expected u64"},
      {R::kPlanQuery, R"({})", "missing field `filters`"},
      {R::kPlanQuery, R"({"filters":{},"keep":{"by_type":[{"prefer_under":[]}]}})",
       "missing field `ext`"},
      {R::kPlanQuery, R"({"filters":{},"keep":{"pins":[{"path":"/p"}]}})", "missing field `hash`"},
      {R::kPlanQuery, R"({"filters":{},"keep":{"pins":[["h"]]}})",
       "invalid length 1, expected struct KeepPin with 2 elements"},
      {R::kPlanQuery, R"({"filters":{},"keep":{"fallback":"Newest"}})",
       "unknown variant `Newest`, expected one of `oldest`, `newest`, `shortest_path`"},
      {R::kPlanQuery, R"({"limit":3})", "missing field `filters`"},
      {R::kPlanQuery, R"({"filters":{},"excluded":["/a",3]})",
       "invalid type: integer `3`, expected a string"},
      {R::kPlanQuery, R"(3)", "invalid type: integer `3`, expected struct PlanQuery"},
      {R::kBulkFilters, R"({})", nullptr},
      {R::kBulkFilters, R"({"ext":".JPG","name":"a","under":"/","redundant_only":false})", nullptr},
      {R::kBulkFilters, R"(["a",5,true,null,"n"])", nullptr},
      {R::kBulkFilters, R"(["t",5,true,"/u"])", nullptr},
      {R::kBulkFilters, R"({"under":"","name":null,"text":"a\u0000b\"\\"})", nullptr},
      {R::kBulkFilters, R"({"text":"a","text":"b"})", nullptr},
      {R::kBulkFilters, R"(["a",5,true,null,"n",null,1])",
       "invalid length 7, expected fewer elements in array"},
      {R::kBulkFilters, R"({"text":"a","min_bytes":"1024"})",
       "invalid type: string \"1024\", expected u64"},
      {R::kBulkFilters, R"({"min_bytes":1e3})",
       "invalid type: floating point `1000.0`, expected u64"},
      {R::kBulkFilters, R"({"redundant_only":1})", "invalid type: integer `1`, expected a boolean"},
      {R::kBulkFilters, R"(null)", "invalid type: null, expected struct Filters"},
      {R::kBulkFilters, R"("abc")", "invalid type: string \"abc\", expected struct Filters"},
      {R::kBulkFilters, R"({"text":null})", "invalid type: null, expected a string"},
      {R::kBulkFilters, R"({"min_bytes":5})", nullptr},
      {R::kBulkFilters, R"({"min_bytes":18446744073709551615})", nullptr},
      {R::kBulkFilters, R"({"under":5})", "invalid type: integer `5`, expected a string"},
      {R::kBulkFilters, R"({"redundant_only":true,"name":["a"]})",
       "invalid type: sequence, expected a string"},
      {R::kDuplicatesReportQuery, R"({})", nullptr},
      {R::kDuplicatesReportQuery,
       R"({"groups":{"limit":0,"files":0,"sort":"count"},"sets":{"dirs":3},"overlaps":{"only":1},"units":"decimal","utc_offset":-3600})",
       nullptr},
      {R::kDuplicatesReportQuery, R"({"utc_offset":2147483647})", nullptr},
      {R::kDuplicatesReportQuery, R"({"utc_offset":-2147483648})", nullptr},
      {R::kDuplicatesReportQuery, R"({"groups":["count"],"units":{"decimal":null}})", nullptr},
      {R::kDuplicatesReportQuery, R"({"groups":{"offset":3}})", nullptr},
      {R::kDuplicatesReportQuery, R"({"groups":{},"sets":[]})", nullptr},
      {R::kDuplicatesReportQuery, R"({"groups":["count"],"utc_offset":-2147483648})", nullptr},
      {R::kDuplicatesReportQuery, R"({"units":"decimal","utc_offset":2147483647})", nullptr},
      {R::kDuplicatesReportQuery, R"({"utc_offset":2147483648})",
       "invalid value: integer `2147483648`, expected i32"},
      {R::kDuplicatesReportQuery, R"({"utc_offset":"3600"})",
       "invalid type: string \"3600\", expected i32"},
      {R::kDuplicatesReportQuery, R"({"utc_offset":1.5})",
       "invalid type: floating point `1.5`, expected i32"},
      {R::kDuplicatesReportQuery, R"({"utc_offset":0.5})",
       "invalid type: floating point `0.5`, expected i32"},
      {R::kDuplicatesReportQuery, R"({"units":1})",
       "invalid type: integer `1`, expected string or map"},
      {R::kDuplicatesReportQuery, R"({"groups":null})",
       "invalid type: null, expected struct ReportGroups"},
      {R::kDuplicatesReportQuery, R"({"sets":{"sort":"savings"}})",
       "unknown variant `savings`, expected one of `reclaim`, `size`, `count`"},
      {R::kDuplicatesReportQuery, R"({"overlaps":{"only":-1}})",
       "invalid value: integer `-1`, expected usize"},
      {R::kDuplicatesReportQuery, R"({"groups":{"files":-1}})",
       "invalid value: integer `-1`, expected usize"},
      {R::kDuplicatesReportQuery, R"({"groups":{"limit":-3}})",
       "invalid value: integer `-3`, expected usize"},
      {R::kDuplicatesReportQuery, R"({"sets":{"limit":1.0}})",
       "invalid type: floating point `1.0`, expected usize"},
      {R::kDuplicatesReportQuery, R"({"groups":{"limit":1.0}})",
       "invalid type: floating point `1.0`, expected usize"},
      {R::kDuplicatesReportQuery, R"({"units":"metric"})",
       "unknown variant `metric`, expected `decimal` or `binary`"},
      {R::kDuplicatesReportQuery, R"({"overlaps":null})",
       "invalid type: null, expected struct ReportOverlaps"},
      {R::kDuplicatesReportQuery, R"({"sets":null})",
       "invalid type: null, expected struct ReportSets"},
      {R::kDuplicatesReportQuery, R"(true)",
       "invalid type: boolean `true`, expected struct DuplicatesReportQuery"},
      {R::kDuplicatesReportQuery, R"("x")",
       "invalid type: string \"x\", expected struct DuplicatesReportQuery"},
      {R::kDuplicatesReportQuery, R"({"overlaps":{"filters":{"min_bytes":"5"}}})",
       "invalid type: string \"5\", expected u64"},
      {R::kDuplicatesReportQuery, R"({"sets":{"limit":18446744073709551615}})", nullptr},
      {R::kDuplicatesReportQuery, R"({"groups":{"filters":{"under":null}}})", nullptr},
      {R::kDuplicatesReportQuery, R"({"groups":{"filters":{"under":""}}})", nullptr},
      {R::kDuplicatesReportQuery, R"({"groups":{"filters":{"text":null}}})",
       "invalid type: null, expected a string"},
      {R::kDuplicatesReportQuery, R"({"groups":{"keep":{"by_type":[{"prefer_under":["/a"]}]}}})",
       "missing field `ext`"},
      {R::kDuplicatesReportQuery, R"({"groups":{"keep":{"pins":[{"path":"/a"}]}}})",
       "missing field `hash`"},
      {R::kDuplicatesReportQuery,
       R"({"groups":{"keep":{"fallback":"newest","by_type":[{"ext":"jpg","avoid_under":["/t"]}]}}})",
       nullptr},
      {R::kDuplicatesReportQuery, R"({"groups":{"keep":{"pins":[{"path":"/p","hash":"ab"}]}}})",
       nullptr},
      {R::kDuplicatesReportQuery, R"({"groups":{"keep":{"fallback":{"newest":null}}}})", nullptr},
      {R::kDuplicatesReportQuery, R"({"groups":{"keep":{"fallback":{"newest":1}}}})",
       "invalid type: integer `1`, expected unit variant"},
      {R::kDuplicatesReportQuery, R"({"groups":{"keep":{"fallback":"Newest"}}})",
       "unknown variant `Newest`, expected one of `oldest`, `newest`, `shortest_path`"},
      {R::kDuplicatesReportQuery,
       R"({"groups":{"keep":{"fallback":{"newest":null,"oldest":null}}}})",
       "invalid value: map, expected map with a single key"},
      {R::kDuplicatesReportQuery, R"({"groups":{"sort":3}})",
       "invalid type: integer `3`, expected string or map"},
      {R::kDuplicatesReportQuery, R"({"overlaps":[{},1,2,3]})",
       "invalid length 4, expected fewer elements in array"},
      {R::kDuplicatesReportQuery, R"({"groups":{"keep":{"pins":[["ab"]]}}})",
       "invalid length 1, expected struct KeepPin with 2 elements"},
      {R::kDuplicatesReportQuery, R"({"groups":{"keep":{"by_type":[[]]}}})",
       "invalid length 0, expected struct KeepTypeRule with 4 elements"},
      {R::kDuplicatesReportQuery, R"({"groups":{"filters":null}})",
       "invalid type: null, expected struct Filters"},
      {R::kDuplicatesReportQuery, R"({"groups":{"keep":{"pins":null}}})",
       "invalid type: null, expected a sequence"},
      {R::kDuplicatesReportQuery, R"({"utc_offset":"x","groups":{"sort":"nope"}})",
       "invalid type: string \"x\", expected i32"},
      {R::kDuplicatesReportQuery, R"([{},{},{},"decimal"])", nullptr},
      {R::kDuplicatesReportQuery, R"([{},{},{},"decimal",60,1])",
       "invalid length 6, expected fewer elements in array"},
      {R::kBulkSelection, R"({"filters":{}})", nullptr},
      {R::kBulkSelection,
       R"({"filters":{"text":"a"},"excluded":["/x"],"keep":{"pins":[{"hash":"h","path":"/p"}]}})",
       nullptr},
      {R::kBulkSelection, R"([{"min_bytes":5}])", nullptr},
      {R::kBulkSelection, R"({"filters":{},"excluded":null})",
       "invalid type: null, expected a sequence"},
      {R::kBulkSelection, R"({})", "missing field `filters`"},
      {R::kBulkSelection,
       R"([{"text":"a\"b","under":"","x":1},["/keep"],{"fallback":{"newest":null},"by_type":[["jpg"]],"pins":[{"path":"/p","hash":"ab"}]}])",
       nullptr},
      {R::kBulkSelection, R"([])",
       "invalid length 0, expected struct BulkSelection with 3 elements"},
      {R::kBulkSelection, R"("rule")",
       "invalid type: string \"rule\", expected struct BulkSelection"},
      {R::kFolderDeletes, R"([])", nullptr},
      {R::kFolderDeletes, R"([{"path":"/a","keepers":["/b"],"bytes":10}])", nullptr},
      {R::kFolderDeletes, R"([{"path":"/a","keepers":[]},["/c",["/d"],3]])", nullptr},
      {R::kFolderDeletes, R"([{"path":"/f","keepers":["/k"]},["/g",[],7]])", nullptr},
      {R::kFolderDeletes, R"([{"path":"/a"}])", "missing field `keepers`"},
      {R::kFolderDeletes, R"([{"path":"/a","keepers":["/b"],"bytes":"10"}])",
       "invalid type: string \"10\", expected u64"},
      {R::kFolderDeletes, R"([{"path":"/a","keepers":["/b"],"bytes":1.0}])",
       "invalid type: floating point `1.0`, expected u64"},
      {R::kFolderDeletes, R"([{"path":null,"keepers":[]}])",
       "invalid type: null, expected a string"},
      {R::kFolderDeletes, R"({"path":"/a","keepers":[]})",
       "invalid type: map, expected a sequence"},
      {R::kFolderDeletes, R"([["/a"]])",
       "invalid length 1, expected struct FolderDelete with 3 elements"},
      {R::kFolderDeletes, R"([{"path":"/a","keepers":[],"bytes":-1}])",
       "invalid value: integer `-1`, expected u64"},
      {R::kFolderDeletes, R"(null)", "invalid type: null, expected a sequence"},
      {R::kSpaceChildrenQuery, R"({})", nullptr},
      {R::kSpaceChildrenQuery,
       R"({"node":7,"by":"type","limit":0,"per_group":1,"depth":3,"nested_limit":2,"offset":5,"group":"media"})",
       nullptr},
      {R::kSpaceChildrenQuery, R"({"path":"/a","group":null,"offset":0})", nullptr},
      {R::kSpaceChildrenQuery, R"({"depth":0})", nullptr},
      {R::kSpaceChildrenQuery, R"({"depth":255})", nullptr},
      {R::kSpaceChildrenQuery, R"({"node":4294967295})", nullptr},
      {R::kSpaceChildrenQuery, R"({"node":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R::kSpaceChildrenQuery, R"({"depth":256})", "invalid value: integer `256`, expected u8"},
      {R::kSpaceChildrenQuery, R"({"node":"7"})", "invalid type: string \"7\", expected u32"},
      {R::kSpaceChildrenQuery, R"({"by":"name"})",
       "unknown variant `name`, expected one of `folder`, `type`, `size`"},
      {R::kSpaceChildrenQuery, R"({"offset":1})", nullptr},
      {R::kSpaceChildrenQuery,
       R"({"group":"x\"y","zzz":1,"offset":2,"depth":255,"by":{"size":null},"path":"/a\\b","node":7})",
       nullptr},
      {R::kSpaceChildrenQuery, R"({"node":null,"path":null,"group":null})", nullptr},
      {R::kSpaceChildrenQuery, R"([3,"/p","type"])", nullptr},
      {R::kSpaceChildrenQuery, R"({"by":null})", "invalid type: null, expected string or map"},
      {R::kSpaceChildrenQuery, R"({"node":-1})", "invalid value: integer `-1`, expected u32"},
      {R::kSpaceChildrenQuery, R"({"by":{"size":1}})",
       "invalid type: integer `1`, expected unit variant"},
      {R::kSpaceLargestQuery, R"({"kind":"folders","type":"media","limit":5})", nullptr},
      {R::kSpaceLargestQuery, R"({"type":null,"node":null,"path":null})", nullptr},
      {R::kSpaceLargestQuery, R"({"kind":"files","type":{"code":null}})", nullptr},
      {R::kSpaceLargestQuery, R"({"type":3})", "invalid type: integer `3`, expected string or map"},
      {R::kSpaceLargestQuery, R"({"type":"pictures"})",
       "unknown variant `pictures`, expected one of `media`, `documents`, `code`, `archives`, "
       "`applications`, `system`, `other`"},
      {R::kSpaceLargestQuery, R"({"node":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R::kSpaceLargestQuery, R"({})", nullptr},
      {R::kSpaceLargestQuery, R"({"kind":"folders","type":"archives"})", nullptr},
      {R::kSpaceLargestQuery, R"({"limit":-1})", "invalid value: integer `-1`, expected u64"},
      {R::kSpaceLargestQuery, R"({"type":"music"})",
       "unknown variant `music`, expected one of `media`, `documents`, `code`, `archives`, "
       "`applications`, `system`, `other`"},
      {R::kSpaceLargestQuery, R"({"kind":"Files"})",
       "unknown variant `Files`, expected `files` or `folders`"},
      {R::kSpaceLargestQuery, R"({"type":{"code":1}})",
       "invalid type: integer `1`, expected unit variant"},
      {R::kSpaceSuggestQuery, R"({"now":-1})", nullptr},
      {R::kSpaceSuggestQuery, R"({"now":null})", nullptr},
      {R::kSpaceSuggestQuery, R"({"now":9223372036854775807,"stale_days":4294967295})", nullptr},
      {R::kSpaceSuggestQuery, R"({"stale_days":0,"stale_min_bytes":0,"limit":0})", nullptr},
      {R::kSpaceSuggestQuery, R"({"now":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R::kSpaceSuggestQuery, R"({"now":"5"})", "invalid type: string \"5\", expected i64"},
      {R::kSpaceSuggestQuery, R"({"stale_days":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R::kSpaceSuggestQuery, R"({"node":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R::kSpaceSuggestQuery, R"({"now":-5,"stale_days":4294967295})", nullptr},
      {R::kSpaceSuggestQuery, R"({"now":1.0})", "invalid type: floating point `1.0`, expected i64"},
      {R::kSpaceSuggestQuery, R"({"now":-9223372036854775808})", nullptr},
      {R::kSpaceSuggestQuery, R"({"stale_days":-1})", "invalid value: integer `-1`, expected u32"},
      {R::kSpaceSkippedQuery, R"({"reason":"trash","offset":3,"limit":1})", nullptr},
      {R::kSpaceSkippedQuery, R"({"reason":null})", nullptr},
      {R::kSpaceSkippedQuery, R"({"reason":"unknown"})",
       "unknown variant `unknown`, expected one of `unreadable`, `denied`, `privacy`, `partial`, "
       "`other_volume`, `app_library`, `credentials`, `excluded`, `trash`"},
      {R::kSpaceSkippedQuery, R"({"reason":8})",
       "invalid type: integer `8`, expected string or map"},
      {R::kSpaceSkippedQuery, R"({"node":4294967295})", nullptr},
      {R::kSpaceSkippedQuery, R"({"node":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R::kSpaceSkippedQuery, R"({})", nullptr},
      {R::kSpaceSkippedQuery, R"({"reason":"other_volume","offset":9})", nullptr},
      {R::kSpaceSkippedQuery, R"({"offset":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {R::kSpaceSkippedQuery, R"([1,"/",null,1,0,9])",
       "invalid length 6, expected fewer elements in array"},
      {R::kSpaceSkippedQuery, R"([1,"/",null,1,0])", nullptr},
      {R::kSpaceSkippedQuery, R"({"reason":{"denied":null}})", nullptr},
      {R::kSpaceReportQuery, R"({})", nullptr},
      {R::kSpaceReportQuery, R"({"utc_offset":3600})", nullptr},
      {R::kSpaceReportQuery, R"({"utc_offset":"3600"})", nullptr},
      {R::kSpaceReportQuery, R"({"utc_offset":"-3600"})", nullptr},
      {R::kSpaceReportQuery, R"({"utc_offset":"007"})", nullptr},
      {R::kSpaceReportQuery, R"({"utc_offset":"-0"})", nullptr},
      {R::kSpaceReportQuery, R"({"utc_offset":"2147483647"})", nullptr},
      {R::kSpaceReportQuery, R"({"utc_offset":"-2147483648"})", nullptr},
      {R::kSpaceReportQuery, R"({"utc_offset":"2147483648"})",
       "invalid value: string \"2147483648\", expected i32"},
      {R::kSpaceReportQuery, R"({"utc_offset":-2147483649})",
       "invalid value: integer `-2147483649`, expected i32"},
      {R::kSpaceReportQuery, R"({"utc_offset":"99999999999999999999999"})",
       "invalid value: string \"99999999999999999999999\", expected i32"},
      {R::kSpaceReportQuery, R"({"utc_offset":""})", "invalid type: string \"\", expected i32"},
      {R::kSpaceReportQuery, R"({"utc_offset":"-"})", "invalid type: string \"-\", expected i32"},
      {R::kSpaceReportQuery, R"({"utc_offset":null})", "invalid type: null, expected i32"},
      {R::kSpaceReportQuery, R"({"utc_offset":true})",
       "invalid type: boolean `true`, expected i32"},
      {R::kSpaceReportQuery, R"({"utc_offset":"+36"})",
       "invalid type: string \"+36\", expected i32"},
      {R::kSpaceReportQuery, R"({"utc_offset":"1.5"})",
       "invalid type: string \"1.5\", expected i32"},
      {R::kSpaceReportQuery, R"({"utc_offset":1.5})",
       "invalid type: floating point `1.5`, expected i32"},
      {R::kSpaceReportQuery,
       R"({"node":4294967295,"path":"/a","type":"code","contents":0,"folders":500,"files":1})",
       nullptr},
      {R::kSpaceReportQuery, R"({"node":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R::kSpaceReportQuery, R"({"node":null,"type":null,"volume_name":null,"path":null})",
       nullptr},
      {R::kSpaceReportQuery, R"({"units":"decimal","volume_name":""})", nullptr},
      {R::kSpaceReportQuery, R"({"units":"metric"})",
       "unknown variant `metric`, expected `decimal` or `binary`"},
      {R::kSpaceReportQuery, R"({"units":{"decimal":1}})",
       "invalid type: integer `1`, expected unit variant"},
      {R::kSpaceReportQuery, R"({"contents":18446744073709551615,"folders":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R::kSpaceReportQuery, R"({"other":[1,{"x":null}],"files":3})", nullptr},
      {R::kSpaceReportQuery, R"([null,null,null,1,2,3,"decimal",60,"Vol"])", nullptr},
      {R::kSpaceReportQuery, R"([null,null,null,1,2,3,"decimal",60,"Vol",1])",
       "invalid length 10, expected fewer elements in array"},
      {R::kSpaceReportQuery, R"({"volume_name":5})",
       "invalid type: integer `5`, expected a string"},
      {R::kSpaceItems, R"([])", nullptr},
      {R::kSpaceItems, R"([{"kind":"dir","id":1},{"kind":"file","id":18446744073709551615}])",
       nullptr},
      {R::kSpaceItems, R"([["file",3],{"kind":{"dir":null},"id":0,"other":1}])", nullptr},
      {R::kSpaceItems, R"([{"kind":"dir"}])", "missing field `id`"},
      {R::kSpaceItems, R"([{"kind":"folder","id":1}])",
       "unknown variant `folder`, expected `dir` or `file`"},
      {R::kSpaceItems, R"([{"kind":"file","id":"3"}])", "invalid type: string \"3\", expected u64"},
      {R::kSpaceItems, R"({"kind":"dir","id":1})", "invalid type: map, expected a sequence"},
      {R::kSpaceItems, R"(null)", "invalid type: null, expected a sequence"},
      {R::kSpaceItems, R"([["dir"]])",
       "invalid length 1, expected struct SpaceItem with 2 elements"},
      {R::kSpaceItems, R"([{"kind":"file","id":-1}])", "invalid value: integer `-1`, expected u64"},
      {R::kSpaceItems, R"([{"id":1}])", "missing field `kind`"},
  };
  // The checks in the loop are not fatal, so one wrong sentence does not hide the rows after it.
  // Rows do not depend on each other, since each is parsed and read from scratch, and their order
  // is free.
  for (const Row& row : rows) {
    // The checks below are the same source lines for each row, so without this trace a failure
    // would not say which value caused it. The trace ends with the iteration and so does not leak
    // into the next row's messages.
    SCOPED_TRACE(row.page);
    // This call can already fail the test by itself, through the check on `problem` in answer,
    // before the sentence is looked at. That is how an accepted row fails when the lenient forms
    // disagree with the page's.
    const std::optional<std::string> shown = page_answer(row.record, row.page);
    // The null test has to come first: the other branch compares a std::string with this pointer,
    // and comparing a string with a null pointer is undefined behaviour.
    if (row.shown == nullptr) {
      // The whole optional is compared, instead of just asking whether it is empty, so that a
      // value refused by mistake prints the sentence it was refused with.
      EXPECT_EQ(shown, std::nullopt);
    } else {
      // If the reader takes a value that should be refused, there is no sentence to compare. The
      // word "taken" stands in for it; no row expects that word, so the comparison fails with a
      // readable message and an empty optional is not dereferenced. The comparison is by content,
      // because the left side is a std::string.
      EXPECT_EQ(shown.value_or("taken"), row.shown);
    }
  }
}

// The forms the C entries take besides the page's, on the same fields.
TEST(RequestRecords, TheCEntriesForms) {
  // Here a row records acceptance alone, not the sentence, since the exact wording is fixed by the
  // page's table. A refusal still needs a sentence and a code that matches the reader's, because
  // answer checks both for these rows too.
  struct Lenient {
    // Which lenient forms apply depends on the record as well as on the kind of field. A count in
    // a string is taken for `min_bytes` in Filters, but refused for `bytes` in a folder delete and
    // for `limit` in SpaceSuggestQuery.
    R record;
    // The text reaches the reader exactly as written, without the parse and rewrite the page's
    // rows go through. That is why `{} {}` and the object with a trailing comma can stand here,
    // and why spellings such as `36e2` or `-0` arrive unaltered.
    const char* text;
    // True when the reader accepts the text. It has the opposite sense to the answer's has_value,
    // which is true for a refusal.
    bool taken;
  };
  // The lenient forms add whole numbers written otherwise, so 1024.0 and 1e3 are counts while 1.5
  // and -1 are not. They also add enums by number, starting at 0: the three sort names make 2 the
  // last one taken and 3 refused, and the nine skip reasons make 8 the last and 9 refused. The
  // number must be a plain integer, so 1.0 and -0 are refused as a sort. Space items take none of
  // this: a numeric kind or an id in a string is refused. A new enum name moves these limits.
  const Lenient rows[] = {
      {R::kBulkFilters, R"({"min_bytes":"1024"})", true},
      {R::kBulkFilters, R"({"min_bytes":1e3})", true},
      {R::kBulkFilters, R"({"min_bytes":1024.0})", true},
      {R::kBulkFilters, R"({"min_bytes":1.5})", false},
      {R::kBulkFilters, R"({"min_bytes":-1})", false},
      {R::kBulkFilters, R"({"min_bytes":"-0"})", false},
      {R::kBulkFilters, R"({"min_bytes":18446744073709551616})", false},
      {R::kGroupQuery, R"({"sort":2})", true},
      {R::kGroupQuery, R"({"sort":"2"})", true},
      {R::kGroupQuery, R"({"sort":3})", false},
      {R::kGroupQuery, R"({"sort":1.0})", false},
      {R::kGroupQuery, R"({"sort":-0})", false},
      {R::kGroupQuery, R"({"keep":{"fallback":2}})", true},
      {R::kGroupQuery, R"({"keep":{"prefer_under":null}})", false},
      // Members only the page must give take the struct's defaults.
      {R::kGroupQuery, R"({})", true},
      {R::kFolderQuery, R"({"limit":"10"})", true},
      {R::kFacetQuery, R"({"kind":1})", true},
      {R::kBulkSelection, R"({})", true},
      {R::kFolderDeletes, R"([{}])", true},
      // Members every caller must give.
      {R::kPlanQuery, R"({})", false},
      {R::kPlanQuery, R"({"filters":{},"keep":{"pins":[{"hash":"h"}]}})", false},
      {R::kPlanQuery, R"({"filters":{},"excluded":null})", true},
      {R::kBulkSelection, R"({"excluded":null})", false},
      {R::kDuplicatesReportQuery, R"({"units":0,"groups":{"sort":2,"limit":"7"}})", true},
      {R::kDuplicatesReportQuery, R"({"utc_offset":"3600"})", false},
      {R::kDuplicatesReportQuery, R"({"utc_offset":36e2})", true},
      {R::kFolderDeletes, R"([{"path":"/a","keepers":[],"bytes":"10"}])", false},
      {R::kFolderDeletes, R"([{"path":"/a","keepers":[],"bytes":1e1}])", true},
      {R::kSpaceChildrenQuery, R"({"node":"7","depth":"2","by":1})", true},
      {R::kSpaceChildrenQuery, R"({"node":"4294967296"})", false},
      {R::kSpaceLargestQuery, R"({"type":3,"kind":"1"})", true},
      {R::kSpaceLargestQuery, R"({"type":7})", false},
      {R::kSpaceSkippedQuery, R"({"reason":8})", true},
      {R::kSpaceSkippedQuery, R"({"reason":9})", false},
      {R::kSpaceSuggestQuery, R"({"limit":"5"})", false},
      {R::kSpaceSuggestQuery, R"({"stale_days":"30"})", false},
      {R::kSpaceSuggestQuery, R"({"now":"soon"})", false},
      {R::kSpaceSuggestQuery, R"({"now":-5e0,"limit":5.0})", true},
      {R::kSpaceReportQuery, R"({"utc_offset":"36e2","units":0})", true},
      {R::kSpaceReportQuery, R"({"utc_offset":"x"})", false},
      {R::kSpaceItems, R"([{"kind":0,"id":1}])", false},
      {R::kSpaceItems, R"([{"kind":"dir","id":"1"}])", false},
      {R::kSpaceItems, R"([{"kind":"dir"}])", false},
      {R::kBulkFilters, R"({} {})", false},
      {R::kBulkFilters, R"({"text":"a",})", false},
  };
  // The rows come in pairs around a limit or a difference between records, such as `excluded`
  // being null: PlanQuery takes it and BulkSelection does not. When a rule changes, both halves of
  // its pair need another look.
  for (const Lenient& row : rows) {
    // Names the row in the messages of both this loop's check and the ones inside answer.
    SCOPED_TRACE(row.text);
    // In the lenient forms read_answer reads once and makes no comparison with the page's forms.
    // The rule holds in one direction only: whatever the page may send the C entries take, but
    // `{"min_bytes":"1024"}`, taken here, is refused in the page's table.
    EXPECT_EQ(!answer(row.record, row.text, e::RecordForms::kLenient).has_value(), row.taken);
  }
}

// The tables see only whether a text is taken and what a refusal says. This test looks at the
// records themselves, since a reader that put a value in the wrong field, or filled in a wrong
// default, could still give every table row the right answer.
TEST(RequestRecords, DefaultsAndPositions) {
  // No member of this record is required, so an empty object is a complete query and each value
  // checked below comes from the defaults.
  auto report = e::read_request<e::DuplicatesReportQuery>("{}", e::RecordForms::kPage);
  // Fatal on purpose: the lines below reach into the record, which is there only when the read
  // succeeded.
  ASSERT_TRUE(report.ok());
  // These numbers are what a report gets when the page leaves a section out, so changing a default
  // in the struct changes such reports and has to be matched here. The three sections have
  // separate defaults: groups and sets share 100 and 10, while overlaps have 50 and 5. The
  // unsigned literals match the unsigned fields and avoid a signed comparison.
  EXPECT_EQ(report->groups.limit, 100u);
  EXPECT_EQ(report->groups.files, 10u);
  EXPECT_EQ(report->sets.limit, 100u);
  EXPECT_EQ(report->sets.dirs, 10u);
  // Overlaps do not follow the other two sections: a default copied over from groups or sets would
  // show here as 100 and 10 in place of 50 and 5.
  EXPECT_EQ(report->overlaps.limit, 50u);
  EXPECT_EQ(report->overlaps.only, 5u);
  // With no `units` in the query the answer is binary. The positional read that follows asks for
  // decimal, the other value, so a reader that ignored the fourth element would be caught there.
  EXPECT_EQ(report->units, e::ReportUnits::kBinary);
  // `units` is the fourth field, where the report commands set it in a positional record.
  report = e::read_request<e::DuplicatesReportQuery>(R"([{},["count"],{},"decimal",-60])",
                                                     e::RecordForms::kPage);
  // The variable now holds a second result, so the earlier check says nothing about it and it must
  // be tested again before use.
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->units, e::ReportUnits::kDecimal);
  // The fifth element, straight after the units. A negative value shows that the sign is kept, and
  // since 0 is not used, an element that was skipped could not pass unnoticed as an untouched
  // zero.
  EXPECT_EQ(report->utc_offset, -60);
  // The positional form nests: the second element is the sets section, itself written as the array
  // `["count"]`, whose first field is the sort. One element is enough there, because the section
  // has no required fields. Moving a field within either struct would change what such arrays mean
  // without any compile error.
  EXPECT_EQ(report->sets.sort, e::FolderSort::kCount);

  // Four of the six fields are given. Filters has no required field, so the array may stop at any
  // point and the remaining fields keep their defaults.
  auto filters = e::read_request<e::Filters>(R"(["t",5,true,"/u"])", e::RecordForms::kPage);
  // Reading the value of a failed result is avoided by leaving the test here.
  ASSERT_TRUE(filters.ok());
  // Comparing the whole record also covers the two fields the text left out, which must be absent
  // and not empty strings. The outer parentheses are needed: the preprocessor does not treat
  // braces as grouping, so the commas inside would otherwise split the macro's arguments.
  EXPECT_EQ(filters.value(), (e::Filters{"t", 5, true, "/u", std::nullopt, std::nullopt}));

  // A type rule keeps its own fallback; a pin's keys in any order.
  auto keep = e::read_request<e::KeepSpec>(
      R"({"fallback":"newest","by_type":[{"ext":"jpg","avoid_under":["/t"]}],)"
      R"("pins":[{"path":"/p","hash":"ab"}]})",
      e::RecordForms::kPage);
  // The checks below depend on this read, so a refusal ends the test here.
  ASSERT_TRUE(keep.ok());
  // The outer fallback is set to something other than the default, so that the rule's own
  // fallback, checked below, can be told apart from it.
  EXPECT_EQ(keep->fallback, e::Fallback::kNewest);
  // Fatal because the next lines index element 0, which would be out of bounds if the rule had
  // been dropped.
  ASSERT_EQ(keep->by_type.size(), 1u);
  // The rule in the text names no fallback while the spec around it says newest. Getting oldest
  // shows that the missing value comes from the rule's default and is not inherited from the
  // enclosing spec.
  EXPECT_EQ(keep->by_type[0].fallback, e::Fallback::kOldest);
  EXPECT_EQ(keep->by_type[0].avoid_under, std::vector<std::string>{"/t"});
  // The text gives the path first and the hash second, while the expected pin is written in field
  // order, hash then path. Equality therefore shows that object members are matched by key; in the
  // array form `["ab","/p"]` the order would decide.
  EXPECT_EQ(keep->pins, (std::vector<e::KeepPin>{{"ab", "/p"}}));

  // Three elements are the shortest array a GroupQuery accepts, because offset, limit and sort are
  // required of the page. The sort uses the map form of an enum here, which works inside an array
  // just as it does in an object.
  auto group = e::read_request<e::GroupQuery>(R"([7,50,{"size":null}])", e::RecordForms::kPage);
  ASSERT_TRUE(group.ok());
  // An offset of 7 next to a limit of 50 makes a swap of the first two elements visible.
  EXPECT_EQ(group->offset, 7u);
  // The map `{"size":null}` must give the same value as the plain name "size".
  EXPECT_EQ(group->sort, e::GroupSort::kSize);
  // A field the array does not reach stays absent, which is a different state from a Filters with
  // nothing set in it.
  EXPECT_FALSE(group->bulk.has_value());
  // The name written for an enum value is the word the reader accepts for it: "decimal" was read
  // as this same value earlier in the test. The two directions must stay in step, or text written
  // from a record could be refused when read back.
  EXPECT_EQ(e::enum_name(e::ReportUnits::kDecimal), "decimal");
}

// This covers the step around the reader: record_argument takes one named argument of a command,
// has it read as the given record, and either throws an ArgError or returns the text to pass on.
// with_member, tested at the end, edits such a value before it is handed over.
TEST(RequestRecords, ArgumentRefusalNamesTheKeyAndCommand) {
  // Each inner pair of braces whose first item is a string becomes an object member, so this
  // builds `{"query":{"groups":{"limit":-3}}}`. The bad value sits two levels down to show that
  // the message names the argument, `query`, and not the path to the field.
  const Json args = {{"query", {{"groups", {{"limit", -3}}}}}};
  const Args a("duplicates_report_copy", args);
  // Only ArgError is caught. Any other exception type leaves the block and fails the test, so the
  // kind of exception is checked together with its text.
  try {
    (void)record_argument<e::DuplicatesReportQuery>(a, "query");
    // Without this line a query accepted by mistake would throw nothing and the test would go on
    // as if it had passed. FAIL is fatal, so the checks below are skipped in that case.
    FAIL() << "refused query was accepted";
  } catch (const ArgError& error) {
    // The text after the second colon is the reader's own sentence, the same one the page's table
    // expects for a group limit of -3; the part before it adds the argument and the command.
    // what() returns a C string, so the comparison must be by content and not by pointer.
    EXPECT_STREQ(error.what(),
                 "invalid args `query` for command `duplicates_report_copy`: invalid value: "
                 "integer `-3`, expected usize");
  }
  // A record taken is handed on as the compact text of the page's value.
  const Json taken = {{"query", Json::parse(R"({ "groups" : ["count"], "x" : 1.0 })")}};
  // The text passed on is the page's value with the spaces taken out, not the record written back.
  // The unknown member `x` is still there, 1.0 has not become 1, and `["count"]` keeps its array
  // form. No default is filled in either, so the engine applies its own when it reads the text.
  EXPECT_EQ(
      record_argument<e::DuplicatesReportQuery>(Args("duplicates_report_text", taken), "query"),
      R"({"groups":["count"],"x":1.0})");
  // The report commands set the units where the record has them.
  EXPECT_EQ(compact_json(with_member(Json::parse(R"([{},{},{},"decimal"])"), "units", 3, "binary")),
            R"([{},{},{},"binary"])");
  // The array ends before position 3, so there is no slot to set and it comes back unchanged.
  // Filling the gap with nulls would not do, because the reader refuses a null where a section
  // such as `sets` belongs.
  EXPECT_EQ(compact_json(with_member(Json::parse(R"([{}])"), "units", 3, "binary")), R"([{}])");
  // In an object the member is found by its name and the position 3 plays no part. The old value
  // is replaced, not doubled, and the neighbouring `utc_offset` is left as it was.
  EXPECT_EQ(compact_json(with_member(Json::parse(R"({"units":"decimal","utc_offset":5})"), "units",
                                     3, "binary")),
            R"({"units":"binary","utc_offset":5})");
}

}  // namespace
}  // namespace vorpane::shell
