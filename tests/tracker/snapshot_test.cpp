/*
 * Tests status_snapshot, the JSON sent as the "tick" event, and tray_status, which must agree with
 * it. Each test sets up sessions (through the tracker, session_add or SQL), settings, the
 * foreground window or the pending activity counters, moves the fixture clock and checks single
 * members or the whole object. Counters are written straight into tracker::STATE under its mutex,
 * so the snapshot sees the same fields the tick fills.
 */
#include <limits>

#include "support/sessions.h"
#include "tracker_test_fixture.h"

namespace tracker_test {
namespace {

using nlohmann::json;
using testing_support::session_add;

class Snapshot : public TrackerTest {};

TEST_F(Snapshot, EmptyDay) {
  const json s = tracker::status_snapshot();
  // An idle day with nothing stored: zeros, null for every unknown figure, the default goal of 360
  // minutes and the currency "$".
  EXPECT_EQ(s, json::parse(R"({"type":"tick","state":"idle","session_secs":0,"today_work":0,"today_break":0,
    "today_breaks":0,"score":0,"activity":null,"activity_now":null,"idle":null,"idle_pending":null,
    "app_now":null,"project_id":null,"task_id":null,"pomo":null,"focus":false,"goal_min":360,"earned":0.0,
    "currency":"$"})"));
  // Members are listed in byte order of their names.
  EXPECT_EQ(s.dump().substr(0, 12), R"({"activity":)");
}

TEST_F(Snapshot, SessionSecondsFollowTheState) {
  must(tracker::work_start("timer"));
  wait(100);
  must(tracker::break_start());
  wait(40);
  // On a break session_secs counts only the break, 40 s, not the 140 s since work started.
  EXPECT_EQ(tracker::status_snapshot()["session_secs"], 40);
  must(tracker::work_end());
  wait(40);
  const json s = tracker::status_snapshot();
  EXPECT_EQ(s["session_secs"], 0);
  EXPECT_EQ(s["today_work"], 100);
  EXPECT_EQ(s["today_break"], 40);
  EXPECT_EQ(s["today_breaks"], 1);
}

// The tray's two values are the snapshot's, in every state.
TEST_F(Snapshot, TrayStatusAgreesWithTheSnapshot) {
  // agrees takes the state name that both the tray and the snapshot must report.
  const auto agrees = [](const char* state) {
    const tracker::TrayStatus tray = tracker::tray_status();
    const json s = tracker::status_snapshot();
    EXPECT_EQ(tray.state, state);
    EXPECT_EQ(tray.state, s["state"]);
    EXPECT_EQ(tray.today_work, s["today_work"]);
  };
  agrees("idle");
  must(tracker::work_start("timer"));
  wait(100);
  agrees("work");
  must(tracker::break_start());
  wait(40);
  agrees("break");
  must(tracker::work_end());
  agrees("idle");
}

TEST_F(Snapshot, ActivityIncludesPendingCounters) {
  {
    std::lock_guard lock(tracker::STATE.mutex);
    tracker::TrackerState& st = tracker::STATE.s;
    st.slot = kMonday9;
    st.slot_active = 60;
    st.slot_total = 60;
  }
  json s = tracker::status_snapshot();
  // Pending counters alone, 60 of 60 seconds, give 100 percent.
  EXPECT_EQ(s["activity"], 100);
  EXPECT_EQ(s["activity_now"], 100);

  must(db::execute("INSERT INTO activity(slot, active, total) VALUES (?1, 0, 540)", {kMonday9}));
  {
    std::lock_guard lock(tracker::STATE.mutex);
    tracker::STATE.s.slot_active = 30;
  }
  s = tracker::status_snapshot();
  // The stored row and the pending counters are added together: (0 + 30) / (540 + 60) = 30 / 600 =
  // 5 percent.
  EXPECT_EQ(s["activity_now"], 5);
  EXPECT_EQ(s["activity"], 5);
}

TEST_F(Snapshot, IdleAndPendingPeriodAndApplication) {
  settings([](util::Settings& s) { s.idle_min = 1; });
  window("/opt/google/chrome/chrome.exe", "Pull requests - GitHub - Google Chrome");
  must(tracker::work_start("timer"));
  run(2);
  json s = tracker::status_snapshot();
  // The app name, the site and the title without the browser's suffix all come from the window's
  // path and title.
  EXPECT_EQ(s["app_now"], json::parse(R"({"app":"Chrome","site":"github.com","title":"Pull requests - GitHub",
    "category":"productive"})"));
  run(70, false);
  // After 70 s without input the snapshot shows 70 idle seconds; the next tick with input turns
  // them into a pending period from the last input at +2 to +73, 71 s.
  EXPECT_EQ(tracker::status_snapshot()["idle"], 70);
  run(1);
  s = tracker::status_snapshot();
  EXPECT_EQ(s["idle"], nullptr);
  EXPECT_EQ(s["idle_pending"], json::parse(R"({"from":)" + std::to_string(kMonday9 + 2) + R"(,"to":)" +
                                           std::to_string(kMonday9 + 73) + R"(,"secs":71})"));
}

TEST_F(Snapshot, PomodoroLeftWhileRunningAndPaused) {
  must(tracker::pomo_start());
  wait(100);
  json p = tracker::status_snapshot()["pomo"];
  EXPECT_EQ(p, json::parse(R"({"phase":"focus","left":1400,"paused":false,"round":0,"rounds":4})"));
  wait(2000);  // past its end, not yet advanced by a tick
  // Past its end the time left is 0, never negative.
  EXPECT_EQ(tracker::status_snapshot()["pomo"]["left"], 0);
}

// Today's money goes through the one rule of money (its full table is the
// money test's): exact half cents go up, the rate counts as stored.
TEST_F(Snapshot, EarningsRoundToCents) {
  struct Case {
    int64_t secs;
    double rate;
    double earned;
  };
  // 4140 s is 1.15 h at 22.5, 25.875, rounded up to 25.88; 1800 s is 0.5 h at 0.285, 0.1425,
  // giving 0.14.
  for (const Case c : {Case{4140, 22.5, 25.88}, Case{1800, 0.285, 0.14}}) {
    must(db::execute("DELETE FROM sessions"));
    must(db::execute("DELETE FROM projects"));
    must(db::execute("INSERT INTO projects(id, uid, name, rate, created) VALUES (1, 'u', 'P', ?1, 0)", {c.rate}));
    session_add("work", t(), t() + c.secs, 1);
    session_add("work", t(), std::nullopt);  // no project: no money
    wait(c.secs);
    EXPECT_DOUBLE_EQ(tracker::status_snapshot()["earned"].get<double>(), c.earned) << c.secs;
  }
}

// Time today at a rate stored out of bounds, or stored as no number, leaves
// today's money without a figure (null), never 0.00 or the other money alone.
TEST_F(Snapshot, StoredRatesThatCannotBeBilledLeaveNoFigure) {
  const double inf = std::numeric_limits<double>::infinity();
  must(db::execute(
      "INSERT INTO projects(id, uid, name, rate, created) VALUES (1, 'u', 'P', 2.78, 0)"));
  session_add("work", t(), t() + 3600, 1);
  must(
      db::execute("INSERT INTO projects(id, uid, name, rate, created) VALUES (2, 'v', 'Q', 0, 0)"));
  session_add("work", t() + 3600, t() + 7200, 2);
  wait(7200);
  // One hour at 2.78 plus one hour at a rate of 0 gives 2.78.
  EXPECT_DOUBLE_EQ(tracker::status_snapshot()["earned"].get<double>(), 2.78);
  for (const double bad : {1e308, inf, -inf, 1000000000.01, -5.0}) {
    must(db::execute("UPDATE projects SET rate = ?1 WHERE id = 2", {bad}));
    // A single bad rate on any of today's time turns the whole figure to null, so project 1's 2.78
    // is not shown alone.
    EXPECT_TRUE(tracker::status_snapshot()["earned"].is_null()) << bad;
  }
  must(db::execute("UPDATE projects SET rate = 'abc' WHERE id = 2"));
  EXPECT_TRUE(tracker::status_snapshot()["earned"].is_null());
}

TEST_F(Snapshot, ScoreUsesTodaysTotals) {
  // day is midnight of the test Monday; eight hours of work from 01:00 and six 10-minute breaks
  // from 10:00, read at 20:00, must give a score of 94.
  const int64_t day = kMonday9 - 9 * 3600;
  session_add("work", day + 3600, day + 3600 + 8 * 3600);
  for (int i = 0; i < 6; ++i) session_add("break", day + 10 * 3600 + i * 600, day + 10 * 3600 + i * 600 + 600);
  sys().set_now(static_cast<double>(day + 20 * 3600));
  EXPECT_EQ(tracker::status_snapshot()["score"], 94);
}

}  // namespace
}  // namespace tracker_test
