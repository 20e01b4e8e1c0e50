// The request records by name, and what the one reader answers for a text of one of them: the
// table test and the fuzz target share it.
#ifndef VORPANE_TESTS_SHELL_REQUEST_RECORDS_H_
#define VORPANE_TESTS_SHELL_REQUEST_RECORDS_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/record_reader.h"
#include "engine/base/request_records.h"
#include "engine/base/space_requests.h"

namespace vorpane::testing {

enum class RequestRecord {
  kGroupQuery,             // get_groups
  kFolderQuery,            // the identical sets and the overlaps
  kFacetQuery,             // get_facets
  kPlanQuery,              // bulk_plan
  kBulkFilters,            // bulk_summary
  kDuplicatesReportQuery,  // the duplicates report
  kBulkSelection,          // delete_duplicates' selection
  kFolderDeletes,          // remove_folders' items
  kSpaceChildrenQuery,
  kSpaceLargestQuery,
  kSpaceSuggestQuery,
  kSpaceSkippedQuery,
  kSpaceReportQuery,
  kSpaceItems,  // space_trash
  kCount,
};

inline constexpr std::size_t kRequestRecordCount = static_cast<std::size_t>(RequestRecord::kCount);

// The reader's answer for text in forms: nothing when it takes it, else the refusal's sentence.
// problem is set when the answer breaks a rule: a refusal without a sentence, or a text the
// page's forms take that the C entries' forms refuse or read as another record (the shell hands
// the page's text to the engine as it is).
template <typename Record>
std::optional<std::string> read_answer(std::string_view text, engine::RecordForms forms,
                                       std::string& problem) {
  engine::RecordRefusal refusal;
  auto read = engine::read_request<Record>(text, forms, &refusal);
  if (!read.ok()) {
    if (refusal.sentence.empty() || refusal.code != read.code()) {
      problem = "a refusal without its sentence or code";
    }
    return refusal.sentence;
  }
  if (forms == engine::RecordForms::kPage) {
    auto lenient = engine::read_request<Record>(text, engine::RecordForms::kLenient);
    if (!lenient.ok()) {
      problem = "the C entries refuse what the page may send";
    } else if (!(lenient.value() == read.value())) {
      problem = "the C entries read it as another record";
    }
  }
  return std::nullopt;
}

inline std::optional<std::string> read_answer(RequestRecord record, std::string_view text,
                                              engine::RecordForms forms, std::string& problem) {
  namespace e = engine;
  switch (record) {
    case RequestRecord::kGroupQuery:
      return read_answer<e::GroupQuery>(text, forms, problem);
    case RequestRecord::kFolderQuery:
      return read_answer<e::FolderQuery>(text, forms, problem);
    case RequestRecord::kFacetQuery:
      return read_answer<e::FacetQuery>(text, forms, problem);
    case RequestRecord::kPlanQuery:
      return read_answer<e::PlanQuery>(text, forms, problem);
    case RequestRecord::kBulkFilters:
      return read_answer<e::Filters>(text, forms, problem);
    case RequestRecord::kDuplicatesReportQuery:
      return read_answer<e::DuplicatesReportQuery>(text, forms, problem);
    case RequestRecord::kBulkSelection:
      return read_answer<e::BulkSelection>(text, forms, problem);
    case RequestRecord::kFolderDeletes:
      return read_answer<std::vector<e::FolderDelete>>(text, forms, problem);
    case RequestRecord::kSpaceChildrenQuery:
      return read_answer<e::SpaceChildrenQuery>(text, forms, problem);
    case RequestRecord::kSpaceLargestQuery:
      return read_answer<e::SpaceLargestQuery>(text, forms, problem);
    case RequestRecord::kSpaceSuggestQuery:
      return read_answer<e::SpaceSuggestQuery>(text, forms, problem);
    case RequestRecord::kSpaceSkippedQuery:
      return read_answer<e::SpaceSkippedQuery>(text, forms, problem);
    case RequestRecord::kSpaceReportQuery:
      return read_answer<e::SpaceReportQuery>(text, forms, problem);
    case RequestRecord::kSpaceItems:
      return read_answer<std::vector<e::SpaceTrashItem>>(text, forms, problem);
    case RequestRecord::kCount:
      break;
  }
  problem = "no such record";
  return std::nullopt;
}

}  // namespace vorpane::testing

#endif  // VORPANE_TESTS_SHELL_REQUEST_RECORDS_H_
