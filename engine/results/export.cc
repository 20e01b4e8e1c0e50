// Export of duplicate groups as JSON, CSV and HTML.
#include "results/export.h"

#include <string>
#include <vector>

#include "base/c_guard.h"
#include "base/civil_time.h"
#include "base/json.h"
#include "base/replace_file.h"
#include "base/report_text.h"
#include "base/utf8.h"
#include "platform/file_layer.h"
#include "results/group_views.h"
#include "vorpane/engine.h"

namespace vorpane::engine {
namespace {

using platform::FdWriter;

// Writes the duplicate groups of an open results session to a file as JSON, CSV or HTML.
// write_export settles the format and the path, opens a partial file and has write_groups send a
// head, one block for each exported group and a tail through an FdWriter. The partial file is
// renamed onto the target only after writing and closing have both succeeded. Errors travel up as
// an ErrorCode, and write_export turns them into the session's message and a false result, which
// the C entry point answers as -1.
enum class Format { kJson, kCsv, kHtml };

constexpr std::size_t kBufferBytes = 65536;
// The test in write_export uses >=, so the longest accepted path has 4095 bytes.
constexpr std::size_t kMaxExportPath = 4096;

std::string_view timestamp(std::int64_t seconds, char (&buf)[24]) {
  return format_utc_timestamp(seconds, buf);
}

void append_number(std::string& out, std::uint64_t v) { out.append(std::to_string(v)); }

// The CSV field of a path, as the text reports show names (control characters escaped, so no
// name ends a record or hides text): quoted, with quotation marks doubled, when it holds a comma
// or a quotation mark.
void append_csv_path(std::string& out, std::string_view path) {
  std::string valid;
  append_report_name(valid, path);
  if (valid.find_first_of(",\"\n\r") == std::string::npos) {
    out.append(valid);
    return;
  }
  // A quotation mark inside the field is written twice, so a name such as a"b,c goes out as
  // "a""b,c".
  out.push_back('"');
  for (const char c : valid) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

// The HTML text of a path: shown as the text reports show names, then escaped for HTML.
void append_html_path(std::string& out, std::string_view path) {
  std::string valid;
  append_report_name(valid, path);
  // Escaping goes over the source characters once, so the ampersand that begins an entity already
  // written is not escaped again.
  for (const char c : valid) {
    switch (c) {
      case '&':
        out.append("&amp;");
        break;
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      case '"':
        out.append("&quot;");
        break;
      case '\'':
        out.append("&#39;");
        break;
      default:
        out.push_back(c);
    }
  }
}

void append_size_short(std::string& out, std::uint64_t size) {
  char buf[64];
  out.append(format_size_short(size, buf));
}

// The summary figures come from the stored header, because the head is sent before any group has
// been read. JSON and HTML leave an array or a table open here, which write_tail must close.
void write_head(std::string& out, Format format, const StoreHeader& h) {
  char ts[24];
  switch (format) {
    case Format::kJson:
      out.append("{\n  \"report_type\": \"duplicates\",\n  \"generated_at\": \"");
      out.append(timestamp(h.generated_at, ts)).append("\",\n  \"summary\": {\n");
      out.append("    \"files_scanned\": ");
      append_number(out, h.files_scanned);
      out.append(",\n    \"bytes_scanned\": ");
      append_number(out, h.bytes_scanned);
      out.append(",\n    \"duplicate_groups\": ");
      append_number(out, h.duplicate_groups);
      out.append(",\n    \"duplicate_files\": ");
      append_number(out, h.duplicate_files);
      out.append(",\n    \"space_savings\": ");
      append_number(out, h.space_savings);
      out.append("\n  },\n  \"groups\": [\n");
      break;
    case Format::kCsv:
      out.append("Group Hash,File Path,File Size (bytes),Group Savings (bytes),Modified\n");
      break;
    case Format::kHtml:
      out.append(
          "<!DOCTYPE html>\n"
          "<html><head><meta charset=\"utf-8\"><title>vorpane \xE2\x80\x94 Duplicate "
          "Files</title>\n"
          "<style>\n"
          "body { font-family: -apple-system, system-ui, sans-serif; margin: 2rem; color: #222; "
          "}\n"
          "table { border-collapse: collapse; width: 100%; }\n"
          "th, td { text-align: left; padding: 6px 10px; border-bottom: 1px solid #e5e5e5; "
          "font-size: 13px; }\n"
          "tr.group-header td { border-top: 2px solid #999; font-weight: 600; }\n"
          ".summary { color: #555; margin-bottom: 1.5rem; }\n"
          "</style></head><body>\n"
          "<h1>Duplicate Files</h1>\n"
          "<div class=\"summary\">");
      append_number(out, h.duplicate_groups);
      out.append(" groups \xC2\xB7 ");
      append_number(out, h.duplicate_files);
      out.append(" duplicate files \xC2\xB7 ");
      append_size_short(out, h.space_savings);
      out.append(" reclaimable \xC2\xB7 scanned ").append(timestamp(h.generated_at, ts));
      out.append(
          "</div>\n<table>\n"
          "<tr><th>Group</th><th>File</th><th>Size</th><th>Savings</th></tr>\n");
      break;
  }
}

void write_group(std::string& out, Format format, bool first_group, std::string_view hex,
                 std::uint64_t size, std::uint64_t savings, std::span<const LiveFile> files) {
  char ts[24];
  switch (format) {
    case Format::kJson:
      // The comma goes before a group, not after it: when a group is written it is not yet known
      // whether a later one will still have enough files to be exported.
      if (!first_group) out.append(",\n");
      out.append("    {\n      \"hash\": \"").append(hex).append("\",\n      \"size\": ");
      append_number(out, size);
      out.append(",\n      \"count\": ");
      append_number(out, files.size());
      out.append(",\n      \"savings\": ");
      append_number(out, savings);
      out.append(",\n      \"files\": [\n");
      for (std::size_t i = 0; i < files.size(); ++i) {
        out.append("        { \"path\": ");
        json_append_string(out, files[i].path);
        out.append(", \"mtime\": \"").append(timestamp(files[i].mtime, ts)).append("\" }");
        out.append(i + 1 < files.size() ? ",\n" : "\n");
      }
      out.append("      ]\n    }");
      break;
    case Format::kCsv:
      // Each file is a record of its own that repeats the group's hash, size and savings. A group
      // of three files that frees 200 bytes shows 200 in three records, so adding up the column
      // gives 600.
      for (const LiveFile& f : files) {
        out.append(hex).push_back(',');
        append_csv_path(out, f.path);
        out.push_back(',');
        append_number(out, size);
        out.push_back(',');
        append_number(out, savings);
        out.push_back(',');
        out.append(timestamp(f.mtime, ts)).push_back('\n');
      }
      break;
    case Format::kHtml:
      for (std::size_t i = 0; i < files.size(); ++i) {
        out.append(i == 0 ? "<tr class=\"group-header\"><td>" : "<tr><td>");
        // The comma operator joins both appends into the one statement under the if, so the later
        // rows of a group get an empty cell and the table keeps its four columns.
        if (i == 0) append_number(out, files.size()), out.append(" copies");
        out.append("</td><td>");
        append_html_path(out, files[i].path);
        out.append("</td><td>");
        append_size_short(out, size);
        out.append("</td><td>");
        if (i == 0) append_size_short(out, savings);
        out.append("</td></tr>\n");
      }
      break;
  }
}

// Closes what write_head opened. With no exported group, head and tail alone still make an empty
// JSON array, a CSV of just its heading, or a table with only its heading row.
void write_tail(std::string& out, Format format) {
  switch (format) {
    case Format::kJson:
      out.append("\n  ]\n}\n");
      break;
    case Format::kCsv:
      break;
    case Format::kHtml:
      out.append("</table>\n</body></html>\n");
      break;
  }
}

// Whether path names the open results file (or would, once the partial file is renamed).
bool is_results_file(const ResultsSession& s, const std::string& path) {
  if (path == s.store_path) return true;
  const platform::FileStat target = platform::posix_stat(path.c_str(), true);
  // A path that cannot be examined, as when the export file does not exist yet, is taken as
  // another file.
  if (!target.ok) return false;
  const platform::FileStat store = platform::posix_stat(s.store_path.c_str(), true);
  // Device and inode together identify a file, so a hard link or another spelling of the results
  // file's path is recognised too.
  return store.ok && store.dev == target.dev && store.ino == target.ino;
}

// Writes every exported group through the writer. 31 for a corrupted group, 32 for a failed
// write.
ErrorCode write_groups(ResultsSession& s, Format format, FdWriter& w) {
  std::string chunk;
  write_head(chunk, format, s.header);
  if (const ErrorCode e = w.write(chunk)) return e;
  std::string hex;
  bool first = true;
  for (std::uint64_t k = 0; k < s.header.groups.count; ++k) {
    auto group = read_group(s, k);
    if (!group) return group.code();
    auto live = group_live_files(s, group.value());
    if (!live) return live.code();
    // One file left is no longer a duplicate. The skip comes before first is cleared, so if group
    // 0 is left out, group 1 still goes out without a leading comma.
    if (live->size() < 2) continue;
    hex.clear();
    append_digest_hex(hex, group->digest);
    chunk.clear();
    write_group(chunk, format, first, hex, group->size,
                freeable_bytes(s.views, group->size, live.value()), live.value());
    first = false;
    if (const ErrorCode e = w.write(chunk)) return e;
  }
  chunk.clear();
  write_tail(chunk, format);
  if (const ErrorCode e = w.write(chunk)) return e;
  // Bytes may still wait in the writer's buffer, so a failure to flush them counts as a failed
  // export.
  return w.flush();
}

}  // namespace

void set_write_error(ResultsSession& s, std::string_view path) {
  std::string text = "cannot write ";
  text.append(path);
  s.message.set(text);
}

bool write_export(ResultsSession& s, std::string_view format_text, std::string_view path) {
  s.begin_call();
  Format format;
  if (format_text == "json") {
    format = Format::kJson;
  } else if (format_text == "csv") {
    format = Format::kCsv;
  } else if (format_text == "html") {
    format = Format::kHtml;
  } else {
    std::string text = "unknown export format \"";
    text.append(format_text).append("\"; expected json, csv or html");
    s.message.set(text);
    return false;
  }
  if (path.size() >= kMaxExportPath) {
    s.message.set("export path is too long");
    return false;
  }
  const std::string target(path);
  const std::string partial = target + ".partial";
  // Both names are checked before anything is opened: the partial file is written and, after a
  // failure, unlinked, and the target is replaced by the rename.
  if (is_results_file(s, target) || is_results_file(s, partial)) {
    s.message.set("cannot export over the open results file");
    return false;
  }
  auto opened = open_partial_for(target, partial);
  if (!opened) {
    if (opened.code() == err::kNotRegularFile) {
      s.message.set(not_regular_file_text(path));
    } else {
      set_write_error(s, path);
    }
    return false;
  }
  const int fd = opened.value();
  std::vector<char> buffer(kBufferBytes);
  FdWriter w(fd, buffer);
  ErrorCode e = err::kOk;
  try {
    e = write_groups(s, format, w);
  } catch (...) {
    // Building the text can throw, for instance when memory runs out. The descriptor and the
    // partial file are given up here before the exception goes on to the guard in export_results.
    platform::posix_close(fd);
    platform::posix_unlink(partial.c_str(), partial.size(), false);
    throw;
  }
  // Closing can report a write error that came late, so it is checked too; an earlier error code
  // is kept because it tells the first cause.
  if (platform::posix_close(fd) != 0 && e == err::kOk) e = err::kWriteFailed;
  // A rename replaces an existing target in one step, so readers find either the old content or
  // the complete new one.
  if (e == err::kOk && platform::posix_rename(partial.c_str(), target.c_str()) != 0) {
    e = err::kWriteFailed;
  }
  if (e != err::kOk) {
    platform::posix_unlink(partial.c_str(), partial.size(), false);
    // Only write failures name the path; a corrupted group gets the general text for its code.
    if (e == err::kWriteFailed) {
      set_write_error(s, path);
    } else {
      s.message.set_from_error(e);
    }
    return false;
  }
  return true;
}

}  // namespace vorpane::engine

extern "C" {

// Answers 0 for a complete export and -1 otherwise. Null arguments are turned away before the
// guard, which needs the address of the session's message.
int32_t export_results(ResultsSession* session, const char* format, const char* path) {
  if (session == nullptr || format == nullptr || path == nullptr) return -1;
  return vorpane::engine::guarded<int32_t>(-1, &session->message, [&] {
    return vorpane::engine::write_export(*session, format, path) ? 0 : -1;
  });
}

}  // extern "C"
