// The one reader of the request records (the queries of the views and of the disk-space results,
// and the selections of the removals): each record's members are listed once, in a table of
// fields (record_schemas.h), and read from a JSON text by this reader, for the shell (which reads
// the page's record before it takes any lock or calls the engine) and for the engine's entries.
//
// A record is a JSON object (keys in any order, unknown keys skipped, each key at most once,
// absent keys given the struct's defaults) or a JSON array of its values in field order (a
// shorter array gives the missing trailing fields their defaults). An enumeration value is its
// name, or an object whose one key is the name with null as its value.
//
// A refusal is answered twice: with an error code (kUnexpectedToken for a value of the wrong
// kind, kInvalidEnumTag, kDuplicateField, kMissingField, kOverflow for a number beyond its range,
// or the JSON reader's codes) and with the sentence the page shows, in the words the commands have
// always used ("missing field `sort`", "invalid type: null, expected struct Filters").
#ifndef VORPANE_ENGINE_BASE_RECORD_READER_H_
#define VORPANE_ENGINE_BASE_RECORD_READER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/errors.h"
#include "base/json.h"

namespace vorpane::engine {

// The forms a reader takes.
enum class RecordForms : std::uint8_t {
  // The forms the page sends: whole numbers as JSON integers, enumeration values by name.
  kPage,
  // Those, and the forms the engine's C entries have always taken besides: unsigned numbers as
  // strings of their digits or as whole numbers with a fraction or exponent ("12", 12.0, 1.2e1),
  // enumeration values by their tag (0, "0"), null for an empty list where a field says so
  // (FieldForm::kNullForEmpty; FieldForm::kNumberOnly keeps a number's digits out), and a member
  // only the page must give (Need::kOfPage) left out, when the
  // struct's default holds.
  kLenient,
};

// Why a record was refused.
struct RecordRefusal {
  ErrorCode code = err::kOk;
  std::string sentence;
  // For a number beyond its range (kOverflow): the innermost member that held it and the range,
  // "0 to 4294967295"; empty otherwise.
  std::string key;
  std::string_view range;
};

// "`key` must be a whole number from <range>": the engine's sentence for a number beyond the range
// of its member.
std::string out_of_range_sentence(std::string_view key, std::string_view range);

// What a field takes besides the forms of its type, in the lenient forms.
enum class FieldForm : std::uint8_t {
  kUsual,
  kNullForEmpty,  // a list the C entries may give as null for none
  kNumberOnly,    // a number the C entries have always had to give as a JSON number
  kNameOnly,      // an enumeration value the C entries have always had to give by name
};

// A JSON reader over one record's text, with the forms it takes and the refusal it noted.
class RecordReader {
 public:
  RecordReader(std::string_view text, RecordForms forms) : own_(text), json_(own_), forms_(forms) {}
  // Reads on from a reader the caller holds (a record nested in a text it reads itself).
  RecordReader(JsonReader& json, RecordForms forms) : own_({}), json_(json), forms_(forms) {}
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  JsonReader& json() { return json_; }
  bool lenient() const { return forms_ == RecordForms::kLenient; }
  // Whether the list being read is taken as empty when given as null (lenient forms only).
  bool null_is_empty() const { return lenient() && form_ == FieldForm::kNullForEmpty; }
  // Whether the number being read must be a JSON number in every form.
  bool number_only() const { return form_ == FieldForm::kNumberOnly; }
  // Whether the enumeration value being read may be given by its tag.
  bool tags() const { return lenient() && form_ != FieldForm::kNameOnly; }
  void set_field_form(FieldForm form) { form_ = form; }
  const RecordRefusal& refusal() const { return refusal_; }
  RecordRefusal& refusal() { return refusal_; }

  // The next token (its text in json().text()), or false with the JSON reader's refusal noted.
  [[nodiscard]] bool next(JsonToken& token);
  [[nodiscard]] bool peek(JsonToken& token);

  // Notes a refusal; always false.
  bool refuse(ErrorCode code, std::string sentence);
  // "invalid type: <the value token and text describe>, expected <expected>" (kUnexpectedToken).
  bool refuse_type(JsonToken token, std::string_view expected);
  // "invalid value: <...>, expected <expected>" under code.
  bool refuse_value(JsonToken token, std::string_view expected, ErrorCode code);
  // The refusal of a number beyond range: kOverflow with the range noted.
  bool refuse_range(JsonToken token, std::string_view type_name, std::string_view range);

  // How the value of token (with its text just read) is named in a refusal: "null", "boolean
  // `true`", "integer `-1`", "floating point `1.5`", "string \"a\"", "sequence" or "map".
  std::string describe(JsonToken token);

 private:
  JsonReader own_;
  JsonReader& json_;
  RecordForms forms_;
  FieldForm form_ = FieldForm::kUsual;
  RecordRefusal refusal_;
};

// Whether a member must be given.
enum class Need : std::uint8_t {
  kOptional,
  kAlways,  // in every form
  kOfPage,  // of the page; a lenient reader gives it the struct's default
};

// One member of a record: its key, how its value is read into target, and whether it must be
// given.
struct RecordField {
  std::string_view key;
  bool (*read)(RecordReader& r, void* target);
  void* target;
  Need need = Need::kOptional;
  FieldForm form = FieldForm::kUsual;
};

// Reads the record that comes next, field by field; struct_name names it in the refusals
// ("invalid type: null, expected struct Filters").
[[nodiscard]] bool read_record(RecordReader& r, std::string_view struct_name,
                               std::span<const RecordField> fields);

// ---- Values --------------------------------------------------------------------------------

// An enumeration's names, in tag order, and what a refusal of a value given under a name says it
// expected ("unit variant", or "unit" where the commands have always said that).
struct EnumNames {
  std::span<const std::string_view> names;
  std::string_view unit = "unit variant";
};

// Reads an enumeration value into index.
[[nodiscard]] bool read_enum_index(RecordReader& r, const EnumNames& names, std::size_t& index);

// An unsigned whole number up to max; type_name and range name it in refusals ("u32").
[[nodiscard]] bool read_unsigned(RecordReader& r, std::uint64_t max, std::string_view type_name,
                                 std::string_view range, std::uint64_t& out);
// A signed whole number in [min, max]. With digits, also a string of its decimal digits with an
// optional leading minus ("-3600"), in every form.
[[nodiscard]] bool read_signed(RecordReader& r, std::int64_t min, std::int64_t max,
                               std::string_view type_name, std::string_view range, bool digits,
                               std::int64_t& out);
// The same for an i32 that may be given as its digits.
bool read_i32_or_digits(RecordReader& r, void* i32);
// A u64 named "usize" in the refusals (the counts of the text report's sections).
bool read_usize(RecordReader& r, void* u64);

// How a value of type T is read. Records give a function read_members(RecordReader&, T&) found
// by argument lookup; enumerations a function enum_names(T) answering their EnumNames.
template <typename T, typename = void>
struct RecordValue {
  static bool read(RecordReader& r, T& out) { return read_members(r, out); }
};

template <typename E>
struct RecordValue<E, std::enable_if_t<std::is_enum_v<E>>> {
  static bool read(RecordReader& r, E& out) {
    std::size_t index = 0;
    if (!read_enum_index(r, enum_names(E{}), index)) return false;
    out = static_cast<E>(index);
    return true;
  }
};

template <>
struct RecordValue<bool> {
  static bool read(RecordReader& r, bool& out);
};
template <>
struct RecordValue<std::string> {
  static bool read(RecordReader& r, std::string& out);
};
template <>
struct RecordValue<std::uint64_t> {
  static bool read(RecordReader& r, std::uint64_t& out);
};
template <>
struct RecordValue<std::uint32_t> {
  static bool read(RecordReader& r, std::uint32_t& out);
};
template <>
struct RecordValue<std::uint8_t> {
  static bool read(RecordReader& r, std::uint8_t& out);
};
template <>
struct RecordValue<std::int32_t> {
  static bool read(RecordReader& r, std::int32_t& out);
};
template <>
struct RecordValue<std::int64_t> {
  static bool read(RecordReader& r, std::int64_t& out);
};

// Null for none, else the value.
template <typename T>
struct RecordValue<std::optional<T>> {
  static bool read(RecordReader& r, std::optional<T>& out) {
    JsonToken t{};
    if (!r.peek(t)) return false;
    if (t == JsonToken::kNull) {
      out.reset();
      return r.next(t);
    }
    T value{};
    if (!RecordValue<T>::read(r, value)) return false;
    out = std::move(value);
    return true;
  }
};

// The start of a list ("a sequence"); false refused, or true with empty set when a lenient
// reader took null for an empty list (FieldForm::kNullForEmpty).
[[nodiscard]] bool begin_list(RecordReader& r, bool& empty);

template <typename T>
struct RecordValue<std::vector<T>> {
  static bool read(RecordReader& r, std::vector<T>& out) {
    out.clear();
    bool empty = false;
    if (!begin_list(r, empty)) return false;
    if (empty) return true;
    for (;;) {
      JsonToken t{};
      if (!r.peek(t)) return false;
      if (t == JsonToken::kArrayEnd) return r.next(t);
      T item{};
      if (!RecordValue<T>::read(r, item)) return false;
      out.push_back(std::move(item));
    }
  }
};

template <typename T>
bool read_value(RecordReader& r, void* target) {
  return RecordValue<T>::read(r, *static_cast<T*>(target));
}

// The field of key read into target by its type's reader.
template <typename T>
RecordField field(std::string_view key, T& target, Need need = Need::kOptional) {
  return RecordField{key, read_value<T>, &target, need};
}

// The same with a form of its own in the lenient forms.
template <typename T>
RecordField field(std::string_view key, T& target, Need need, FieldForm form) {
  return RecordField{key, read_value<T>, &target, need, form};
}

// Reads a whole text holding one record and nothing after it but white space: the record, or
// the refusal's code (with the refusal in *refusal when given).
template <typename Record>
Result<Record> read_request(std::string_view text, RecordForms forms,
                            RecordRefusal* refusal = nullptr) {
  RecordReader r(text, forms);
  Record record{};
  bool ok = RecordValue<Record>::read(r, record);
  if (ok) {
    if (const ErrorCode e = r.json().expect_end()) ok = r.refuse(e, "trailing characters");
  }
  if (!ok) {
    const ErrorCode code = r.refusal().code;
    if (refusal != nullptr) *refusal = std::move(r.refusal());
    return Result<Record>::failure(code);
  }
  return record;
}

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_BASE_RECORD_READER_H_
