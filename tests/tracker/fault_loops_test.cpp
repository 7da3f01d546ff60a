// Every session change made to fail at each write, sync and truncate in
// turn, for want of room: a failure is told as "no room" and changes nothing,
// neither the rows nor the tracker; a success is in the file after a reopen.
#include <sqlite3.h>

#include <cerrno>

#include "db/connection.h"
#include "support/fault_vfs.h"
#include "support/references.h"
#include "tracker_test_fixture.h"

namespace tracker_test {
namespace {

using nlohmann::json;
using testing_support::database_rows;
using testing_support::Fault;
using testing_support::FaultLoop;
using testing_support::FaultVfs;
using testing_support::shared_in_autocommit;

class FaultLoops : public TrackerTest {
 protected:
  FaultLoops() {
    quiet();
    settings([](util::Settings& s) { s.idle_min = 1; });
  }
  // Works with input, stays away past the idle threshold, comes back.
  void away_and_back() {
    must(tracker::work_start("timer"));
    run(5);
    run(70, false);
    run(3);
  }
};

TEST_F(FaultLoops, EverySessionChangeKeepsAllOrNothing) {
  using Act = std::function<util::Result<void>()>;
  auto working = [] { must(tracker::work_start("timer")); };
  auto on_a_break = [] {
    must(tracker::work_start("timer"));
    must(tracker::break_start());
  };
  auto in_a_focus_phase = [] { must(tracker::pomo_start()); };
  struct Case {
    const char* name;
    std::function<void()> setup;
    Act act;
  };
  const Case cases[] = {
      {"work_start", [] {}, [] { return tracker::work_start("timer"); }},
      {"pomodoro start", [] {}, [] { return tracker::pomo_start(); }},
      {"break_start", working, [] { return tracker::break_start(); }},
      {"work_resume", on_a_break,
       []() -> util::Result<void> {
         auto resumed = tracker::work_resume();
         if (!resumed) return util::Error{resumed.error()};
         return {};
       }},
      {"work_end", working, [] { return tracker::work_end(); }},
      {"project_assign", working, [] { return tracker::project_assign(5, 6); }},
      // The phase change answers nothing: a phase it could not write stays due.
      {"pomodoro phase change", in_a_focus_phase,
       [this]() -> util::Result<void> {
         tracker::pomo_advance();
         if (state().pomo && state().pomo->unwritten)
           return util::Error{tracker::kSessionNotWrittenFull};
         return {};
       }},
      {"idle_resolve work", [this] { away_and_back(); },
       [] { return tracker::idle_resolve("work"); }},
      {"idle_resolve break", [this] { away_and_back(); },
       [] { return tracker::idle_resolve("break"); }},
      {"idle_resolve discard", [this] { away_and_back(); },
       [] { return tracker::idle_resolve("discard"); }},
      {"idle_resolve end", [this] { away_and_back(); },
       [] { return tracker::idle_resolve("end"); }},
  };
  FaultVfs vfs;
  for (const auto& c : cases) {
    for (const Fault& fault : testing_support::no_room_faults()) {
      SCOPED_TRACE(std::string(c.name) + ", " + fault.name());
      std::string rows_before;
      json before;
      util::Result<void> result;
      const int points = testing_support::each_fault_point(
          vfs, fault,
          FaultLoop{
              .prepare =
                  [&] {
                    tracker::pomo_stop();
                    must(tracker::work_end());
                    // Project and task ids that differ, so that one cannot stand for the
                    // other, each with its row.
                    projects({{1, 2}, {5, 6}});
                    settings([](util::Settings& s) {
                      s.project_id = 1;
                      s.task_id = 2;
                    });
                    c.setup();
                    wait(10);
                    rows_before = database_rows();
                    before = state_json();
                  },
              .run = [&] { result = c.act(); },
              .check =
                  [&](bool) {
                    EXPECT_TRUE(shared_in_autocommit()) << "left inside the transaction";
                    EXPECT_EQ(testing_support::names_without_rows(), std::vector<std::string>{});
                    if (!result) {
                      EXPECT_EQ(result.error(), tracker::kSessionNotWrittenFull);
                      EXPECT_EQ(database_rows(), rows_before)
                          << "a failure answered, yet rows changed";
                      EXPECT_EQ(state_json(), before);
                      EXPECT_TRUE(db::execute("INSERT INTO kv(k, v) VALUES ('probe', '1')"));
                      EXPECT_TRUE(db::execute("DELETE FROM kv WHERE k = 'probe'"));
                      return;
                    }
                    EXPECT_NE(state_json(), before);
                    const std::string written = database_rows();
                    db::connection_reopen();
                    EXPECT_EQ(database_rows(), written)
                        << "a success answered, yet not in the file";
                    if (const auto open = state().session) {
                      EXPECT_EQ(db::query_i64(
                                    "SELECT COUNT(*) FROM sessions WHERE id = ?1 AND end IS NULL",
                                    {*open}),
                                1);
                    }
                  }});
      EXPECT_GT(points, 0);
    }
  }
}

// A connection someone left inside a transaction: the start is refused and
// changes nothing, rather than written into a transaction nobody commits.
TEST_F(FaultLoops, AStartOnAConnectionLeftInATransactionIsRefused) {
  auto exec = [](const char* sql) {
    auto guard = db::CONNECTION.lock();
    return sqlite3_exec(guard.get(), sql, nullptr, nullptr, nullptr);
  };
  const json before = state_json();
  ASSERT_EQ(exec("BEGIN"), SQLITE_OK);
  const auto started = tracker::work_start("timer");
  ASSERT_EQ(exec("ROLLBACK"), SQLITE_OK);
  EXPECT_FALSE(started) << "answered as written inside a transaction nobody commits";
  EXPECT_EQ(state_json(), before);
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM sessions"), 0);
  must(tracker::work_start("timer"));
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM sessions WHERE end IS NULL"), 1);
}

}  // namespace
}  // namespace tracker_test
