/*
 * Tests the tracker's session operations (work_start, break_start, work_resume, work_end, toggle,
 * project_assign, pomo_start) by driving them on the fixture's clock with wait and run, then
 * checking the session rows, the tracker state, the shell's events and the counters badge_checks
 * and tray_refreshes. Failing writes are forced with refuse(), which takes the kind of write to
 * turn down ("INSERT", "UPDATE"); refuse("") lets all writes through again. Loops over cases first
 * call work_end, which does nothing when idle, so each case starts from idle. The last tests check
 * the choice lock: status must go out without it, and choice_read runs while choice_lock's guard
 * is held.
 */
#include "tracker_test_fixture.h"
#include "util/lock_order.h"

namespace tracker_test {
namespace {

using nlohmann::json;

class Sessions : public TrackerTest {};

TEST_F(Sessions, StartBreakResumeEndWriteTheirRows) {
  // Project 7 with task 9 is the stored choice, so the work rows carry both, while the break row
  // keeps the project and writes task_id as null.
  projects({{7, 9}});
  settings([](util::Settings& s) {
    s.project_id = 7;
    s.task_id = 9;
  });
  const int64_t t0 = t();
  must(tracker::work_start("timer"));
  wait(100);
  must(tracker::break_start());
  wait(50);
  // work_resume answers a Result holding a bool; true means a break was turned back into work.
  EXPECT_TRUE(tracker::work_resume().value());
  wait(30);
  must(tracker::work_end());
  // Each row ends where the next starts (0–100, 100–150, 150–180 s), so a break and a resume leave
  // no gap in the day.
  EXPECT_EQ(sessions(), json::parse(R"([
    {"kind":"work","start":)" + std::to_string(t0) +
                                    R"(,"end":)" + std::to_string(t0 + 100) +
                                    R"(,"source":"timer","project_id":7,"task_id":9},
    {"kind":"break","start":)" + std::to_string(t0 + 100) +
                                    R"(,"end":)" + std::to_string(t0 + 150) +
                                    R"(,"source":"timer","project_id":7,"task_id":null},
    {"kind":"work","start":)" + std::to_string(t0 + 150) +
                                    R"(,"end":)" + std::to_string(t0 + 180) +
                                    R"(,"source":"timer","project_id":7,"task_id":9}])"));
  EXPECT_EQ(state().kind, "idle");
  // One status event and one tray refresh for each of the four state changes; only one badge check
  // over the whole sequence.
  EXPECT_EQ(ticks_emitted(), 4);
  EXPECT_EQ(tray_refreshes, 4);
  EXPECT_EQ(badge_checks, 1);
}

// Operations called from a state they do not apply to change nothing and emit nothing.
TEST_F(Sessions, OperationsOutsideTheirStatesDoNothing) {
  struct Case {
    const char* name;
    // setup brings the tracker into the state, and act is the operation that does not apply there.
    std::function<void()> setup;
    std::function<void()> act;
  };
  const Case cases[] = {
      {"break while idle", [] {}, [] { must(tracker::break_start()); }},
      {"resume while idle", [] {}, [] { EXPECT_FALSE(tracker::work_resume().value()); }},
      {"end while idle", [] {}, [] { must(tracker::work_end()); }},
      {"start while working", [] { must(tracker::work_start("timer")); },
       [] { must(tracker::work_start("timer")); }},
      {"resume while working", [] { must(tracker::work_start("timer")); },
       [] { EXPECT_FALSE(tracker::work_resume().value()); }},
      {"break on a break",
       [] {
         must(tracker::work_start("timer"));
         must(tracker::break_start());
       },
       [] { must(tracker::break_start()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    must(tracker::work_end());
    c.setup();
    const json before = sessions();
    // Events and badge checks from the setup are cleared, so only what act itself causes is
    // counted.
    shell.clear();
    badge_checks = 0;
    c.act();
    EXPECT_EQ(sessions(), before);
    EXPECT_TRUE(shell.events().empty());
    EXPECT_EQ(badge_checks, 0);
  }
}

TEST_F(Sessions, PomodoroSourceOnABreakResumesWithTimer) {
  must(tracker::work_start("timer"));
  must(tracker::break_start());
  // A "pomodoro" start during a break resumes work with a "timer" row: three rows, the last one
  // work.
  must(tracker::work_start("pomodoro"));
  const json s = sessions();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[2]["kind"], "work");
  EXPECT_EQ(s[2]["source"], "timer");
}

// Every operation that ends or opens a session row, when a row cannot be
// written (a full disk, a table that refuses it), whether the end of the
// running row or the new one fails: the error key, and the rows, the state,
// the stored project, the pomodoro and the heartbeat as they were, and
// nothing announced.
TEST_F(Sessions, ARowThatCannotBeWrittenFailsAndChangesNothing) {
  projects({{1, 2}, {5, 6}});
  using Act = std::function<util::Result<void>()>;
  // The running case also starts a pomodoro, so a failing act must leave the pomodoro as it was
  // too; state_json covers it.
  auto working = [] {
    must(tracker::work_start("timer"));
    must(tracker::pomo_start());
  };
  auto on_a_break = [] {
    must(tracker::work_start("timer"));
    must(tracker::break_start());
  };
  // Adapts work_resume's Result<bool> to the Act signature: the bool is dropped and only an error
  // is passed on.
  auto resume = []() -> util::Result<void> {
    auto resumed = tracker::work_resume();
    if (!resumed) return util::Error{resumed.error()};
    return {};
  };
  struct Case {
    const char* name;
    std::function<void()> setup;
    int64_t after;  // seconds between the setup and the act
    Act act;
    // By default the act both closes the running row (UPDATE) and opens a new one (INSERT); starts
    // from idle only insert, ends only update.
    const char* writes = "INSERT UPDATE";  // the kinds of write the act makes
  };
  const Case cases[] = {
      {"start", [] {}, 10, [] { return tracker::work_start("timer"); }, "INSERT"},
      {"pomodoro start", [] {}, 10, [] { return tracker::pomo_start(); }, "INSERT"},
      {"toggle from idle", [] {}, 10, [] { return tracker::toggle(); }, "INSERT"},
      {"break", working, 10, [] { return tracker::break_start(); }},
      {"toggle to a break", working, 10, [] { return tracker::toggle(); }},
      {"end", working, 10, [] { return tracker::work_end(); }, "UPDATE"},
      {"end of a break", on_a_break, 10, [] { return tracker::work_end(); }, "UPDATE"},
      {"project change", working, 10, [] { return tracker::project_assign(5, 6); }},
      {"project change of a young row", working, 2, [] { return tracker::project_assign(5, 6); },
       "UPDATE"},
      {"resume", on_a_break, 10, resume},
      {"toggle to work", on_a_break, 10, [] { return tracker::toggle(); }},
      {"start on a break", on_a_break, 10, [] { return tracker::work_start("timer"); }},
      {"pomodoro start on a break", on_a_break, 10, [] { return tracker::pomo_start(); }},
  };
  for (const char* refused : {"INSERT", "UPDATE"}) {
    for (const auto& c : cases) {
      // A refused kind the act never makes would let it succeed, so that pairing is skipped; for
      // example "start" with UPDATE refused.
      if (std::string(c.writes).find(refused) == std::string::npos) continue;
      SCOPED_TRACE(std::string(c.name) + ", " + refused + " refused");
      refuse("");
      must(tracker::work_end());
      settings([](util::Settings& s) {
        s.project_id = 1;
        s.task_id = 2;
      });
      c.setup();
      // The wait comes before refuse so the setup's own writes go through; reading rows and state
      // afterwards is not a refused write.
      wait(c.after);
      refuse(refused);
      const json rows_before = sessions();
      const json before = state_json();
      const auto alive = db::kv_get("alive");
      shell.clear();
      badge_checks = 0;
      const auto result = c.act();
      EXPECT_FALSE(result.ok()) << "answered success";
      // The remaining checks describe a failure's outcome, so they are skipped once the act has
      // already been reported as succeeding.
      if (result.ok()) continue;
      EXPECT_EQ(result.error(), "session.not_written");
      EXPECT_EQ(sessions(), rows_before);
      EXPECT_EQ(state_json(), before);
      // The heartbeat key must not move either, since a successful start, break or resume writes
      // it.
      EXPECT_EQ(db::kv_get("alive"), alive);
      EXPECT_TRUE(shell.events().empty());
      EXPECT_EQ(badge_checks, 0);
    }
  }
  // Once rows can be written again, the same operations work.
  refuse("");
  must(tracker::work_end());
  ASSERT_TRUE(tracker::work_start("timer").ok());
  wait(10);
  // Ten seconds in, this project change splits the row, so an INSERT and an UPDATE both succeed
  // before the end closes the last row.
  ASSERT_TRUE(tracker::project_assign(5, 6).ok());
  ASSERT_TRUE(tracker::work_end().ok());
  EXPECT_EQ(state().kind, "idle");
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM sessions WHERE end IS NULL"), 0);
}

TEST_F(Sessions, ToggleStartsBreaksAndResumes) {
  // Toggle goes idle to work, work to break, break to work, writing one row per step with source
  // "timer".
  must(tracker::toggle());
  EXPECT_EQ(state().kind, "work");
  must(tracker::toggle());
  EXPECT_EQ(state().kind, "break");
  must(tracker::toggle());
  EXPECT_EQ(state().kind, "work");
  const json s = sessions();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0]["source"], "timer");
  EXPECT_EQ(s[1]["kind"], "break");
}

TEST_F(Sessions, EndWhileIdleEndsAtTheLastInput) {
  // With idle_min 1, sixty seconds without input count as idle; run(200, false) passes ticks with
  // no input, so idle_since is the last input at t0 + 10.
  settings([](util::Settings& s) { s.idle_min = 1; });
  const int64_t t0 = t();
  must(tracker::work_start("timer"));
  must(tracker::pomo_start());
  run(10);
  run(200, false);
  ASSERT_EQ(state().idle_since, t0 + 10);
  // Ending while idle closes the row at idle_since instead of at the current time, and also clears
  // idle_since and the pomodoro.
  must(tracker::work_end());
  EXPECT_EQ(sessions()[0]["end"], t0 + 10);
  EXPECT_FALSE(state().idle_since);
  EXPECT_FALSE(state().pomo);
}

TEST_F(Sessions, ProjectChangeUpdatesAYoungRowAndSplitsAnOlderOne) {
  projects({{3, 4}, {5, std::nullopt}});
  must(tracker::work_start("timer"));
  const int64_t t0 = t();
  wait(4);
  // At 4 s old the row is updated in place: still one row, now with project 3 and task 4.
  must(tracker::project_assign(3, 4));
  json s = sessions();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0]["project_id"], 3);
  EXPECT_EQ(s[0]["task_id"], 4);

  wait(1);
  // At 5 s old the row is split: the old one ends at t0 + 5 and a new one with the same source
  // starts there, while work_since stays t0 and the settings take the new choice.
  must(tracker::project_assign(5, std::nullopt));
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
  // Clearing both ids splits again; the new row has null project and task.
  must(tracker::project_assign(std::nullopt, std::nullopt));
  s = sessions();
  EXPECT_TRUE(s[2]["project_id"].is_null());
  EXPECT_TRUE(s[2]["task_id"].is_null());
}

TEST_F(Sessions, ProjectChangeOnABreakOnlySavesTheSettings) {
  must(tracker::work_start("timer"));
  must(tracker::break_start());
  const json before = sessions();
  shell.clear();
  projects({{8, 2}});
  // On a break no row is touched; the choice is only saved to the settings and one status event
  // goes out.
  must(tracker::project_assign(8, 2));
  EXPECT_EQ(sessions(), before);
  EXPECT_EQ(util::settings_get().project_id, 8);
  EXPECT_EQ(ticks_emitted(), 1);
}

TEST_F(Sessions, ActivityFlushAddsToTheSlotRow) {
  // activity_flush is called with STATE.mutex held, as the tracker state is shared with the tick.
  std::lock_guard lock(tracker::STATE.mutex);
  tracker::TrackerState& st = tracker::STATE.s;
  st.slot = kMonday9;
  // With both counters zero the flush writes no row.
  tracker::activity_flush(st);
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM activity"), 0);
  st.slot_active = 10;
  st.slot_total = 20;
  tracker::activity_flush(st);
  st.slot_active = 5;
  st.slot_total = 30;
  // Flushes into the same slot add up: active 10 + 5 = 15, total 20 + 30 = 50, and each flush
  // clears the pending total.
  tracker::activity_flush(st);
  EXPECT_EQ(
      db::query_json("SELECT slot, active, total FROM activity"),
      json::parse(R"([{"slot":)" + std::to_string(kMonday9) + R"(,"active":15,"total":50}])"));
  EXPECT_EQ(st.slot_total, 0);
}

}  // namespace
}  // namespace tracker_test

namespace tracker_test {
namespace {

// The page event goes out once the choice lock is let go: the snapshot's
// queries and the shell's post run without it, so that neither can make a
// writer of the current project wait on the page.
TEST_F(Sessions, TheNewStatusGoesOutWithoutTheChoiceLock) {
  projects({{3, 7}, {5, std::nullopt}});
  settings([](util::Settings& s) { s.idle_min = 1; });
  quiet();
  int emitted = 0;
  int under_the_lock = 0;
  // Counts every emitted event and, using lock_order's rank check, those sent while a lock of rank
  // choice is held.
  shell.set_emit_listener([&](const std::string&, const nlohmann::json&) {
    ++emitted;
    if (util::lock_rank_held(util::LockRank::choice)) ++under_the_lock;
  });
  struct Step {
    const char* name;
    std::function<void()> act;
  };
  const Step steps[] = {
      {"work_start", [] { must(tracker::work_start("timer")); }},
      {"project_assign", [] { must(tracker::project_assign(3, 7)); }},
      {"break_start", [] { must(tracker::break_start()); }},
      {"work_resume", [] { ASSERT_TRUE(tracker::work_resume().value()); }},
      {"work_start from a break",
       [] {
         must(tracker::break_start());
         must(tracker::work_start("timer"));
       }},
      {"idle_resolve",
       [this] {
         // Five seconds with input, 70 without (past the one-minute idle limit), then three with
         // input so the away time becomes pending and idle_resolve can book it as a break.
         run(5);
         run(70, false);
         run(3);
         must(tracker::idle_resolve("break"));
       }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    emitted = under_the_lock = 0;
    step.act();
    EXPECT_GE(emitted, 1);
    EXPECT_EQ(under_the_lock, 0);
  }
  // The listener captures locals of this test by reference, so it is removed before they go out of
  // scope.
  shell.set_emit_listener(nullptr);
}

}  // namespace
}  // namespace tracker_test

namespace tracker_test {
namespace {

// The choice as the writers read it: an id whose row is gone is none, and so
// is a task outside the project chosen (a task of no project only without one).
TEST_F(Sessions, TheChoiceReadTakesIdsWithoutTheirRowsAsNone) {
  // Project 3 owns task 7 and project 7 owns task 3; task 9 is then added with no project.
  projects({{3, 7}, {7, 3}});
  must(db::execute(
      "INSERT INTO tasks(id, uid, project_id, name, created) VALUES (9, 't9', NULL, 'Loose', 1)"));
  using Ids = std::pair<std::optional<int64_t>, std::optional<int64_t>>;
  // Each pair is the stored choice and what choice_read must return: project 5 has no row, so both
  // ids drop; task 3 belongs to project 7, so under project 3 it reads as none; task 9 is kept
  // only with no project; task 7 without a project drops because it belongs to project 3.
  const std::pair<Ids, Ids> cases[] = {
      {{3, 7}, {3, 7}},
      {{3, std::nullopt}, {3, std::nullopt}},
      {{std::nullopt, 9}, {std::nullopt, 9}},
      {{5, std::nullopt}, {std::nullopt, std::nullopt}},
      {{5, 7}, {std::nullopt, std::nullopt}},
      {{3, 8}, {3, std::nullopt}},
      {{3, 3}, {3, std::nullopt}},
      {{3, 9}, {3, std::nullopt}},
      {{std::nullopt, 7}, {std::nullopt, std::nullopt}},
  };
  for (const auto& [stored, read] : cases) {
    SCOPED_TRACE(std::to_string(stored.first.value_or(-1)) + ", " +
                 std::to_string(stored.second.value_or(-1)));
    settings([&](util::Settings& s) {
      s.project_id = stored.first;
      s.task_id = stored.second;
    });
    // The guard lives to the end of the iteration, so choice_read runs under the choice lock.
    const auto choosing = tracker::choice_lock();
    const tracker::Choice choice = tracker::choice_read();
    EXPECT_EQ(choice.project_id, read.first);
    EXPECT_EQ(choice.task_id, read.second);
  }
}

}  // namespace
}  // namespace tracker_test
