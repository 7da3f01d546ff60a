#include "tracker_test_fixture.h"

namespace tracker_test {
namespace {

using nlohmann::json;

class Sessions : public TrackerTest {};

TEST_F(Sessions, StartBreakResumeEndWriteTheirRows) {
  settings([](util::Settings& s) {
    s.project_id = 7;
    s.task_id = 9;
  });
  const int64_t t0 = t();
  tracker::work_start("timer");
  wait(100);
  tracker::break_start();
  wait(50);
  EXPECT_TRUE(tracker::work_resume());
  wait(30);
  tracker::work_end();
  EXPECT_EQ(sessions(), json::parse(R"([
    {"kind":"work","start":)" + std::to_string(t0) + R"(,"end":)" + std::to_string(t0 + 100) +
                                    R"(,"source":"timer","project_id":7,"task_id":9},
    {"kind":"break","start":)" + std::to_string(t0 + 100) + R"(,"end":)" + std::to_string(t0 + 150) +
                                    R"(,"source":"timer","project_id":7,"task_id":null},
    {"kind":"work","start":)" + std::to_string(t0 + 150) + R"(,"end":)" + std::to_string(t0 + 180) +
                                    R"(,"source":"timer","project_id":7,"task_id":9}])"));
  EXPECT_EQ(state().kind, "idle");
  EXPECT_EQ(ticks_emitted(), 4);
  EXPECT_EQ(tray_refreshes, 4);
  EXPECT_EQ(badge_checks, 1);
}

// Operations called from a state they do not apply to change nothing and emit nothing.
TEST_F(Sessions, OperationsOutsideTheirStatesDoNothing) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::function<void()> act;
  };
  const Case cases[] = {
      {"break while idle", [] {}, [] { tracker::break_start(); }},
      {"resume while idle", [] {}, [] { EXPECT_FALSE(tracker::work_resume()); }},
      {"end while idle", [] {}, [] { tracker::work_end(); }},
      {"start while working", [] { tracker::work_start("timer"); }, [] { tracker::work_start("timer"); }},
      {"resume while working", [] { tracker::work_start("timer"); }, [] { EXPECT_FALSE(tracker::work_resume()); }},
      {"break on a break",
       [] {
         tracker::work_start("timer");
         tracker::break_start();
       },
       [] { tracker::break_start(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tracker::work_end();
    c.setup();
    const json before = sessions();
    shell.clear();
    badge_checks = 0;
    c.act();
    EXPECT_EQ(sessions(), before);
    EXPECT_TRUE(shell.events().empty());
    EXPECT_EQ(badge_checks, 0);
  }
}

TEST_F(Sessions, PomodoroSourceOnABreakResumesWithTimer) {
  tracker::work_start("timer");
  tracker::break_start();
  tracker::work_start("pomodoro");
  const json s = sessions();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[2]["kind"], "work");
  EXPECT_EQ(s[2]["source"], "timer");
}

TEST_F(Sessions, ToggleStartsBreaksAndResumes) {
  tracker::toggle();
  EXPECT_EQ(state().kind, "work");
  tracker::toggle();
  EXPECT_EQ(state().kind, "break");
  tracker::toggle();
  EXPECT_EQ(state().kind, "work");
  const json s = sessions();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0]["source"], "timer");
  EXPECT_EQ(s[1]["kind"], "break");
}

TEST_F(Sessions, EndWhileIdleEndsAtTheLastInput) {
  settings([](util::Settings& s) { s.idle_min = 1; });
  const int64_t t0 = t();
  tracker::work_start("timer");
  tracker::pomo_start();
  run(10);
  run(200, false);
  ASSERT_EQ(state().idle_since, t0 + 10);
  tracker::work_end();
  EXPECT_EQ(sessions()[0]["end"], t0 + 10);
  EXPECT_FALSE(state().idle_since);
  EXPECT_FALSE(state().pomo);
}

TEST_F(Sessions, ProjectChangeUpdatesAYoungRowAndSplitsAnOlderOne) {
  tracker::work_start("timer");
  const int64_t t0 = t();
  wait(4);
  tracker::project_assign(3, 4);
  json s = sessions();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0]["project_id"], 3);
  EXPECT_EQ(s[0]["task_id"], 4);

  wait(1);
  tracker::project_assign(5, std::nullopt);
  s = sessions();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0]["end"], t0 + 5);
  EXPECT_EQ(s[1]["start"], t0 + 5);
  EXPECT_EQ(s[1]["project_id"], 5);
  EXPECT_TRUE(s[1]["task_id"].is_null());
  EXPECT_EQ(s[1]["source"], "timer");
  EXPECT_EQ(state().work_since, t0);
  EXPECT_EQ(util::settings_get().project_id, 5);
  EXPECT_FALSE(util::settings_get().task_id);

  wait(10);
  tracker::project_assign(std::nullopt, std::nullopt);
  s = sessions();
  EXPECT_TRUE(s[2]["project_id"].is_null());
  EXPECT_TRUE(s[2]["task_id"].is_null());
}

TEST_F(Sessions, ProjectChangeOnABreakOnlySavesTheSettings) {
  tracker::work_start("timer");
  tracker::break_start();
  const json before = sessions();
  shell.clear();
  tracker::project_assign(8, 2);
  EXPECT_EQ(sessions(), before);
  EXPECT_EQ(util::settings_get().project_id, 8);
  EXPECT_EQ(ticks_emitted(), 1);
}

TEST_F(Sessions, ActivityFlushAddsToTheSlotRow) {
  std::lock_guard lock(tracker::STATE.mutex);
  tracker::TrackerState& st = tracker::STATE.s;
  st.slot = kMonday9;
  tracker::activity_flush(st);
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM activity"), 0);
  st.slot_active = 10;
  st.slot_total = 20;
  tracker::activity_flush(st);
  st.slot_active = 5;
  st.slot_total = 30;
  tracker::activity_flush(st);
  EXPECT_EQ(db::query_json("SELECT slot, active, total FROM activity"),
            json::parse(R"([{"slot":)" + std::to_string(kMonday9) + R"(,"active":15,"total":50}])"));
  EXPECT_EQ(st.slot_total, 0);
}

}  // namespace
}  // namespace tracker_test
