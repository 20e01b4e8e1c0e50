// Field-by-field reading of argument records.
#include "util/record_reader.h"

namespace vorpane::shell {

namespace {

// Turns JSON values into typed fields and reports the first mismatch by throwing ReadError.
// read_record walks an object or array and hands each value to its field's callback, which can use
// the scalar, list and enum readers below. A refusal from any of them passes straight through, so
// fields read earlier stay filled in and the record must then be discarded.
[[noreturn]] void invalid_type(const Json& v, std::string_view expected) {
  throw ReadError("invalid type: " + describe_json_value(v) + ", expected " +
                  std::string(expected));
}

[[noreturn]] void invalid_value(const Json& v, std::string_view expected) {
  throw ReadError("invalid value: " + describe_json_value(v) + ", expected " +
                  std::string(expected));
}

}  // namespace

void read_record(const Json& v, std::string_view struct_name, std::span<const FieldSpec> fields,
                 std::optional<size_t> min_elements) {
  const std::string expecting = "struct " + std::string(struct_name);
  if (v.is_object()) {
    // Indexed by field, not by key, so a key and its alias share one slot.
    std::vector<bool> seen(fields.size(), false);
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (size_t i = 0; i < fields.size(); ++i) {
        if (it.key() != fields[i].key &&
            (fields[i].alias == nullptr || it.key() != fields[i].alias)) {
          continue;
        }
        // Checked before the read, so a second value never overwrites the first.
        if (seen[i]) throw ReadError("duplicate field `" + std::string(fields[i].key) + "`");
        fields[i].read(it.value());
        seen[i] = true;
        break;
      }
    }
    // Runs after all keys, so a bad value is reported ahead of a missing field, and gaps are
    // reported in field order.
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required && !seen[i]) {
        throw ReadError("missing field `" + std::string(fields[i].key) + "`");
      }
    }
    return;
  }
  if (v.is_array()) {
    const size_t given = v.size();
    // Refuses a short array before any field is read.
    if (min_elements && given < *min_elements) {
      throw ReadError("invalid length " + std::to_string(given) + ", expected " + expecting +
                      " with " + std::to_string(fields.size()) + " elements");
    }
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i < given) {
        fields[i].read(v[i]);
      } else if (fields[i].required) {
        // The length told is the index of the missing field: with one value given, an optional
        // second field and a required third, it says 2.
        throw ReadError("invalid length " + std::to_string(i) + ", expected " + expecting +
                        " with " + std::to_string(fields.size()) + " elements");
      }
    }
    if (given > fields.size()) {
      throw ReadError("invalid length " + std::to_string(given) +
                      ", expected fewer elements in array");
    }
    return;
  }
  invalid_type(v, expecting);
}

bool read_bool(const Json& v) {
  if (!v.is_boolean()) invalid_type(v, "a boolean");
  return v.get<bool>();
}

std::string read_string(const Json& v) {
  if (!v.is_string()) invalid_type(v, "a string");
  return v.get<std::string>();
}

std::optional<std::string> read_optional_string(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return read_string(v);
}

std::vector<std::string> read_string_list(const Json& v) {
  return read_list<std::string>(v, read_string);
}

uint64_t read_unsigned(const Json& v, std::string_view type_name, uint64_t max) {
  // Must come first: is_number_integer is also true for unsigned values, and those above the
  // int64_t range would not survive the signed read below.
  if (v.is_number_unsigned()) {
    const uint64_t n = v.get<uint64_t>();
    if (n > max) invalid_value(v, type_name);
    return n;
  }
  if (v.is_number_integer()) {
    const int64_t n = v.get<int64_t>();
    // The sign is tested before the cast, which would turn -1 into the largest uint64_t and pass a
    // u64 limit.
    if (n < 0 || static_cast<uint64_t>(n) > max) invalid_value(v, type_name);
    return static_cast<uint64_t>(n);
  }
  invalid_type(v, type_name);
}

size_t read_enum(const Json& v, std::span<const char* const> names, std::string_view unit) {
  auto lookup = [&](const std::string& name) -> size_t {
    for (size_t i = 0; i < names.size(); ++i) {
      if (name == names[i]) return i;
    }
    std::string expected;
    if (names.size() == 2) {
      expected = std::string("`") + names[0] + "` or `" + names[1] + "`";
    } else {
      expected = "one of ";
      for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) expected += ", ";
        expected += std::string("`") + names[i] + "`";
      }
    }
    throw ReadError("unknown variant `" + name + "`, expected " + expected);
  };
  if (v.is_string()) return lookup(v.get<std::string>());
  if (v.is_object()) {
    // An empty object is refused here too, so begin() below always has an entry.
    if (v.size() != 1) throw ReadError("invalid value: map, expected map with a single key");
    // The name is looked up first, so an unknown name is reported before a value that is not null.
    const size_t index = lookup(v.begin().key());
    if (!v.begin().value().is_null()) invalid_type(v.begin().value(), unit);
    return index;
  }
  invalid_type(v, "string or map");
}

std::string compact_json(const Json& v) {
  // Indent -1 keeps the output on one line; the default error handler would throw on invalid
  // UTF-8.
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace vorpane::shell
