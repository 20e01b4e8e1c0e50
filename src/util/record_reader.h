// Reading the shell's own typed records out of a command's JSON arguments (the request records
// of the views, the disk-space queries and the removals are read with the engine's reader,
// engine/base/record_reader.h), with the reader's own refusal texts
// ("missing field `x`", "invalid type: string \"a\", expected u64", ...), which the commands put
// behind the invalid-arguments lead-in.
//
// A record is given as an object (keys in any order, unknown keys skipped, values read in the
// order they appear; a field may also be written under its alias, but not under both) or as an
// array of its values in field order (a shorter array takes the defaults of the missing trailing
// fields; a longer one is refused after its fields were read).
#ifndef VORPANE_SHELL_UTIL_RECORD_READER_H_
#define VORPANE_SHELL_UTIL_RECORD_READER_H_

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace vorpane::shell {

// A value the reader refuses; what() is the reader's message.
class ReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One field of a record: its key, whether it must be given, how its value is read into the
// record under construction, and the other key it may be written under.
struct FieldSpec {
  const char* key;
  bool required;
  std::function<void(const Json&)> read;
  const char* alias = nullptr;
};

// Reads a record of the named struct ("ScanOptions", "CleanQuery", ...) field by field. A field
// given twice (under its key and its alias) is refused with "duplicate field `key`". An array
// shorter than min_elements is refused with "invalid length"; without min_elements the array
// must reach the last required field.
void read_record(const Json& v, std::string_view struct_name, std::span<const FieldSpec> fields,
                 std::optional<size_t> min_elements = std::nullopt);

// Scalars. Integer names are those of the refusal texts: "u64", "usize", "u32".
bool read_bool(const Json& v);
std::string read_string(const Json& v);
std::optional<std::string> read_optional_string(const Json& v);  // null: nothing
std::vector<std::string> read_string_list(const Json& v);
uint64_t read_unsigned(const Json& v, std::string_view type_name, uint64_t max);

// A list whose elements are read one by one.
template <typename T>
std::vector<T> read_list(const Json& v, const std::function<T(const Json&)>& element);

// An enumeration: its name as a string, or an object whose one key is the name with null as
// its value. Answers the index of the name in names. unit is what a refusal of a value other
// than null under the name says it expected: "unit variant", or "unit" where the commands have
// always answered that (the result views' orders, facets and units).
size_t read_enum(const Json& v, std::span<const char* const> names,
                 std::string_view unit = "unit variant");

template <typename T>
std::vector<T> read_list(const Json& v, const std::function<T(const Json&)>& element) {
  if (!v.is_array()) {
    throw ReadError("invalid type: " + describe_json_value(v) + ", expected a sequence");
  }
  std::vector<T> out;
  out.reserve(v.size());
  for (const Json& item : v) out.push_back(element(item));
  return out;
}

// Writes a JSON value compactly; invalid UTF-8 in its texts is replaced, never refused.
std::string compact_json(const Json& v);

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_UTIL_RECORD_READER_H_
