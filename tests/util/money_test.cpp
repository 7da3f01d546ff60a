#include "util/money.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Exact half cents round away from zero: in binary floating point each of
// these lands a hair below the half and loses the cent.
TEST(Money, HalfCentsRoundAwayFromZero) {
  const struct {
    const char* name;
    double rate;
    int64_t secs;
    int64_t cents;
  } cases[] = {
      {"1 h 09 m at 22.50 is 25.875", 22.50, 4140, 2588},
      {"21 min at 22.50 is 7.875", 22.50, 1260, 788},
      {"3 min at 20.50 is 1.025", 20.50, 180, 103},
      {"30 min at 10.01 is 5.005", 10.01, 1800, 501},
      {"a zero rate", 0.0, 4140, 0},
      {"100 min at 10 is 16.666...", 10.0, 6000, 1667},
      {"just under a half cent stays", 0.01, 1799, 0},
      {"a half cent goes up", 0.01, 1800, 1},
      {"a negative half goes down", -22.50, 4140, -2588},
      {"no time", 22.50, 0, 0},
  };
  for (const auto& c : cases) {
    const auto rate = util::rate_cents(c.rate);
    ASSERT_TRUE(rate) << c.name;
    EXPECT_EQ(util::cents_for(c.secs, *rate), c.cents) << c.name;
    util::Earnings sum;
    sum.add(c.secs, c.rate);
    EXPECT_EQ(sum.cents(), c.cents) << c.name;
  }
}

TEST(Money, RatesBecomeTheCentsAsTyped) {
  const struct {
    double rate;
    std::optional<int64_t> cents;
  } cases[] = {
      {22.5, 2250},  {10.01, 1001},      {0.285, 29},  // 28.499999... cents in binary
      {1.005, 101},  {-0.125, -13},      {0.004, 0},   {1e12, 100000000000000},
      {0.0, 0},      {1e13, std::nullopt}, {std::numeric_limits<double>::infinity(), std::nullopt},
      {std::nan(""), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(util::rate_cents(c.rate), c.cents) << c.rate;
}

// A sum rounds once: two days of 25.875 are 51.75, not 25.88 twice.
TEST(Money, SumsRoundOnceAndRefuseWhatIsNoNumber) {
  util::Earnings two;
  two.add(4140, 22.5);
  two.add(4140, 22.5);
  EXPECT_EQ(two.cents(), 5175);
  EXPECT_DOUBLE_EQ(two.amount(), 51.75);

  util::Earnings bad;
  bad.add(3600, std::numeric_limits<double>::infinity());
  EXPECT_FALSE(bad.cents());
  util::Earnings idle;  // a rate that is no number earns nothing without time
  idle.add(0, std::numeric_limits<double>::infinity());
  EXPECT_EQ(idle.cents(), 0);
  util::Earnings huge;  // beyond what a JSON number holds exactly
  huge.add(std::numeric_limits<int64_t>::max(), 9e12);
  EXPECT_FALSE(huge.cents());
}

TEST(Money, CentsText) {
  EXPECT_EQ(util::cents_text(2588), "25.88");
  EXPECT_EQ(util::cents_text(5), "0.05");
  EXPECT_EQ(util::cents_text(0), "0.00");
  EXPECT_EQ(util::cents_text(-5), "-0.05");
  EXPECT_EQ(util::cents_text(-100), "-1.00");
  EXPECT_EQ(util::cents_text(std::numeric_limits<int64_t>::min()), "-92233720368547758.08");
}

}  // namespace
