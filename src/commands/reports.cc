// The duplicates report commands: the engine's plain-text report of the open results, put on
// the clipboard or saved to a file the user picks. The shell changes nothing of its text.
#include "commands/common.h"
#include "commands/results.h"
#include "lib/utf8.h"

namespace vorpane::shell {

Outcome<views::DuplicatesReport> fetch_duplicates_report(ScanState& state,
                                                         views::DuplicatesReportQuery query) {
  query.units = ReportUnits::kBinary;  // the report is always written in binary units
  const std::string text = views::write_record(query);
  Outcome<std::string> answer = Failure{};
  {
    auto results = state.results.lock();
    if (results.poisoned()) return Failure{kResultsPoisoned};
    if (!results->has_value()) return Failure{kNoResultsOpen};
    const ResultsHandle& open = **results;
    answer = engine_query(open.entries(), open.get(), engine_duplicates_report, text);
  }
  if (!answer.ok()) return answer.failure();
  try {
    return views::read_duplicates_report(answer.value());
  } catch (const ReadError& e) {
    return Failure{std::string("The report is not valid: ") + e.what()};
  }
}

void add_report_commands(CommandTable& table) {
  auto async = [&table](const char* name, CommandBody body) {
    table.add({name, CommandKind::kAsync, std::move(body)});
  };
  async("duplicates_report_copy", [](const CallContext& c, const Args& args) {
    auto query = read_argument(args, "query", views::read_duplicates_report_query);
    auto report = fetch_duplicates_report(*c.states->scan, std::move(query));
    if (!report.ok()) return Reply::error(report.failure().text);
    const views::DuplicatesReport& fetched = report.value();
    if (auto error = c.services->set_clipboard_text(fetched.text)) return Reply::error(*error);
    return Reply::value(nullptr);
  });
  async("duplicates_report_save", [](const CallContext& c, const Args& args) {
    if (!c.window) return Reply::error("the call did not come from a window");
    auto query = read_argument(args, "query", views::read_duplicates_report_query);
    auto report = fetch_duplicates_report(*c.states->scan, std::move(query));
    if (!report.ok()) return Reply::error(report.failure().text);
    const views::DuplicatesReport& fetched = report.value();
    SavedText saved = save_text_with_dialog(c, *c.window, fetched.file_name, fetched.text);
    switch (saved.kind) {
      case SavedText::Kind::kSaved:
        // The path as the dialog gave it; JSON carries text, so stray bytes are replaced.
        return Reply::value(repair_utf8(saved.path));
      case SavedText::Kind::kCancelled:
        return Reply::value(nullptr);
      case SavedText::Kind::kFailed:
        break;
    }
    return Reply::error(std::move(saved.error));
  });
}

}  // namespace vorpane::shell
