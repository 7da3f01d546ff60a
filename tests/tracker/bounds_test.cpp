// The tick's numbered gaps, each at the gap and one short of it.
#include "tracker_test_fixture.h"

namespace tracker_test {
namespace {

using nlohmann::json;

class TickBounds : public TrackerTest {};

// Samples come on even ticks, so the clock is moved between ticks to put the
// second distracting sample 60 s, then 61 s, after the alert.
TEST_F(TickBounds, DistractionAgainAfterExactlySixtyOneSeconds) {
  quiet();
  window("/opt/steam/steam.exe", "Store");
  (void)tracker::work_start("timer");
  tracker::focus_set(true);
  run(2);
  ASSERT_EQ(alert_kinds(), std::vector<std::string>{"distraction"});
  const int64_t first = t();
  run(58);  // the last sample 58 s after the alert
  wait(1);
  run(1);  // odd tick: no sample
  ASSERT_EQ(t() - first, 60);
  EXPECT_TRUE(alerts().empty());
  run(1);  // a sample 61 s after the alert
  ASSERT_EQ(t() - first, 61);
  EXPECT_EQ(alert_kinds(), std::vector<std::string>{"distraction"});
}

// The schedule's own edges: its first minute is inside it, and a schedule
// that starts when it ends is inverted, so it raises nothing.
TEST_F(TickBounds, OvertimeAtTheScheduleStartAndWithAnEmptySchedule) {
  struct Case {
    const char* name;
    int64_t at;  // seconds after Monday midnight
    const char* start;
    const char* end;
    bool raised;
  } const cases[] = {
      {"the first minute of the schedule", 9 * 3600, "09:00", "18:00", false},
      {"a minute before it", 8 * 3600 + 59 * 60, "09:00", "18:00", true},
      {"start equal to end", 20 * 3600, "09:00", "09:00", false},
      {"a minute-long schedule", 20 * 3600, "09:00", "09:01", true},
  };
  const int64_t monday = kMonday9 - 9 * 3600;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tracker::state_reset();
    quiet();
    settings([&](util::Settings& s) {
      s.schedule_enabled = true;
      s.schedule_start = c.start;
      s.schedule_end = c.end;
    });
    sys().set_now(static_cast<double>(monday + c.at - 1));
    ASSERT_TRUE(tracker::work_start("timer"));
    n = 29;
    run(1);  // tick 30
    EXPECT_EQ(alert_kinds(),
              c.raised ? std::vector<std::string>{"overtime"} : std::vector<std::string>{});
    tracker::work_end();
  }
}

// The goal is reached by the very second that completes it.
TEST_F(TickBounds, GoalRaisedWhenTodaysWorkEqualsTheGoal) {
  settings([](util::Settings& s) {
    s.daily_goal_min = 360;
    s.work_reminder_min = 0;
  });
  ASSERT_TRUE(tracker::work_start("timer"));
  wait(21600 - 30);
  run(30);  // tick 30: exactly 21600 s of work
  EXPECT_EQ(alert_kinds(), std::vector<std::string>{"goal"});
}

}  // namespace
}  // namespace tracker_test
