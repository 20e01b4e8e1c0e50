// The text report commands: the engine's plain-text report of the open results (the duplicates
// report here; the Disk Space Report uses the same steps), put on the clipboard or saved to a
// file the user picks, or handed to a page served to a browser with its proposed file name, for
// the page's own clipboard and download. The shell changes nothing of its text.
#include "commands/common.h"
#include "commands/results.h"
#include "lib/services.h"
#include "lib/states.h"
#include "util/utf8.h"

namespace vorpane::shell {

Result<views::DuplicatesReport, Failure> fetch_text_report(ScanState& state, std::string_view query,
                                                           EngineQueryFn entry,
                                                           std::string_view struct_name) {
  Result<std::string, Failure> answer = Failure{};
  {
    auto results = state.results.lock();
    if (results.poisoned()) return Failure{kResultsPoisoned};
    if (!results->has_value()) return Failure{kNoResultsOpen};
    const ResultsHandle& open = **results;
    answer = engine_query(open.entries(), open.get(), entry, query);
  }
  if (!answer.ok()) return answer.error();
  try {
    return views::read_report_answer(answer.value(), struct_name);
  } catch (const ReadError& e) {
    return Failure{std::string("The report is not valid: ") + e.what()};
  }
}

Result<views::DuplicatesReport, Failure> fetch_duplicates_report(
    ScanState& state, views::DuplicatesReportQuery query) {
  query.units = ReportUnits::kBinary;  // the report is always written in binary units
  return fetch_text_report(state, views::write_record(query), engine_duplicates_report,
                           "DuplicatesReport");
}

Reply copy_report(const CallContext& c, const Result<views::DuplicatesReport, Failure>& report) {
  if (!report.ok()) return Reply::error(error_message(report.error()));
  if (auto copied = c.services->set_clipboard_text(report.value().text); !copied.ok()) {
    return Reply::error(error_message(copied.error()));
  }
  return Reply::value(nullptr);
}

Reply report_text(const Result<views::DuplicatesReport, Failure>& report) {
  if (!report.ok()) return Reply::error(error_message(report.error()));
  return Reply::value(Json{{"text", report.value().text}, {"file_name", report.value().file_name}});
}

Reply save_report(const CallContext& c, const Result<views::DuplicatesReport, Failure>& report,
                  SavedAnswer answer) {
  if (!report.ok()) return Reply::error(error_message(report.error()));
  const views::DuplicatesReport& fetched = report.value();
  SavedText saved =
      save_text_with_dialog(c, c.window.value_or(""), fetched.file_name, fetched.text);
  switch (saved.kind) {
    case SavedText::Kind::kSaved:
      // JSON carries text, so stray bytes of the path are replaced (the name is repaired).
      return Reply::value(answer == SavedAnswer::kName ? saved.name : repair_utf8(saved.path));
    case SavedText::Kind::kCancelled:
      return Reply::value(nullptr);
    case SavedText::Kind::kFailed:
      break;
  }
  return Reply::error(std::move(saved.error));
}

void add_report_commands(CommandTable& table) {
  auto async = [&table](const char* name, CommandBody body) {
    table.add({name, CommandKind::kAsync, std::move(body)});
  };
  async("duplicates_report_copy", [](const CallContext& c, const Args& args) {
    auto query = read_argument(args, "query", views::read_duplicates_report_query);
    return copy_report(c, fetch_duplicates_report(*c.states->scan, std::move(query)));
  });
  async("duplicates_report_text", [](const CallContext& c, const Args& args) {
    auto query = read_argument(args, "query", views::read_duplicates_report_query);
    return report_text(fetch_duplicates_report(*c.states->scan, std::move(query)));
  });
  async("duplicates_report_save", [](const CallContext& c, const Args& args) {
    if (!c.window) return Reply::error(kNotFromAWindow);
    auto query = read_argument(args, "query", views::read_duplicates_report_query);
    return save_report(c, fetch_duplicates_report(*c.states->scan, std::move(query)),
                       SavedAnswer::kPath);
  });
}

}  // namespace vorpane::shell
