// The bridge to the engine's JSON query entries.
#include "lib/query_bridge.h"

#include <gtest/gtest.h>

#include <thread>

#include "lib/command.h"
#include "shell/fakes.h"
#include "util/utf8.h"

namespace vorpane::shell {
namespace {

using testing::fake_query;
using testing::fake_results_entries;

// The engine's answer when there is one, else the failure's text.
std::string answer_text(const Result<std::string, Failure>& out) {
  return out.ok() ? out.value() : error_message(out.error());
}

// Kept at namespace scope because counting_query takes the same parameters as fake_query and has
// no place for a counter; a test must set it to zero before reading it.
int engine_calls = 0;
const char* counting_query(ResultsSession* s, const char* q) {
  ++engine_calls;
  return fake_query(s, q);
}

TEST(EngineQuery, NulInsideTheQueryIsRefusedWithItsPosition) {
  testing::FakeSession s;
  engine_calls = 0;
  // The length is given because a view built from the literal alone would end at the NUL. Of the 5
  // bytes, `a` and `b` take positions 0 and 1, so the NUL is reported at 2.
  auto out = engine_query(fake_results_entries(), s.session(), counting_query,
                          std::string_view("ab\0cd", 5));
  EXPECT_FALSE(out.ok());
  EXPECT_EQ(answer_text(out), "nul byte found in provided data at position: 2");
  // The query reaches the entry as a `const char*`, which would end after `ab`, so the refusal has
  // to come before the call.
  EXPECT_EQ(engine_calls, 0);
}

TEST(EngineQuery, AnswersAndFailures) {
  struct Case {
    const char* name;
    std::string answer;
    bool answer_null;
    std::optional<std::string> message;
    bool ok;
    std::string text;
  };
  // The `\xFF` literals are split before `b`, which is a hex digit and would otherwise be read as
  // part of the escape.
  const Case cases[] = {
      {"answer copied", R"({"groups":[]})", false, std::nullopt, true, R"({"groups":[]})"},
      {"invalid byte repaired",
       "a\xFF"
       "b",
       false, std::nullopt, true,
       "a\xEF\xBF\xBD"
       "b"},
      {"null with message", "", true, "scan results file is corrupted", false,
       "scan results file is corrupted"},
      {"null with invalid message", "", true, "bad \xC3", false, "bad \xEF\xBF\xBD"},
      {"null without message", "", true, std::nullopt, false, "The results could not be read."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeSession s;
    s.answer = c.answer;
    s.answer_null = c.answer_null;
    s.last_message = c.message;
    auto out = engine_query(fake_results_entries(), s.session(), fake_query, R"({"page":0})");
    EXPECT_EQ(out.ok(), c.ok);
    EXPECT_EQ(answer_text(out), c.text);
    EXPECT_EQ(s.last_query, R"({"page":0})");
  }
}

// The answer is the session's until its next call: the copy must not alias it.
TEST(EngineQuery, AnswerIsCopiedAtOnce) {
  testing::FakeSession s;
  s.answer = "first";
  auto out = engine_query(fake_results_entries(), s.session(), fake_query, "{}");
  s.answer.assign("overwritten");
  EXPECT_EQ(answer_text(out), "first");
}

TEST(Utf8, RepairAndJsonStringTable) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::string r = "\xEF\xBF\xBD";
  // One replacement stands for a cut sequence that could still have become a character, such as
  // `\xE2\x80`. The bytes `\xC0`, `\xED\xA0` and `\xF4\x90` can begin none, so there every byte
  // gets its own: two, three and four.
  const Case cases[] = {
      {"ascii", "plain/path", "plain/path"},
      {"valid multibyte", "\xC3\xA9\xE2\x80\xA6\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x80\xA6\xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80z", "a" + r + "z"},
      {"truncated tail", "ab\xE2\x80", "ab" + r},
      {"overlong", "\xC0\xAF", r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"cut three-byte then ascii", "\xE2\x80x", r + "x"},
      {"escapes and controls", "q\"b\\s/\b\f\n\r\t\x01\x1F\x7F", "q\"b\\s/\b\f\n\r\t\x01\x1F\x7F"},
      {"nul and a bad byte", std::string("\0\xFF\n", 3), std::string("\0", 1) + r + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(repair_utf8(c.in), c.out);
    // Written as a JSON string, the repaired text reads exactly as the JSON library writes it.
    std::string json;
    // The unrepaired input goes in here, so the writer has to repair as it escapes. The expected
    // side takes the repaired text because the library's `dump` throws on invalid UTF-8.
    append_json_string(json, c.in);
    EXPECT_EQ(json, Json(c.out).dump());
  }
  // Bytes below 0x80 are characters by themselves; the 128 from 0x80 up are invalid alone and
  // become the replacement character.
  for (int byte = 0; byte < 256; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    std::string json;
    append_json_string(json, one);
    EXPECT_EQ(json, Json(repair_utf8(one)).dump()) << byte;
  }
}

}  // namespace
}  // namespace vorpane::shell
