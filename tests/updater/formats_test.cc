// The updater's readers of semantic versions, RFC 3339 date-times and strict Base64.
#include <gtest/gtest.h>

#include "updater/config/base64.h"
#include "updater/config/rfc3339.h"
#include "updater/config/semver.h"

namespace vorpane::updater {
namespace {

Semver version(std::string_view text) {
  auto v = semver_parse(text);
  EXPECT_TRUE(v) << text << ": " << (v ? "" : error_message(v.error()));
  return v ? v.value() : Semver{};
}

TEST(Semver, ReadsAndWritesTheStandardForm) {
  for (const char* text : {"0.0.0", "1.0.10", "1.2.3-alpha.1", "1.2.3+build.7", "1.2.3-rc.1+b.01",
                           "18446744073709551615.0.0", "1.0.0-0a.-x"}) {
    EXPECT_EQ(version(text).to_string(), text);
  }
  const Semver v = version("1.2.3-rc.1+b.01");
  EXPECT_EQ(v.major, 1u);
  EXPECT_EQ(v.minor, 2u);
  EXPECT_EQ(v.patch, 3u);
  EXPECT_EQ(v.pre, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v.build, (std::vector<std::string>{"b", "01"}));
}

TEST(Semver, RefusesWhatTheGrammarDoesNotAllow) {
  for (const char* text : {"", "1", "1.2", "v1.2.3", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-01",
                           "1.2.3-", "1.2.3-a..b", "1.2.3+", "1.2.3+a+b", " 1.2.3", "1.2.3 ",
                           "1.2.3-a_b", "18446744073709551616.0.0", "1.2.-3"}) {
    auto v = semver_parse(text);
    EXPECT_FALSE(v) << text;
    if (!v) {
      EXPECT_FALSE(error_message(v.error()).empty()) << text;
    }
  }
}

TEST(Semver, OrdersByPrecedenceThenBuildMetadata) {
  // Each version ranks strictly below the next, build metadata included.
  const char* ordered[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                           "1.0.0+1",      "1.0.0+01",      "1.0.0+2",          "1.0.0+a",
                           "1.0.0+a.b",    "1.0.9",         "1.0.10",           "2.0.0"};
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    const Semver a = version(ordered[i]);
    const Semver b = version(ordered[i + 1]);
    EXPECT_LT(semver_compare(a, b), 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(semver_compare(b, a), 0) << ordered[i + 1] << " > " << ordered[i];
  }
  // Precedence alone ignores build metadata; the full order does not.
  EXPECT_EQ(semver_precedence(version("1.0.0+a"), version("1.0.0+b")), 0);
  EXPECT_FALSE(version("1.0.0+a") == version("1.0.0"));
  EXPECT_TRUE(version("1.0.0+a") == version("1.0.0+a"));
}

TEST(Rfc3339, ReadsInstantsWithTheirOffsets) {
  struct Case {
    const char* text;
    int64_t unix_seconds;
    uint32_t nanos;
    int32_t offset;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0, 0},
      {"2026-03-01T12:00:00Z", 1772366400, 0, 0},
      {"2026-03-01t14:00:00.5+02:00", 1772366400, 500000000, 7200},
      {"2026-03-01T06:30:00.123456789123-05:30", 1772366400, 123456789, -19800},
      {"2024-02-29T23:59:60z", 1709251200, 0, 0},
      {"1969-12-31T23:59:59.999Z", -1, 999000000, 0},
      {"0000-01-01T00:00:00Z", -62167219200, 0, 0},
  };
  for (const Case& c : cases) {
    auto t = rfc3339_parse(c.text);
    ASSERT_TRUE(t) << c.text << ": " << error_message(t.error());
    EXPECT_EQ(t->unix_seconds, c.unix_seconds) << c.text;
    EXPECT_EQ(t->nanoseconds, c.nanos) << c.text;
    EXPECT_EQ(t->offset_seconds, c.offset) << c.text;
  }
  for (const char* text : {"2026-03-01T12:00:00", "2026-03-01 12:00:00Z", "2026-02-29T00:00:00Z",
                           "2026-13-01T00:00:00Z", "2026-03-01T24:00:00Z", "2026-03-01T12:00:00.Z",
                           "2026-03-01T12:00:00+0200", "2026-03-01T12:00:00+24:00",
                           "2026-3-01T12:00:00Z", "2026-03-01T12:00:00Zjunk", ""}) {
    auto t = rfc3339_parse(text);
    EXPECT_FALSE(t) << text;
    if (!t) {
      EXPECT_FALSE(error_message(t.error()).empty()) << text;
    }
  }
}

TEST(Rfc3339, WritesAFractionOnlyWhenNotZeroAndZForUtc) {
  struct Case {
    const char* text;
    const char* written;
  };
  const Case cases[] = {
      {"2026-03-01T12:00:00Z", "2026-03-01T12:00:00Z"},
      {"2026-03-01T12:00:00.000+00:00", "2026-03-01T12:00:00Z"},
      {"2026-03-01T12:00:00.250-00:00", "2026-03-01T12:00:00.25Z"},
      {"2026-03-01T14:00:00.000000001+02:00", "2026-03-01T14:00:00.000000001+02:00"},
      {"2026-03-01T06:30:00-05:30", "2026-03-01T06:30:00-05:30"},
  };
  for (const Case& c : cases) {
    auto t = rfc3339_parse(c.text);
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(rfc3339_format(*t), c.written) << c.text;
  }
  EXPECT_EQ(rfc3339_format(DateTime{253402300800, 0, 0}), std::nullopt);  // year 10000
  EXPECT_EQ(rfc3339_format(DateTime{-62167219201, 0, 0}), std::nullopt);  // year -1
  EXPECT_EQ(rfc3339_format(DateTime{0, 0, 30}), std::nullopt);            // offset with seconds
  EXPECT_EQ(rfc3339_format(utc_date_time(std::chrono::system_clock::time_point{})),
            "1970-01-01T00:00:00Z");
}

TEST(Base64, DecodesStrictStandardBase64Only) {
  struct Case {
    const char* text;
    bool ok;
    std::string bytes;
  };
  const Case cases[] = {
      {"", true, ""},
      {"QQ==", true, "A"},
      {"QUI=", true, "AB"},
      {"QUJD", true, "ABC"},
      {"+/+/", true, "\xfb\xff\xbf"},
      {"QQ", false, ""},        // padding left off
      {"QQ=", false, ""},       // padding cut short
      {"QUJD\n", false, ""},    // a line break
      {"QU JD", false, ""},     // a blank
      {"QQ==QQ==", false, ""},  // padding inside
      {"QR==", false, ""},      // bits beyond the data
      {"-_-_", false, ""},      // the URL alphabet
      {"QUJDR", false, ""},     // a length that is no group
      {"====", false, ""},
  };
  for (const Case& c : cases) {
    auto decoded = base64_decode_strict(c.text);
    EXPECT_EQ(decoded.ok(), c.ok) << c.text;
    if (decoded && c.ok) {
      EXPECT_EQ(decoded.value(), c.bytes) << c.text;
    }
    if (!decoded) {
      EXPECT_FALSE(error_message(decoded.error()).empty()) << c.text;
    }
  }
  for (size_t n = 0; n < 70; ++n) {
    std::string bytes;
    for (size_t i = 0; i < n; ++i) bytes += static_cast<char>(i * 37 + n);
    auto back = base64_decode_strict(base64_encode(bytes));
    ASSERT_TRUE(back) << n;
    EXPECT_EQ(back.value(), bytes) << n;
  }
  EXPECT_EQ(base64_encode("any carnal pleas"), "YW55IGNhcm5hbCBwbGVhcw==");
}

}  // namespace
}  // namespace vorpane::updater
