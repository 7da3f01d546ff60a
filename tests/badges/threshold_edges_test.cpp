// Every counted badge exactly at its threshold and one short of it, so that a
// comparison moved by one in either direction earns a badge too early or late.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "badges/badges.h"
#include "stats/fixture.h"
#include "support/must.h"
#include "util/settings/settings.h"

namespace {

using fixture::at;
using testing_support::must;

// One work session from 10:00 of 1 May: it ends well before 23:00 for every
// length below, and counts whole on its start day, so it makes one goal day.
void work_from_may_first(int64_t secs) {
  fixture::session("work", at("2025-05-01 10:00"), at("2025-05-01 10:00") + secs);
}

// An hour of work at 10:00 on each of `days` days in a row from 1 May.
void goal_days_in_a_row(int days) {
  for (int d = 1; d <= days; ++d) {
    char day[32];
    std::snprintf(day, sizeof day, "2025-05-%02d 10:00", d);
    fixture::session("work", at(day), at(day) + 3600);
  }
}

// Sampled seconds of one day in ten-minute slots, every second active.
void sampled(int64_t total) {
  for (int64_t slot = 0; total > 0; ++slot, total -= 600) {
    const int64_t n = std::min<int64_t>(total, 600);
    fixture::activity(at("2025-06-02 10:00") + slot * 600, n, n);
  }
}

struct Edge {
  const char* name;
  std::function<void()> setup;
  std::vector<std::string> earned;
};

TEST(BadgeThresholds, AtTheLimitAndOneShort) {
  const std::vector<std::string> deep = {"first_hour", "deep_work"};
  const std::vector<std::string> ten = {"first_hour", "hours_10", "deep_work"};
  const std::vector<std::string> hundred = {"first_hour", "hours_10", "hours_100", "deep_work"};
  const Edge cases[] = {
      {"35999 s of work", [] { work_from_may_first(35999); }, deep},
      {"36000 s of work", [] { work_from_may_first(36000); }, ten},
      {"359999 s of work", [] { work_from_may_first(359999); }, ten},
      {"360000 s of work", [] { work_from_may_first(360000); }, hundred},
      {"1799999 s of work", [] { work_from_may_first(1799999); }, hundred},
      {"1800000 s of work",
       [] { work_from_may_first(1800000); },
       {"first_hour", "hours_10", "hours_100", "hours_500", "deep_work"}},
      {"exactly two hours is deep", [] { work_from_may_first(7200); }, deep},
      {"three goal days in a row", [] { goal_days_in_a_row(3); }, {"first_hour", "streak_3"}},
      {"six goal days in a row", [] { goal_days_in_a_row(6); }, {"first_hour", "streak_3"}},
      {"seven goal days in a row",
       [] { goal_days_in_a_row(7); },
       {"first_hour", "streak_3", "streak_7"}},
      {"29 goal days in a row",
       [] { goal_days_in_a_row(29); },
       {"first_hour", "hours_10", "streak_3", "streak_7"}},
      {"30 goal days in a row",
       [] { goal_days_in_a_row(30); },
       {"first_hour", "hours_10", "streak_3", "streak_7", "streak_30"}},
      {"49 pomodoros", [] { must(db::kv_set("pomos", "49")); }, {"pomo_10"}},
      {"all active but 7199 sampled seconds", [] { sampled(7199); }, {}},
      {"all active and 7200 sampled seconds", [] { sampled(7200); }, {"focused_day"}},
  };
  for (const Edge& c : cases) {
    testing_support::ScopedTz tz("Europe/Berlin");
    testing_support::FreshStore store;
    testing_support::must(util::settings_update([](util::Settings& s) { s.daily_goal_min = 60; }));
    store.system().set_now(static_cast<double>(at("2025-06-20 12:00")));
    c.setup();
    EXPECT_EQ(badges::badges_check(), c.earned) << c.name;
  }
}

}  // namespace
