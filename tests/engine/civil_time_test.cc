// Civil dates and UTC timestamps.
#include "base/civil_time.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vorpane::engine {
namespace {

TEST(FormatUtcTimestamp, Table) {
  struct Row {
    std::int64_t seconds;
    const char* text;
  };
  const Row rows[] = {{0, "1970-01-01T00:00:00Z"},
                      {-5, "1970-01-01T00:00:00Z"},
                      {951782400, "2000-02-29T00:00:00Z"},
                      {951829509, "2000-02-29T13:05:09Z"},
                      {4107542400, "2100-03-01T00:00:00Z"},  // 2100 is not a leap year
                      {253402300799, "9999-12-31T23:59:59Z"},
                      {253402300800, "10000-01-01T00:00:00Z"},
                      {INT64_MAX, "1970-01-01T00:00:00Z"}};  // does not fit
  for (const auto& r : rows) {
    char buf[24];
    EXPECT_EQ(format_utc_timestamp(r.seconds, buf), r.text) << r.seconds;
  }
}

// Days and civil dates, both ways, across era, century and leap-day edges and before 1970; every
// day of 1600 to 2400 comes back as itself.
TEST(CivilDates, DaysAndDatesBothWays) {
  const struct {
    std::int64_t days;
    CivilDate date;
  } rows[] = {{0, {1970, 1, 1}},         {-1, {1969, 12, 31}},    {11016, {2000, 2, 29}},
              {11017, {2000, 3, 1}},     {47541, {2100, 3, 1}},   {-719468, {0, 3, 1}},
              {-719469, {0, 2, 29}},     {-719528, {0, 1, 1}},    {-719529, {-1, 12, 31}},
              {2932896, {9999, 12, 31}}, {2932897, {10000, 1, 1}}};
  for (const auto& r : rows) {
    const CivilDate d = civil_from_days(r.days);
    EXPECT_EQ(d.year, r.date.year) << r.days;
    EXPECT_EQ(d.month, r.date.month) << r.days;
    EXPECT_EQ(d.day, r.date.day) << r.days;
    EXPECT_EQ(days_from_civil(r.date.year, r.date.month, r.date.day), r.days) << r.days;
  }
  for (std::int64_t days = days_from_civil(1600, 1, 1); days <= days_from_civil(2400, 12, 31);
       ++days) {
    const CivilDate d = civil_from_days(days);
    ASSERT_EQ(days_from_civil(d.year, d.month, d.day), days);
  }
}

}  // namespace
}  // namespace vorpane::engine
