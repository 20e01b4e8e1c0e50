// The shell's reader and the engine's reader of each request record give one answer: one table of
// texts per record, among them the forms where the two could part (types, limits, missing and
// extra keys, null, digit strings, numbers out of range, unknown names, the positional form).
// Each case also says whether the shell takes the text, so a table covers both ways.
#include "shell/record_agreement.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace vorpane::testing {
namespace {

struct Case {
  const char* text;
  bool shell_takes;
};

// Whether the shell reads the text as the record, without sending anything.
bool shell_takes(RequestRecord record, const shell::Json& page) {
  namespace v = shell::views;
  try {
    switch (record) {
      case RequestRecord::kGroupQuery:
        (void)v::read_group_query(page);
        break;
      case RequestRecord::kFolderQuery:
        (void)v::read_folder_query(page);
        break;
      case RequestRecord::kFacetQuery:
        (void)v::read_facet_query(page);
        break;
      case RequestRecord::kPlanQuery:
        (void)v::read_plan_query(page);
        break;
      case RequestRecord::kBulkFilters:
        (void)v::read_filters(page);
        break;
      case RequestRecord::kDuplicatesReportQuery:
        (void)v::read_duplicates_report_query(page);
        break;
      case RequestRecord::kSpaceChildrenQuery:
        (void)v::read_space_children_query(page);
        break;
      case RequestRecord::kSpaceLargestQuery:
        (void)v::read_space_largest_query(page);
        break;
      case RequestRecord::kSpaceSuggestQuery:
        (void)v::read_space_suggest_query(page);
        break;
      case RequestRecord::kSpaceSkippedQuery:
        (void)v::read_space_skipped_query(page);
        break;
      case RequestRecord::kSpaceReportQuery:
        (void)v::read_space_report_query(page);
        break;
      case RequestRecord::kSpaceItems:
        (void)v::read_space_items(page);
        break;
      case RequestRecord::kBulkSelection:
        (void)shell::read_bulk_selection(page);
        break;
      case RequestRecord::kFolderDeletes:
        (void)shell::read_folder_delete_list(page);
        break;
      case RequestRecord::kCount:
        return false;
    }
  } catch (const shell::ReadError&) {
    return false;
  }
  return true;
}

void expect_agreement(RequestRecord record, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shell_takes(record, shell::Json::parse(c.text)), c.shell_takes);
    EXPECT_EQ(record_disagreement(record, c.text), "");
  }
}

TEST(RecordAgreement, GroupQuery) {
  expect_agreement(
      RequestRecord::kGroupQuery,
      {
          {R"({"offset":0,"limit":50,"sort":"savings"})", true},
          {R"({"offset":5,"limit":0,"sort":"count","filters":{"text":"a","min_bytes":1024,)"
           R"("under":"/x","ext":".jpg"},"bulk":{"redundant_only":true},"keep":{"prefer_under":)"
           R"(["/a"],"fallback":"newest","by_type":[{"ext":".jpg","fallback":"shortest_path"}],)"
           R"("pins":[{"hash":"ab","path":"/p","x":1}],"delete_only_under":["/d"]}})",
           true},
          {R"({"offset":0,"limit":18446744073709551615,"sort":"size","bulk":null})", true},
          {R"({"offset":0,"limit":50,"sort":{"count":null}})", true},
          {R"({"offset":0,"limit":50,"sort":"savings","other":[1,{"a":null}],)"
           R"("filters":{"other":true,"under":""}})",
           true},
          {R"([0,50,"size"])", true},
          {R"({"offset":"0","limit":50,"sort":"savings"})", false},
          {R"({"offset":0,"limit":50,"sort":1})", false},
          {R"({"offset":0,"limit":50,"sort":"Size"})", false},
          {R"({"offset":0,"limit":50})", false},
          {R"({"offset":-1,"limit":50,"sort":"savings"})", false},
          {R"({"offset":0,"limit":1.0,"sort":"savings"})", false},
          {R"({"offset":0,"limit":18446744073709551616,"sort":"savings"})", false},
          {R"({"offset":0,"limit":50,"sort":"savings","filters":null})", false},
          {R"({"offset":0,"limit":50,"sort":"savings","filters":{"text":null}})", false},
          {R"({"offset":0,"limit":50,"sort":"savings","keep":{"by_type":[{"prefer_under":[]}]}})",
           false},
          {R"({"offset":0,"limit":50,"sort":"savings","keep":{"pins":[{"path":"/p"}]}})", false},
          {R"({"offset":0,"limit":50,"sort":"savings","keep":{"prefer_under":"/a"}})", false},
          {R"({"offset":0,"limit":50,"sort":"savings","keep":{"fallback":"Newest"}})", false},
      });
}

TEST(RecordAgreement, FolderQuery) {
  expect_agreement(RequestRecord::kFolderQuery,
                   {
                       {R"({"offset":0,"limit":50})", true},
                       {R"({"offset":3,"limit":7,"sort":"count","filters":{"min_bytes":1}})", true},
                       {R"([0,50,{},"size"])", true},
                       {R"([0,50,{},"size",1])", false},
                       {R"({"offset":0,"limit":50,"sort":"savings"})", false},
                       {R"({"offset":0,"limit":50,"sort":null})", false},
                       {R"({"offset":0})", false},
                       {R"({"offset":0,"limit":"50"})", false},
                   });
}

TEST(RecordAgreement, FacetQuery) {
  expect_agreement(
      RequestRecord::kFacetQuery,
      {
          {R"({"kind":"groups","by":"location","limit":10})", true},
          {R"({"kind":"overlaps","by":"type","limit":0,"filters":{"redundant_only":true}})", true},
          {R"(["sets","name",{},5])", true},
          {R"({"kind":"sets","by":"name"})", false},
          {R"({"kind":2,"by":"name","limit":1})", false},
          {R"({"kind":"folders","by":"name","limit":1})", false},
      });
}

TEST(RecordAgreement, PlanQuery) {
  expect_agreement(RequestRecord::kPlanQuery,
                   {
                       {R"({"filters":{}})", true},
                       {R"({"filters":{"text":"x"},"excluded":["/a"],"keep":{"fallback":"newest"},)"
                        R"("under":"/u","limit":0})",
                        true},
                       {R"({"filters":{},"under":null})", true},
                       {R"({"filters":{},"excluded":null})", false},
                       {R"({"filters":{},"limit":-5})", false},
                       {R"({})", false},
                   });
}

TEST(RecordAgreement, BulkFilters) {
  expect_agreement(RequestRecord::kBulkFilters,
                   {
                       {R"({})", true},
                       {R"({"ext":".JPG","name":"a","under":"/","redundant_only":false})", true},
                       {R"(["a",5,true,null,"n"])", true},
                       // The arguments' JSON keeps the last of two equal keys.
                       {R"({"text":"a","text":"b"})", true},
                       {R"(["a",5,true,null,"n",null,1])", false},
                       {R"({"text":"a","min_bytes":"1024"})", false},
                       {R"({"min_bytes":1e3})", false},
                       {R"({"redundant_only":1})", false},
                       {R"(null)", false},
                       {R"("abc")", false},
                   });
}

TEST(RecordAgreement, DuplicatesReportQuery) {
  expect_agreement(RequestRecord::kDuplicatesReportQuery,
                   {
                       {R"({})", true},
                       {R"({"groups":{"limit":0,"files":0,"sort":"count"},"sets":{"dirs":3},)"
                        R"("overlaps":{"only":1},"units":"decimal","utc_offset":-3600})",
                        true},
                       {R"({"utc_offset":2147483647})", true},
                       {R"({"utc_offset":-2147483648})", true},
                       {R"({"groups":["count"],"units":{"decimal":null}})", true},
                       {R"({"groups":{"offset":3}})", true},
                       {R"({"utc_offset":2147483648})", false},
                       {R"({"utc_offset":"3600"})", false},
                       {R"({"utc_offset":1.5})", false},
                       {R"({"units":1})", false},
                       {R"({"groups":null})", false},
                       {R"({"sets":{"sort":"savings"}})", false},
                       {R"({"overlaps":{"only":-1}})", false},
                   });
}

TEST(RecordAgreement, SpaceQueries) {
  expect_agreement(RequestRecord::kSpaceChildrenQuery,
                   {
                       {R"({})", true},
                       {R"({"node":7,"by":"type","limit":0,"per_group":1,"depth":3,)"
                        R"("nested_limit":2,"offset":5,"group":"media"})",
                        true},
                       {R"({"path":"/a","group":null,"offset":0})", true},
                       {R"({"depth":0})", true},
                       {R"({"depth":255})", true},
                       {R"({"node":4294967295})", true},
                       {R"({"node":4294967296})", false},
                       {R"({"depth":256})", false},
                       {R"({"node":"7"})", false},
                       {R"({"by":"name"})", false},
                   });
  expect_agreement(RequestRecord::kSpaceLargestQuery,
                   {
                       {R"({"kind":"folders","type":"media","limit":5})", true},
                       {R"({"type":null,"node":null,"path":null})", true},
                       {R"({"kind":"files","type":{"code":null}})", true},
                       {R"({"type":3})", false},
                       {R"({"type":"pictures"})", false},
                       {R"({"node":4294967296})", false},
                   });
  expect_agreement(RequestRecord::kSpaceSuggestQuery,
                   {
                       {R"({"now":-1})", true},
                       {R"({"now":null})", true},
                       {R"({"now":9223372036854775807,"stale_days":4294967295})", true},
                       {R"({"stale_days":0,"stale_min_bytes":0,"limit":0})", true},
                       {R"({"now":9223372036854775808})", false},
                       {R"({"now":"5"})", false},
                       {R"({"stale_days":4294967296})", false},
                       {R"({"node":4294967296})", false},
                   });
  expect_agreement(RequestRecord::kSpaceSkippedQuery,
                   {
                       {R"({"reason":"trash","offset":3,"limit":1})", true},
                       {R"({"reason":null})", true},
                       {R"({"reason":"unknown"})", false},
                       {R"({"reason":8})", false},
                       {R"({"node":4294967295})", true},
                       {R"({"node":4294967296})", false},
                   });
}

TEST(RecordAgreement, RemovalRequests) {
  expect_agreement(
      RequestRecord::kSpaceItems,
      {
          {R"([])", true},
          {R"([{"kind":"dir","id":1},{"kind":"file","id":18446744073709551615}])", true},
          {R"([["file",3],{"kind":{"dir":null},"id":0,"other":1}])", true},
          {R"([{"kind":"dir"}])", false},
          {R"([{"kind":"folder","id":1}])", false},
          {R"([{"kind":"file","id":"3"}])", false},
          {R"({"kind":"dir","id":1})", false},
          {R"(null)", false},
      });
  expect_agreement(RequestRecord::kBulkSelection,
                   {
                       {R"({"filters":{}})", true},
                       {R"({"filters":{"text":"a"},"excluded":["/x"],)"
                        R"("keep":{"pins":[{"hash":"h","path":"/p"}]}})",
                        true},
                       {R"([{"min_bytes":5}])", true},
                       {R"({"filters":{},"excluded":null})", false},
                       {R"({})", false},
                   });
  expect_agreement(RequestRecord::kFolderDeletes,
                   {
                       {R"([])", true},
                       {R"([{"path":"/a","keepers":["/b"],"bytes":10}])", true},
                       {R"([{"path":"/a","keepers":[]},["/c",["/d"],3]])", true},
                       {R"([{"path":"/a"}])", false},
                       {R"([{"path":"/a","keepers":["/b"],"bytes":"10"}])", false},
                       {R"([{"path":"/a","keepers":["/b"],"bytes":1.0}])", false},
                       {R"([{"path":null,"keepers":[]}])", false},
                   });
}

// Faulty shell readers of the filters, each against the engine's real reader: the comparison
// must see every kind of fault it is there to catch.
std::string loses_min_bytes(const shell::Json& page) {
  shell::views::Filters f = shell::views::read_filters(page);
  f.min_bytes = 0;
  return shell::views::write_record(f);
}
std::string sends_a_negative_size(const shell::Json& page) {
  std::string text = shell::views::write_record(shell::views::read_filters(page));
  return text.insert(text.find("\"min_bytes\":") + 12, "-");
}
std::string wraps_the_text(const shell::Json& page) {
  shell::views::Filters f = shell::views::read_filters(page);
  f.text = "[" + f.text + "]";
  return shell::views::write_record(f);
}

TEST(RecordAgreement, TheComparisonSeesAFaultyShellReader) {
  struct Fault {
    std::string (*shell)(const shell::Json&);
    const char* page;
    const char* seen;
  };
  const Fault faults[] = {
      {loses_min_bytes, R"({"min_bytes":5})", "the engine reads the shell's text"},
      {sends_a_negative_size, R"({"min_bytes":5})", "the engine refuses what the shell sends"},
      {wraps_the_text, R"({"text":"a"})", "the engine reads the shell's text"},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.page);
    const ReaderPair<engine::Filters> pair{f.shell, engine::parse_filters_query};
    EXPECT_TRUE(readers_disagreement(pair, shell::Json::parse(f.page)).starts_with(f.seen))
        << readers_disagreement(pair, shell::Json::parse(f.page));
  }
  // The real reader of the same record agrees on those pages.
  for (const Fault& f : faults) {
    EXPECT_EQ(record_disagreement(RequestRecord::kBulkFilters, f.page), "");
  }
}

}  // namespace
}  // namespace vorpane::testing
