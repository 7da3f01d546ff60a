#include "util/money.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Exact half cents round away from zero: in binary floating point each of
// these lands a hair below the half and loses the cent. The rate counts as
// the decimal it was stored as, to all its places, not as cents.
TEST(Money, SecondsAtTheRateAsStoredRoundOnceToTheCent) {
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
      {"no time", 22.50, 0, 0},
      {"20 h at 0.285 is 5.70, not 5.80", 0.285, 72000, 570},
      {"100 h at 0.285 is 28.50, not 29.00", 0.285, 360000, 2850},
      {"10 h at 12.345 is 123.45, not 123.50", 12.345, 36000, 12345},
      {"1 h at 19.99 is 19.99, not 19.98", 19.99, 3600, 1999},
      {"30 min at 0.285 is 0.1425", 0.285, 1800, 14},
      {"1000 h at 0.28549, not at 0.285", 0.28549, 3600000, 28549},
      {"a rate to its 20th place", 0.00012345678901234567, 36000000000000, 123456789},
      {"a billion hours at the smallest rate", 0.0001, 3600000000000, 10000000},
      {"1 h 09 m at 1,500,000 rupiah", 1500000.0, 4140, 172500000},
      {"the largest rate for one second", 1000000000.0, 1, 27777778},
      {"a year at the largest rate", 1000000000.0, 31622400, 878400000000000},
      {"ten years at the largest rate, below 2^53 cents", 1000000000.0, 315360000,
       8760000000000000},
      {"1 h at a cent below the largest rate", 999999999.99, 3600, 99999999999},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::cents_for(c.secs, c.rate), c.cents) << c.name;
    util::Earnings sum;
    sum.add(c.secs, c.rate);
    EXPECT_EQ(sum.cents(), c.cents) << c.name;
  }
}

// Time at a rate out of bounds, as a rate found stored can be, leaves the
// sum without a figure: 0.00, or the other rates' money alone, would read as
// the whole. Without time at it, the rate changes nothing.
TEST(Money, TimeAtARateOutOfBoundsLeavesNoFigure) {
  const struct {
    double rate;
    bool in_bounds;
    std::optional<int64_t> cents;  // 1 h 09 m at the rate and 1 h at 2.78
  } cases[] = {
      {0.0, true, 278},
      {-0.0, true, 278},
      {0.0001, true, 278},
      {0.285, true, 311},
      {1500000.0, true, 172500278},
      {1000000000.0, true, 115000000278},
      {0.00009999, false, std::nullopt},
      {1e-300, false, std::nullopt},
      {1000000000.01, false, std::nullopt},
      {std::nextafter(1000000000.0, kInf), false, std::nullopt},
      {1e308, false, std::nullopt},
      {kInf, false, std::nullopt},
      {-kInf, false, std::nullopt},
      {std::nan(""), false, std::nullopt},
      {-22.5, false, std::nullopt},
      {-0.0001, false, std::nullopt},
      {-1e13, false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::rate_in_bounds(c.rate), c.in_bounds) << c.rate;
    util::Earnings sum;
    sum.add(4140, c.rate);
    sum.add(3600, 2.78);
    EXPECT_EQ(sum.cents(), c.cents) << c.rate;
    if (!c.in_bounds) {
      EXPECT_EQ(util::cents_for(4140, c.rate), std::nullopt) << c.rate;
    }
    util::Earnings no_time;
    no_time.add(0, c.rate);
    no_time.add(3600, 2.78);
    EXPECT_EQ(no_time.cents(), 278) << c.rate;
  }
}

// A sum rounds once: two days of 25.875 are 51.75, not 25.88 twice.
TEST(Money, SumsRoundOnceAndHaveNoFigureBeyondTheBound) {
  util::Earnings two;
  two.add(4140, 22.5);
  two.add(4140, 22.5);
  EXPECT_EQ(two.cents(), 5175);

  util::Earnings mixed;  // places of different rates add up exactly
  mixed.add(1800, 0.285);
  mixed.add(1800, 0.285);
  mixed.add(3600, 12.345);
  EXPECT_EQ(mixed.cents(), 1263);  // 0.1425 + 0.1425 + 12.345 = 12.63

  util::Earnings huge;  // twenty years at the largest rate: beyond what a JSON number holds exactly
  huge.add(631152000, 1000000000.0);
  EXPECT_FALSE(huge.cents());
  util::Earnings over;  // beyond 128 bits, by one product and by a sum
  over.add(std::numeric_limits<int64_t>::max(), 1000000000.0);
  EXPECT_FALSE(over.cents());
  util::Earnings sum_over;
  for (int i = 0; i < 2; ++i) sum_over.add(1000000000, 1000000000.0);
  EXPECT_FALSE(sum_over.cents());
}

// 2^53 cents is the last sum a JSON number holds exactly, and still a figure;
// one cent more, either side of zero, is none. At 36 an hour a second is a cent.
TEST(Money, TheBoundOfTwoToThe53CentsIsAFigure) {
  constexpr int64_t kBound = int64_t{1} << 53;
  const struct {
    int64_t secs;
    std::optional<int64_t> cents;
  } cases[] = {
      {kBound - 1, kBound - 1},    {kBound, kBound}, {kBound + 1, std::nullopt}, {-kBound, -kBound},
      {-kBound - 1, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::cents_for(c.secs, 36.0), c.cents) << c.secs;
    util::Earnings halves;  // the same sum from two adds
    halves.add(c.secs / 2, 36.0);
    halves.add(c.secs - c.secs / 2, 36.0);
    EXPECT_EQ(halves.cents(), c.cents) << c.secs;
  }
}

TEST(Money, RateTextHasTwoDecimalsOfTheRateAsStored) {
  const struct {
    double rate;
    std::optional<std::string> text;  // nothing out of bounds
  } cases[] = {
      {22.5, "22.50"}, {10.01, "10.01"},    {0.285, "0.29"}, {1.005, "1.01"},
      {0.004, "0.00"}, {19.99, "19.99"},    {0.0, "0.00"},   {1e9, "1000000000.00"},
      {1e308, {}},     {1000000000.01, {}}, {-22.5, {}},     {std::nan(""), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(util::rate_text(c.rate), c.text) << c.rate;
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
