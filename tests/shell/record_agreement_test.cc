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
  // Stated for each case because agreement alone cannot show it: a value the shell refuses yields
  // no disagreement, so a reader that refused everything would otherwise pass these tables.
  bool shell_takes;
};

// Whether the shell reads the text as the record, without sending anything.
bool shell_takes(RequestRecord record, const shell::Json& page) {
  namespace v = shell::views;
  // The readers refuse by throwing ReadError, so getting past the switch means acceptance, and the
  // records they return are dropped.
  try {
    switch (record) {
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
      case RequestRecord::kCount:
        // `kCount` is the number of records and has no reader, so nothing can be accepted for it.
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
    // This parse throws on text that is not JSON, so a mistyped case fails here.
    // `record_disagreement` alone would report it as agreement.
    EXPECT_EQ(shell_takes(record, shell::Json::parse(c.text)), c.shell_takes);
    EXPECT_EQ(record_disagreement(record, c.text), "");
  }
}

TEST(RecordAgreement, SpaceQueries) {
  // The limits are tested from both sides: `node` takes 4294967295, the largest 32-bit value, and
  // refuses the next one, while `depth` takes 255 and refuses 256. Digit strings are refused even
  // when the number would fit.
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
  // A type may be null, a name or a one-key map holding null, as in `{"code":null}`; a number is
  // refused.
  expect_agreement(RequestRecord::kSpaceLargestQuery,
                   {
                       {R"({"kind":"folders","type":"media","limit":5})", true},
                       {R"({"type":null,"node":null,"path":null})", true},
                       {R"({"kind":"files","type":{"code":null}})", true},
                       {R"({"type":3})", false},
                       {R"({"type":"pictures"})", false},
                       {R"({"node":4294967296})", false},
                   });
  // `now` is signed, so -1 passes, and its upper edge is 9223372036854775807. Null is accepted for
  // it, while a string of digits is not.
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
  // The page sends a bare list, which is put under `items` before the engine's reading is
  // compared. An item may be positional, as `["file",3]`, and an extra key is skipped, but a
  // missing `id` is refused, and so is a single item outside a list.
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
}

// Faulty shell readers of the largest-items query, each against the engine's real reader: the
// comparison must see every kind of fault it is there to catch.
std::string loses_the_limit(const shell::Json& page) {
  shell::views::SpaceLargestQuery q = shell::views::read_space_largest_query(page);
  // For a page with `limit` 5 the shell's text now says 100. The comparison lays the page's 5 over
  // that text, so the engine accepts both but reads two different records.
  q.limit = 100;
  return shell::views::write_record(q);
}
std::string sends_a_negative_limit(const shell::Json& page) {
  std::string text = shell::views::write_record(shell::views::read_space_largest_query(page));
  // The 8 is the length of `"limit":`, so the minus lands right before the digits and 5 becomes
  // -5. The text is still valid JSON, which takes the comparison past its parse check to the
  // engine's refusal.
  return text.insert(text.find("\"limit\":") + 8, "-");
}
std::string wraps_the_path(const shell::Json& page) {
  shell::views::SpaceLargestQuery q = shell::views::read_space_largest_query(page);
  // The path `/a` is sent as `[/a]`: still a string the engine accepts, so only comparing the two
  // records it reads can show the change.
  q.path = "[" + q.path.value_or("") + "]";
  return shell::views::write_record(q);
}

TEST(RecordAgreement, TheComparisonSeesAFaultyShellReader) {
  struct Fault {
    std::string (*shell)(const shell::Json&);
    const char* page;
    // Only the start of the message, as the rest quotes the texts that were compared.
    const char* seen;
  };
  const Fault faults[] = {
      {loses_the_limit, R"({"limit":5})", "the engine reads the shell's text"},
      {sends_a_negative_limit, R"({"limit":5})", "the engine refuses what the shell sends"},
      {wraps_the_path, R"({"path":"/a"})", "the engine reads the shell's text"},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.page);
    // The query is sent as it stands, without an enclosing object, so `frame` and `unframe` keep
    // their null defaults.
    const ReaderPair<engine::SpaceLargestQuery> pair{f.shell, engine::parse_space_largest_query};
    EXPECT_TRUE(readers_disagreement(pair, shell::Json::parse(f.page)).starts_with(f.seen))
        << readers_disagreement(pair, shell::Json::parse(f.page));
  }
  // The real reader of the same record agrees on those pages.
  for (const Fault& f : faults) {
    // Shows that the reports above come from the faulty readers and not from the pages themselves.
    EXPECT_EQ(record_disagreement(RequestRecord::kSpaceLargestQuery, f.page), "");
  }
}

}  // namespace
}  // namespace vorpane::testing
