// The request record reader.
#include "base/record_reader.h"

#include <charconv>
#include <limits>

namespace vorpane::engine {

namespace {

// A range text ends up in RecordRefusal::range, a view that read_request hands out after its
// reader is gone, so these texts must have static storage.
constexpr std::string_view kU64Range = "0 to 18446744073709551615";
constexpr std::string_view kU32Range = "0 to 4294967295";
constexpr std::string_view kU8Range = "0 to 255";
constexpr std::string_view kI32Range = "-2147483648 to 2147483647";
constexpr std::string_view kI64Range = "-9223372036854775808 to 9223372036854775807";

// A number text as the page's JSON holds it: a whole number that fits 64 bits (signed when
// negative), or anything else (a fraction, an exponent, or a whole number beyond 64 bits, which
// the page's JSON keeps as a floating-point value).
struct WholeNumber {
  // Read `negative` and `magnitude` only when this is true. "-1.5" leaves both at their defaults,
  // while "-9223372036854775809" fills both and is still not whole.
  bool whole = false;
  bool negative = false;
  std::uint64_t magnitude = 0;  // of a whole number; for a negative one, of its value's negation
};

// The sign is taken off by hand because from_chars into an unsigned type takes no minus. Empty
// text fails in from_chars and so is not whole.
WholeNumber whole_number(std::string_view text) {
  WholeNumber n;
  if (text.find_first_of(".eE") != std::string_view::npos) return n;
  n.negative = !text.empty() && text.front() == '-';
  if (n.negative) text.remove_prefix(1);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n.magnitude);
  // The whole text must be used up. A negative number may reach 2^63, the magnitude of the
  // smallest signed 64-bit value: "-9223372036854775808" is whole, one further down is not, and
  // "18446744073709551616" fails with an out-of-range error.
  n.whole = ec == std::errc() && end == text.data() + text.size() &&
            (!n.negative || n.magnitude <= (std::uint64_t{1} << 63));
  return n;
}

// Empty text is refused too, so a lone "-" in read_signed, whose body is empty, does not pass as a
// number.
bool is_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::string out_of_range_sentence(std::string_view key, std::string_view range) {
  std::string out = "`";
  out.append(key).append("` must be a whole number from ").append(range);
  return out;
}

// On failure `token` keeps its former value, and the sentence is just the name of the JSON
// reader's error.
bool RecordReader::next(JsonToken& token) {
  auto t = json_.next();
  if (!t) return refuse(t.code(), std::string(error_name(t.code())));
  token = t.value();
  return true;
}

bool RecordReader::peek(JsonToken& token) {
  auto t = json_.peek();
  if (!t) return refuse(t.code(), std::string(error_name(t.code())));
  token = t.value();
  return true;
}

// Leaves `key` and `range` alone: refuse_range sets the range before it comes here, and
// read_record adds the key afterwards. The constant false lets a caller write `return
// r.refuse(...)`.
bool RecordReader::refuse(ErrorCode code, std::string sentence) {
  refusal_.code = code;
  refusal_.sentence = std::move(sentence);
  return false;
}

// Numbers and strings are named from json_.text(), so this must run before another token is read.
std::string RecordReader::describe(JsonToken token) {
  switch (token) {
    case JsonToken::kNull:
      return "null";
    case JsonToken::kTrue:
      return "boolean `true`";
    case JsonToken::kFalse:
      return "boolean `false`";
    case JsonToken::kNumber: {
      const std::string_view text = json_.text();
      const WholeNumber n = whole_number(text);
      // Besides `1.5` and `1e3` this takes whole numbers too long for 64 bits:
      // 18446744073709551616 is named a floating point.
      if (!n.whole) return "floating point `" + std::string(text) + "`";
      // "-0" has magnitude 0 and is named without its sign.
      if (n.negative && n.magnitude == 0) return "integer `0`";
      return "integer `" + std::string(text) + "`";
    }
    case JsonToken::kString: {
      std::string out = "string ";
      json_append_string(out, json_.text());
      return out;
    }
    case JsonToken::kArrayBegin:
      return "sequence";
    case JsonToken::kObjectBegin:
      return "map";
    default:
      return "value";
  }
}

bool RecordReader::refuse_type(JsonToken token, std::string_view expected) {
  return refuse(err::kUnexpectedToken,
                "invalid type: " + describe(token) + ", expected " + std::string(expected));
}

bool RecordReader::refuse_value(JsonToken token, std::string_view expected, ErrorCode code) {
  return refuse(code, "invalid value: " + describe(token) + ", expected " + std::string(expected));
}

bool RecordReader::refuse_range(JsonToken token, std::string_view type_name,
                                std::string_view range) {
  // The member's key is not known here; read_record fills it in when the field's reader comes back
  // with kOverflow.
  refusal_.range = range;
  return refuse_value(token, type_name, err::kOverflow);
}

// Values go straight into the targets as they are read, so a refused record may leave earlier
// fields already changed. The table's order matters: it gives the positions in the array form and
// decides which missing field is reported first.
bool read_record(RecordReader& r, std::string_view struct_name,
                 std::span<const RecordField> fields) {
  JsonToken t{};
  if (!r.next(t)) return false;
  const auto read_field = [&r](const RecordField& f) {
    // Set anew before each field, because a nested record leaves the form of its own last field in
    // the shared reader.
    r.set_field_form(f.form);
    if (f.read(r, f.target)) return true;
    // The innermost member names a number beyond its range: a nested record noted its own.
    RecordRefusal& refusal = r.refusal();
    // Refusals travel outwards through nested records. The inner call sets the key first, and the
    // outer ones find it filled and keep it.
    if (refusal.code == err::kOverflow && refusal.key.empty()) refusal.key = f.key;
    return false;
  };
  const auto expecting = [&] { return "struct " + std::string(struct_name); };
  if (t == JsonToken::kObjectBegin) {
    std::vector<bool> seen(fields.size(), false);
    for (;;) {
      if (!r.next(t)) return false;
      if (t == JsonToken::kObjectEnd) break;
      // A view of the reader's current text, used up below before the member's value is read.
      const std::string_view key = r.json().text();
      std::size_t i = 0;
      while (i < fields.size() && fields[i].key != key) ++i;
      // Unknown keys have no entry in `seen`, so one that is repeated is skipped each time and not
      // refused as a duplicate.
      if (i == fields.size()) {
        if (const ErrorCode e = r.json().skip_value()) {
          return r.refuse(e, std::string(error_name(e)));
        }
        continue;
      }
      if (seen[i])
        return r.refuse(err::kDuplicateField, "duplicate field `" + std::string(key) + "`");
      seen[i] = true;
      if (!read_field(fields[i])) return false;
    }
    // Runs after the closing brace, so a bad value anywhere in the object is reported ahead of a
    // missing field.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const Need need = fields[i].need;
      if (seen[i] || need == Need::kOptional || (need == Need::kOfPage && r.lenient())) continue;
      return r.refuse(err::kMissingField, "missing field `" + std::string(fields[i].key) + "`");
    }
    return true;
  }
  if (t == JsonToken::kArrayBegin) {
    std::size_t given = 0;
    for (;; ++given) {
      // Only peeks, since the field's reader or skip_value has to take the value's first token
      // itself. The closing bracket is therefore still unread after the loop and is taken by the
      // next() below it.
      if (!r.peek(t)) return false;
      if (t == JsonToken::kArrayEnd) break;
      if (given < fields.size()) {
        if (!read_field(fields[given])) return false;
      } else if (const ErrorCode e = r.json().skip_value()) {
        return r.refuse(e, std::string(error_name(e)));
      }
    }
    if (!r.next(t)) return false;
    // The length named is the position of the first missing field that is needed, not the count
    // given. With three fields of which only the last is kAlways, an array of one value passes
    // over position 1 and answers "invalid length 2".
    for (std::size_t i = given; i < fields.size(); ++i) {
      const Need need = fields[i].need;
      if (need == Need::kOptional || (need == Need::kOfPage && r.lenient())) continue;
      return r.refuse(err::kMissingField, "invalid length " + std::to_string(i) + ", expected " +
                                              expecting() + " with " +
                                              std::to_string(fields.size()) + " elements");
    }
    // Surplus values were skipped and counted first, so the sentence can give the full length:
    // five values for three fields answer "invalid length 5". Malformed JSON among them is
    // reported instead.
    if (given > fields.size()) {
      return r.refuse(err::kUnexpectedToken, "invalid length " + std::to_string(given) +
                                                 ", expected fewer elements in array");
    }
    return true;
  }
  return r.refuse_type(t, expecting());
}

// `index` counts only when this returns true: the map form sets it in lookup and may still refuse
// the value under the name afterwards.
bool read_enum_index(RecordReader& r, const EnumNames& names, std::size_t& index) {
  // Compares names byte for byte, case included. On a miss the sentence lists the choices: "`a` or
  // `b`" for two names, "one of `a`, `b`, `c`" for another count.
  const auto lookup = [&](std::string_view name) {
    for (std::size_t i = 0; i < names.names.size(); ++i) {
      if (names.names[i] == name) {
        index = i;
        return true;
      }
    }
    std::string expected;
    if (names.names.size() == 2) {
      expected.append("`").append(names.names[0]).append("` or `");
      expected.append(names.names[1]).append("`");
    } else {
      expected = "one of ";
      for (std::size_t i = 0; i < names.names.size(); ++i) {
        if (i > 0) expected += ", ";
        expected.append("`").append(names.names[i]).append("`");
      }
    }
    return r.refuse(err::kInvalidEnumTag,
                    "unknown variant `" + std::string(name) + "`, expected " + expected);
  };
  // A tag: the index of a name, as a whole number without fraction or exponent.
  const auto tag = [&](std::string_view text) {
    // Keeps out signs, fractions and exponents, so neither "-0" nor "1.0" is a tag. Leading zeros
    // in a string pass: "01" is tag 1.
    if (!is_digits(text)) return false;
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // Compared at 64 bits, before the cast to size_t, so a large number cannot wrap round to a
    // valid index.
    if (ec != std::errc() || end != text.data() + text.size() || n >= names.names.size()) {
      return false;
    }
    index = static_cast<std::size_t>(n);
    return true;
  };
  JsonToken t{};
  if (!r.next(t)) return false;
  if (t == JsonToken::kString) {
    const std::string name(r.json().text());
    // The tag is tried before the names. A string that is no valid tag falls through to lookup, so
    // "9" among three names is refused as an unknown variant, whereas the number 9 is refused as
    // "invalid value: integer `9`, expected a tag".
    if (r.tags() && tag(name)) return true;
    return lookup(name);
  }
  if (t == JsonToken::kNumber && r.tags()) {
    if (tag(r.json().text())) return true;
    return r.refuse_value(t, "a tag", err::kInvalidEnumTag);
  }
  if (t != JsonToken::kObjectBegin) return r.refuse_type(t, "string or map");
  // {"name": null}: the whole map is read before its name is looked up.
  const auto not_single = [&r] {
    return r.refuse(err::kUnexpectedToken, "invalid value: map, expected map with a single key");
  };
  if (!r.next(t)) return false;
  if (t == JsonToken::kObjectEnd) return not_single();
  // Copied, because the tokens read below replace the reader's text before the name is looked up.
  const std::string name(r.json().text());
  if (!r.peek(t)) return false;
  // Kept for later instead of refused at once, which fixes the order of refusals: a second key
  // first, then an unknown name, then a value that is not null.
  std::optional<std::string> value;  // how a value other than null is named
  if (t == JsonToken::kArrayBegin || t == JsonToken::kObjectBegin) {
    // A container is skipped whole from its peeked first token. A scalar is read with next()
    // instead, so that describe can quote its text.
    value = t == JsonToken::kArrayBegin ? "sequence" : "map";
    if (const ErrorCode e = r.json().skip_value()) return r.refuse(e, std::string(error_name(e)));
  } else {
    if (!r.next(t)) return false;
    if (t != JsonToken::kNull) value = r.describe(t);
  }
  if (!r.next(t)) return false;
  if (t != JsonToken::kObjectEnd) return not_single();
  if (!lookup(name)) return false;
  if (value) {
    return r.refuse(err::kUnexpectedToken,
                    "invalid type: " + *value + ", expected " + std::string(names.unit));
  }
  return true;
}

// Whole numbers within 64 bits are checked here alike for both forms; the lenient branch takes
// what is left, such as 12.0 or "12". `out` is written on success only.
bool read_unsigned(RecordReader& r, std::uint64_t max, std::string_view type_name,
                   std::string_view range, std::uint64_t& out) {
  JsonToken t{};
  if (!r.next(t)) return false;
  const std::string_view text = r.json().text();
  // A whole number in the page's form reads alike in every form ("-0" is 0).
  const bool page_form = t == JsonToken::kNumber && whole_number(text).whole;
  const bool lenient_kind =
      t == JsonToken::kNumber || (t == JsonToken::kString && !r.number_only());
  // In the page form 12.0 passes this by and is refused below as "invalid type: floating point
  // `12.0`".
  if (r.lenient() && !page_form && lenient_kind) {
    auto v = parse_u64_text(text);
    if (!v && v.code() == err::kOverflow) return r.refuse_range(t, type_name, range);
    if (!v) {
      // A string that does not parse is worded as a wrong type, yet it carries the parser's code
      // and not kUnexpectedToken.
      if (t == JsonToken::kString) {
        return r.refuse(v.code(),
                        "invalid type: " + r.describe(t) + ", expected " + std::string(type_name));
      }
      return r.refuse_value(t, type_name, v.code());
    }
    if (v.value() > max) return r.refuse_range(t, type_name, range);
    out = v.value();
    return true;
  }
  if (t != JsonToken::kNumber) return r.refuse_type(t, type_name);
  const WholeNumber n = whole_number(text);
  if (!n.whole) return r.refuse_type(t, type_name);
  if (n.negative && n.magnitude != 0) {
    // The C entries have always refused a negative count as a bad number.
    if (r.lenient()) return r.refuse_value(t, type_name, err::kInvalidNumber);
    // In the page form a negative number counts as beyond the range: -1 for a u32 gives kOverflow
    // with "0 to 4294967295" noted.
    return r.refuse_range(t, type_name, range);
  }
  if (n.magnitude > max) return r.refuse_range(t, type_name, range);
  out = n.magnitude;
  return true;
}

// Each branch reduces the value to a sign and an unsigned magnitude, and the range is checked once
// at the end. `min` must not be above 0 nor `max` below 0, or the limit computed there is
// meaningless.
bool read_signed(RecordReader& r, std::int64_t min, std::int64_t max, std::string_view type_name,
                 std::string_view range, bool digits, std::int64_t& out) {
  JsonToken t{};
  if (!r.next(t)) return false;
  std::string_view text = r.json().text();
  std::uint64_t magnitude = 0;
  bool negative = false;
  if (t == JsonToken::kString && digits && !r.lenient()) {
    // The digits as a number: an optional leading minus and decimal digits, nothing else.
    negative = text.starts_with('-');
    const std::string_view body = negative ? text.substr(1) : text;
    // A second minus is caught here too: "--5" leaves the body "-5".
    if (!is_digits(body)) return r.refuse_type(t, type_name);
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), magnitude);
    // The body is known to be all digits, so too large a value is the one error left and `end`
    // needs no check.
    if (ec != std::errc()) return r.refuse_range(t, type_name, range);
  } else if ((t == JsonToken::kNumber || (t == JsonToken::kString && digits)) && r.lenient()) {
    // parse_u64_text yields an unsigned value, so the minus is taken off first and put back
    // through `negative`.
    negative = text.starts_with('-');
    auto v = parse_u64_text(negative ? text.substr(1) : text);
    if (!v && v.code() == err::kOverflow) return r.refuse_range(t, type_name, range);
    if (!v) return r.refuse_value(t, type_name, v.code());
    magnitude = v.value();
  } else if (t == JsonToken::kNumber) {
    const WholeNumber n = whole_number(text);
    if (!n.whole) return r.refuse_type(t, type_name);
    negative = n.negative;
    magnitude = n.magnitude;
  } else {
    return r.refuse_type(t, type_name);
  }
  // Negating in unsigned arithmetic avoids the signed overflow that -min would be for the smallest
  // int64. For an i32, 0 - uint64(-2147483648) is 2147483648, so -2147483648 passes and
  // -2147483649 does not.
  const std::uint64_t limit =
      negative ? 0 - static_cast<std::uint64_t>(min) : static_cast<std::uint64_t>(max);
  if (magnitude > limit) return r.refuse_range(t, type_name, range);
  // Unsigned again for the same reason: magnitude 2^63 negates to itself and converts to the
  // smallest int64. "-0" becomes plain 0.
  out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

// Has the signature of RecordField::read so that a field table can name it directly. `target` must
// point to a std::int32_t, which nothing checks.
bool read_i32_or_digits(RecordReader& r, void* target) {
  std::int64_t v = 0;
  if (!read_signed(r, std::numeric_limits<std::int32_t>::min(),
                   std::numeric_limits<std::int32_t>::max(), "i32", kI32Range, true, v)) {
    return false;
  }
  *static_cast<std::int32_t*>(target) = static_cast<std::int32_t>(v);
  return true;
}

// `target` must point to a std::uint64_t, whatever the width of size_t.
bool read_usize(RecordReader& r, void* target) {
  return read_unsigned(r, std::numeric_limits<std::uint64_t>::max(), "usize", kU64Range,
                       *static_cast<std::uint64_t*>(target));
}

// With `empty` set, the null is already consumed and no closing bracket follows, so the caller
// must not go on to read items. For "[]" `empty` stays false, and the caller meets the closing
// bracket itself.
bool begin_list(RecordReader& r, bool& empty) {
  JsonToken t{};
  if (!r.next(t)) return false;
  empty = t == JsonToken::kNull && r.null_is_empty();
  if (t == JsonToken::kArrayBegin || empty) return true;
  return r.refuse_type(t, "a sequence");
}

// Takes the two JSON literals alone: 1, 0 and "true" are refused in the lenient forms as well.
bool RecordValue<bool>::read(RecordReader& r, bool& out) {
  JsonToken t{};
  if (!r.next(t)) return false;
  if (t != JsonToken::kTrue && t != JsonToken::kFalse) return r.refuse_type(t, "a boolean");
  out = t == JsonToken::kTrue;
  return true;
}

// The text is copied out because the reader's view changes with the next token. Null is refused
// here; a member that may be null needs std::optional.
bool RecordValue<std::string>::read(RecordReader& r, std::string& out) {
  JsonToken t{};
  if (!r.next(t)) return false;
  if (t != JsonToken::kString) return r.refuse_type(t, "a string");
  out.assign(r.json().text());
  return true;
}

// No 64-bit value exceeds this maximum, so too large a number is caught in parsing. The page form
// then refuses it as a floating point, with kUnexpectedToken and no range.
bool RecordValue<std::uint64_t>::read(RecordReader& r, std::uint64_t& out) {
  return read_unsigned(r, std::numeric_limits<std::uint64_t>::max(), "u64", kU64Range, out);
}

// Read at 64 bits and narrowed after the check, so 4294967296 is refused and does not wrap to 0.
bool RecordValue<std::uint32_t>::read(RecordReader& r, std::uint32_t& out) {
  std::uint64_t v = 0;
  if (!read_unsigned(r, std::numeric_limits<std::uint32_t>::max(), "u32", kU32Range, v)) {
    return false;
  }
  out = static_cast<std::uint32_t>(v);
  return true;
}

bool RecordValue<std::uint8_t>::read(RecordReader& r, std::uint8_t& out) {
  std::uint64_t v = 0;
  if (!read_unsigned(r, std::numeric_limits<std::uint8_t>::max(), "u8", kU8Range, v)) {
    return false;
  }
  out = static_cast<std::uint8_t>(v);
  return true;
}

// `digits` is false, so "5" as a string is refused in the lenient forms too; a field that takes it
// uses read_i32_or_digits.
bool RecordValue<std::int32_t>::read(RecordReader& r, std::int32_t& out) {
  std::int64_t v = 0;
  if (!read_signed(r, std::numeric_limits<std::int32_t>::min(),
                   std::numeric_limits<std::int32_t>::max(), "i32", kI32Range, false, v)) {
    return false;
  }
  out = static_cast<std::int32_t>(v);
  return true;
}

bool RecordValue<std::int64_t>::read(RecordReader& r, std::int64_t& out) {
  return read_signed(r, std::numeric_limits<std::int64_t>::min(),
                     std::numeric_limits<std::int64_t>::max(), "i64", kI64Range, false, out);
}

}  // namespace vorpane::engine
