// The engine's entries to the request records (base/request_records.h), read in the lenient forms
// the C entries take (unsigned integers also as digit strings, enums also by tag), and the member
// readers of the records not yet given fields there.
#ifndef VORPANE_ENGINE_SESSION_QUERY_RECORDS_H_
#define VORPANE_ENGINE_SESSION_QUERY_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/json.h"
#include "base/message.h"
#include "base/record_reader.h"
#include "base/request_records.h"

namespace vorpane::engine {

// A whole text holding one request record, read in the lenient forms; a number beyond its range is
// noted for set_query_refusal.
template <typename Record>
[[nodiscard]] Result<Record> read_query(std::string_view text);

// Readers take the next value from r. Errors: kUnexpectedToken (19) wrong kind of value,
// kInvalidEnumTag (21), kDuplicateField (22), kMissingField (24), or the JSON reader's codes.
[[nodiscard]] Result<Filters> parse_filters(JsonReader& r);
[[nodiscard]] Result<KeepSpec> parse_keep_rules(JsonReader& r);
[[nodiscard]] Result<FolderSort> parse_folder_sort(JsonReader& r);
[[nodiscard]] Result<GroupSort> parse_group_sort(JsonReader& r);
[[nodiscard]] Result<ReportUnits> parse_report_units(JsonReader& r);
// A whole text holding one Filters object and nothing else but white space.
[[nodiscard]] Result<Filters> parse_filters_query(std::string_view text);
// A whole query text holding one FolderQuery object and nothing else but white space.
[[nodiscard]] Result<FolderQuery> parse_page_query(std::string_view text);

// ---- Member readers of the texts that are not request records -------------------------------
// (the disk-space history files, the envelope of a removal's selection, the cleaner's query)

// One member of an object record: its key, how to read its value, and whether it is required.
struct MemberReader {
  std::string_view key;
  ErrorCode (*read)(JsonReader& r, void* target);
  void* target;
  bool required = false;
};

// Reads an object record: the next value must be an object; each known key is read once by its
// reader; unknown keys are skipped; required keys must appear.
[[nodiscard]] ErrorCode read_object(JsonReader& r, MemberReader* members, std::size_t count);

// Reads a whole query text: one object record and nothing after it but white space.
[[nodiscard]] ErrorCode read_query_object(std::string_view text, MemberReader* members,
                                          std::size_t count);

// Value readers usable in MemberReader (target types in the names).
ErrorCode read_string_member(JsonReader& r, void* std_string);
// A signed 64-bit JSON number (target: std::int64_t).
ErrorCode read_i64_member(JsonReader& r, void* i64);
// A JSON number only (a string holding one is refused), unsigned 64-bit.
ErrorCode read_u64_number_member(JsonReader& r, void* u64);
ErrorCode read_string_list_member(JsonReader& r, void* vector_of_strings);

// Calls element(r) for each value of the array that comes next (null is not an array).
template <typename Fn>
[[nodiscard]] ErrorCode read_array(JsonReader& r, Fn&& element) {
  auto t = r.next();
  if (!t) return t.code();
  if (t.value() != JsonToken::kArrayBegin) return err::kUnexpectedToken;
  for (;;) {
    auto p = r.peek();
    if (!p) return p.code();
    if (p.value() == JsonToken::kArrayEnd) return r.next().code();
    if (const ErrorCode e = element(r)) return e;
  }
}

// ---- Refusals -----------------------------------------------------------------------------

// Notes the member and range of a refusal of a number beyond its range for set_query_refusal
// (none for any other refusal, or a record read well).
void note_refusal(const RecordRefusal& refusal);

template <typename Record>
Result<Record> read_query(std::string_view text) {
  RecordRefusal refusal;
  auto record = read_request<Record>(text, RecordForms::kLenient, &refusal);
  note_refusal(refusal);
  return record;
}

// A ranged value reader's refusal of a whole number beyond its range: notes the range for the
// refusal sentence and answers kOverflow. read_object adds the key of the member that held it.
// The note is kept per thread, like errno, for the entry that reads the query on that thread;
// each read_object starts it afresh.
[[nodiscard]] ErrorCode refuse_out_of_range(std::string_view range);

// Sets the message for a query that could not be read: for kOverflow with a noted member the
// sentence that names it and its range ("`node` must be a whole number from 0 to 4294967295"),
// otherwise `refusal`.
void set_query_refusal(LastMessage& message, ErrorCode code, std::string_view refusal);

// The message both text reports set for any failure to read their query.
inline void set_report_query_error(LastMessage& message, ErrorCode code) {
  set_query_refusal(message, code, "report query is not valid JSON");
}

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_SESSION_QUERY_RECORDS_H_
