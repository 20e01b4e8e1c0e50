// Readers of the shared query records.
#include "session/query_records.h"

#include <charconv>

namespace vorpane::engine {

namespace {

// The member of the query being read on this thread that held a number beyond its range.
struct RangeNote {
  // An owned copy, because the key read_object passes in is a local that is gone by the time the
  // message is built.
  std::string key;
  std::string_view range;  // always a literal
};

thread_local RangeNote range_note;

constexpr std::string_view kU64Range = "0 to 18446744073709551615";
constexpr std::string_view kI64Range = "-9223372036854775808 to 9223372036854775807";

// The code of a 64-bit read, with its range noted when the number was beyond it.
ErrorCode noting_range(ErrorCode code, std::string_view range) {
  // The code stays kOverflow either way; going through refuse_out_of_range just records the range
  // as well.
  if (code == err::kOverflow) return refuse_out_of_range(range);
  return code;
}

}  // namespace

// Clears the note first, so a record read well, or refused for another reason, cannot leave an
// older member's name for the next message.
void note_refusal(const RecordRefusal& refusal) {
  range_note = RangeNote{};
  if (refusal.code != err::kOverflow) return;
  range_note.key = refusal.key;
  range_note.range = refusal.range;
}

// Leaves the key alone: it is still empty here when the reader was called straight from
// read_object, which then fills it in.
ErrorCode refuse_out_of_range(std::string_view range) {
  range_note.range = range;
  return err::kOverflow;
}

void set_query_refusal(LastMessage& message, ErrorCode code, std::string_view refusal) {
  // Both halves of the note are needed for the sentence. An overflow that no reader gave a range
  // for falls back to the caller's text.
  if (code != err::kOverflow || range_note.key.empty() || range_note.range.empty()) {
    message.set(refusal);
    return;
  }
  message.set(out_of_range_sentence(range_note.key, range_note.range));
}

// Matches each key against the members in turn and writes targets as it goes, so after a failure
// the targets of members already read hold their new values.
ErrorCode read_object(JsonReader& r, MemberReader* members, std::size_t count) {
  range_note = RangeNote{};
  auto t = r.next();
  if (!t) return t.code();
  if (t.value() != JsonToken::kObjectBegin) return err::kUnexpectedToken;
  std::vector<bool> seen(count, false);
  for (;;) {
    auto k = r.next();
    if (!k) return k.code();
    if (k.value() == JsonToken::kObjectEnd) break;
    // Copied before the value is read, because the key is needed again afterwards and r.text()
    // then gives the value's text.
    const std::string key(r.text());
    std::size_t i = 0;
    while (i < count && members[i].key != key) ++i;
    // Unknown keys are not tracked, so one that appears twice is skipped twice and not refused.
    if (i == count) {
      if (const ErrorCode e = r.skip_value()) return e;
      continue;
    }
    // Refused before the second value is read, so the target still holds the first.
    if (seen[i]) return err::kDuplicateField;
    seen[i] = true;
    if (const ErrorCode e = members[i].read(r, members[i].target)) {
      // The innermost member names the value: a nested record has noted its own key already.
      if (e == err::kOverflow && range_note.key.empty()) range_note.key = key;
      return e;
    }
  }
  // Runs only after the closing brace, when every key has been seen. An absent optional member
  // leaves its target untouched, so the caller's initial value serves as the default.
  for (std::size_t i = 0; i < count; ++i) {
    if (members[i].required && !seen[i]) return err::kMissingField;
  }
  return err::kOk;
}

ErrorCode read_query_object(std::string_view text, MemberReader* members, std::size_t count) {
  JsonReader r(text);
  if (const ErrorCode e = read_object(r, members, count)) return e;
  return r.expect_end();
}

// A JSON null is refused like any other value that is not a string.
ErrorCode read_string_member(JsonReader& r, void* target) {
  auto t = r.next();
  if (!t) return t.code();
  if (t.value() != JsonToken::kString) return err::kUnexpectedToken;
  static_cast<std::string*>(target)->assign(r.text());
  return err::kOk;
}

// The target is written only on success; a number beyond the range leaves it unchanged and notes
// kI64Range for the message.
ErrorCode read_i64_member(JsonReader& r, void* target) {
  auto v = json_read_i64(r);
  if (!v) return noting_range(v.code(), kI64Range);
  *static_cast<std::int64_t*>(target) = v.value();
  return err::kOk;
}

ErrorCode read_u64_number_member(JsonReader& r, void* target) {
  auto t = r.next();
  if (!t) return t.code();
  if (t.value() != JsonToken::kNumber) return err::kUnexpectedToken;
  auto v = parse_u64_text(r.text());
  if (!v) return noting_range(v.code(), kU64Range);
  *static_cast<std::uint64_t*>(target) = v.value();
  return err::kOk;
}

ErrorCode read_string_list_member(JsonReader& r, void* target) {
  auto* out = static_cast<std::vector<std::string>*>(target);
  auto t = r.next();
  if (!t) return t.code();
  if (t.value() != JsonToken::kArrayBegin) return err::kUnexpectedToken;
  // The array replaces what the list held. A failure partway keeps the elements read so far: ["a",
  // 1] returns kUnexpectedToken with "a" in the list.
  out->clear();
  for (;;) {
    auto e = r.next();
    if (!e) return e.code();
    if (e.value() == JsonToken::kArrayEnd) return err::kOk;
    if (e.value() != JsonToken::kString) return err::kUnexpectedToken;
    out->emplace_back(r.text());
  }
}

namespace {

// A record or enumeration read by the request record reader from a JSON reader the caller holds.
template <typename T>
Result<T> read_nested(JsonReader& r) {
  // Takes one value from the caller's reader and leaves whatever follows it to the caller, so it
  // can serve in the middle of a larger object.
  RecordReader reader(r, RecordForms::kLenient);
  T value{};
  const bool ok = RecordValue<T>::read(reader, value);
  // Called on success too, which clears any earlier note. On an overflow it records the inner
  // member's key, which an enclosing read_object then keeps instead of its own.
  note_refusal(reader.refusal());
  if (!ok) {
    return Result<T>::failure(reader.refusal().code);
  }
  return value;
}

}  // namespace

// These entries give other files the use of read_nested, a template private to this one.
Result<FolderSort> parse_folder_sort(JsonReader& r) { return read_nested<FolderSort>(r); }
Result<GroupSort> parse_group_sort(JsonReader& r) { return read_nested<GroupSort>(r); }
Result<ReportUnits> parse_report_units(JsonReader& r) { return read_nested<ReportUnits>(r); }
Result<Filters> parse_filters(JsonReader& r) { return read_nested<Filters>(r); }
Result<KeepSpec> parse_keep_rules(JsonReader& r) { return read_nested<KeepSpec>(r); }

// Takes a whole text instead of a reader, so it goes through read_query, which notes a refusal in
// the same way.
Result<Filters> parse_filters_query(std::string_view text) { return read_query<Filters>(text); }

Result<FolderQuery> parse_page_query(std::string_view text) {
  return read_query<FolderQuery>(text);
}

}  // namespace vorpane::engine
