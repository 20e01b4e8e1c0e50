// The shell reads a Disk Space Report query before it looks at any state (its argument errors
// come first, and it replaces `units` and `volume_name`), and the engine reads the text the shell
// writes back. Both readers must stay, so they are held to one answer here, for the table test
// and the fuzz target alike: whatever the shell accepts, the text it passes on must mean to the
// engine what the page's own text means to it (the same query, or a refusal when the engine
// refuses the page's text), and the forms of `utc_offset` the page may send (a whole number, or
// a string of its digits) are taken or refused by both alike. The shell stays stricter where the
// engine also takes forms the page never sends (fractions, exponents, strings for counts).
#ifndef VORPANE_TESTS_SHELL_REPORT_QUERY_AGREEMENT_H_
#define VORPANE_TESTS_SHELL_REPORT_QUERY_AGREEMENT_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "commands/space_records.h"
#include "space/space_report.h"
#include "util/record_reader.h"

namespace vorpane::testing {

inline bool same_report_query(const engine::SpaceReportQuery& a,
                              const engine::SpaceReportQuery& b) {
  return a.path == b.path && a.volume_name == b.volume_name && a.contents == b.contents &&
         a.folders == b.folders && a.files == b.files && a.node == b.node &&
         a.utc_offset == b.utc_offset && a.type == b.type && a.units == b.units;
}

// What the shell makes of a query given as an object: the text it sends to the engine, or
// nothing when it refuses the query.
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

// Empty when the two readers agree on the query text (one JSON object, as the page sends it);
// otherwise what went wrong. A text that is not one JSON object never reaches either reader
// (the command's arguments are refused first) and agrees trivially.
inline std::string report_query_disagreement(std::string_view text) {
  const shell::Json parsed = shell::Json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return {};
  // The query as the shell holds it; the engine is asked about that same object.
  const std::string given = shell::compact_json(parsed);
  // In those forms the offset alone is accepted by both readers or refused by both.
  if (const auto offset = parsed.find("utc_offset");
      offset != parsed.end() && offset_form_both_take(*offset)) {
    const shell::Json alone = {{"utc_offset", *offset}};
    if (shell_report_text(alone).has_value() !=
        engine::parse_space_report_query(shell::compact_json(alone)).ok()) {
      return "the readers part on the offset " + shell::compact_json(alone);
    }
  }
  const std::optional<std::string> sent = shell_report_text(parsed);
  if (!sent) return {};
  const auto asked = engine::parse_space_report_query(given);
  const auto received = engine::parse_space_report_query(*sent);
  if (asked.ok() && !received.ok()) return "the engine refuses what the shell sent: " + *sent;
  if (!asked.ok() && received.ok()) {
    return "the engine accepts what the shell sent but refuses the page's query: " + given;
  }
  if (asked.ok() && !same_report_query(asked.value(), received.value())) {
    return "the engine reads the shell's text " + *sent + " otherwise than the page's " + given;
  }
  return {};
}

}  // namespace vorpane::testing

#endif  // VORPANE_TESTS_SHELL_REPORT_QUERY_AGREEMENT_H_
