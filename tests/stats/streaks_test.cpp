// Runs of goal days: whole sessions on the local date of their start.
#include <gtest/gtest.h>

#include "stats/fixture.h"
#include "stats/stats.h"
#include "support/must.h"
#include "util/settings/settings.h"

namespace {

using fixture::at;

// Each test runs in Berlin time with a daily goal of 60 minutes, set in SetUp once the store
// exists. work adds a closed session at 09:00 on the given day.
class Streaks : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::must(util::settings_update([](util::Settings& s) { s.daily_goal_min = 60; }));
  }
  void now(const std::string& local) { store_.system().set_now(static_cast<double>(at(local))); }
  void work(const std::string& day, int64_t secs) {
    fixture::session("work", at(day + " 09:00"), at(day + " 09:00") + secs);
  }
  testing_support::ScopedTz tz_{"Europe/Berlin"};
  testing_support::FreshStore store_;
};

TEST_F(Streaks, NoWorkNoStreak) {
  now("2025-06-05 12:00");
  const auto s = stats::streaks();
  EXPECT_EQ(s.current, 0);
  EXPECT_EQ(s.best, 0);
}

TEST_F(Streaks, CurrentCountsFromYesterdayUntilTodayIsOver) {
  for (const char* d : {"2025-06-01", "2025-06-02", "2025-06-03", "2025-06-05"}) work(d, 3600);
  // June 4 misses the goal, so June 1 to 3 form the best run of 3 and June 5 starts a new run.
  work("2025-06-04", 3599);  // one second short of the goal
  struct Case {
    const char* today;
    int64_t current;
  };
  // At June 6 noon today is not over and has no work, so counting starts at June 5: 1. At June 7
  // midnight yesterday is the empty June 6: 0. On June 3 today has already met the goal: 3. At
  // June 4 08:00 the day is still open, so counting starts at June 3: 3.
  for (const Case c :
       {Case{"2025-06-05 12:00", 1}, Case{"2025-06-06 12:00", 1}, Case{"2025-06-07 00:00", 0},
        Case{"2025-06-03 23:59", 3}, Case{"2025-06-04 08:00", 3}}) {
    now(c.today);
    const auto s = stats::streaks();
    EXPECT_EQ(s.current, c.current) << c.today;
    EXPECT_EQ(s.best, 3) << c.today;
  }
}

TEST_F(Streaks, GoalReachedTodayAddsAtOnce) {
  work("2025-06-04", 3600);
  now("2025-06-05 09:30");
  fixture::session("work", at("2025-06-05 08:00"), std::nullopt);  // running, 90 minutes by now
  // 5400 s by now meets the 3600 s goal, so today joins yesterday for 2.
  EXPECT_EQ(stats::streaks().current, 2);
}

TEST_F(Streaks, GoalZeroMeansOneMinute) {
  // A goal of 0 is treated as 60 s. June 1's 60 s count, June 2's 59 s do not, and current comes
  // from yesterday.
  testing_support::must(util::settings_update([](util::Settings& s) { s.daily_goal_min = 0; }));
  work("2025-06-01", 60);
  work("2025-06-02", 59);
  now("2025-06-02 12:00");
  const auto s = stats::streaks();
  EXPECT_EQ(s.best, 1);
  EXPECT_EQ(s.current, 1);
}

TEST_F(Streaks, SessionAcrossMidnightCountsWholeOnItsStartDate) {
  testing_support::must(util::settings_update([](util::Settings& s) { s.daily_goal_min = 120; }));
  // The 2 hours from 23:00 to 01:00 all go to June 1, meeting its 120-minute goal.
  fixture::session("work", at("2025-06-01 23:00"), at("2025-06-02 01:00"));
  work("2025-06-02", 3600);  // with the hour after midnight it would reach the goal
  now("2025-06-02 12:00");
  const auto s = stats::streaks();
  EXPECT_EQ(s.best, 1);
  EXPECT_EQ(s.current, 1);
}

TEST_F(Streaks, RunsCrossMonthsYearsAndClockChanges) {
  // These dates form two runs. Three days span the year's end, and four days run from March 29 to
  // April 1, across the 23-hour day and a month end. At 08:00 on April 2, current counts back from
  // yesterday.
  for (const char* d : {"2024-12-30", "2024-12-31", "2025-01-01", "2025-03-29", "2025-03-30",
                        "2025-03-31", "2025-04-01"}) {
    work(d, 3600);
  }
  now("2025-04-02 08:00");
  const auto s = stats::streaks();
  EXPECT_EQ(s.best, 4);
  EXPECT_EQ(s.current, 4);
}

}  // namespace
