// One-shot duplicate scans and folder comparisons.
#include "commands/oneshot.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/common.h"
#include "commands/scan_options.h"
#include "commands/set_aside.h"
#include "util/record_reader.h"
#include "util/utf8.h"

namespace vorpane::shell {

namespace {

// Runs the engine from start to finish inside one blocking job and wraps what it reports in a
// success, data and error record. A job makes its own handle, sets it up, runs it, copies the
// answer, checks its nesting and then parses it. A scan's report is cut to the group cap before it
// leaves the job, while a comparison is written out with sorted keys and spliced into the reply as
// text. A failure of the job and a failure reported from inside it both end in the same
// unsuccessful record.
uint64_t savings_key(const Json& group) {
  if (!group.is_object()) return 0;
  auto it = group.find("savings");
  if (it == group.end()) return 0;
  // Parsed non-negative integers are stored as unsigned; the signed branch below covers values set
  // from a signed integer. A savings of -5, 12.5 or "7" counts as 0.
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return it->get<uint64_t>();
  return 0;
}

// The engine's answer copied at once (it is only valid until the handle's next call).
std::string copy_answer(const char* text) {
  // text must not be null, which both jobs rule out before they call. The repair matters because
  // the JSON parser rejects invalid UTF-8.
  return repair_utf8(std::string_view(text, std::strlen(text)));
}

Result<Json, Failure> scan_duplicates_job(const ScanOptions& options) {
  auto configured = configure_scanner(options);
  if (!configured.ok()) return configured.error();
  // Must outlive the copy below, since the report belongs to the handle.
  const OwnedEngineHandle handle = std::move(configured).value();
  const char* report = engine_run(handle.get());
  if (report == nullptr) return Failure{"Could not complete the scan."};
  std::string text = copy_answer(report);
  // Nesting is judged on the text, before a tree is built from it.
  if (json_too_deep(text)) {
    return Failure{"Could not read the scan result: " + std::string(kTooDeeplyNestedText)};
  }
  Json value;
  try {
    value = Json::parse(text);
  } catch (const Json::parse_error& e) {
    return Failure{"Could not read the scan result: " + std::string(e.what())};
  }
  // Done inside the job, so sorting a long list does not fall to the code that waits for the
  // outcome.
  cap_report_groups(value);
  return value;
}

// The comparison, read into sorted maps: written out again without spacing and with every
// object's keys in ascending byte order.
Result<nlohmann::json, Failure> compare_folders_job(const std::string& folder_a,
                                                    const std::string& folder_b,
                                                    bool include_hidden) {
  const OwnedEngineHandle handle(engine_handle_new());
  if (!handle) return Failure{"Could not start the scanner."};
  engine_set_mode(handle.get(), ENGINE_MODE_COMPARE);
  // Size and hidden files are set outright, so the comparison does not depend on the defaults of a
  // new handle.
  engine_set_min_size(handle.get(), 0);
  engine_set_include_hidden(handle.get(), include_hidden ? 1 : 0);
  // Goes through pointers to spare copies. The first folder is added first, and one that cannot be
  // added ends the job before the engine runs.
  for (const std::string* folder : {&folder_a, &folder_b}) {
    if (auto added = add_scan_root(handle.get(), *folder); !added.ok()) return added.error();
  }
  const char* comparison = engine_run(handle.get());
  if (comparison == nullptr) return Failure{"Could not compare the folders."};
  std::string text = copy_answer(comparison);
  if (json_too_deep(text)) {
    return Failure{"Could not read the comparison result: " + std::string(kTooDeeplyNestedText)};
  }
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    return Failure{"Could not read the comparison result: " + std::string(e.what())};
  }
}

// {"success":false,"data":null,"error":TEXT}
Reply failed_run(const std::string& text) {
  Json out = Json::object();
  out["success"] = false;
  out["data"] = nullptr;
  out["error"] = text;
  return Reply::json_text(compact_json(out));
}

Reply scan_duplicates(const CallContext& c, const Args& args) {
  ScanOptions options = scan_options_argument(args);
  auto outcome = c.runtime->run_blocking([options = std::move(options)] {
    // What an earlier removal left set aside returns to its own name before the scan walks the
    // folders.
    put_back_set_aside();
    return scan_duplicates_job(options);
  });
  // Two layers can fail: outcome tells whether the job itself ran to its end, and the answer
  // inside it whether the scan did.
  if (!outcome.ok()) return failed_run(internal_error_text(JobKind::kScan, outcome.error()));
  Result<Json, Failure>& answer = outcome.value();
  if (!answer.ok()) return failed_run(error_message(answer.error()));
  Json out = Json::object();
  out["success"] = true;
  out["data"] = std::move(answer).value();
  out["error"] = nullptr;
  return Reply::json_text(compact_json(out));
}

Reply compare_folders(const CallContext& c, const Args& args) {
  std::string folder_a = args.text("folderA");
  std::string folder_b = args.text("folderB");
  const bool include_hidden = args.boolean("includeHidden");
  auto outcome =
      c.runtime->run_blocking([a = std::move(folder_a), b = std::move(folder_b), include_hidden] {
        return compare_folders_job(a, b, include_hidden);
      });
  if (!outcome.ok()) {
    return failed_run(internal_error_text(JobKind::kComparison, outcome.error()));
  }
  const Result<nlohmann::json, Failure>& answer = outcome.value();
  if (!answer.ok()) return failed_run(error_message(answer.error()));
  // The default map type sorts keys, so {"b":1,"a":2} is written as {"a":2,"b":1}. The replace
  // handler substitutes invalid UTF-8 where the default one would throw.
  const std::string data =
      answer.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return Reply::json_text(R"({"success":true,"data":)" + data + R"(,"error":null})");
}

}  // namespace

void cap_report_groups(Json& report) {
  if (!report.is_object()) return;
  auto it = report.find("groups");
  if (it == report.end() || !it->is_array()) return;
  Json& groups = *it;
  // Taken before the cut, so groups_total tells how many groups there were: 12000 groups leave
  // 10000 in the list, a total of 12000 and truncated true.
  const size_t total = groups.size();
  // At exactly 10000 groups or fewer the engine's order stands, because the sort serves just to
  // choose what to keep.
  if (total > kReportGroupCap) {
    auto& list = groups.get_ref<Json::array_t&>();
    std::stable_sort(list.begin(), list.end(),
                     [](const Json& a, const Json& b) { return savings_key(a) > savings_key(b); });
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(kReportGroupCap), list.end());
  }
  // groups is not used from here on: adding members to an object can invalidate references into it
  // when its keys are kept in insertion order.
  report["groups_total"] = total;
  report["truncated"] = total > kReportGroupCap;
}

void add_oneshot_commands(CommandTable& table) {
  table.add({"scan_duplicates", CommandKind::kAsync, scan_duplicates});
  table.add({"compare_folders", CommandKind::kAsync, compare_folders});
}

}  // namespace vorpane::shell
