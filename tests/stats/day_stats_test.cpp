// Day summaries and range statistics over small fixtures in fixed time zones.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/stats_json.h"
#include "db/query.h"
#include "stats/fixture.h"
#include "stats/stats.h"
#include "tracker/day_score.h"
#include "util/clock.h"
#include "util/text.h"

namespace {

using fixture::at;
using nlohmann::json;

// Every test runs in Berlin time. tz_ is declared before store_, so the zone is in place when the
// store is built. now sets the store's clock from a local wall time.
class DayStats : public ::testing::Test {
 protected:
  void now(const std::string& local) { store_.system().set_now(static_cast<double>(at(local))); }
  testing_support::ScopedTz tz_{"Europe/Berlin"};
  testing_support::FreshStore store_;
};

// The exact text also pins key order and number types: activity is null without activity rows,
// earned is written as 0.0, and first and last as 0.
TEST_F(DayStats, EmptyDayHasTheExactShape) {
  now("2025-06-12 10:00");
  EXPECT_EQ(
      util::json_text(app::day_json(stats::day_stats("2025-06-12"))),
      R"({"activity":null,"break":0,"breaks":0,"day":"2025-06-12","earned":0.0,"first":0,"last":0,)"
      R"("score":0,"work":0})");
}

TEST_F(DayStats, SessionsAcrossMidnightCountOnBothDays) {
  now("2025-06-20 12:00");
  // The hour from 23:30 to 00:30 gives 1800 s to each day.
  fixture::session("work", at("2025-06-10 23:30"), at("2025-06-11 00:30"));
  // The break from 23:40 to 00:10 gives 1200 s to the 10th and 600 s to the 11th, but it counts as
  // one break only on its start day.
  fixture::session("break", at("2025-06-10 23:40"), at("2025-06-11 00:10"));
  // 300 active seconds of 600 give the first day its activity of 50.
  fixture::activity(at("2025-06-10 23:30"), 300, 600);

  json first = json::object();
  first["day"] = "2025-06-10";
  first["work"] = 1800;
  first["break"] = 1200;
  first["breaks"] = 1;
  first["activity"] = 50;
  first["score"] = tracker::day_score(1800, 1200, 1, 50);
  first["earned"] = 0.0;
  first["first"] = at("2025-06-10 23:30");
  first["last"] = at("2025-06-11 00:30");  // the next day's moment: the session started here
  EXPECT_EQ(app::day_json(stats::day_stats("2025-06-10")), first);

  const json second = app::day_json(stats::day_stats("2025-06-11"));
  EXPECT_EQ(second["work"], 1800);
  EXPECT_EQ(second["break"], 600);
  EXPECT_EQ(second["breaks"], 0);
  // No session starts on the 11th, so its first and last are 0 even though it holds 1800 s of
  // work.
  EXPECT_EQ(second["first"], 0);
  EXPECT_EQ(second["last"], 0);

  const json range = app::range_json(stats::range_stats("2025-06-10", "2025-06-11"));
  // Hours are summed by hour of day across the range: 23:30 to 24:00 fills hour 23, and 00:00 to
  // 00:30 fills hour 0.
  EXPECT_EQ(range["hours"][23], 1800);
  EXPECT_EQ(range["hours"][0], 1800);
  EXPECT_EQ(range["total"]["work"], 3600);
  EXPECT_EQ(range["total"]["breaks"], 1);
}

TEST_F(DayStats, RunningSessionCountsUpToNow) {
  now("2025-06-10 15:00");
  // A rate of 36 per hour over the 3600 s counted up to 15:00 earns 36.0.
  const int64_t p = fixture::project("Site", 36);
  fixture::session("work", at("2025-06-10 14:00"), std::nullopt, p);

  const json day = app::day_json(stats::day_stats("2025-06-10"));
  EXPECT_EQ(day["work"], 3600);
  EXPECT_EQ(day["last"], at("2025-06-10 15:00"));
  EXPECT_EQ(day["earned"], 36.0);

  const json range = app::range_json(stats::range_stats("2025-06-10", "2025-06-10"));
  EXPECT_EQ(range["hours"][14], 3600);
  EXPECT_EQ(range["projects"][0]["secs"], 3600);
  EXPECT_EQ(range["projects"][0]["earned"], 36.0);
  EXPECT_EQ(range["total"]["earned"], 36.0);
}

TEST_F(DayStats, HoursAreCutAtEveryLocalHour) {
  now("2025-06-20 12:00");
  fixture::session("work", at("2025-06-10 10:15"), at("2025-06-10 12:05"));
  fixture::session("break", at("2025-06-10 13:00"),
                   at("2025-06-10 14:00"));  // breaks are not worked hours
  const json hours = app::range_json(stats::range_stats("2025-06-10", "2025-06-10"))["hours"];
  ASSERT_EQ(hours.size(), 24u);
  json expected = json::array();
  // 10:15 to 12:05 gives 45 minutes to hour 10, the full hour 11 and 5 minutes to hour 12.
  for (int h = 0; h < 24; ++h)
    expected.push_back(h == 10 ? 2700 : h == 11 ? 3600 : h == 12 ? 300 : 0);
  EXPECT_EQ(hours, expected);
}

// The hour comes from the wall clock: on the 25-hour day the last hour is
// 23, not 24 (which the seconds elapsed since midnight would give).
TEST_F(DayStats, HoursFollowTheWallClockOnDaylightSavingDays) {
  now("2025-11-01 12:00");
  // Autumn: 02:00-03:00 happens twice. 01:00 summer time to 04:00 winter time is four hours.
  fixture::session("work", at("2025-10-26 01:00"), at("2025-10-26 04:00"));
  fixture::session("work", at("2025-10-26 23:00"), at("2025-10-27 00:00"));
  // Spring: 02:00-03:00 does not exist; 01:00 to 04:00 is two hours.
  fixture::session("work", at("2025-03-30 01:00"), at("2025-03-30 04:00"));
  fixture::session("work", at("2025-03-30 23:00"), at("2025-03-31 00:00"));

  const json autumn = app::range_json(stats::range_stats("2025-10-26", "2025-10-26"));
  // Both passes of 02:00 land in hour 2, so it holds 7200 s; with hour 23, the day has five hours
  // of work.
  EXPECT_EQ(autumn["hours"][1], 3600);
  EXPECT_EQ(autumn["hours"][2], 7200);
  EXPECT_EQ(autumn["hours"][3], 3600);
  EXPECT_EQ(autumn["hours"][23], 3600);
  EXPECT_EQ(autumn["days"][0]["work"], 5 * 3600);

  const json spring = app::range_json(stats::range_stats("2025-03-30", "2025-03-30"));
  EXPECT_EQ(spring["hours"][1], 3600);
  // 02:00 never happens on the spring day, so hour 2 stays empty and the 01:00 to 04:00 session
  // adds only two hours.
  EXPECT_EQ(spring["hours"][2], 0);
  EXPECT_EQ(spring["hours"][3], 3600);
  EXPECT_EQ(spring["hours"][23], 3600);
  EXPECT_EQ(spring["days"][0]["work"], 3 * 3600);

  // A whole 25-hour day of work: every hour of the clock, the repeated one twice.
  fixture::session("work", at("2025-10-26 00:00"), at("2025-10-27 00:00"));
  // hour_buckets is called directly with the day's bounds and now. Its buckets also hold the five
  // hours of the earlier autumn sessions, so the sum is 30 hours, hour 2 doubles to 14400 and hour
  // 23 to 7200.
  const auto hours = stats::hour_buckets(util::day_bounds("2025-10-26").first,
                                         util::day_bounds("2025-10-26").second, util::now_secs());
  int64_t sum = 0;
  for (const int64_t h : hours) sum += h;
  EXPECT_EQ(sum, 25 * 3600 + 5 * 3600);
  EXPECT_EQ(hours[2], 2 * 7200);
  EXPECT_EQ(hours[23], 2 * 3600);
}

TEST_F(DayStats, DayBoundsFollowDaylightSaving) {
  now("2025-11-01 12:00");
  fixture::session("work", at("2025-10-25 12:00"), at("2025-10-28 12:00"));
  fixture::session("work", at("2025-03-29 12:00"), at("2025-03-31 12:00"));
  // Each session covers one changeover day whole, so the day counts its true length: 25 hours in
  // autumn, 23 in spring, and 24 for the ordinary day after.
  EXPECT_EQ(stats::day_stats("2025-10-26").work, 25 * 3600);
  EXPECT_EQ(stats::day_stats("2025-03-30").work, 23 * 3600);
  EXPECT_EQ(stats::day_stats("2025-10-27").work, 24 * 3600);
}

// The day, the project rows and the total go through the one rule of money
// (its full table is the money test's): the rate as stored, to all its
// places, exact half cents up, and the range rounded once.
TEST_F(DayStats, MoneyTakesTheRateAsStored) {
  now("2025-07-01 12:00");
  const int64_t a = fixture::project("A", 22.5);
  const int64_t b = fixture::project("B", 0.285);
  // 69 minutes is 1.15 h, and 1.15 × 22.5 = 25.875, shown as 25.88 with the half cent rounded up.
  fixture::session("work", at("2025-06-02 09:00"), at("2025-06-02 10:09"), a);  // 25.875
  fixture::session("work", at("2025-06-03 00:00"), at("2025-06-03 20:00"), b);  // 5.70
  fixture::session("work", at("2025-06-04 09:00"), at("2025-06-04 09:30"), b);  // 0.1425
  fixture::session("work", at("2025-06-04 10:00"), at("2025-06-04 11:00"));  // no project: no money
  const json range = app::range_json(stats::range_stats("2025-06-02", "2025-06-04"));
  // The third day's 0.1425 rounds down to 0.14, and the hour without a project adds nothing.
  const double days[] = {25.88, 5.70, 0.14};
  for (size_t i = 0; i < std::size(days); ++i) EXPECT_EQ(range["days"][i]["earned"], days[i]) << i;
  EXPECT_EQ(app::day_json(stats::day_stats("2025-06-02"))["earned"], 25.88);
  EXPECT_EQ(range["total"]["earned"], 31.72);  // 25.875 + 5.70 + 0.1425, rounded once
  // Project rows come largest first by seconds: B with 20.5 h, A with 69 minutes, then the 60
  // minutes without a project, earning 0.0.
  ASSERT_EQ(range["projects"].size(), 3u);
  EXPECT_EQ(range["projects"][0]["earned"], 5.84);  // B: 20.5 h at 0.285 = 5.8425
  EXPECT_EQ(range["projects"][1]["earned"], 25.88);
  EXPECT_EQ(range["projects"][2]["earned"], 0.0);
}

// Time at a rate stored out of bounds or as no number (an older database, a
// restored backup, another program) leaves the money of its day, its project
// row and the range without a figure (null), never 0.00 or the other
// projects' money alone; a day without such time keeps its figure.
TEST_F(DayStats, StoredRatesThatCannotBeBilledLeaveNoFigure) {
  now("2025-07-01 12:00");
  // Day one has an hour of Good and two hours of Wild; day two has only an hour of Good.
  const int64_t good = fixture::project("Good", 2.78);
  const int64_t wild = fixture::project("Wild", 1);
  fixture::session("work", at("2025-06-02 09:00"), at("2025-06-02 10:00"), good);
  fixture::session("work", at("2025-06-02 10:00"), at("2025-06-02 12:00"), wild);
  fixture::session("work", at("2025-06-03 09:00"), at("2025-06-03 10:00"), good);
  // Each value is written over Wild's rate in turn, and every one must leave the same figures.
  const db::Param kBad[] = {std::numeric_limits<double>::infinity(), 1000000000.01, "abc"};
  for (const db::Param& bad : kBad) {
    ASSERT_TRUE(db::execute("UPDATE projects SET rate = ?1 WHERE id = ?2", {bad, wild}));
    // quote(rate) renders the stored value as SQL text, so a failing check names which of the
    // three values caused it.
    const std::string name =
        db::query_json("SELECT quote(rate) q FROM projects WHERE id = ?1", {wild}).dump();
    EXPECT_TRUE(app::day_json(stats::day_stats("2025-06-02"))["earned"].is_null()) << name;
    const json range = app::range_json(stats::range_stats("2025-06-02", "2025-06-03"));
    EXPECT_TRUE(range["days"][0]["earned"].is_null()) << name;
    // The second day has no Wild time, so it keeps its 2.78.
    EXPECT_EQ(range["days"][1]["earned"], 2.78) << name;
    EXPECT_TRUE(range["total"]["earned"].is_null()) << name;
    ASSERT_EQ(range["projects"].size(), 2u) << name;
    EXPECT_TRUE(range["projects"][0]["earned"].is_null()) << name;  // Wild, the longer
    // Good earns 2 h × 2.78 = 5.56 across the range; its figure stays even when Wild's is null.
    EXPECT_EQ(range["projects"][1]["earned"], 5.56) << name;
  }
  // Without time in the range, such a rate changes nothing.
  EXPECT_EQ(app::range_json(stats::range_stats("2025-06-03", "2025-06-03"))["total"]["earned"],
            2.78);
}

TEST_F(DayStats, TotalMoneyIsRoundedOnceNotSummedFromDays) {
  now("2025-07-01 12:00");
  const int64_t p = fixture::project("Design", 45.5);
  // 51 minutes is 0.85 h, and 0.85 × 45.5 = 38.675 each day.
  fixture::session("work", at("2025-06-02 09:00"), at("2025-06-02 09:51"), p);
  fixture::session("work", at("2025-06-03 09:00"), at("2025-06-03 09:51"), p);
  const json range = app::range_json(stats::range_stats("2025-06-02", "2025-06-03"));
  EXPECT_EQ(range["days"][0]["earned"], 38.68);  // 38.675 each
  EXPECT_EQ(range["days"][1]["earned"], 38.68);
  EXPECT_EQ(range["total"]["earned"], 77.35);  // not 77.36
  // The project row rounds its own exact sum the same way as the total.
  EXPECT_EQ(range["projects"][0]["earned"], 77.35);
}

TEST_F(DayStats, ProjectRowsIncludeWorkWithoutProject) {
  now("2025-07-01 12:00");
  const int64_t p = fixture::project("Free", 0);
  // The session without a project goes in first, so that no session's id is
  // the id of its project: a row joined on the wrong column names another.
  fixture::session("work", at("2025-06-02 12:00"), at("2025-06-02 13:00"));
  // The break on project p adds nothing to its 7200 s, because only work counts in project rows.
  fixture::session("work", at("2025-06-02 09:00"), at("2025-06-02 11:00"), p);
  fixture::session("break", at("2025-06-02 11:00"), at("2025-06-02 12:00"), p);
  // Free has 7200 s and the work without a project has 3600 s, so Free's row comes first.
  const json projects = app::range_json(stats::range_stats("2025-06-02", "2025-06-02"))["projects"];
  const json expected = json::parse(R"([
    {"client":"ACME","color":"#6366f1","earned":0.0,"id":)" +
                                    std::to_string(p) + R"(,"name":"Free","rate":0.0,"secs":7200},
    {"client":"","color":"#94a3b8","earned":0.0,"id":null,"name":"","rate":0,"secs":3600}])");
  EXPECT_EQ(projects, expected);
  // Comparing json values does not tell 0 from 0.0. This text check pins the no-project row's rate
  // as the integer 0 and its earned as 0.0.
  EXPECT_EQ(
      util::json_text(projects[1]),
      R"({"client":"","color":"#94a3b8","earned":0.0,"id":null,"name":"","rate":0,"secs":3600})");
}

TEST_F(DayStats, BestIsTheLatestOfEqualMaximaWorstTheEarliestOfEqualMinima) {
  now("2025-07-01 12:00");
  const char* days[] = {"2025-06-02", "2025-06-03", "2025-06-04", "2025-06-05"};
  const int64_t secs[] = {3600, 7200, 3600, 7200};
  // Work of 1 h, 2 h, 1 h and 2 h on June 2 to 5 gives ties for both best and worst.
  for (int i = 0; i < 4; ++i) {
    fixture::session("work", at(std::string(days[i]) + " 09:00"),
                     at(std::string(days[i]) + " 09:00") + secs[i]);
  }
  fixture::session("break", at("2025-06-06 09:00"), at("2025-06-06 09:10"));  // not a worked day
  const json range = app::range_json(stats::range_stats("2025-06-01", "2025-06-07"));
  EXPECT_EQ(range["best"], "2025-06-05");
  EXPECT_EQ(range["worst"], "2025-06-02");
  // Four of the seven listed days are worked, and the average divides 21600 by those four, giving
  // 5400.
  EXPECT_EQ(range["total"]["days_worked"], 4);
  EXPECT_EQ(range["total"]["work"], 21600);
  EXPECT_EQ(range["total"]["avg"], 5400);
  EXPECT_EQ(range["total"]["break"], 600);
  EXPECT_EQ(range["days"].size(), 7u);
}

TEST_F(DayStats, RangeWithoutWork) {
  now("2025-07-01 12:00");
  fixture::session("break", at("2025-06-06 09:00"), at("2025-06-06 09:10"));
  const json range = app::range_json(stats::range_stats("2025-06-05", "2025-06-06"));
  // With no worked day there is no best or worst, and the average is 0 rather than a division by
  // zero days.
  EXPECT_TRUE(range["best"].is_null());
  EXPECT_TRUE(range["worst"].is_null());
  EXPECT_EQ(range["total"]["avg"], 0);
  EXPECT_EQ(range["total"]["days_worked"], 0);
  // The break still counts in break and breaks, while money stays 0.0 and activity null.
  EXPECT_EQ(
      util::json_text(range["total"]),
      R"({"activity":null,"avg":0,"break":600,"breaks":1,"days_worked":0,"earned":0.0,"work":0})");
}

TEST_F(DayStats, FromAfterToListsTheDaysButLeavesTheRangeEmpty) {
  now("2025-07-01 12:00");
  const int64_t p = fixture::project("Paid", 100);
  fixture::session("work", at("2025-06-03 09:00"), at("2025-06-03 10:00"), p);
  fixture::activity(at("2025-06-03 09:00"), 600, 600);
  // With from after to, the three days are still listed in ascending order, June 2 to 4.
  const json range = app::range_json(stats::range_stats("2025-06-04", "2025-06-02"));
  ASSERT_EQ(range["days"].size(), 3u);
  EXPECT_EQ(range["days"][0]["day"], "2025-06-02");
  EXPECT_EQ(range["days"][1]["work"], 3600);
  EXPECT_EQ(range["total"]["work"], 3600);  // the sum of the day rows
  // The range-wide figures (activity, money, hours and projects) come back empty, even though an
  // hour of paid work with full activity lies inside the listed days.
  EXPECT_TRUE(range["total"]["activity"].is_null());
  EXPECT_EQ(range["total"]["earned"], 0.0);
  EXPECT_EQ(range["hours"], json(std::vector<int64_t>(24, 0)));
  EXPECT_EQ(range["projects"], json::array());
}

TEST_F(DayStats, LongRangesListFourHundredDaysButCountTheWholeRange) {
  now("2025-07-01 12:00");
  fixture::session("work", at("2025-06-02 09:00"), at("2025-06-02 10:00"));
  const json range = app::range_json(stats::range_stats("2024-01-01", "2025-06-30"));
  // The list stops at 400 days. 2024 has 366, so index 399 is day 34 of 2025, February 3.
  ASSERT_EQ(range["days"].size(), 400u);
  EXPECT_EQ(range["days"][399]["day"], "2025-02-03");
  EXPECT_EQ(range["total"]["work"], 0);  // June is past the listed days
  // Hours and project rows still cover the whole range through June 30.
  EXPECT_EQ(range["hours"][9], 3600);
  EXPECT_EQ(range["projects"][0]["secs"], 3600);
}

TEST_F(DayStats, DayListTakesBadDatesAsToday) {
  now("2025-06-10 12:00");
  // The bad end becomes today, June 10, and the list still runs ascending from it to June 12.
  EXPECT_EQ(stats::day_list("2025-06-12", "nonsense"),
            (std::vector<std::string>{"2025-06-10", "2025-06-11", "2025-06-12"}));
  // The leap day of 2024 is listed.
  EXPECT_EQ(stats::day_list("2024-02-28", "2024-03-01"),
            (std::vector<std::string>{"2024-02-28", "2024-02-29", "2024-03-01"}));
  // The unpadded month and day are read as June 1, so the list holds that one day.
  EXPECT_EQ(stats::day_list("2025-6-1", "2025-06-01"), (std::vector<std::string>{"2025-06-01"}));
  // Dates at the end of year 9999 still give two days.
  EXPECT_EQ(stats::day_list("9999-12-30", "9999-12-31").size(), 2u);
  // February 30 and the empty string are both bad dates, so day_stats falls back to today.
  EXPECT_EQ(stats::day_stats("2025-02-30").day, "2025-06-10");
  EXPECT_EQ(stats::day_stats("").day, "2025-06-10");
}

}  // namespace
