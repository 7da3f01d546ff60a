// The day rows of a range are read in one statement; each must equal what
// the single-day statements give for that day.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "app/stats_json.h"
#include "db/earnings.h"
#include "db/query.h"
#include "stats/fixture.h"
#include "stats/stats.h"
#include "tracker/day_score.h"
#include "util/clock.h"

namespace {

using fixture::at;
using nlohmann::json;

// Builds the expected row for one day from separate statements over the day's [start, end) bounds.
// Work and break seconds take now, so a running session counts up to that moment. Breaks, first
// and last look only at sessions that start inside the day.
json single_day(const std::string& date, int64_t now) {
  const auto [s, e] = util::day_bounds(date);
  const int64_t work = db::kind_seconds("work", s, e, now);
  const int64_t brk = db::kind_seconds("break", s, e, now);
  const int64_t breaks = db::query_i64(
      "SELECT COUNT(*) FROM sessions WHERE kind = 'break' AND start >= ?1 AND start < ?2", {s, e});
  const auto activity = db::activity_percent(s, e);
  json row = json::object();
  row["day"] = util::date_text(s);
  row["work"] = work;
  row["break"] = brk;
  row["breaks"] = breaks;
  row["activity"] = activity ? json(*activity) : json(nullptr);
  row["score"] = tracker::day_score(work, brk, breaks, activity);
  row["earned"] = app::money_json(db::earnings(s, e, now).cents());
  row["first"] =
      db::query_i64("SELECT MIN(start) FROM sessions WHERE start >= ?1 AND start < ?2", {s, e});
  // COALESCE puts now in place of a running session's missing end, so last can be the current
  // moment, or a moment on a later day.
  row["last"] = db::query_i64(
      "SELECT MAX(COALESCE(end, ?3)) FROM sessions WHERE start >= ?1 AND start < ?2", {s, e, now});
  return row;
}

class DayRows : public ::testing::TestWithParam<const char*> {};

TEST_P(DayRows, EqualTheSingleDayStatements) {
  // The zone is set before the store is built and before any call to at, so every fixture time,
  // day bound and date text in this run follows it.
  testing_support::ScopedTz tz(GetParam());
  testing_support::FreshStore store;
  const int64_t now = at("2025-10-31 15:20");
  store.system().set_now(static_cast<double>(now));

  // A fixed seed gives the same lengths, gaps, kinds and projects in every zone, though at turns
  // each start into a different instant per zone.
  std::mt19937_64 rng(7);
  const double rates[] = {45.5, 0.7, 33.33, 0.0, 12.345};
  std::vector<int64_t> projects;
  for (const double r : rates) projects.push_back(fixture::project("p", r));
  // Short sessions of both kinds around the autumn change of clocks.
  std::set<int64_t> slots;
  int64_t t = at("2025-10-20 07:00");
  while (t < now - 7200) {
    const int64_t len = 60 + static_cast<int64_t>(rng() % 5400);
    const bool brk = rng() % 4 == 0;
    std::optional<int64_t> p;
    if (rng() % 5 != 0) p = projects[rng() % projects.size()];
    fixture::session(brk ? "break" : "work", t, t + len, p);
    const int64_t active = static_cast<int64_t>(rng() % 600);
    // Dividing by 600 and multiplying back floors the start to its ten-minute slot; the set lets
    // only the first session in a slot write an activity row.
    if (slots.insert(t / 600 * 600).second) fixture::activity(t / 600 * 600, active, 600);  // its first row stands
    t += len + static_cast<int64_t>(rng() % 20000);
  }
  fixture::session("work", at("2025-10-24 20:00"), at("2025-10-26 02:30"),
                   projects[0]);  // 30 hours and more
  fixture::session("break", util::day_bounds("2025-10-28").first,
                   util::day_bounds("2025-10-28").first);           // empty
  fixture::session("work", now - 3000, std::nullopt, projects[2]);  // running

  // October 18 to November 2 inclusive is 14 + 2 = 16 days.
  const json range = app::range_json(stats::range_stats("2025-10-18", "2025-11-02"));
  ASSERT_EQ(range["days"].size(), 16u);
  // The range's activity must equal one percentage taken over the whole span, not an average of
  // the day figures.
  const auto total = db::activity_percent(util::day_bounds("2025-10-18").first,
                                          util::day_bounds("2025-11-02").second);
  ASSERT_TRUE(total.has_value());
  EXPECT_EQ(range["total"]["activity"], *total);
  // Each listed row is checked twice: against the separate statements and against the single-day
  // stats path.
  for (const json& day : range["days"]) {
    EXPECT_EQ(day, single_day(day["day"], now)) << day["day"];
    EXPECT_EQ(app::day_json(stats::day_stats(day["day"])), day) << day["day"];
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, DayRows,
                         ::testing::Values("UTC", "Europe/Berlin", "America/New_York",
                                           "Australia/Lord_Howe", "Asia/Kolkata"));

}  // namespace
