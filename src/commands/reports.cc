// The text report commands: the engine's plain-text report of the open results (the duplicates
// report here; the Disk Space Report uses the same steps), put on the clipboard or saved to a
// file the user picks, or handed to a page served to a browser with its proposed file name, for
// the page's own clipboard and download. The shell changes nothing of its text.
#include "commands/common.h"
#include "commands/results.h"
#include "engine/base/request_records.h"
#include "lib/services.h"
#include "lib/states.h"
#include "util/utf8.h"

namespace vorpane::shell {

namespace {

// "line L column C" of the byte at offset (1-based, as the JSON reader counts them).
std::string position_of(std::string_view text, size_t offset) {
  size_t line = 1;
  size_t column = 0;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + " column " + std::to_string(column + 1);
}

}  // namespace

TextReport read_report_answer(std::string_view json_text, std::string_view struct_name) {
  if (json_too_deep(json_text)) throw ReadError(std::string(kTooDeeplyNestedText));
  Json value;
  try {
    value = Json::parse(json_text);
  } catch (const Json::parse_error& e) {
    // "[json.exception.parse_error.101] parse error at line 1, column 4: ..." without the tag.
    std::string message = e.what();
    if (const size_t tag = message.find("] "); message.starts_with("[json.") && tag != message.npos)
      message.erase(0, tag + 2);
    throw ReadError(message);
  }
  TextReport r;
  const FieldSpec fields[] = {
      {"text", true, [&](const Json& x) { r.text = read_string(x); }},
      {"file_name", true, [&](const Json& x) { r.file_name = read_string(x); }},
  };
  try {
    read_record(value, struct_name, fields);
  } catch (const ReadError& e) {
    // The value was read whole before it was checked: the fault is placed at its end.
    size_t end = json_text.find_last_not_of(" \t\r\n");
    throw ReadError(std::string(e.what()) + " at " + position_of(json_text, end));
  }
  return r;
}

Result<TextReport, Failure> fetch_text_report(ScanState& state, std::string_view query,
                                              EngineQueryFn entry, std::string_view struct_name) {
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
    return read_report_answer(answer.value(), struct_name);
  } catch (const ReadError& e) {
    return Failure{std::string("The report is not valid: ") + e.what()};
  }
}

std::string duplicates_report_query(const Args& args) {
  (void)record_argument<engine::DuplicatesReportQuery>(args, "query");
  // The report is always written in binary units: `units` is the fourth of the record's fields.
  return compact_json(with_member(args.value("query"), "units", 3, "binary"));
}

Result<TextReport, Failure> fetch_duplicates_report(ScanState& state, std::string_view query) {
  return fetch_text_report(state, query, engine_duplicates_report, "DuplicatesReport");
}

Reply copy_report(const CallContext& c, const Result<TextReport, Failure>& report) {
  if (!report.ok()) return Reply::error(error_message(report.error()));
  if (auto copied = c.services->set_clipboard_text(report.value().text); !copied.ok()) {
    return Reply::error(error_message(copied.error()));
  }
  return Reply::value(nullptr);
}

Reply report_text(const Result<TextReport, Failure>& report) {
  if (!report.ok()) return Reply::error(error_message(report.error()));
  return Reply::value(Json{{"text", report.value().text}, {"file_name", report.value().file_name}});
}

Reply save_report(const CallContext& c, const Result<TextReport, Failure>& report,
                  SavedAnswer answer) {
  if (!report.ok()) return Reply::error(error_message(report.error()));
  const TextReport& fetched = report.value();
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
    const std::string query = duplicates_report_query(args);
    return copy_report(c, fetch_duplicates_report(*c.states->scan, query));
  });
  async("duplicates_report_text", [](const CallContext& c, const Args& args) {
    const std::string query = duplicates_report_query(args);
    return report_text(fetch_duplicates_report(*c.states->scan, query));
  });
  async("duplicates_report_save", [](const CallContext& c, const Args& args) {
    if (!c.window) return Reply::error(kNotFromAWindow);
    const std::string query = duplicates_report_query(args);
    return save_report(c, fetch_duplicates_report(*c.states->scan, query), SavedAnswer::kPath);
  });
}

}  // namespace vorpane::shell
