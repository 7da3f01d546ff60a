/*
 * Tests how working sessions record application usage in the app_usage table as the foreground
 * window changes. A row grows while the same window stays in front, and a new one opens when the
 * title changes. No row is written when tracking is off or there is no window, and closing the
 * session ends the open row. A simulated working day checks the combined totals, activity, goal
 * and alerts.
 */
#include "tracker_test_fixture.h"

namespace tracker_test {
namespace {

using nlohmann::json;

class Usage : public TrackerTest {
 protected:
  // Turning off the break reminder and daily goal keeps alerts from those features out of these
  // tests.
  Usage() { quiet(); }
  json usage() { return rows("SELECT start, end, exe, app, title, site FROM app_usage ORDER BY id"); }
};

TEST_F(Usage, SameKeyExtendsATitleChangeOpensANewRow) {
  window("/usr/bin/notepad.exe", "a.txt");
  must(tracker::work_start("timer"));
  run(6);  // samples at 2, 4, 6
  window("/usr/bin/notepad.exe", "b.txt");
  run(2);
  // The a.txt row runs from +2 to +8. At the +8 sample it is closed and the b.txt row opens at
  // that same second, so the new row starts with zero length.
  EXPECT_EQ(usage(), json::parse(R"([
    {"start":)" + std::to_string(kMonday9 + 2) + R"(,"end":)" + std::to_string(kMonday9 + 8) +
                                 R"(,"exe":"notepad.exe","app":"Notepad","title":"a.txt","site":""},
    {"start":)" + std::to_string(kMonday9 + 8) + R"(,"end":)" + std::to_string(kMonday9 + 8) +
                                 R"(,"exe":"notepad.exe","app":"Notepad","title":"b.txt","site":""}])"));
}

// The two titles differ only after their first 200 characters, so both are stored as the same 200
// 'x's. They still make two rows, because the key compares the whole title.
TEST_F(Usage, LongTitlesAreStoredShortButKeyedInFull) {
  const std::string base(200, 'x');
  window("/usr/bin/notepad.exe", base + std::string(100, 'a'));
  must(tracker::work_start("timer"));
  run(2);
  window("/usr/bin/notepad.exe", base + std::string(100, 'b'));
  run(2);
  const json u = usage();
  ASSERT_EQ(u.size(), 2u);
  EXPECT_EQ(u[0]["title"], base);
  EXPECT_EQ(u[1]["title"], base);
}

TEST_F(Usage, NothingRecordedWithoutWindowTrackingOrWhileIdle) {
  struct Case {
    const char* name;
    bool app_tracking;
    bool window;
  };
  // Each case starts and ends its own session, so the next case begins from no open session.
  for (const Case c : {Case{"tracking off", false, true}, Case{"no window", true, false}}) {
    SCOPED_TRACE(c.name);
    settings([&](util::Settings& s) { s.app_tracking = c.app_tracking; });
    if (c.window) {
      window("/usr/bin/notepad.exe", "a.txt");
    } else {
      sys().set_foreground(std::nullopt);
    }
    must(tracker::work_start("timer"));
    run(10);
    EXPECT_EQ(usage().size(), 0u);
    // With tracking off, the current window is still known in the state. It just isn't written to
    // the table.
    EXPECT_EQ(state().app_now.has_value(), c.window);
    must(tracker::work_end());
  }
}

TEST_F(Usage, SessionCloseEndsTheRow) {
  window("/usr/bin/notepad.exe", "a.txt");
  must(tracker::work_start("timer"));
  run(3);
  must(tracker::break_start());
  // The row ends at the clock time of the break start, which is three ticks after work began.
  EXPECT_EQ(usage()[0]["end"], t());
  EXPECT_FALSE(state().usage);
}

// A working day in simulated seconds: work with changing windows, an idle
// period answered "break", a pomodoro-free lunch break, more work, the end.
TEST_F(Usage, AFullDayOfTicks) {
  settings([](util::Settings& s) {
    s.idle_min = 5;
    s.work_reminder_min = 90;
    s.daily_goal_min = 230;
  });
  must(tracker::work_start("timer"));
  for (int hour = 0; hour < 2; ++hour) {
    window("/opt/code/code", "main.cpp - project - Visual Studio Code");
    run(1800);
    window("/usr/lib/firefox/firefox", "Issues - GitHub \u2014 Mozilla Firefox", "firefox.exe");
    run(1800);
  }
  // With no key presses for 900 s, the 5-minute idle limit is passed.
  run(900, false);  // away
  run(10);
  must(tracker::idle_resolve("break"));
  must(tracker::break_start());
  wait(3600);
  must(tracker::work_resume());
  run(2 * 3600);
  must(tracker::work_end());

  EXPECT_EQ(state().kind, "idle");
  const json s = tracker::status_snapshot();
  // 2 h before the idle period, 9 s between the return and the lunch break, 2 h after it.
  EXPECT_EQ(s["today_work"], 4 * 3600 + 9);
  EXPECT_EQ(s["today_breaks"], 2);
  EXPECT_EQ(db::query_i64("SELECT SUM(end - start) FROM sessions WHERE kind = 'break' AND source = 'idle'"), 901);
  EXPECT_EQ(db::query_i64("SELECT COUNT(DISTINCT exe) FROM app_usage"), 2);
  // Two stints, then the same window again after the return and after lunch.
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM app_usage WHERE site = 'github.com'"), 4);
  // The total counts every ticked second, including the 900 away. The active count leaves those
  // 900 out.
  EXPECT_EQ(db::query_i64("SELECT SUM(total) FROM activity"), 4 * 3600 + 900 + 10);
  EXPECT_EQ(db::query_i64("SELECT SUM(active) FROM activity"), 4 * 3600 + 10);
  // The 4 h 9 s of work passes the 230-minute goal, so the goal for that date is marked.
  EXPECT_EQ(db::kv_get("goal:2026-03-02"), "1");
  const auto kinds = alert_kinds();
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "break_reminder"), 2);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "idle"), 1);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "goal"), 1);
}

}  // namespace
}  // namespace tracker_test
