// Script dates against the platform's documented values: 2.25 is 1900-01-01 06:00, -1.25 is
// 1899-12-29 06:00, and the range runs from 0100-01-01 (-657434) to 9999-12-31 (2958465).
#include <gtest/gtest.h>

#include "base/base.h"

namespace {

using base::Civil;
using base::DateParts;

constexpr double kSecond = 1.0 / 86400;

TEST(ScriptDate, KnownAnswers) {
  const struct {
    double date;
    Civil civil;
    int secondOfDay;
  } cases[] = {
      {0.0, {1899, 12, 30}, 0},
      {2.0, {1900, 1, 1}, 0},
      {2.25, {1900, 1, 1}, 6 * 3600},
      {5.875, {1900, 1, 4}, 21 * 3600},
      {-1.0, {1899, 12, 29}, 0},
      {-1.25, {1899, 12, 29}, 6 * 3600},
      {35065.0, {1996, 1, 1}, 0},
      {-657434.0, {100, 1, 1}, 0},
      {-657434.5, {100, 1, 1}, 12 * 3600},
      {2958465.0, {9999, 12, 31}, 0},
      {2958465.0 + 86399 * kSecond, {9999, 12, 31}, 86399},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    const std::optional<DateParts> parts = base::SplitScriptDate(c.date);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->date, c.civil);
    EXPECT_EQ(parts->secondOfDay, c.secondOfDay);
    const std::optional<double> joined = base::JoinScriptDate({c.civil, c.secondOfDay});
    ASSERT_TRUE(joined);
    EXPECT_NEAR(*joined, c.date, 1e-9);
  }
  // Day zero has two spellings of each time; the join gives the positive one.
  EXPECT_EQ(base::SplitScriptDate(-0.5)->secondOfDay, 12 * 3600);
  EXPECT_EQ(base::SplitScriptDate(-0.5)->date, (Civil{1899, 12, 30}));
}

// A time that rounds up to 24:00 is the next calendar day's midnight on both sides of day zero:
// -1.99999999 is 1899-12-29 23:59:59.999, so 1899-12-30 00:00, not 1899-12-28.
TEST(ScriptDate, RoundingUpToMidnightMovesForwardInTime) {
  const struct {
    double date;
    Civil civil;
  } cases[] = {
      {1.99999999, {1900, 1, 1}},
      {-1.99999999, {1899, 12, 30}},
      {-0.99999999, {1899, 12, 31}},
      {-657434.99999999, {100, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    const std::optional<DateParts> parts = base::SplitScriptDate(c.date);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->date, c.civil);
    EXPECT_EQ(parts->secondOfDay, 0);
  }
}

TEST(ScriptDate, OutsideTheRange) {
  for (const double date : {-657435.0, -657436.0, 2958466.0, 2958465.99999999, 1e300,
                            std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity()})
    EXPECT_FALSE(base::SplitScriptDate(date)) << date;
  const DateParts refused[] = {
      {{99, 12, 31}, 0}, {{10000, 1, 1}, 0}, {{2006, 2, 30}, 0}, {{2006, 13, 1}, 0},
      {{2006, 1, 0}, 0}, {{2006, 1, 1}, -1}, {{2006, 1, 1}, 86400},
  };
  for (const DateParts& parts : refused)
    EXPECT_FALSE(base::JoinScriptDate(parts)) << parts.date.year << "-" << parts.date.month;
}

}  // namespace
