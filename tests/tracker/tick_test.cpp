#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "tracker_test_fixture.h"

namespace tracker_test {
namespace {

using nlohmann::json;

class Tick : public TrackerTest {};

TEST_F(Tick, HeartbeatOnTheFirstTickThenEveryTwentySeconds) {
  run(1);
  EXPECT_EQ(db::kv_get("alive"), std::to_string(kMonday9 + 1));
  run(19);
  EXPECT_EQ(db::kv_get("alive"), std::to_string(kMonday9 + 1));
  run(1);
  EXPECT_EQ(db::kv_get("alive"), std::to_string(kMonday9 + 21));
}

TEST_F(Tick, HeartbeatAlsoWhenWorkStartsABreakStartsAndWorkResumes) {
  quiet();
  run(1);
  const auto alive = [] { return db::kv_get("alive").value_or(""); };
  for (const auto& [step, action] : std::vector<std::pair<const char*, std::function<void()>>>{
           {"work starts", [] { must(tracker::work_start("timer")); }},
           {"a break starts", [] { must(tracker::break_start()); }},
           {"work resumes", [] { must(tracker::work_resume()); }}}) {
    wait(5);
    action();
    EXPECT_EQ(alive(), std::to_string(t())) << step;
  }
  // The tick's twenty seconds count from the last write.
  const int64_t resumed = t();
  run(19);
  EXPECT_EQ(alive(), std::to_string(resumed));
  run(1);
  EXPECT_EQ(alive(), std::to_string(resumed + 20));
}

TEST_F(Tick, ActivityIsWrittenOnceAMinuteAndAtSlotChanges) {
  quiet();
  must(tracker::work_start("timer"));
  run(60);
  EXPECT_EQ(rows("SELECT slot, active, total FROM activity"),
            json::parse(R"([{"slot":)" + std::to_string(kMonday9) + R"(,"active":60,"total":60}])"));
  EXPECT_EQ(state().slot_total, 0);

  // The slot counts 09:00:01 to 09:09:59; the tick at 09:10:00 flushes the
  // partial minute before it counts into the new slot.
  run(529);
  run(10, false);
  run(1);
  EXPECT_EQ(rows("SELECT slot, active, total FROM activity"),
            json::parse(R"([{"slot":)" + std::to_string(kMonday9) + R"(,"active":589,"total":599}])"));
  EXPECT_EQ(state().slot, kMonday9 + 600);
  EXPECT_EQ(state().slot_total, 1);  // 09:10:00 itself, counted in the new slot
}

TEST_F(Tick, IdleSecondsCountToTheTotalOnly) {
  quiet();
  must(tracker::work_start("timer"));
  run(30, false);
  EXPECT_EQ(state().slot_total, 30);
  EXPECT_EQ(state().slot_active, 0);
  run(5);
  EXPECT_EQ(state().slot_active, 5);
}

// A second is active when input came since the previous tick, even 1.5 s
// before this one (idle seconds 1), or when the idle seconds are 0 although
// the input count did not move; otherwise it only counts to the total.
TEST_F(Tick, ActiveSecondsFromNewInputOrZeroIdleSeconds) {
  quiet();
  must(tracker::work_start("timer"));
  run(1);
  const auto active = [&] { return state().slot_active; };
  int64_t before = active();
  sys().advance(0.5);
  sys().press_key();
  sys().advance(1.5);
  tracker::tick(++n);
  EXPECT_EQ(active(), before + 1) << "new input 1.5 s before the tick";

  sys().advance(0.2);
  sys().press_key();
  sys().advance(0.3);
  tracker::tick(++n);
  before = active();
  sys().advance(0.5);
  tracker::tick(++n);
  EXPECT_EQ(active(), before + 1) << "the same input 0.8 s old: idle seconds 0";

  before = active();
  sys().advance(0.7);
  tracker::tick(++n);
  EXPECT_EQ(active(), before) << "the same input 1.5 s old: idle seconds 1";
}

TEST_F(Tick, ActivityTrackingOffCountsNothing) {
  quiet();
  settings([](util::Settings& s) { s.activity_tracking = false; });
  must(tracker::work_start("timer"));
  run(120);
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM activity"), 0);
}

TEST_F(Tick, BreakReminderOncePerStretch) {
  settings([](util::Settings& s) {
    s.work_reminder_min = 90;
    s.daily_goal_min = 0;
  });
  must(tracker::work_start("timer"));
  run(5399);
  EXPECT_TRUE(alerts().empty());
  run(1);
  EXPECT_EQ(alerts(), json::parse(R"([{"kind":"break_reminder","data":{"mins":90}}])"));
  run(600);
  EXPECT_TRUE(alerts().empty());
  must(tracker::break_start());
  must(tracker::work_resume());
  run(5400);
  EXPECT_EQ(alert_kinds(), std::vector<std::string>{"break_reminder"});
}

// While the user is away the break reminder and eye care wait, and come on
// the first tick after the return, when somebody is there to see them.
TEST_F(Tick, RemindersWaitWhileTheUserIsAway) {
  settings([](util::Settings& s) {
    s.daily_goal_min = 0;
    s.work_reminder_min = 10;
    s.eye_care = true;
    s.eye_every_min = 10;
    s.idle_min = 5;
  });
  must(tracker::work_start("timer"));
  run(200);         // the eye-care timer started on the first tick
  run(900, false);  // away from 200 s on; both are due at 600 s
  EXPECT_TRUE(alerts().empty());
  run(1);
  EXPECT_EQ(alert_kinds(), (std::vector<std::string>{"idle", "break_reminder", "eye"}));
}

TEST_F(Tick, LargeMinuteSettingsNeverWrap) {
  settings([](util::Settings& s) {
    s.work_reminder_min = 4294967295u;
    s.daily_goal_min = 4294967295u;
    s.idle_min = 4294967295u;
    s.eye_care = true;
    s.eye_every_min = 4294967295u;
  });
  must(tracker::work_start("timer"));
  run(300);
  run(3600, false);
  EXPECT_TRUE(alerts().empty());
  EXPECT_FALSE(state().idle_since);
}

TEST_F(Tick, EyeCarePeriods) {
  struct Case {
    uint32_t every;
    int64_t period;
  };
  for (const Case c : {Case{0, 300}, Case{5, 300}, Case{6, 360}, Case{20, 1200}}) {
    SCOPED_TRACE(c.every);
    tracker::state_reset();
    quiet();
    settings([&](util::Settings& s) {
      s.eye_care = true;
      s.eye_every_min = c.every;
    });
    must(tracker::work_start("timer"));
    run(1);  // starts the timer only
    EXPECT_TRUE(alerts().empty());
    run(c.period - 1);
    EXPECT_TRUE(alerts().empty());
    run(1);
    EXPECT_EQ(alerts(), json::parse(R"([{"kind":"eye","data":{}}])"));
    must(tracker::work_end());
  }
}

TEST_F(Tick, OvertimeOutsideTheSchedule) {
  struct Case {
    const char* name;
    int64_t at;  // local time of the check
    const char* start;
    const char* end;
    bool raised;
  };
  const int64_t monday = kMonday9 - 9 * 3600;
  const int64_t saturday = monday + 5 * 86400;
  const Case cases[] = {
      {"at the end on a Monday", monday + 18 * 3600, "09:00", "18:00", true},
      {"before the start", monday + 8 * 3600 + 59 * 60, "09:00", "18:00", true},
      {"inside the schedule", monday + 17 * 3600 + 59 * 60, "09:00", "18:00", false},
      {"the first minute of the schedule", monday + 9 * 3600, "09:00", "18:00", false},
      {"start equal to end: inverted", monday + 20 * 3600, "09:00", "09:00", false},
      {"after a minute-long schedule", monday + 20 * 3600, "09:00", "09:01", true},
      {"Saturday noon", saturday + 12 * 3600, "09:00", "18:00", true},
      {"inverted schedule", monday + 20 * 3600, "18:00", "09:00", false},
      {"unparsable schedule", monday + 20 * 3600, "9", "18:00", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tracker::state_reset();
    quiet();
    settings([&](util::Settings& s) {
      s.schedule_enabled = true;
      s.schedule_start = c.start;
      s.schedule_end = c.end;
    });
    sys().set_now(static_cast<double>(c.at - 1));
    must(tracker::work_start("timer"));
    n = 29;
    run(1);  // tick 30
    const json a = alerts();
    if (c.raised) {
      EXPECT_EQ(a, json::parse(std::string(R"([{"kind":"overtime","data":{"end":")") + c.end + R"("}}])"));
    } else {
      EXPECT_TRUE(a.empty());
    }
    must(tracker::work_end());
  }
}

TEST_F(Tick, OvertimeOnlyOnEveryThirtiethTickAndOncePerDay) {
  quiet();
  settings([](util::Settings& s) { s.schedule_enabled = true; });
  sys().set_now(static_cast<double>(kMonday9 + 10 * 3600));  // 19:00
  must(tracker::work_start("timer"));
  run(29);
  EXPECT_TRUE(alerts().empty());
  run(1);
  EXPECT_EQ(alert_kinds(), std::vector<std::string>{"overtime"});
  run(600);
  EXPECT_TRUE(alerts().empty());
  settings([](util::Settings& s) { s.overtime_alert = false; });
  wait(86400);
  run(60);
  EXPECT_TRUE(alerts().empty());
}

// The goal is looked at every 30 ticks: the first look that finds today's
// work at the goal raises it (one second short waits for the next look), once
// a day, and never on a break.
struct GoalRow {
  const char* name;
  int64_t worked_at_first_look;
};
class TickGoal : public TrackerTest, public ::testing::WithParamInterface<GoalRow> {};

TEST_P(TickGoal, OncePerDayAndNeverOnABreak) {
  settings([](util::Settings& s) {
    s.daily_goal_min = 360;
    s.work_reminder_min = 0;
  });
  must(tracker::work_start("timer"));
  wait(GetParam().worked_at_first_look - 30);
  run(30);  // tick 30: the first look
  if (GetParam().worked_at_first_look < 21600) {
    EXPECT_TRUE(alerts().empty());
    run(30);  // tick 60: the next look
  }
  EXPECT_EQ(alerts(), json::parse(R"([{"kind":"goal","data":{"mins":360}}])"));
  EXPECT_EQ(db::kv_get("goal:2026-03-02"), "1");
  run(300);
  EXPECT_TRUE(alerts().empty());

  // After a restart the day's flag is gone: on a break nothing is raised,
  // back at work it is raised again.
  tracker::state_reset();
  must(tracker::work_start("timer"));
  must(tracker::break_start());
  run(120);
  EXPECT_TRUE(alerts().empty());
  must(tracker::work_resume());
  run(30);
  EXPECT_EQ(alert_kinds(), std::vector<std::string>{"goal"});
}

INSTANTIATE_TEST_SUITE_P(Rows, TickGoal,
                         ::testing::Values(GoalRow{"OneSecondShort", 21599}, GoalRow{"ExactlyTheGoal", 21600}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(Tick, DistractionInFocusModeAtMostOncePerSixtyOneSeconds) {
  quiet();
  window("/opt/steam/steam.exe", "Store");
  must(tracker::work_start("timer"));
  run(2);
  EXPECT_TRUE(alerts().empty());  // not in focus mode
  tracker::focus_set(true);
  run(2);  // tick 4
  EXPECT_EQ(alerts(), json::parse(R"([{"kind":"distraction","data":{"name":"Steam"}}])"));
  run(60);  // samples 2..60 s later
  EXPECT_TRUE(alerts().empty());
  run(2);  // 62 s later
  EXPECT_EQ(alert_kinds(), std::vector<std::string>{"distraction"});

  settings([](util::Settings& s) { s.distraction_alert = false; });
  run(200);
  EXPECT_TRUE(alerts().empty());
}

// The wall clock set back an hour (a time-server correction): the heartbeat,
// the eye-care timer and the distraction timer do not wait an hour to run
// again; their last times lie in the future and count as due.
TEST_F(Tick, ClockSetBackKeepsTheTimersRunning) {
  quiet();
  settings([](util::Settings& s) {
    s.eye_care = true;
    s.eye_every_min = 20;
  });
  window("/opt/steam/steam.exe", "Store");
  must(tracker::work_start("timer"));
  tracker::focus_set(true);
  run(12);
  EXPECT_EQ(alert_kinds(), std::vector<std::string>{"distraction"});
  // Written when work started, then every 20 s.
  ASSERT_EQ(db::kv_get("alive"), std::to_string(kMonday9));

  sys().set_now(sys().now() - 3600);
  run(2);
  EXPECT_EQ(db::kv_get("alive"), std::to_string(t() - 1));
  EXPECT_EQ(alert_kinds(), (std::vector<std::string>{"eye", "distraction"}));
  // Rearmed at the new time: the usual periods from here on.
  run(18);
  EXPECT_EQ(db::kv_get("alive"), std::to_string(t() - 19));
  run(1);
  EXPECT_EQ(db::kv_get("alive"), std::to_string(t()));
  run(30);
  EXPECT_TRUE(alerts().empty());
}

TEST_F(Tick, DistractionDuringARunningFocusPhaseOnly) {
  quiet();
  sys().set_foreground(platform::WindowSample{"Funny cats - YouTube - Google Chrome", "/opt/google/chrome/chrome",
                                              "chrome.exe", ""});
  must(tracker::pomo_start());
  tracker::pomo_pause();
  run(100);
  EXPECT_TRUE(alerts().empty());
  tracker::pomo_pause();
  run(2);
  EXPECT_EQ(alerts(), json::parse(R"([{"kind":"distraction","data":{"name":"youtube.com"}}])"));
}

TEST_F(Tick, PomodoroAlertComesBeforeTheTicksOwnAlerts) {
  settings([](util::Settings& s) {
    s.work_reminder_min = 25;
    s.pomo_focus = 25;
    s.daily_goal_min = 0;
  });
  must(tracker::pomo_start());
  run(1500);
  EXPECT_EQ(alert_kinds(), (std::vector<std::string>{"pomo", "break_reminder"}));
}

TEST_F(Tick, SnapshotEveryTickInEveryStateAndBadgesEveryThreeHundred) {
  quiet();
  run(5);
  must(tracker::work_start("timer"));
  shell.clear();
  run(5);
  must(tracker::break_start());
  run(5);
  EXPECT_EQ(ticks_emitted(), 11);  // ten ticks and the break
  EXPECT_EQ(tray_refreshes, 2);    // the state changes, not yet a tick
  EXPECT_EQ(badge_checks, 0);
  run(285);
  EXPECT_EQ(badge_checks, 1);
  run(300);
  EXPECT_EQ(badge_checks, 2);
}

TEST_F(Tick, TrayTitleRefreshedTwiceAMinuteOnlyWhileWorking) {
  quiet();
  run(120);
  EXPECT_EQ(tray_refreshes, 0) << "not working: only state changes refresh it";
  must(tracker::work_start("timer"));
  const int started = tray_refreshes;
  run(120);
  EXPECT_EQ(tray_refreshes - started, 4) << "today's time goes stale by at most half a minute";
  must(tracker::break_start());
  const int on_break = tray_refreshes;
  run(120);
  EXPECT_EQ(tray_refreshes, on_break);
}

TEST_F(Tick, NotWorkingClearsTheShownApplication) {
  quiet();
  window("/usr/bin/notepad.exe", "notes.txt");
  must(tracker::work_start("timer"));
  run(2);
  ASSERT_TRUE(state().app_now);
  must(tracker::break_start());
  run(1);
  EXPECT_FALSE(state().app_now);
}

// The thread's loop: a failing tick is reported and the next one runs; a stop
// request ends the pause at once, so the thread can be joined at exit.
TEST(TickLoop, AFailingTickIsReportedAndTickingGoesOn) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<uint64_t> seen;
  testing::internal::CaptureStderr();
  {
    std::jthread thread([&](std::stop_token stop) {
      tracker::tick_loop(
          stop,
          [&](uint64_t n) {
            {
              std::lock_guard lock(m);
              seen.push_back(n);
            }
            cv.notify_all();
            if (n == 2) throw std::runtime_error("disk full");
          },
          std::chrono::milliseconds(1));
    });
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return seen.size() >= 4; }));
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("tracker tick 2 failed: disk full"), std::string::npos) << err;
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(std::vector<uint64_t>(seen.begin(), seen.begin() + 4), (std::vector<uint64_t>{1, 2, 3, 4}));
}

TEST(TickLoop, StopEndsThePauseAtOnce) {
  int ticks = 0;
  {
    // A pause of an hour: the test would time out if the stop had to wait for it.
    std::jthread thread([&](std::stop_token stop) {
      tracker::tick_loop(stop, [&](uint64_t) { ++ticks; }, std::chrono::hours(1));
    });
  }
  EXPECT_EQ(ticks, 0);
}

// Samples come on even ticks, so the clock is moved between ticks to put the
// second distracting sample 60 s, then 61 s, after the alert.
TEST_F(Tick, DistractionAgainAfterExactlySixtyOneSeconds) {
  quiet();
  window("/opt/steam/steam.exe", "Store");
  must(tracker::work_start("timer"));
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

}  // namespace
}  // namespace tracker_test
