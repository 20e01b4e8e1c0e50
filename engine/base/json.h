// The engine's JSON: a strict token reader for queries (exact refusals: wrong kinds, duplicate
// members, bad numbers) and a compact writer whose strings are always valid UTF-8 (every maximal
// ill-formed byte sequence becomes U+FFFD) and escaped by one rule.
#ifndef VORPANE_ENGINE_BASE_JSON_H_
#define VORPANE_ENGINE_BASE_JSON_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/utf8.h"

namespace vorpane::engine {

// ---- Writing -------------------------------------------------------------------------------

// Appends s as a JSON string (with its quotes). Invalid UTF-8 is repaired with U+FFFD; the
// quotation mark and backslash are escaped, control characters as \b \f \n \r \t or \u00XX;
// everything else, non-ASCII included, is copied.
void json_append_string(std::string& out, std::string_view s);

// The number of bytes json_append_string appends for s.
std::size_t json_string_size(std::string_view s);

// A compact JSON writer (no spaces or line breaks) that places commas itself.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}
  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view k);
  JsonWriter& string(std::string_view s);
  JsonWriter& number(std::uint64_t v);
  JsonWriter& signed_number(std::int64_t v);
  JsonWriter& boolean(bool v);
  JsonWriter& null();
  // Appends already-formed JSON as one value.
  JsonWriter& raw(std::string_view json);
  // A path member: k and the path's shown text, then, when that text holds U+FFFD, k + "_exact"
  // and the path's exact form (base/utf8.h), so the page can name exactly this path again.
  JsonWriter& path_member(std::string_view k, std::string_view path);
  // A list of paths the same way: k and their shown texts, then, when one of them holds U+FFFD,
  // k + "_exact" and the exact forms of them all. path(i) gives the i-th of count paths.
  template <typename PathAt>
  JsonWriter& path_list_member(std::string_view k, std::size_t count, PathAt path) {
    key(k).begin_array();
    bool exact = false;
    for (std::size_t i = 0; i < count; ++i) {
      string(path(i));
      exact = exact || needs_exact_form(path(i));
    }
    end_array();
    if (!exact) return *this;
    exact_key(k).begin_array();
    for (std::size_t i = 0; i < count; ++i) exact_string(path(i));
    return end_array();
  }

 private:
  void before_value();
  JsonWriter& exact_key(std::string_view k);
  JsonWriter& exact_string(std::string_view path);
  std::string& out_;
  bool need_comma_ = false;
};

// ---- Reading -------------------------------------------------------------------------------

enum class JsonToken : std::uint8_t {
  kObjectBegin,
  kObjectEnd,
  kArrayBegin,
  kArrayEnd,
  kString,
  kNumber,
  kTrue,
  kFalse,
  kNull,
  kEnd,  // end of the text (white space aside)
};

// Reads a JSON text token by token. Strings are decoded (escapes resolved, surrogate pairs
// joined); numbers are handed out as their text. Errors: kSyntaxError for malformed text,
// kUnexpectedEndOfInput for text that stops inside a value, kInvalidNumber, and kValueTooLong for
// nesting deeper than kMaxDepth.
class JsonReader {
 public:
  static constexpr int kMaxDepth = 256;
  explicit JsonReader(std::string_view text) : text_(text) {}

  // The next token; its text (string contents or number text) in text().
  [[nodiscard]] Result<JsonToken> next();
  // The kind of the next token without taking it.
  [[nodiscard]] Result<JsonToken> peek();
  std::string_view text() const { return value_; }
  // Skips one whole value (after peek or at a value position).
  [[nodiscard]] ErrorCode skip_value();
  // kOk when nothing but white space is left.
  [[nodiscard]] ErrorCode expect_end();

 private:
  [[nodiscard]] Result<JsonToken> scan();
  void skip_ws();
  [[nodiscard]] ErrorCode read_string();
  [[nodiscard]] ErrorCode read_number();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string buf_;
  std::string_view value_;
  bool have_peek_ = false;
  Result<JsonToken> peeked_{JsonToken::kEnd};
  // Structure: a stack of containers, and whether a value / key is expected next.
  std::string stack_;  // '{' or '['
  enum class Expect : std::uint8_t { kValue, kKeyOrEnd, kKey, kColon, kCommaOrEnd, kValueOrEnd };
  Expect expect_ = Expect::kValue;
  bool done_ = false;
};

// Reads an unsigned 64-bit value: a number, or a string holding one. A fraction or exponent is
// accepted only when the value is a whole number that fits. kUnexpectedToken for another kind of
// value, kInvalidNumber / kOverflow for a bad number.
[[nodiscard]] Result<std::uint64_t> json_read_u64(JsonReader& r);
// The value of an unsigned number text (as above), or an error.
[[nodiscard]] Result<std::uint64_t> parse_u64_text(std::string_view text);
// Reads a signed 64-bit value: a number without fraction or exponent. kUnexpectedToken for
// another kind of value, kInvalidNumber / kOverflow for a bad number.
[[nodiscard]] Result<std::int64_t> json_read_i64(JsonReader& r);
// The same, or a string holding such a number ("-3600").
[[nodiscard]] Result<std::int64_t> json_read_i64_or_string(JsonReader& r);

// The whole text as one JSON array of strings (white space around it allowed): the strings, or
// the reader's error; an element that is not a string gives kUnexpectedToken.
[[nodiscard]] Result<std::vector<std::string>> read_json_string_array(std::string_view text);

// Appends a JSON array of strings, compact.
void json_append_string_array(std::string& out, const std::vector<std::string>& items);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_BASE_JSON_H_
