#include "tracker_test_fixture.h"

namespace tracker_test {
namespace {

using nlohmann::json;

class Idle : public TrackerTest {
 protected:
  Idle() {
    quiet();
    settings([](util::Settings& s) { s.idle_min = 5; });
  }
  // Works 60 s with input, stays away 600 s, comes back with input for 5 s.
  // Returns the start of the session.
  int64_t away_and_back() {
    const int64_t s = t();
    must(tracker::work_start("timer"));
    run(60);
    run(600, false);
    run(5);
    return s;
  }
  void sql_clear() {
    must(db::execute("DELETE FROM app_usage"));
    must(db::execute("DELETE FROM sessions"));
  }
};

TEST_F(Idle, ThresholdIsAtLeastOneMinute) {
  struct Case {
    uint32_t idle_min;
    int64_t threshold;
  };
  for (const Case c : {Case{0, 60}, Case{1, 60}, Case{5, 300}}) {
    SCOPED_TRACE(c.idle_min);
    must(tracker::work_end());
    settings([&](util::Settings& s) { s.idle_min = c.idle_min; });
    must(tracker::work_start("timer"));
    run(1);
    const int64_t last_input = t();
    run(c.threshold - 1, false);
    EXPECT_FALSE(state().idle_since);
    run(1, false);
    EXPECT_EQ(state().idle_since, last_input);
  }
}

// Back from idle time means input at most 2 s before a tick: 2 is back, 3 is
// not yet (the tick after it sees the same input as 4 s old and waits on).
TEST_F(Idle, BackWhenTheLastInputIsAtMostTwoSecondsOld) {
  for (const int64_t ago : {0, 1, 2, 3}) {
    SCOPED_TRACE(ago);
    tracker::state_reset();
    must(tracker::work_start("timer"));
    run(1);
    run(300, false);
    ASSERT_TRUE(state().idle_since);
    (void)alerts();
    wait(1);
    sys().press_key();
    wait(ago);
    tracker::tick(++n);
    EXPECT_EQ(state().idle_since.has_value(), ago > 2);
    EXPECT_EQ(alert_kinds(),
              ago > 2 ? std::vector<std::string>{} : std::vector<std::string>{"idle"});
  }
}

TEST_F(Idle, GoingIdleEndsTheUsageRowAtTheLastInput) {
  window("/usr/bin/notepad.exe", "notes.txt");
  must(tracker::work_start("timer"));
  run(10);
  const int64_t last_input = t();
  run(300, false);
  EXPECT_EQ(state().idle_since, last_input);
  EXPECT_FALSE(state().usage);
  EXPECT_EQ(rows("SELECT end FROM app_usage")[0]["end"], last_input);
  EXPECT_EQ(state().session_start, last_input - 10);  // the work row stays open
}

// A title that changes while the user is already away (a download, a clock in
// the title) opens a row after the last input. Going idle then ends that row
// where it began, never before, whatever the answer to the away question.
TEST_F(Idle, ARowOpenedWhileAwayEndsNoEarlierThanItsStart) {
  for (const char* action : {"work", "break", "discard", "end"}) {
    SCOPED_TRACE(action);
    must(tracker::work_end());
    sql_clear();
    window("/usr/bin/notepad.exe", "notes.txt");
    must(tracker::work_start("timer"));
    run(10);
    const int64_t last_input = t();
    run(120, false);
    window("/usr/bin/notepad.exe", "notes.txt *");
    run(60, false);
    run(200, false);
    ASSERT_EQ(state().idle_since, last_input);
    run(5);
    must(tracker::idle_resolve(action));
    run(4);
    must(tracker::work_end());
    const json usage = rows("SELECT start, end, title FROM app_usage ORDER BY id");
    ASSERT_GE(usage.size(), 3u);
    EXPECT_EQ(usage[0]["end"], usage[1]["start"]);
    EXPECT_EQ(usage[1]["title"], "notes.txt *");
    EXPECT_GT(usage[1]["start"].get<int64_t>(), last_input);
    EXPECT_EQ(usage[1]["end"], usage[1]["start"]);
    EXPECT_EQ(rows("SELECT COUNT(*) n FROM app_usage WHERE end < start")[0]["n"], 0);
  }
}

TEST_F(Idle, ReturnRaisesTheQuestionWithThePeriod) {
  const int64_t s = away_and_back();
  const int64_t from = s + 60;
  const int64_t to = s + 661;  // the first tick with input after the gap
  EXPECT_EQ(alerts(), json::parse(R"([{"kind":"idle","data":{"from":)" + std::to_string(from) +
                                  R"(,"to":)" + std::to_string(to) + R"(,"secs":601}}])"));
  ASSERT_TRUE(state().idle_pending);
  EXPECT_EQ(state().idle_pending->from, from);
  EXPECT_FALSE(state().idle_since);
  // Asked once: the ticks after the return, the question still open, ask nothing more.
  run(120);
  EXPECT_TRUE(alerts().empty());
  EXPECT_EQ(state().idle_pending->from, from);
}

TEST_F(Idle, ModeOffNeverMarksIdleButStillSeesAReturn) {
  settings([](util::Settings& s) { s.idle_mode = "off"; });
  must(tracker::work_start("timer"));
  run(1000, false);
  EXPECT_FALSE(state().idle_since);
  {
    std::lock_guard lock(tracker::STATE.mutex);
    tracker::STATE.s.idle_since = t() - 100;
  }
  run(1);
  EXPECT_FALSE(state().idle_since);
  EXPECT_EQ(alert_kinds(), std::vector<std::string>{"idle"});
}

TEST_F(Idle, ModePauseDropsThePeriodAtOnce) {
  settings([](util::Settings& s) { s.idle_mode = "pause"; });
  const int64_t s = away_and_back();
  const int64_t from = s + 60;
  const int64_t to = s + 661;
  EXPECT_EQ(alerts(), json::parse(R"([{"kind":"idle_dropped","data":{"secs":601}}])"));
  const json sess = sessions();
  ASSERT_EQ(sess.size(), 2u);
  EXPECT_EQ(sess[0]["end"], from);
  EXPECT_EQ(sess[1]["start"], to);
  EXPECT_EQ(sess[1]["source"], "timer");
  EXPECT_EQ(rows("SELECT start, end, action FROM idle_log"),
            json::parse(R"([{"start":)" + std::to_string(from) + R"(,"end":)" + std::to_string(to) +
                        R"(,"action":"discard"}])"));
}

TEST_F(Idle, DecisionsTrimOrSplitTheSession) {
  projects({{3, 7}});
  struct Case {
    const char* action;
    // kind:start-end:source:project/task, times from the session start; -1 = open
    const char* rows;
    const char* state;
  };
  // After the kind, the project and task ids ("-" for none): the chosen ones
  // differ, so that a row taking one for the other shows.
  const Case cases[] = {
      {"work", "work:0--1:timer:3/7", "work"},
      {"break", "work:0-60:timer:3/7 break:60-661:idle:3/- work:661--1:timer:3/7", "work"},
      {"discard", "work:0-60:timer:3/7 work:661--1:timer:3/7", "work"},
      {"nonsense", "work:0-60:timer:3/7 work:661--1:timer:3/7", "work"},
      {"end", "work:0-60:timer:3/7", "idle"},
  };
  const auto id = [](const json& v) {
    return v.is_null() ? std::string("-") : std::to_string(v.get<int64_t>());
  };
  must(tracker::project_assign(3, 7));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    must(tracker::work_end());
    must(db::execute("DELETE FROM sessions"));
    must(db::execute("DELETE FROM idle_log"));
    const int64_t s = away_and_back();
    must(tracker::idle_resolve(c.action));
    std::string got;
    for (const auto& r : sessions()) {
      if (!got.empty()) got += " ";
      const int64_t end = r["end"].is_null() ? -1 : r["end"].get<int64_t>() - s;
      got += r["kind"].get<std::string>() + ":" + std::to_string(r["start"].get<int64_t>() - s) +
             "-" + std::to_string(end) + ":" + r["source"].get<std::string>() + ":" +
             id(r["project_id"]) + "/" + id(r["task_id"]);
    }
    EXPECT_EQ(got, c.rows);
    EXPECT_EQ(state().kind, c.state);
    EXPECT_EQ(rows("SELECT action FROM idle_log"),
              json::parse(std::string(R"([{"action":")") + c.action + "\"}]"));
    EXPECT_FALSE(state().idle_pending);
  }
}

// A decision whose rows cannot be written (the end of the running row, all
// the new rows, or only the work row after a break) fails, and leaves the
// period pending, the work running in its row, the record as it was and
// nothing logged; once rows can be written it applies.
TEST_F(Idle, ADecisionWhoseRowsCannotBeWrittenStaysPending) {
  struct Case {
    const char* action;
    const char* refused;  // the trigger's event and condition
    int64_t rows_after;   // once written
  };
  const Case cases[] = {
      {"break", "INSERT ON sessions", 3},
      {"break", "INSERT ON sessions WHEN NEW.kind = 'work'", 3},
      {"discard", "INSERT ON sessions", 2},
      {"break", "UPDATE ON sessions", 3},
      {"discard", "UPDATE ON sessions", 2},
      {"nonsense", "UPDATE ON sessions", 2},
      {"end", "UPDATE ON sessions", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " refusing " + c.refused);
    refuse("");
    must(tracker::work_end());
    sql_clear();
    must(db::execute("DELETE FROM idle_log"));
    away_and_back();
    must(db::execute(std::string("CREATE TRIGGER refuse BEFORE ") + c.refused +
                     " BEGIN SELECT RAISE(ABORT, 'full'); END"));
    const json rows_before = sessions();
    const json before = state_json();
    shell.clear();
    const auto result = tracker::idle_resolve(c.action);
    EXPECT_FALSE(result.ok()) << "answered success";
    if (result.ok()) continue;
    EXPECT_EQ(result.error(), "session.not_written");
    EXPECT_EQ(sessions(), rows_before);
    EXPECT_EQ(state_json(), before);
    EXPECT_TRUE(state().idle_pending);
    EXPECT_EQ(state().kind, "work");
    EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM idle_log"), 0);
    EXPECT_TRUE(shell.events().empty());

    refuse("");
    EXPECT_TRUE(tracker::idle_resolve(c.action).ok());
    EXPECT_FALSE(state().idle_pending);
    EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM sessions"), c.rows_after);
  }
}

// In the mode "pause" a discard that cannot be written is not announced as
// done: the user hears that it failed, the period stays pending (the main
// page asks about it) and the work runs on in its row.
TEST_F(Idle, ModePauseTellsOfADiscardThatWasNotWritten) {
  settings([](util::Settings& s) { s.idle_mode = "pause"; });
  for (const char* refused : {"INSERT", "UPDATE"}) {
    SCOPED_TRACE(refused);
    refuse("");
    must(tracker::work_end());
    sql_clear();
    const int64_t s = t();
    must(tracker::work_start("timer"));
    run(60);
    run(600, false);
    (void)alerts();
    refuse(refused);
    run(5);
    EXPECT_EQ(alerts(),
              json::parse(R"([{"kind":"not_written","data":{"error":"session.not_written"}}])"));
    ASSERT_TRUE(state().idle_pending);
    EXPECT_EQ(state().idle_pending->from, s + 60);
    EXPECT_EQ(sessions(),
              json::parse(R"([{"kind":"work","start":)" + std::to_string(s) +
                          R"(,"end":null,"source":"timer","project_id":null,"task_id":null}])"));
  }
}

TEST_F(Idle, WorkDecisionDoesNotEmitAndASecondDecisionDoesNothing) {
  away_and_back();
  shell.clear();
  must(tracker::idle_resolve("work"));
  EXPECT_TRUE(shell.events().empty());
  must(tracker::idle_resolve("discard"));
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM idle_log"), 1);
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM sessions"), 1);
}

TEST_F(Idle, EndDecisionClosesTheUsageRowAndFlushesActivity) {
  window("/usr/bin/notepad.exe", "notes.txt");
  away_and_back();
  ASSERT_TRUE(state().usage);
  wait(30);
  must(tracker::idle_resolve("end"));
  const tracker::TrackerState st = state();
  EXPECT_EQ(st.kind, "idle");
  EXPECT_FALSE(st.session);
  EXPECT_FALSE(st.usage);
  EXPECT_FALSE(st.pomo);
  EXPECT_EQ(st.slot_total, 0);
  EXPECT_EQ(rows("SELECT MAX(end) AS e FROM app_usage")[0]["e"], t());
  EXPECT_EQ(db::query_i64("SELECT SUM(total) FROM activity"), 665);
}

TEST_F(Idle, ReturnInTheFutureStartsTheNewRowNow) {
  away_and_back();
  // The clock went back an hour before the user answered.
  sys().set_now(sys().now() - 3600);
  must(tracker::idle_resolve("discard"));
  EXPECT_EQ(sessions()[1]["start"], t());
}

// The question stays pending whatever happens to the session meanwhile. A late
// decision writes its log row (the timeline shows the period) and never
// touches a session that began after the idle period.
TEST_F(Idle, LateDecisionIsLoggedAndTouchesNoLaterSession) {
  projects({{4, std::nullopt}});
  const struct {
    const char* name;
    std::function<void()> between;
    const char* action;
  } cases[] = {
      {"end", [] { must(tracker::work_end()); }, "discard"},
      {"end and restart",
       [] {
         must(tracker::work_end());
         must(tracker::work_start("timer"));
       },
       "break"},
      {"break", [] { must(tracker::break_start()); }, "end"},
      {"break and resume",
       [] {
         must(tracker::break_start());
         must(tracker::work_resume());
       },
       "discard"},
      {"project change", [] { must(tracker::project_assign(4, std::nullopt)); }, "end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " then " + c.action);
    must(tracker::work_end());
    must(db::execute("DELETE FROM sessions"));
    must(db::execute("DELETE FROM idle_log"));
    const int64_t s = away_and_back();
    c.between();
    const tracker::TrackerState kept = state();
    ASSERT_TRUE(kept.idle_pending);
    const json before = sessions();
    run(20);
    must(tracker::idle_resolve(c.action));
    EXPECT_EQ(sessions(), before);
    EXPECT_EQ(state().kind, kept.kind);
    EXPECT_EQ(rows("SELECT start, end, action FROM idle_log"),
              json::array({{{"start", s + 60}, {"end", s + 661}, {"action", c.action}}}));
    EXPECT_FALSE(state().idle_pending);
  }
}

TEST_F(Idle, BreakWhileAwayCoversTheTimeAway) {
  must(tracker::work_start("timer"));
  run(60);
  const int64_t left = t();
  run(400, false);
  ASSERT_EQ(state().idle_since, left);
  must(tracker::break_start());  // e.g. the pomodoro's focus phase ends
  EXPECT_FALSE(state().idle_since);
  const json s = sessions();
  EXPECT_EQ(s[0]["end"], left);
  EXPECT_EQ(s[1]["kind"], "break");
  EXPECT_EQ(s[1]["start"], left);
  // The time away shows as a break in the idle log, as if the user had said so.
  EXPECT_EQ(rows("SELECT start, end, action FROM idle_log"),
            json::array({{{"start", left}, {"end", left + 400}, {"action", "break"}}}));

  // Resumed while still away: the new stretch is idle from its own start,
  // and a discard leaves an empty row rather than eating earlier time.
  wait(100);
  must(tracker::work_resume());
  const int64_t resumed = t();
  run(5, false);
  EXPECT_EQ(state().idle_since, resumed);
  run(3);
  must(tracker::idle_resolve("discard"));
  const json after = sessions();
  EXPECT_EQ(after[1]["end"], resumed);
  EXPECT_EQ(after[2]["start"], resumed);
  EXPECT_EQ(after[2]["end"], resumed);
}

}  // namespace
}  // namespace tracker_test
