// The engine's JSON reader and writer.
#include "base/json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorpane::engine {
namespace {

// Checks the JSON code from both ends, mostly with tables of input and expected result. Strings
// and a JsonWriter chain are compared with exact text, while the tokens() helper flattens what a
// JsonReader yields into a list that can be compared in one step. The later tests move a reader by
// hand, where each call starts at the token after the last one consumed, so the order of calls
// matters.
TEST(JsonString, EscapesAndRepairs) {
  struct Row {
    const char* what;
    std::string in;
    std::string out;
  };
  // Ill-formed bytes are replaced per broken sequence, not per byte: \xe2\x82 is a good start of a
  // three-byte character, so both bytes become one U+FFFD. \xed\xa0\x80 becomes three, because
  // \xa0 may not follow \xed and each byte then fails alone.
  const Row rows[] = {
      {"plain", "abc", "\"abc\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"named controls", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {"other controls", std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {"nul", std::string("a\0b", 3), "\"a\\u0000b\""},
      {"slash and DEL unchanged", "/\x7f", "\"/\x7f\""},
      {"valid UTF-8 unchanged", "caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"lone continuation", "a\x80z", "\"a\xef\xbf\xbdz\""},
      {"truncated sequence is one replacement", "\xe2\x82z", "\"\xef\xbf\xbdz\""},
      {"overlong", "\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"surrogate", "\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80",
       "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"cut at the end", "x\xf0\x9f\x98", "\"x\xef\xbf\xbd\""},
  };
  for (const auto& r : rows) {
    std::string out;
    json_append_string(out, r.in);
    EXPECT_EQ(out, r.out) << r.what;
    EXPECT_TRUE(is_valid_utf8(out)) << r.what;
    // The predicted size counts the quotes and the repairs: "a\x80z" is 3 bytes in and 7 out, as
    // the bad byte grows to three.
    EXPECT_EQ(json_string_size(r.in), r.out.size()) << r.what;
  }
}

TEST(JsonWriter, CompactWithCommas) {
  std::string out;
  JsonWriter w(out);
  w.begin_object()
      .key("a")
      .number(18446744073709551615ULL)
      .key("b")
      .begin_array()
      .string("x")
      .null()
      .boolean(true)
      .signed_number(-5)
      .begin_object()
      .end_object()
      .end_array()
      .key("c")
      .raw("[1]")
      .end_object();
  EXPECT_EQ(out, R"({"a":18446744073709551615,"b":["x",null,true,-5,{}],"c":[1]})");
}

// Drains the reader until the end or the first error, and returns the tokens seen so far in either
// case. Keys and string values both show as "s:", and numbers keep their source spelling.
std::vector<std::string> tokens(std::string_view text, ErrorCode* error) {
  JsonReader r(text);
  std::vector<std::string> out;
  *error = err::kOk;
  for (;;) {
    auto t = r.next();
    if (!t) {
      *error = t.code();
      return out;
    }
    switch (t.value()) {
      case JsonToken::kObjectBegin:
        out.push_back("{");
        break;
      case JsonToken::kObjectEnd:
        out.push_back("}");
        break;
      case JsonToken::kArrayBegin:
        out.push_back("[");
        break;
      case JsonToken::kArrayEnd:
        out.push_back("]");
        break;
      case JsonToken::kString:
        out.push_back("s:" + std::string(r.text()));
        break;
      case JsonToken::kNumber:
        out.push_back("n:" + std::string(r.text()));
        break;
      case JsonToken::kTrue:
        out.push_back("true");
        break;
      case JsonToken::kFalse:
        out.push_back("false");
        break;
      case JsonToken::kNull:
        out.push_back("null");
        break;
      case JsonToken::kEnd:
        return out;
    }
  }
}

TEST(JsonReader, Tokens) {
  ErrorCode e;
  EXPECT_EQ(
      tokens(R"( {"a": [1, -2.5e3, "x\"\u00e9\ud83d\ude00"], "b": {}, "c": null} )", &e),
      (std::vector<std::string>{"{", "s:a", "[", "n:1", "n:-2.5e3", "s:x\"\xc3\xa9\xf0\x9f\x98\x80",
                                "]", "s:b", "{", "}", "s:c", "null", "}"}));
  EXPECT_EQ(e, err::kOk);
}

TEST(JsonReader, Refusals) {
  struct Row {
    const char* text;
    ErrorCode code;
  };
  // Text that stops where more input could still complete it gives kUnexpectedEndOfInput, as "tru"
  // does; a character that can't continue it gives kSyntaxError, as the x in "trux" does.
  const Row rows[] = {
      {"", err::kUnexpectedEndOfInput},    {"{", err::kUnexpectedEndOfInput},
      {"{\"a\" 1}", err::kSyntaxError},    {"{\"a\":1,}", err::kSyntaxError},
      {"[1,]", err::kSyntaxError},         {"[1 2]", err::kSyntaxError},
      {"{1:2}", err::kSyntaxError},        {"01", err::kSyntaxError},
      {"1.", err::kUnexpectedEndOfInput},  {"-", err::kUnexpectedEndOfInput},
      {"tru", err::kUnexpectedEndOfInput}, {"trux", err::kSyntaxError},
      {"\"a\\x\"", err::kSyntaxError},     {"\"\\ud800\"", err::kSyntaxError},
      {"\"a\x01\"", err::kSyntaxError},    {"\"\xff\"", err::kSyntaxError},
      {"{} x", err::kSyntaxError},         {"]", err::kSyntaxError},
  };
  for (const auto& r : rows) {
    ErrorCode e;
    tokens(r.text, &e);
    EXPECT_EQ(e, r.code) << r.text;
  }
  // Without a nesting limit this would end as kUnexpectedEndOfInput, so the code shows that the
  // limit is met first.
  std::string deep(300, '[');
  ErrorCode e;
  tokens(deep, &e);
  EXPECT_EQ(e, err::kValueTooLong);
}

TEST(JsonReader, SkipValueAndEnd) {
  JsonReader r(R"({"skip": {"x": [1, {"y": "z"}]}, "keep": 7} )");
  ASSERT_EQ(r.next().value(), JsonToken::kObjectBegin);
  ASSERT_EQ(r.next().value(), JsonToken::kString);
  // The key has just been read, so this consumes its whole nested value and leaves the reader
  // before "keep".
  ASSERT_EQ(r.skip_value(), err::kOk);
  ASSERT_EQ(r.next().value(), JsonToken::kString);
  EXPECT_EQ(r.text(), "keep");
  // Reads the value's token itself, so no next() comes before it.
  EXPECT_EQ(json_read_u64(r).value(), 7u);
  EXPECT_EQ(r.next().value(), JsonToken::kObjectEnd);
  EXPECT_EQ(r.expect_end(), err::kOk);
}

TEST(JsonU64, Table) {
  struct Row {
    const char* text;
    bool ok;
    std::uint64_t value;
  };
  // What counts is the value, not the spelling: 1.5e1 is 15 and passes, while 1.5 and 1e-1 aren't
  // whole. 1e20 is above the 64-bit maximum, and a zero stays zero whatever its exponent.
  const Row rows[] = {
      {"0", true, 0},        {"1024", true, 1024},
      {"1e3", true, 1000},   {"1.5e1", true, 15},
      {"1.0", true, 1},      {"18446744073709551615", true, UINT64_MAX},
      {"0e999999", true, 0}, {"1.5", false, 0},
      {"-1", false, 0},      {"18446744073709551616", false, 0},
      {"1e20", false, 0},    {"", false, 0},
      {"12a", false, 0},     {"1e-1", false, 0},
  };
  for (const auto& r : rows) {
    auto v = parse_u64_text(r.text);
    EXPECT_EQ(v.ok(), r.ok) << r.text;
    if (r.ok && v.ok()) {
      EXPECT_EQ(v.value(), r.value) << r.text;
    }
  }
  // A number inside a string is accepted too; a token of another kind is refused with its own
  // code.
  JsonReader s(R"(["77", true])");
  ASSERT_EQ(s.next().value(), JsonToken::kArrayBegin);
  EXPECT_EQ(json_read_u64(s).value(), 77u);
  EXPECT_EQ(json_read_u64(s).code(), err::kUnexpectedToken);
}

}  // namespace
}  // namespace vorpane::engine
