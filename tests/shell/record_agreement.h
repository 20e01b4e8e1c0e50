// Every request record the page sends is read twice: by the shell, which must read it before it
// takes any lock or calls the engine (its argument errors come first, naming the argument and the
// command, and it fills in its own defaults), and by the engine, which reads the text the shell
// writes back. Both readers stay, so they are held to one answer here, for the table tests and
// the fuzz target alike. For one record and one value of it as the page sends it:
//
// - When the shell refuses the value, that is the answer: the shell is the stricter reader by
//   design (no digit strings for counts, no enumeration codes, no fractions), and what it refuses
//   never reaches the engine. The table tests pin those refusals.
// - When the shell accepts it, the engine must accept the text the shell sends, unless it refuses
//   the page's own value too (both refuse: the user still gets a refusal).
// - The engine must read the shell's text as the same record as the page's value laid over the
//   shell's defaults (the shell's defaults are the ones in force), whenever it reads both.
// - Read again by the shell, the text it sends must give that same text.
//
// The Disk Space Report's `utc_offset` is also required to be taken or refused alike by both in
// the forms the page may send (a whole number, or a string of its digits).
#ifndef VORPANE_TESTS_SHELL_RECORD_AGREEMENT_H_
#define VORPANE_TESTS_SHELL_RECORD_AGREEMENT_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "commands/space_records.h"
#include "removal/space_trash.h"
#include "space/space_children.h"
#include "space/space_largest.h"
#include "space/space_report.h"
#include "space/space_skipped.h"
#include "space/space_suggest.h"
#include "util/record_reader.h"

namespace vorpane::testing {

// The request records, one per pair of readers.
enum class RequestRecord {
  kSpaceChildrenQuery,
  kSpaceLargestQuery,
  kSpaceSuggestQuery,
  kSpaceSkippedQuery,
  kSpaceReportQuery,
  kSpaceItems,  // space_trash
  kCount,
};

inline constexpr std::size_t kRequestRecordCount = static_cast<std::size_t>(RequestRecord::kCount);

// One record's two readers. shell reads the page's value and gives the text the shell sends
// (ReadError when it refuses); engine reads a text (nothing when it refuses); frame puts the
// page's value where the engine's text holds it, and unframe takes it out of the shell's text.
template <typename Record>
struct ReaderPair {
  std::string (*shell)(const shell::Json& page);
  engine::Result<Record> (*engine)(std::string_view text);
  shell::Json (*frame)(const shell::Json& page) = nullptr;
  shell::Json (*unframe)(const shell::Json& sent) = nullptr;
};

template <typename Record>
std::string readers_disagreement(const ReaderPair<Record>& pair, const shell::Json& page) {
  std::string sent;
  try {
    sent = pair.shell(page);
  } catch (const shell::ReadError&) {
    return {};
  }
  const shell::Json sent_value = shell::Json::parse(sent, nullptr, false);
  if (sent_value.is_discarded()) return "the shell sends a text that is not JSON: " + sent;
  // The page's value over the shell's defaults: null, like absence, leaves the default.
  shell::Json asked_value = sent_value;
  asked_value.merge_patch(pair.frame != nullptr ? pair.frame(page) : page);
  const std::string asked_text = shell::compact_json(asked_value);
  const auto received = pair.engine(sent);
  const auto asked = pair.engine(asked_text);
  if (!received.ok()) {
    if (asked.ok()) return "the engine refuses what the shell sends: " + sent;
    return {};
  }
  if (asked.ok() && !(asked.value() == received.value())) {
    return "the engine reads the shell's text " + sent + " otherwise than the page's " + asked_text;
  }
  std::string again;
  try {
    again = pair.shell(pair.unframe != nullptr ? pair.unframe(sent_value) : sent_value);
  } catch (const shell::ReadError& e) {
    return "the shell refuses its own text " + sent + ": " + e.what();
  }
  if (again != sent) return "the shell reads its own text " + sent + " as " + again;
  return {};
}

// What the shell makes of a Disk Space Report query given as an object: the text it sends to the
// engine, or nothing when it refuses the query.
inline std::optional<std::string> shell_report_text(const shell::Json& query) {
  try {
    return shell::views::write_record(shell::views::read_space_report_query(query));
  } catch (const shell::ReadError&) {
    return std::nullopt;
  }
}

// Whether a `utc_offset` value is in one of the forms both readers take: a whole JSON number, or
// a string of decimal digits with an optional leading minus.
inline bool offset_form_both_take(const shell::Json& value) {
  if (value.is_number_integer()) return true;
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  const std::size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
  return start < text.size() && text.find_first_not_of("0123456789", start) == std::string::npos;
}

// In the forms the page sends, the report's offset alone is accepted by both readers or by none.
inline std::string report_offset_disagreement(const shell::Json& page) {
  if (!page.is_object()) return {};
  const auto offset = page.find("utc_offset");
  if (offset == page.end() || !offset_form_both_take(*offset)) return {};
  const shell::Json alone = {{"utc_offset", *offset}};
  if (shell_report_text(alone).has_value() !=
      engine::parse_space_report_query(shell::compact_json(alone)).ok()) {
    return "the readers part on the offset " + shell::compact_json(alone);
  }
  return {};
}

namespace agreement_detail {

namespace v = shell::views;

template <typename Record, Record (*Read)(const shell::Json&)>
std::string write_read(const shell::Json& page) {
  return v::write_record(Read(page));
}

inline std::string space_items_text(const shell::Json& page) {
  return v::space_trash_request(v::read_space_items(page));
}
inline shell::Json items_frame(const shell::Json& page) { return {{"items", page}}; }
inline shell::Json items_unframe(const shell::Json& sent) { return sent.at("items"); }

}  // namespace agreement_detail

// Empty when the two readers of the record agree on the text (one JSON value as the page sends
// it); otherwise what went wrong. A text that is not JSON never reaches either reader (the
// command's arguments are refused first) and agrees trivially.
inline std::string record_disagreement(RequestRecord record, std::string_view text) {
  namespace d = agreement_detail;
  namespace v = shell::views;
  namespace e = engine;
  const shell::Json page = shell::Json::parse(text, nullptr, false);
  if (page.is_discarded()) return {};
  switch (record) {
    case RequestRecord::kSpaceChildrenQuery:
      return readers_disagreement<e::SpaceChildrenQuery>(
          {d::write_read<v::SpaceChildrenQuery, v::read_space_children_query>,
           e::parse_space_children_query},
          page);
    case RequestRecord::kSpaceLargestQuery:
      return readers_disagreement<e::SpaceLargestQuery>(
          {d::write_read<v::SpaceLargestQuery, v::read_space_largest_query>,
           e::parse_space_largest_query},
          page);
    case RequestRecord::kSpaceSuggestQuery:
      return readers_disagreement<e::SpaceSuggestQuery>(
          {d::write_read<v::SpaceSuggestQuery, v::read_space_suggest_query>,
           e::parse_space_suggest_query},
          page);
    case RequestRecord::kSpaceSkippedQuery:
      return readers_disagreement<e::SpaceSkippedQuery>(
          {d::write_read<v::SpaceSkippedQuery, v::read_space_skipped_query>,
           e::parse_space_skipped_query},
          page);
    case RequestRecord::kSpaceReportQuery: {
      std::string problem = report_offset_disagreement(page);
      if (!problem.empty()) return problem;
      return readers_disagreement<e::SpaceReportQuery>(
          {d::write_read<v::SpaceReportQuery, v::read_space_report_query>,
           e::parse_space_report_query},
          page);
    }
    case RequestRecord::kSpaceItems:
      return readers_disagreement<std::vector<e::SpaceTrashItem>>(
          {d::space_items_text, e::parse_space_trash_request, d::items_frame, d::items_unframe},
          page);
    case RequestRecord::kCount:
      break;
  }
  return {};
}

// The Disk Space Report query alone, as the report's own table test asks it.
inline std::string report_query_disagreement(std::string_view text) {
  return record_disagreement(RequestRecord::kSpaceReportQuery, text);
}

}  // namespace vorpane::testing

#endif  // VORPANE_TESTS_SHELL_RECORD_AGREEMENT_H_
