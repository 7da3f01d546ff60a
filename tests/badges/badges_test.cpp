// The fourteen badges: thresholds, storage once, notices in table order.
#include "badges/badges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "db/query.h"
#include "stats/fixture.h"
#include "support/must.h"
#include "util/settings/settings.h"
#include "util/text.h"

namespace {

using fixture::at;
using nlohmann::json;
using testing_support::must;

// Each test gets a fresh store, a 60-minute daily goal and a fixed clock from SetUp. tz_ is
// declared before store_, so the zone is in force when the store is built and is still in force
// when the store is destroyed.
class Badges : public ::testing::Test {
 protected:
  // A 60-minute goal makes one hour of work on a day a goal day, which is what the streak cases
  // count. The clock is set after the store exists because now() writes through store_.system().
  void SetUp() override {
    testing_support::must(util::settings_update([](util::Settings& s) { s.daily_goal_min = 60; }));
    now("2025-06-20 12:00");
  }
  // The local wall-clock text is turned into seconds in the scoped zone by fixture::at.
  // badges_check stamps newly earned badges with this time, as AllFourteenOnceInTableOrder checks.
  void now(const std::string& local) { store_.system().set_now(static_cast<double>(at(local))); }
  testing_support::ScopedTz tz_{"Europe/Berlin"};
  testing_support::FreshStore store_;
};

// With no history at all, the check returns nothing and inserts no rows.
TEST_F(Badges, NothingEarnedOnAFreshStore) {
  EXPECT_TRUE(badges::badges_check().empty());
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM badges"), 0);
}

// One row of the table: a label for failure output, the history to seed, and the ids badges_check
// must return, in the order it returns them.
struct Threshold {
  const char* name;
  std::function<void()> setup;
  std::vector<std::string> earned;
};

// Seeds one finished work session of secs seconds from a local start time.
void work_at(const std::string& start, int64_t secs) {
  fixture::session("work", at(start), at(start) + secs);
}

// Each row sets up one figure just below or at its threshold. Work sessions
// start at 10:00 and last under two hours unless a row says otherwise, so
// they earn nothing else.
TEST_F(Badges, Thresholds) {
  const Threshold cases[] = {
      {"3599 s of work", [] { work_at("2025-06-02 10:00", 3599); }, {}},
      {"one hour", [] { work_at("2025-06-02 10:00", 3600); }, {"first_hour"}},
      {"ten hours over days",
       [] {
         // Six sessions of 6000 s on days in a row add up to 36000 s, which crosses ten hours.
         // Each day also passes the 60-minute goal, so six goal days give streak_3, while streak_7
         // needs seven.
         for (int d = 2; d <= 7; ++d) work_at("2025-06-0" + std::to_string(d) + " 10:00", 6000);
       },
       {"first_hour", "hours_10", "streak_3"}},
      {"a goal marker", [] { must(db::kv_set("goal:2025-06-02", "1")); }, {"goal_first"}},
      {"two goal days in a row, then a gap",
       [] {
         // Two goal days in a row fall short of streak_3. The skipped day then starts a new run of
         // one.
         work_at("2025-06-02 10:00", 3600);
         work_at("2025-06-03 10:00", 3600);
         work_at("2025-06-05 10:00", 3600);
       },
       {"first_hour"}},
      {"early at 06:59", [] { work_at("2025-06-02 06:59", 60); }, {"early_bird"}},
      {"not early at 07:00", [] { work_at("2025-06-02 07:00", 60); }, {}},
      {"not early at 03:59 but late", [] { work_at("2025-06-02 03:59", 60); }, {"night_owl"}},
      {"late: ends at 23:10", [] { work_at("2025-06-02 22:50", 1200); }, {"night_owl"}},
      {"not late: 04:00 to 22:59",
       [] { fixture::session("work", at("2025-06-02 04:00"), at("2025-06-02 22:59")); },
       {"first_hour", "hours_10", "early_bird", "deep_work"}},
      {"a break at night is not late",
       [] { fixture::session("break", at("2025-06-02 23:10"), at("2025-06-02 23:20")); },
       {}},
      {"7199 s is not deep", [] { work_at("2025-06-02 10:00", 7199); }, {"first_hour"}},
      {"deep work while it runs",
       [] { fixture::session("work", at("2025-06-20 09:59"), std::nullopt); },
       {"first_hour", "deep_work"}},
      {"nine pomodoros", [] { must(db::kv_set("pomos", "9")); }, {}},
      {"ten pomodoros", [] { must(db::kv_set("pomos", "+10")); }, {"pomo_10"}},
      {"fifty pomodoros", [] { must(db::kv_set("pomos", "50")); }, {"pomo_10", "pomo_50"}},
      {"pomodoros not a number", [] { must(db::kv_set("pomos", "50x")); }, {}},
      {"focused: exactly 80 %",
       [] {
         // Twelve ten-minute slots make 7200 sampled seconds, the least that focused_day accepts
         // in threshold_edges_test. The nine full slots plus three partial ones land exactly on
         // the 80 % share.
         for (int i = 0; i < 12; ++i)
           fixture::activity(at("2025-06-02 10:00") + i * 600, i < 9 ? 600 : 120, 600);
       },
       {"focused_day"}},  // 5400 + 360 = 5760 of 7200
      {"not focused: one second short",
       [] {
         // Only the last slot has one active second less, 5759 of 7200, which is just under 80 %.
         for (int i = 0; i < 12; ++i)
           fixture::activity(at("2025-06-02 10:00") + i * 600,
                             i < 9    ? 600
                             : i < 11 ? 120
                                      : 119,
                             600);
       },
       {}},
      {"not focused: too few samples",
       [] { fixture::activity(at("2025-06-02 10:00"), 600, 600); },
       {}},
  };
  // Each row gets its own store instead of the fixture's, so no row sees another row's sessions or
  // stored badges. The goal and the clock are set again before seeding, as SetUp does.
  for (const Threshold& c : cases) {
    testing_support::FreshStore store;
    testing_support::must(util::settings_update([](util::Settings& s) { s.daily_goal_min = 60; }));
    store.system().set_now(static_cast<double>(at("2025-06-20 12:00")));
    c.setup();
    // The whole vector is compared, so both the set of badges and their order must match.
    EXPECT_EQ(badges::badges_check(), c.earned) << c.name;
  }
}

// Thirty days in a row with one hour each, except the eighth day, which is one second short and so
// breaks the run.
TEST_F(Badges, StreakBadges) {
  for (int d = 1; d <= 30; ++d) {
    char day[32];
    std::snprintf(day, sizeof day, "2025-05-%02d 10:00", d);
    // After the break, days 9 to 30 form 22 goal days in a row. That is enough for streak_7 but
    // not streak_30, and 29 hours in total pass hours_10.
    work_at(day, d == 8 ? 3599 : 3600);  // the 8th misses the goal
  }
  std::vector<std::string> earned = badges::badges_check();
  EXPECT_EQ(earned, (std::vector<std::string>{"first_hour", "hours_10", "streak_3", "streak_7"}));
  // A new day at the end plus one more second on the eighth day join all 31 days into one run.
  // Only streak_30 comes back, because the earlier badges are already stored and are not announced
  // again.
  work_at("2025-05-31 10:00", 3600);
  work_at("2025-05-08 15:00", 1);  // the 8th reaches the goal after all: 31 days in a row
  earned = badges::badges_check();
  EXPECT_EQ(earned, (std::vector<std::string>{"streak_30"}));
}

// Each day's 67800 s session starts before 07:00, ends after 23:00 and runs over two hours. 31 of
// them give 31 × 67800 = 2,101,800 s, past the 1,800,000 s of hours_500, and every streak length.
TEST_F(Badges, AllFourteenOnceInTableOrder) {
  for (int d = 1; d <= 31; ++d) {
    char day[32];
    std::snprintf(day, sizeof day, "2025-05-%02d 05:00", d);
    work_at(day, 18 * 3600 + 3000);  // from 05:00 to 23:50: early, late and long
  }
  // A goal marker, fifty pomodoros and twelve fully active slots supply goal_first, the two
  // pomodoro badges and focused_day.
  must(db::kv_set("goal:2025-05-01", "1"));
  must(db::kv_set("pomos", "50"));
  for (int i = 0; i < 12; ++i) fixture::activity(at("2025-05-02 10:00") + i * 600, 600, 600);

  const std::vector<std::string> first = badges::badges_check();
  // All fourteen arrive in one check, in BADGE_IDS order, each stamped with the current clock.
  EXPECT_EQ(first, std::vector<std::string>(badges::BADGE_IDS.begin(), badges::BADGE_IDS.end()));
  EXPECT_EQ(
      db::query_i64("SELECT COUNT(*) FROM badges WHERE earned = ?1", {at("2025-06-20 12:00")}), 14);
  // Under a later clock, a second check neither announces nor re-stamps: the latest earned time is
  // still the first one.
  now("2025-06-21 12:00");
  EXPECT_TRUE(badges::badges_check().empty());
  EXPECT_EQ(db::query_i64("SELECT MAX(earned) FROM badges"), at("2025-06-20 12:00"));

  // Stored badges stay earned after the history that earned them is gone.
  must(db::execute("DELETE FROM sessions"));
  EXPECT_TRUE(badges::badges_check().empty());
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM badges"), 14);
}

// A row inserted directly with earned time 5 counts as already earned. The check announces nothing
// and leaves that time unchanged.
TEST_F(Badges, ABadgeStoredElsewhereIsNotAnnouncedAgain) {
  work_at("2025-06-02 10:00", 3600);
  must(db::execute("INSERT INTO badges(id, earned) VALUES ('first_hour', 5)"));
  EXPECT_TRUE(badges::badges_check().empty());
  EXPECT_EQ(db::query_i64("SELECT earned FROM badges WHERE id = 'first_hour'"), 5);
}

// Two threads check the same history at once, and each badge must be announced by exactly one of
// them. 7200 s earns first_hour and deep_work, since exactly two hours counts as deep.
TEST_F(Badges, ChecksAtTheSameTimeAnnounceEachBadgeOnce) {
  work_at("2025-06-02 10:00", 7200);
  std::vector<std::string> a, b;
  std::thread other([&] { a = badges::badges_check(); });
  b = badges::badges_check();
  other.join();
  std::vector<std::string> all = a;
  all.insert(all.end(), b.begin(), b.end());
  // Sorted because which thread announces which badge is not fixed.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{"deep_work", "first_hour"}));
}

// The text is compared exactly, so the key order and the absence of spacing are both part of the
// expected shape.
TEST(BadgeNotice, Shape) {
  EXPECT_EQ(util::json_text(badges::badge_notice("deep_work")),
            R"({"data":{"id":"deep_work"},"kind":"badge"})");
}

}  // namespace
