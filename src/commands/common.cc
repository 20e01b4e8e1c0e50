// Helpers shared by several command families.
#include "commands/common.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "engine/platform/os_error.h"
#include "engine/platform/path_text.h"
#include "lib/runtime.h"
#include "lib/services.h"
#include "util/utf8.h"
#include "vorpane/engine.h"

namespace vorpane::shell {

// Turns failures, paths and lists into the text that commands answer with, and writes text to
// disk. The JSON field writers append to a string the caller owns; the caller supplies the
// surrounding braces, while open_member places the commas. A save runs as one blocking job: the
// dialog gives a path, write_whole_file fills it, and the outcome of either step comes back as a
// SavedText.
std::string internal_error_text(JobKind kind, const Failure& failure) {
  const char* lead = "The scan stopped after an internal error: ";
  switch (kind) {
    case JobKind::kScan:
      break;
    case JobKind::kDelete:
      lead = "The delete stopped after an internal error: ";
      break;
    case JobKind::kMove:
      lead = "The move stopped after an internal error: ";
      break;
    case JobKind::kComparison:
      lead = "The comparison stopped after an internal error: ";
      break;
  }
  return lead + error_message(failure);
}

// Only a Windows form (platform::is_windows_form) reads "\" as a separator; in any other path,
// one that begins with "/" above all, it is a name byte.
std::string display_path(std::string_view path) {
  std::string out(path);
  if (!platform::is_windows_form(path)) return out;
  std::replace(out.begin(), out.end(), '\\', '/');
  // Only a first byte from a to z is raised, so c:\tmp\x becomes C:/tmp/x, while a path that now
  // starts with a slash keeps its first byte.
  if (out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

void append_shown_path(std::string& out, std::string_view path) {
  if (platform::is_windows_form(path)) {
    append_json_string(out, display_path(path));
  } else {
    append_json_string(out, path);
  }
}

// Uses key for an object, adding or replacing that member, and index for an array, replacing an
// existing element only. With an index past the end, or any other kind of value, the member is
// dropped and the value comes back unchanged.
Json with_member(Json value, std::string_view key, std::size_t index, Json member) {
  if (value.is_object()) {
    value[std::string(key)] = std::move(member);
  } else if (value.is_array() && index < value.size()) {
    value[index] = std::move(member);
  }
  return value;
}

namespace {

// The last component of a path; a path without one ("/", "a/..") is named by itself.
std::string file_name_of(const std::string& path) {
  std::string name(platform::last_path_component(path));
  if (name.empty() || name == "." || name == "..") name = path;
  return repair_utf8(name);
}

}  // namespace

namespace {

void open_member(std::string& out, std::string_view key) {
  // The last byte decides the comma: after "{" or in an empty string none is written, and after
  // {"a":[] the next field starts with one. An object nested in the text must therefore be closed
  // before the next field is opened.
  if (!out.empty() && out.back() != '{') out.push_back(',');
  append_json_string(out, key);
  out.push_back(':');
}

}  // namespace

void serialize_string_list_field(std::string& out, std::string_view key,
                                 const std::vector<std::string>& items) {
  open_member(out, key);
  out.push_back('[');
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_json_string(out, items[i]);
  }
  out.push_back(']');
}

// Each pair becomes a two-element array, so one entry ("/a", "busy") gives
// "failed":[["/a","busy"]], and an empty list still writes "failed":[].
void serialize_failed_field(std::string& out,
                            const std::vector<std::pair<std::string, std::string>>& failed) {
  open_member(out, "failed");
  out.push_back('[');
  for (size_t i = 0; i < failed.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.push_back('[');
    append_json_string(out, failed[i].first);
    out.push_back(',');
    append_json_string(out, failed[i].second);
    out.push_back(']');
  }
  out.push_back(']');
}

Result<Done, Failure> write_whole_file(const std::string& path, std::string_view bytes) {
  // The bytes go with their length, so NUL bytes in them count, but the path ends at its first
  // NUL. A negative code is reported as a refusal, a positive one as an operating system error
  // number.
  const int32_t code = engine_write_file(path.c_str(), bytes.data(), bytes.size());
  if (code == 0) return Done{};
  if (code < 0) return Failure{repair_utf8(path) + " is not a regular file; it was left as it was"};
  return Failure{platform::os_error_text(code)};
}

SavedText save_text_with_dialog(const CallContext& context, const std::string& window,
                                const std::string& suggested_name, const std::string& text) {
  PlatformServices* services = context.services;
  // The strings are captured by reference, which holds only because the job's result is awaited
  // here; a job that outlived this call would read dangling references.
  auto job = context.runtime->run_blocking([services, &window, &suggested_name, &text] {
    SaveDialogRequest request{window, suggested_name, "Text", {"txt"}};
    SaveDialogChoice choice = services->save_file_dialog(request);
    SavedText out;
    switch (choice.kind) {
      case SaveDialogChoice::Kind::kCancelled:
        out.kind = SavedText::Kind::kCancelled;
        return out;
      case SaveDialogChoice::Kind::kFailed:
        out.kind = SavedText::Kind::kFailed;
        out.error = std::move(choice.text);
        return out;
      case SaveDialogChoice::Kind::kChosen:
        break;
    }
    if (auto written = write_whole_file(choice.text, text); !written.ok()) {
      out.kind = SavedText::Kind::kFailed;
      out.error = error_message(written.error());
      return out;
    }
    out.kind = SavedText::Kind::kSaved;
    // The name must be taken before the path is moved out of the choice. It is repaired to valid
    // UTF-8, while the path keeps its bytes as chosen.
    out.name = file_name_of(choice.text);
    out.path = std::move(choice.text);
    return out;
  });
  // A job that gave no result is folded into kFailed too, so callers need to check only the kind.
  if (!job.ok()) {
    SavedText out;
    out.kind = SavedText::Kind::kFailed;
    out.error = error_message(job.error());
    return out;
  }
  return std::move(job).value();
}

}  // namespace vorpane::shell
