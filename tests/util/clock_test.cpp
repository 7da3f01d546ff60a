/*
 * Tests the clock helpers: duration text, truncation of seconds, date text that follows the local
 * zone, day bounds across daylight-saving changes, and day numbers of date text. Each case that
 * depends on the zone sets it through a ScopedTz scoped to that case.
 */
#include "util/clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "support/temp_dir.h"

namespace {

using testing_support::ScopedTz;

// Negative seconds read as 0s, a partial minute is dropped (119 is 1m), and from an hour on the
// minutes take two digits; 90061 is 25h 1m 1s, so hours never wrap into days.
TEST(DurationText, Table) {
  const struct {
    int64_t secs;
    const char* text;
  } cases[] = {{-5, "0s"}, {0, "0s"}, {1, "1s"}, {59, "59s"}, {60, "1m"}, {119, "1m"}, {3599, "59m"},
               {3600, "1h 00m"}, {3660, "1h 01m"}, {90061, "25h 01m"}};
  for (const auto& c : cases) EXPECT_EQ(util::duration_text(c.secs), c.text) << c.secs;
}

// A NaN gives 0 and values beyond int64_t clamp to its limits instead of overflowing.
TEST(WholeSeconds, TruncatesAndSaturates) {
  EXPECT_EQ(util::whole_seconds(12.9), 12);
  EXPECT_EQ(util::whole_seconds(-12.9), -12);
  EXPECT_EQ(util::whole_seconds(std::nan("")), 0);
  EXPECT_EQ(util::whole_seconds(1e300), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(util::whole_seconds(-1e300), std::numeric_limits<int64_t>::min());
}

TEST(DateText, FollowsLocalZone) {
  {
    ScopedTz tz("America/New_York");
    // Second 0 is 19:00 on 1969-12-31 in New York (UTC-5) but 06:00 on 1970-01-01 in Dhaka
    // (UTC+6).
    EXPECT_EQ(util::date_text(0), "1969-12-31");
  }
  {
    ScopedTz tz("Asia/Dhaka");
    EXPECT_EQ(util::date_text(0), "1970-01-01");
    EXPECT_EQ(util::date_text(1709575200), "2024-03-05");  // 2024-03-04 18:00 UTC
  }
}

TEST(DateText, OutOfRangeIsEmpty) {
  ScopedTz tz("UTC");
  // The largest int64_t is far beyond the last year a date can be written in, so the text is
  // empty.
  EXPECT_EQ(util::date_text(std::numeric_limits<int64_t>::max()), "");
}

struct BoundsCase {
  const char* name;
  const char* tz;
  const char* day;
  int64_t start;
  int64_t length;
};

TEST(DayBounds, LocalMidnightsAcrossDaylightSaving) {
  // In UTC, 2024-03-05 starts 19787 days after 1970-01-01, 19787*86400 = 1709596800; Berlin's
  // midnight is an hour earlier, 1709593200, and a 25-hour day gives an end 90000 after its start.
  const BoundsCase cases[] = {
      {"ordinary day", "Europe/Berlin", "2024-03-05", 1709593200, 86400},
      {"clocks back at 03:00: 25-hour day", "Europe/Berlin", "2024-10-27", 1729980000, 90000},
      {"clocks forward at 02:00: 23-hour day", "Europe/Berlin", "2024-03-31", 1711839600, 82800},
      {"clocks back from 01:00 to 00:00: first midnight", "America/Havana", "2023-11-05", 1699156800, 90000},
      {"clocks forward at midnight: the jump moment", "America/Sao_Paulo", "2018-11-04", 1541300400, 82800},
      {"one-digit month and day", "UTC", "2024-3-5", 1709596800, 86400},
      // Clocks jump from 23:30 to 00:30, so midnight never happens on 2024-03-11:
      // the day starts at the jump rather than in 1970.
      {"midnight inside a forward jump", "EST5EDT,M3.2.0/23:30,M11.1.0", "2024-03-11", 1710131400, 84600},
  };
  for (const auto& c : cases) {
    ScopedTz tz(c.tz);
    const auto [start, end] = util::day_bounds(c.day);
    EXPECT_EQ(start, c.start) << c.name;
    EXPECT_EQ(end - start, c.length) << c.name;
  }
}

TEST(DayBounds, InvalidTextMeansToday) {
  ScopedTz tz("Europe/Berlin");
  testing_support::FreshStore store;
  store.system().set_now(1709650000.5);  // 2024-03-05 in Berlin
  const auto today = util::day_bounds("2024-03-05");
  // Each text is refused: a day past the month's end, month 13, a two-digit year, trailing
  // characters, a word, a three-digit day.
  for (const char* text : {"", "2024-02-30", "2024-13-01", "24-03-05", "2024-03-05x", "yesterday", "2024-03-005"}) {
    EXPECT_EQ(util::day_bounds(text), today) << text;
  }
  EXPECT_EQ(util::today_text(), "2024-03-05");
  EXPECT_NE(util::day_bounds("2024-02-29"), today);  // leap day is a date
}

// A leap day is a date in years divisible by 4, except centuries not divisible by 400.
TEST(DateDays, LeapDaysOnlyInLeapYears) {
  const struct {
    const char* day;
    std::optional<int64_t> days;  // nothing when the text is no date
  } cases[] = {
      {"2024-02-29", 19782},  {"2023-02-29", std::nullopt}, {"2000-02-29", 11016},
      {"2400-02-29", 157113}, {"2100-02-29", std::nullopt}, {"1900-02-29", std::nullopt},
      {"2100-02-28", 47540},  {"2100-03-01", 47541},        {"1900-02-28", -25509},
  };
  // Days count from 1970-01-01, negative before it: 2100-02-28 and 2100-03-01 are 47540 and 47541,
  // with no leap day between them.
  for (const auto& c : cases) EXPECT_EQ(util::date_days(c.day), c.days) << c.day;
}

// Dates of four-digit years are written plain, others with their sign; the
// years beyond the representable range give no text.
TEST(DateText, YearsAtTheEdgesOfTheirForms) {
  testing_support::ScopedTz tz("UTC");
  // Each pair of cases lies one day (86400 s) apart: the day before year 0 takes a minus, the day
  // after 9999 takes a plus, and a day beyond +262142-12-31 or before -262143-01-01 gives empty
  // text.
  const struct {
    int64_t t;
    const char* text;
  } cases[] = {
      {-62167305600, "-0001-12-31"},     {-62167219200, "0000-01-01"},
      {253402214400, "9999-12-31"},      {253402300800, "+10000-01-01"},
      {8210266790400, "+262142-12-31"},  {8210266876800, ""},
      {-8334601228800, "-262143-01-01"}, {-8334601315200, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(util::date_text(c.t), c.text) << c.t;
}

}  // namespace
