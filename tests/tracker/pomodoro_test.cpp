#include <algorithm>

#include "tracker_test_fixture.h"

namespace tracker_test {
namespace {

using nlohmann::json;

class Pomo : public TrackerTest {
 protected:
  Pomo() { quiet(); }
  std::vector<std::string> phases_after_skips(int skips) {
    std::vector<std::string> seen;
    for (int i = 0; i < skips; ++i) {
      tracker::pomo_skip();
      seen.push_back(state().pomo->phase);
    }
    return seen;
  }
};

TEST_F(Pomo, PhaseLengthsAreAtLeastAMinute) {
  struct Case {
    uint32_t focus;
    int64_t secs;
  };
  for (const Case c : {Case{0, 60}, Case{25, 1500}, Case{4294967295u, int64_t{4294967295} * 60}}) {
    settings([&](util::Settings& s) { s.pomo_focus = c.focus; });
    must(tracker::pomo_start());
    EXPECT_EQ(state().pomo->end, t() + c.secs) << c.focus;
  }
}

TEST_F(Pomo, LongBreakEveryRoundsFocusPhases) {
  struct Case {
    uint32_t rounds;
    std::vector<std::string> phases;
  };
  const Case cases[] = {
      {4, {"short", "focus", "short", "focus", "short", "focus", "long", "focus", "short"}},
      {0, {"short", "focus", "short", "focus", "short", "focus", "short", "focus", "short"}},
      {1, {"long", "focus", "long", "focus", "long", "focus", "long", "focus", "long"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rounds);
    settings([&](util::Settings& s) { s.pomo_rounds = c.rounds; });
    must(tracker::pomo_start());
    EXPECT_EQ(phases_after_skips(9), c.phases);
    EXPECT_EQ(state().pomo->round, 5u);
  }
  EXPECT_EQ(db::kv_get("pomos"), "15");
}

TEST_F(Pomo, PauseKeepsTheTimeLeft) {
  must(tracker::pomo_start());
  wait(1500 - 90);
  tracker::pomo_pause();
  EXPECT_EQ(state().pomo->paused_left, 90);
  wait(600);
  run(3);
  EXPECT_EQ(tracker::status_snapshot()["pomo"]["left"], 90);
  tracker::pomo_pause();
  EXPECT_EQ(state().pomo->end, t() + 90);

  // Paused after its end: nothing left.
  wait(200);
  tracker::pomo_pause();
  EXPECT_EQ(state().pomo->paused_left, 0);
}

TEST_F(Pomo, PauseWithoutATimerOnlyEmits) {
  tracker::pomo_pause();
  EXPECT_FALSE(state().pomo);
  EXPECT_EQ(ticks_emitted(), 1);
}

TEST_F(Pomo, StartFromEachState) {
  must(tracker::pomo_start());
  must(tracker::pomo_start());  // while working: no new row
  must(tracker::break_start());
  must(tracker::pomo_start());  // on a break: resumes with a timer row
  const json s = sessions();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0]["source"], "pomodoro");
  EXPECT_EQ(s[2]["kind"], "work");
  EXPECT_EQ(s[2]["source"], "timer");
}

TEST_F(Pomo, PhaseEndsDriveTheStates) {
  must(tracker::pomo_start());
  run(1500);
  EXPECT_EQ(state().kind, "break");
  EXPECT_EQ(alerts(), json::parse(R"([{"kind":"pomo","data":{"phase":"short"}}])"));
  const json s = sessions();
  EXPECT_EQ(s[0]["end"], kMonday9 + 1500);
  EXPECT_EQ(s[1]["kind"], "break");
  EXPECT_EQ(s[1]["source"], "timer");
  EXPECT_EQ(badge_checks, 1 + 5);  // the advance, and ticks 300, 600 ... 1500
  run(300);
  EXPECT_EQ(state().kind, "work");
  EXPECT_EQ(alerts(), json::parse(R"([{"kind":"pomo","data":{"phase":"focus"}}])"));
}

// A phase change whose session rows cannot be written moves nothing: the
// phase, the round, the count of pomodoros and the state stay, no phase
// notice shows, the user is told once, and a later tick tries again.
TEST_F(Pomo, APhaseChangeThatCannotBeWrittenIsRetried) {
  struct Case {
    const char* from;
    const char* to;
    const char* kind;  // the state during the phase that ends
    int64_t ends;      // seconds after the start when it ends
  };
  for (const Case c :
       {Case{"focus", "short", "work", 1500}, Case{"short", "focus", "break", 1800}}) {
    for (const char* refused : {"INSERT", "UPDATE"}) {
      SCOPED_TRACE(std::string(c.from) + ", " + refused + " refused");
      refuse("");
      must(tracker::work_end());
      const int64_t start = t();
      must(tracker::pomo_start());
      run(c.ends - 10);
      ASSERT_EQ(state().pomo->phase, c.from);
      const json rows_before = sessions();
      const json before = state_json();
      const auto pomos = db::kv_get("pomos");
      (void)alerts();
      refuse(refused);
      run(10 + 5);  // the end and five more ticks
      EXPECT_EQ(sessions(), rows_before);
      EXPECT_EQ(state_json(), before);
      EXPECT_EQ(db::kv_get("pomos"), pomos);
      EXPECT_EQ(alerts(),
                json::parse(R"([{"kind":"not_written","data":{"error":"session.not_written"}}])"));

      refuse("");
      run(1);
      EXPECT_EQ(state().pomo->phase, c.to);
      EXPECT_NE(state().kind, c.kind);
      EXPECT_EQ(state().pomo->end,
                start + c.ends + 6 + tracker::pomo_length(c.to, util::settings_get()));
      EXPECT_EQ(alerts(), json::parse(std::string(R"([{"kind":"pomo","data":{"phase":")") + c.to +
                                      R"("}}])"));

      // The next phase change that cannot be written is told again: the one
      // told before was written in the end.
      refuse(refused);
      run(tracker::pomo_length(c.to, util::settings_get()) + 5);
      const std::vector<std::string> kinds = alert_kinds();
      EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "not_written"), 1);
    }
  }
}

// The user is told once per stretch of failures, not once per timer: a phase
// change that fails after an earlier one was retried and written is told again.
TEST_F(Pomo, EachStretchOfUnwrittenPhaseChangesIsToldOnce) {
  const json told = json::parse(R"([{"kind":"not_written","data":{"error":"session.not_written"}}])");
  must(tracker::pomo_start());
  run(1500 - 10);
  (void)alerts();
  refuse("INSERT");
  run(10 + 5);  // the focus phase ends unwritten
  EXPECT_EQ(alerts(), told);
  refuse("");
  run(1);  // the retry writes the short break
  ASSERT_EQ(state().pomo->phase, "short");
  EXPECT_EQ(alert_kinds(), std::vector<std::string>{"pomo"});
  refuse("INSERT");
  run(tracker::pomo_length("short", util::settings_get()) + 5);  // the break ends unwritten
  EXPECT_EQ(state().pomo->phase, "short");
  EXPECT_EQ(alerts(), told);
}

TEST_F(Pomo, FocusEndOnAManualBreakMovesOnlyTheTimer) {
  must(tracker::pomo_start());
  run(100);
  must(tracker::break_start());
  run(1400);
  EXPECT_EQ(state().pomo->phase, "short");
  EXPECT_EQ(alert_kinds(), std::vector<std::string>{"pomo"});
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM sessions"), 2);
}

TEST_F(Pomo, EndingWorkRemovesTheTimer) {
  must(tracker::pomo_start());
  must(tracker::work_end());
  run(2000);
  EXPECT_FALSE(state().pomo);
  EXPECT_TRUE(alerts().empty());
}

// A phase found due by the tick and then skipped (or restarted) by the user
// before the tick gets to advance it moves on once, not twice.
TEST_F(Pomo, AdvanceRechecksThePhaseItWasFoundFor) {
  struct Case {
    const char* name;
    std::function<void()> between;
    const char* phase;
    uint32_t round;
  };
  const Case cases[] = {
      {"skip", [] { tracker::pomo_skip(); }, "short", 1},
      {"restart", [] { must(tracker::pomo_start()); }, "focus", 0},
      {"pause", [] { tracker::pomo_pause(); }, "focus", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    must(tracker::pomo_start());
    wait(1500);
    const uint64_t found = state().pomo->version;  // what the tick saw as due
    c.between();
    tracker::pomo_advance(found);
    EXPECT_EQ(state().pomo->phase, c.phase);
    EXPECT_EQ(state().pomo->round, c.round);
    tracker::pomo_stop();
    must(tracker::work_end());
  }
}

TEST_F(Pomo, StopKeepsTheSession) {
  must(tracker::pomo_start());
  tracker::pomo_stop();
  EXPECT_FALSE(state().pomo);
  EXPECT_EQ(state().kind, "work");
}

}  // namespace
}  // namespace tracker_test
