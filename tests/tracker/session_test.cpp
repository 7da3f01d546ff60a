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
  (void)tracker::work_start("timer");
  wait(100);
  (void)tracker::break_start();
  wait(50);
  EXPECT_TRUE(tracker::work_resume().value());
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
      {"break while idle", [] {}, [] { (void)tracker::break_start(); }},
      {"resume while idle", [] {}, [] { EXPECT_FALSE(tracker::work_resume().value()); }},
      {"end while idle", [] {}, [] { tracker::work_end(); }},
      {"start while working", [] { (void)tracker::work_start("timer"); }, [] { (void)tracker::work_start("timer"); }},
      {"resume while working", [] { (void)tracker::work_start("timer"); },
       [] { EXPECT_FALSE(tracker::work_resume().value()); }},
      {"break on a break",
       [] {
         (void)tracker::work_start("timer");
         (void)tracker::break_start();
       },
       [] { (void)tracker::break_start(); }},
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
  (void)tracker::work_start("timer");
  (void)tracker::break_start();
  (void)tracker::work_start("pomodoro");
  const json s = sessions();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[2]["kind"], "work");
  EXPECT_EQ(s[2]["source"], "timer");
}

// Every operation that opens a session row, when the row cannot be written
// (a full disk, a table that refuses it): the error key, and the state, the
// rows, the pomodoro and the heartbeat as they were.
TEST_F(Sessions, ARowThatCannotBeWrittenFailsAndChangesNothing) {
  using Act = std::function<util::Result<void>()>;
  auto working = [] { (void)tracker::work_start("timer"); };
  auto on_a_break = [] {
    (void)tracker::work_start("timer");
    (void)tracker::break_start();
  };
  struct Case {
    const char* name;
    std::function<void()> setup;
    Act act;
  };
  const Case cases[] = {
      {"start", [] {}, [] { return tracker::work_start("timer"); }},
      {"pomodoro start", [] {}, [] { return tracker::pomo_start(); }},
      {"toggle from idle", [] {}, [] { return tracker::toggle(); }},
      {"break", working, [] { return tracker::break_start(); }},
      {"toggle to a break", working, [] { return tracker::toggle(); }},
      {"project change", working, [] { return tracker::project_assign(5, std::nullopt); }},
      {"resume", on_a_break,
       []() -> util::Result<void> {
         auto resumed = tracker::work_resume();
         if (!resumed) return util::Error{resumed.error()};
         return {};
       }},
      {"start on a break", on_a_break, [] { return tracker::work_start("timer"); }},
      {"pomodoro start on a break", on_a_break, [] { return tracker::pomo_start(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tracker::work_end();
    (void)db::execute("DROP TRIGGER IF EXISTS refuse");
    c.setup();
    wait(10);
    ASSERT_TRUE(db::execute("CREATE TRIGGER refuse BEFORE INSERT ON sessions BEGIN SELECT RAISE(ABORT, 'full'); END"));
    const json rows_before = sessions();
    const tracker::TrackerState before = state();
    const auto alive = db::kv_get("alive");
    const auto result = c.act();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "session.not_written");
    EXPECT_EQ(sessions(), rows_before);
    const tracker::TrackerState after = state();
    EXPECT_EQ(after.kind, before.kind);
    EXPECT_EQ(after.session, before.session);
    EXPECT_EQ(after.session_start, before.session_start);
    EXPECT_EQ(after.pomo.has_value(), before.pomo.has_value());
    EXPECT_EQ(db::kv_get("alive"), alive);
  }
  // Once rows can be written again, Start works.
  tracker::work_end();
  (void)db::execute("DROP TRIGGER refuse");
  ASSERT_TRUE(tracker::work_start("timer").ok());
  EXPECT_EQ(state().kind, "work");
}

TEST_F(Sessions, ToggleStartsBreaksAndResumes) {
  (void)tracker::toggle();
  EXPECT_EQ(state().kind, "work");
  (void)tracker::toggle();
  EXPECT_EQ(state().kind, "break");
  (void)tracker::toggle();
  EXPECT_EQ(state().kind, "work");
  const json s = sessions();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0]["source"], "timer");
  EXPECT_EQ(s[1]["kind"], "break");
}

TEST_F(Sessions, EndWhileIdleEndsAtTheLastInput) {
  settings([](util::Settings& s) { s.idle_min = 1; });
  const int64_t t0 = t();
  (void)tracker::work_start("timer");
  (void)tracker::pomo_start();
  run(10);
  run(200, false);
  ASSERT_EQ(state().idle_since, t0 + 10);
  tracker::work_end();
  EXPECT_EQ(sessions()[0]["end"], t0 + 10);
  EXPECT_FALSE(state().idle_since);
  EXPECT_FALSE(state().pomo);
}

TEST_F(Sessions, ProjectChangeUpdatesAYoungRowAndSplitsAnOlderOne) {
  (void)tracker::work_start("timer");
  const int64_t t0 = t();
  wait(4);
  (void)tracker::project_assign(3, 4);
  json s = sessions();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0]["project_id"], 3);
  EXPECT_EQ(s[0]["task_id"], 4);

  wait(1);
  (void)tracker::project_assign(5, std::nullopt);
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
  (void)tracker::project_assign(std::nullopt, std::nullopt);
  s = sessions();
  EXPECT_TRUE(s[2]["project_id"].is_null());
  EXPECT_TRUE(s[2]["task_id"].is_null());
}

TEST_F(Sessions, ProjectChangeOnABreakOnlySavesTheSettings) {
  (void)tracker::work_start("timer");
  (void)tracker::break_start();
  const json before = sessions();
  shell.clear();
  (void)tracker::project_assign(8, 2);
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
