/*
 * Checks tracker::day_score against a table of cases. Each case gives the work and break totals,
 * the break count, an optional activity and the expected score. A failure carries the case's name.
 */
#include "tracker/day_score.h"

#include <gtest/gtest.h>

namespace {

struct ScoreCase {
  const char* name;
  int64_t work, brk, breaks;
  std::optional<int64_t> activity;
  int64_t expected;
};

TEST(DayScore, Table) {
  // With the same hours, going from 3 to 6 breaks takes the score from 100 to 94. Activity 50 then
  // gives 81. Zero, negative and INT64_MAX totals check the clamping and overflow.
  const ScoreCase cases[] = {
      {"eight hours work, one hour break, three breaks", 8 * 3600, 3600, 3, std::nullopt, 100},
      {"six breaks cost six points", 8 * 3600, 3600, 6, std::nullopt, 94},
      {"activity weighs thirty percent", 8 * 3600, 3600, 6, 50, 81},
      {"equal work and break rounds half away from zero", 3600, 3600, 0, std::nullopt, 63},
      {"no work", 0, 600, 1, std::nullopt, 0},
      {"nothing at all", 0, 0, 0, 80, 0},
      {"many breaks clamp at zero", 3600, 0, 100, std::nullopt, 0},
      {"negative totals give zero", -10, 5, 0, std::nullopt, 0},
      {"huge values do not overflow", INT64_MAX, INT64_MAX, 0, std::nullopt, 63},
  };
  for (const auto& c : cases) {
    // Adding c.name to the message tells which row failed, since the loop shares one test.
    EXPECT_EQ(tracker::day_score(c.work, c.brk, c.breaks, c.activity), c.expected) << c.name;
  }
}

}  // namespace
