// Start-up: crash recovery from the heartbeat, the main window, the start-up
// task's order, and the background loops' waits.
#include "app/setup.h"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <optional>
#include <tuple>
#include <vector>

#include "app/hotkeys.h"
#include "app/process.h"
#include "app/runtime.h"
#include "app/storage_notice.h"
#include "app_fixture.h"
#include "db/connection.h"
#include "db/heartbeat.h"
#include "events/events.h"
#include "support/busy_waits.h"
#include "support/database_locks.h"
#include "support/fault_vfs.h"
#include "support/file_size_limit.h"
#include "tracker/hooks.h"
#include "tracker/state.h"
#include "tracker/tick.h"
#include "util/clock.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/settings.h"

namespace app_test {
namespace {

using nlohmann::json;

class Setup : public AppTest {
 protected:
  void SetUp() override {
    app::runtime().set_manual_time(true);
    app::runtime().clear_timers();
    app::process_args_set({"hourloom"});
  }
  void TearDown() override {
    running_.stop();
    app::runtime().clear_timers();
    app::runtime().set_manual_time(false);
    app::loop_jobs_set({});
  }
  void run_setup() {
    running_ = app::setup();
    app::runtime().wait_idle();
  }
  app::Running running_;
};

TEST_F(Setup, OpenSessionsEndAtTheLastHeartbeat) {
  struct Case {
    std::optional<std::string> alive;
    int64_t expected_end;
  } cases[] = {
      // The heartbeat's whole rule is tested with the database; these rows show the start-up uses
      // it.
      {std::nullopt, kNow},
      {"1699990000", 1699990000},
      {"99999999999", kNow},
  };
  for (const auto& c : cases) {
    sql("DELETE FROM sessions");
    sql("DELETE FROM kv WHERE k = 'alive'");
    if (c.alive) must(db::kv_set("alive", *c.alive));
    sql("INSERT INTO sessions(uid, kind, start) VALUES ('u', 'work', 1699500000)");
    must(app::crash_recover());
    EXPECT_EQ(db::query_json("SELECT end FROM sessions")[0]["end"], c.expected_end) << c.alive.value_or("(none)");
  }
}

TEST_F(Setup, UsageRowsEndWithTheirRecoveredSession) {
  constexpr int64_t s = 1699500000;
  const json before = {{s - 100, s - 10}};  // a row of an earlier, closed session
  struct Case {
    const char* name;
    int64_t alive;
    json usage;  // [start, end] of every row afterwards
    int64_t session_end;
  } cases[] = {
      {"heartbeat inside the session", s + 30, {{s - 100, s - 10}, {s, s + 30}}, s + 30},
      {"session began after the heartbeat", s - 5, before, s},
      {"heartbeat after every row", s + 60, {{s - 100, s - 10}, {s, s + 50}, {s + 35, s + 50}}, s + 60},
  };
  for (const auto& c : cases) {
    sql("DELETE FROM sessions");
    sql("DELETE FROM app_usage");
    sql("INSERT INTO sessions(uid, kind, start, end) VALUES ('a', 'work', ?1, ?2)", {s - 200, s - 5});
    sql("INSERT INTO sessions(uid, kind, start) VALUES ('b', 'work', ?1)", {s});
    for (const auto& [from, to, exe] : std::vector<std::tuple<int64_t, int64_t, const char*>>{
             {s - 100, s - 10, "a"}, {s, s + 50, "b"}, {s + 35, s + 50, "c"}}) {
      sql("INSERT INTO app_usage(start, end, exe, app) VALUES (?1, ?2, ?3, ?3)", {from, to, exe});
    }
    must(db::kv_set("alive", std::to_string(c.alive)));
    must(app::crash_recover());
    json usage = json::array();
    for (const auto& row : db::query_json("SELECT start, end FROM app_usage ORDER BY start")) {
      usage.push_back({row["start"], row["end"]});
    }
    EXPECT_EQ(usage, c.usage) << c.name;
    json ends = json::array();
    for (const auto& row : db::query_json("SELECT end FROM sessions ORDER BY id")) ends.push_back(row["end"]);
    EXPECT_EQ(ends, json({s - 5, c.session_end})) << c.name;
  }
}

// Usage rows that an older version ended before their start are repaired at
// start: they end where they began. Sound rows stay as they are.
TEST_F(Setup, UsageRowsEndingBeforeTheirStartAreRepaired) {
  sql("INSERT INTO app_usage(start, end, exe, app) VALUES (100, 80, 'a', 'a'), (200, 200, 'b', 'b'), "
      "(300, 310, 'c', 'c'), (400, 178, 'd', 'd')");
  must(app::crash_recover());
  EXPECT_EQ(db::query_json("SELECT start, end FROM app_usage ORDER BY start"),
            json::parse(R"([{"end":100,"start":100},{"end":200,"start":200},{"end":310,"start":300},)"
                        R"({"end":400,"start":400}])"));
}

TEST_F(Setup, MainWindowShownUnlessStartedAtLogOnMinimized) {
  // Without a tray a hidden window could not be brought back: it starts minimised instead.
  struct Case {
    std::vector<std::string> args;
    bool start_minimized;
    bool tray;
    bool shown;
    bool minimized;
  } cases[] = {
      {{"hourloom"}, true, true, true, false},
      {{"hourloom", "--autostart"}, false, true, true, false},
      {{"hourloom", "--autostart"}, true, true, false, false},
      {{"hourloom", "--Autostart"}, true, true, true, false},
      {{"hourloom", "--autostart"}, true, false, true, true},
      {{"hourloom", "--autostart"}, false, false, true, false},
      {{"hourloom"}, true, false, true, false},
  };
  for (const auto& c : cases) {
    running_.stop();  // the previous case's tracker thread reports to its own shell
    auto& shell = platform::fake::install_shell();
    shell.set_tray_present(c.tray);
    app::process_args_set(c.args);
    testing_support::must(util::settings_update([&](util::Settings& s) { s.start_minimized = c.start_minimized; }));
    run_setup();
    const std::string name = c.args.back() + " start_minimized " + std::to_string(c.start_minimized) + " tray " +
                             std::to_string(c.tray);
    EXPECT_EQ(shell.window_visible("main"), c.shown) << name;
    EXPECT_EQ(shell.window_minimized("main"), c.minimized) << name;
    ASSERT_EQ(shell.calls("window_set_title").size(), 1u);
    EXPECT_EQ(shell.calls("window_set_title")[0]["title"], "Hourloom " HL_TEST_VERSION " \u2014 by fenmoor");
    EXPECT_GE(shell.calls("tray_refresh").size(), 1u);
    EXPECT_EQ(shell.calls("tray_menu_rebuild").size(), 1u);
    app::runtime().clear_timers();
  }
}

TEST_F(Setup, StartupTaskRegistersShortcutsThenMiniThenWork) {
  testing_support::must(util::settings_update([](util::Settings& s) {
    s.auto_start_work = true;
    s.mini_visible = true;
  }));
  app::process_args_set({"hourloom", "--autostart"});
  run_setup();
  std::vector<std::string> order;
  for (const auto& e : shell_.log()) {
    if (e["call"] == "shortcut_register" && order.empty()) order.push_back("shortcuts");
    if (e["call"] == "window_show" && e["label"] == "mini") order.push_back("mini");
    if (e["call"] == "emit" && e["payload"].value("state", "") == "work") order.push_back("work");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"shortcuts", "mini", "work"}));
  EXPECT_EQ(db::query_json("SELECT source FROM sessions")[0]["source"], "timer");
  // Pressing the toggle takes a break.
  EXPECT_TRUE(shell_.press_shortcut("Ctrl+Alt+S"));
  EXPECT_TRUE(shell_.press_shortcut("Ctrl+Alt+S", false));
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM sessions WHERE kind = 'break'"), 1);
}

// The mini window that was on comes back at start even when settings.json
// cannot be saved now: the stored wish is shown as it is, not saved again.
TEST_F(Setup, TheMiniWindowThatWasOnShowsWhenTheSettingsCannotBeSaved) {
  testing_support::must(util::settings_update([](util::Settings& s) { s.mini_visible = true; }));
  const std::filesystem::path file = util::data_dir() / "settings.json";
  std::filesystem::remove(file);
  std::filesystem::create_directories(file / "x");  // a folder in its place: no save lands
  run_setup();
  EXPECT_TRUE(shell_.window_visible("mini"));
  std::filesystem::remove_all(file);
}

// The start-up names the live files of every module that owns some, in any
// program, whichever modules it links (this one has no single-instance
// guard): from then on no write the user points at one of them is taken.
TEST_F(Setup, NamesEveryModulesLiveFilesFirst) {
  util::live_files_forget();
  const std::filesystem::path data = util::data_dir();
  const char* live[] = {"tracker.db",      "tracker.db-journal", "tracker.db-wal",
                        "tracker.db-shm",  "settings.json",      "settings.json.before-restore",
                        "restore.pending", "hourloom.lock",      "hourloom.sock"};
  for (const char* name : live) EXPECT_TRUE(util::create_chosen_temporary(data / name)) << name;
  run_setup();
  for (const char* name : live) {
    SCOPED_TRACE(name);
    const auto made = util::create_chosen_temporary(data / name);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), util::kLiveFileError);
  }
}

TEST_F(Setup, NoWorkWhenStartedByHand) {
  testing_support::must(util::settings_update([](util::Settings& s) { s.auto_start_work = true; }));
  run_setup();
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM sessions"), 0);
  EXPECT_FALSE(shell_.window_exists("mini"));
}

// Where no page waits for the answer (the tray menu, the global shortcuts,
// work started at log-on), a change whose session rows cannot be written
// is told through the pop-up's notice, and the state stays as it was.
TEST_F(Setup, AChangeNoPageAsksForIsToldWhenItCannotBeWritten) {
  testing_support::must(util::settings_update([](util::Settings& s) { s.auto_start_work = true; }));
  struct Case {
    const char* name;
    const char* from;     // the state before
    const char* refused;  // the write that fails
    std::function<void()> act;
  };
  const Case cases[] = {
      {"tray start", "idle", "INSERT", [] { app::tray_action("start"); }},
      {"tray break", "work", "INSERT", [] { app::tray_action("break"); }},
      {"tray resume", "break", "UPDATE", [] { app::tray_action("resume"); }},
      {"tray end", "work", "UPDATE", [] { app::tray_action("end"); }},
      {"toggle shortcut", "work", "UPDATE",
       [this] { EXPECT_TRUE(shell_.press_shortcut("Ctrl+Alt+S")); }},
      {"end shortcut", "break", "UPDATE",
       [this] { EXPECT_TRUE(shell_.press_shortcut("Ctrl+Alt+E")); }},
      {"work at log-on", "idle", "INSERT", [] { app::startup_task(true); }},
  };
  app::hotkeys_register();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql("DROP TRIGGER IF EXISTS refuse");
    must(tracker::work_end());
    if (std::string(c.from) != "idle") must(tracker::work_start("timer"));
    if (std::string(c.from) == "break") must(tracker::break_start());
    store_.system().advance(10);
    sql(std::string("CREATE TRIGGER refuse BEFORE ") + c.refused +
        " ON sessions BEGIN SELECT RAISE(ABORT, 'full'); END");
    const json rows = db::query_json("SELECT * FROM sessions ORDER BY id");
    (void)events::alerts_take();
    c.act();
    EXPECT_EQ(events::alerts_take(),
              json::parse(R"([{"kind":"not_written","data":{"error":"session.not_written"}}])"));
    EXPECT_EQ(ok("get_state")["snapshot"]["state"], c.from);
    EXPECT_EQ(db::query_json("SELECT * FROM sessions ORDER BY id"), rows);
  }
  sql("DROP TRIGGER refuse");
  app::tray_action("start");
  EXPECT_EQ(ok("get_state")["snapshot"]["state"], "work");
  EXPECT_TRUE(events::alerts_take().empty());
}

// Start-up that cannot end the sessions a previous run left open says so in
// the storage notice, and leaves them as they were; the next start ends them.
TEST_F(Setup, OpenSessionsThatCannotBeEndedAreToldAtStart) {
  must(db::kv_set("alive", std::to_string(kNow - 60)));
  sql("INSERT INTO sessions(uid, kind, start) VALUES ('u', 'work', ?1)", {kNow - 600});
  sql("CREATE TRIGGER refuse BEFORE UPDATE ON sessions BEGIN SELECT RAISE(ABORT, 'full'); END");
  run_setup();
  const auto notices = shell_.calls("problem_notice");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["heading"], "Sessions left open were not ended");
  const std::string details = notices[0]["details"];
  EXPECT_NE(details.find("could not be ended: "), std::string::npos) << details;
  EXPECT_EQ(db::query_json("SELECT end FROM sessions")[0]["end"], nullptr);
  EXPECT_EQ(ok("get_state")["snapshot"]["state"], "idle");

  running_.stop();
  must(db::kv_set("alive", std::to_string(kNow - 60)));  // as it was, whatever the tracker thread wrote
  sql("DROP TRIGGER refuse");
  shell_.clear();
  run_setup();
  EXPECT_TRUE(shell_.calls("problem_notice").empty());
  EXPECT_EQ(db::query_json("SELECT end FROM sessions")[0]["end"], kNow - 60);
}

// A crashed run left a session open with its usage; the start after it could
// not end them (the disk was full) and ran on. That run's heartbeats must not
// stand in for the crashed run's last one, nor may ending the crashed session
// later end the session the running program has open.
TEST_F(Setup, ARecoveryThatFailedEndsTheCrashedSessionAtItsOwnHeartbeatLater) {
  struct Case {
    const char* name;
    bool room_while_running;  // room comes back while the second run still runs
  } cases[] = {{"room back during the run", true}, {"room back at the next start", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql("DROP TRIGGER IF EXISTS refuse");
    must(tracker::work_end());
    sql("DELETE FROM sessions");
    sql("DELETE FROM app_usage");
    const int64_t t0 = util::now_secs();
    must(db::kv_set("alive", std::to_string(t0 - 60)));
    sql("INSERT INTO sessions(id, uid, kind, start) VALUES (1, 'crashed', 'work', ?1)", {t0 - 600});
    sql("INSERT INTO app_usage(start, end, exe, app) VALUES (?1, ?2, 'a', 'a'), (?3, ?4, 'b', 'b')",
        {t0 - 500, t0 - 30, t0 - 40, t0 - 35});
    // No room for ending it: only the crashed session's row is refused, so
    // that the second run's own session writes go through.
    sql("CREATE TRIGGER refuse BEFORE UPDATE ON sessions WHEN OLD.id = 1 BEGIN SELECT RAISE(ABORT, "
        "'full'); END");
    ASSERT_FALSE(app::crash_recover());

    store_.system().advance(100);
    must(tracker::work_start("timer"));
    const int64_t second_start = util::now_secs();
    // A row of the second run's session, reaching past the crashed run's end: not the crashed
    // session's.
    sql("INSERT INTO app_usage(start, end, exe, app) VALUES (?1, ?2, 'c', 'c')",
        {second_start, second_start + 60});
    uint64_t n = 0;
    for (int i = 0; i < 3; ++i) {  // heartbeats of the second run, 20 s apart
      store_.system().advance(21);
      tracker::tick(++n);
    }
    EXPECT_EQ(db::kv_get("alive"), std::to_string(t0 - 60));
    sql("DROP TRIGGER refuse");
    if (c.room_while_running) {
      store_.system().advance(21);
      tracker::tick(++n);
      EXPECT_EQ(db::kv_get("alive"), std::to_string(util::now_secs()));
      EXPECT_EQ(ok("get_state")["snapshot"]["state"], "work");
    } else {
      must(tracker::work_end());
      must(app::crash_recover());  // the next start
    }
    const json sessions = db::query_json("SELECT id, start, end FROM sessions ORDER BY id");
    ASSERT_EQ(sessions.size(), 2u) << sessions.dump();
    EXPECT_EQ(sessions[0]["end"], t0 - 60) << sessions.dump();
    EXPECT_EQ(sessions[1]["start"], second_start);
    if (c.room_while_running) {
      EXPECT_EQ(sessions[1]["end"], nullptr) << sessions.dump();
    }
    EXPECT_EQ(db::query_json(
                  "SELECT start, end FROM app_usage WHERE exe IN ('a', 'b', 'c') ORDER BY start"),
              json({{{"start", t0 - 500}, {"end", t0 - 60}},
                    {{"start", second_start}, {"end", second_start + 60}}}));
  }
}

// The ending start-up could not write goes with the next heartbeat, made to
// fail at each write, sync and truncate in turn: a heartbeat that fails
// leaves the crashed session open and the crashed run's heartbeat as it was
// (the next one tries again), one that succeeds has written both.
TEST_F(Setup, TheOwedEndingAndTheHeartbeatAreWrittenTogetherOrNotAtAll) {
  const auto crashed_and_not_recovered = [] {
    sql("DELETE FROM sessions");
    sql("DELETE FROM app_usage");
    sql("INSERT OR REPLACE INTO kv(k, v) VALUES ('alive', ?1)", {std::to_string(kNow - 60)});
    sql("INSERT INTO sessions(id, uid, kind, start) VALUES (1, 'crashed', 'work', ?1)",
        {kNow - 600});
    sql("INSERT INTO app_usage(start, end, exe, app) VALUES (?1, ?2, 'a', 'A'), (?3, ?4, 'b', 'B')",
        {kNow - 500, kNow - 30, kNow - 40, kNow - 35});
    sql("CREATE TRIGGER refuse BEFORE UPDATE ON sessions BEGIN SELECT RAISE(ABORT, 'refused'); "
        "END");
    EXPECT_FALSE(app::crash_recover());
    sql("DROP TRIGGER refuse");
  };
  crashed_and_not_recovered();
  must(db::heartbeat_store(kNow + 100));
  const std::string written = testing_support::database_rows();
  ASSERT_EQ(db::query_i64("SELECT end FROM sessions WHERE id = 1"), kNow - 60);
  testing_support::FaultVfs vfs;
  for (const auto& fault : testing_support::no_room_faults()) {
    SCOPED_TRACE(fault.name());
    std::string before;
    db::Written<void> result;
    testing_support::each_fault_point(
        vfs, fault,
        testing_support::FaultLoop{.prepare =
                                       [&] {
                                         crashed_and_not_recovered();
                                         before = testing_support::database_rows();
                                       },
                                   .run = [&] { result = db::heartbeat_store(kNow + 100); },
                                   .check =
                                       [&](bool) {
                                         EXPECT_TRUE(testing_support::shared_in_autocommit());
                                         if (!result) {
                                           EXPECT_EQ(testing_support::database_rows(), before);
                                           EXPECT_TRUE(
                                               db::heartbeat_store(kNow + 100));  // the next one
                                         }
                                         db::connection_reopen();
                                         EXPECT_EQ(testing_support::database_rows(), written);
                                       }});
  }
}

// Another program holds the database with a lock that blocks reads too
// while the program starts after a crash: start-up cannot even see what the
// crashed run left open. The crashed run's heartbeat stays until its
// sessions have ended at it: with this run's first session row and
// heartbeat once the lock is gone, else at the next start; the sessions and
// usage rows of this run are not its. The notice says so, and the start
// waits for the lock once, however many reads meet it.
TEST_F(Setup, AStartThatCannotReadEndsTheCrashedSessionsAtTheirOwnHeartbeatLater) {
  struct Case {
    const char* name;
    bool released_while_running;
    bool work;  // this run starts work once the lock is gone
  } cases[] = {
      {"work started once the lock is gone", true, true},
      {"heartbeats alone once the lock is gone", true, false},
      {"the lock held until the next start", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell_.clear();
    sql("DELETE FROM sessions");
    sql("DELETE FROM app_usage");
    sql("INSERT OR REPLACE INTO kv(k, v) VALUES ('alive', ?1)", {std::to_string(kNow - 60)});
    sql("INSERT INTO sessions(id, uid, kind, start) VALUES (1, 'crashed', 'work', ?1)", {kNow - 600});
    sql("INSERT INTO app_usage(start, end, exe, app) VALUES (?1, ?2, 'a', 'A'), (?3, ?4, 'b', 'B')",
        {kNow - 500, kNow - 30, kNow - 40, kNow - 35});
    testing_support::BusyWaits waits;
    db::CONNECTION.swap_in_memory();  // the crashed run is gone; another program takes the file
    testing_support::ExclusiveHold other(db::file_path());
    ASSERT_TRUE(other.held());
    {
      const db::OneWait start;  // the file is opened within the start, as the program does
      db::connection_reopen();
      run_setup();
    }
    running_.stop();  // the ticks below come one by one
    EXPECT_EQ(waits.waits(), 1);
    EXPECT_LE(waits.slept_ms(), 5000);
    const auto notices = shell_.calls("problem_notice");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0]["heading"], "Nothing you track is saved for now");
    const std::string details = notices[0]["details"];
    EXPECT_NE(details.find("cannot be used: another program is holding Hourloom's data. Nothing "
                           "you track is saved until it can be; Hourloom tries again with every "
                           "change. Once it can be, the sessions Hourloom's last run may have left "
                           "open end at the time that run was last seen."),
              std::string::npos)
        << details;

    uint64_t n = 0;
    const auto heartbeat = [&] {
      store_.system().advance(21);
      tracker::tick(++n);
    };
    heartbeat();  // refused while the lock is held
    std::optional<int64_t> second_start;
    if (c.released_while_running) {
      other.release();
      if (c.work) {
        store_.system().advance(5);
        must(tracker::work_start("timer"));
        second_start = util::now_secs();
        sql("INSERT INTO app_usage(start, end, exe, app) VALUES (?1, ?2, 'c', 'C')",
            {*second_start, *second_start + 30});
      }
      heartbeat();
      EXPECT_EQ(db::kv_get("alive"), std::to_string(util::now_secs()));
      EXPECT_EQ(db::query_i64("SELECT end FROM sessions WHERE id = 1"), kNow - 60);
      if (c.work) {  // this run's session runs on
        EXPECT_EQ(db::query_json("SELECT end FROM sessions WHERE id = 2"),
                  json({{{"end", nullptr}}}));
      }
    }
    if (c.work) must(tracker::work_end());
    const int64_t last_seen = util::now_secs();
    store_.system().advance(3600);
    other.release();
    must(app::crash_recover());  // the next start

    const json sessions = db::query_json("SELECT id, start, end FROM sessions ORDER BY id");
    ASSERT_EQ(sessions.size(), c.work ? 2u : 1u) << sessions.dump();
    EXPECT_EQ(sessions[0]["end"], kNow - 60) << sessions.dump();
    json usage = {{{"start", kNow - 500}, {"end", kNow - 60}}};
    if (second_start) {
      EXPECT_EQ(sessions[1]["start"], *second_start);
      EXPECT_EQ(sessions[1]["end"], last_seen);
      usage.push_back({{"start", *second_start}, {"end", *second_start + 30}});
    }
    EXPECT_EQ(db::query_json("SELECT start, end FROM app_usage ORDER BY start"), usage);
  }
}

// Start-up after a crash with the Nth read or lock of the database failing
// (an I/O error once or for good, a short read, another program's lock once
// or for good). Whatever it could read, it waits for a lock once at most,
// answers nothing as done that was not, and tells what the run then does:
// the crashed session ends at the crashed run's own heartbeat, at start or
// with this run's first heartbeat, and stays so at the next start.
TEST_F(Setup, AStartWhoseReadsOrLocksFailInventsNoTime) {
  const auto crashed = [] {
    sql("DELETE FROM sessions");
    sql("DELETE FROM app_usage");
    sql("INSERT OR REPLACE INTO kv(k, v) VALUES ('alive', ?1)", {std::to_string(kNow - 60)});
    sql("INSERT INTO sessions(id, uid, kind, start) VALUES (1, 'crashed', 'work', ?1)",
        {kNow - 600});
    sql("INSERT INTO app_usage(start, end, exe, app) VALUES (?1, ?2, 'a', 'A')",
        {kNow - 500, kNow - 30});
    db::recovery_owed_forget();
    db::CONNECTION.swap_in_memory();  // the start's open reads the file afresh
  };
  const auto crashed_end = [] {
    return db::query_json("SELECT end FROM sessions WHERE id = 1")[0]["end"];
  };
  using testing_support::Fault;
  std::vector<Fault> faults = testing_support::read_faults();
  faults.push_back(Fault::short_read());
  faults.push_back(Fault::busy());
  faults.push_back(Fault::busy().and_later());
  testing_support::FaultVfs vfs;
  testing_support::BusyWaits waits;  // a lock refused for good is waited for without the seconds
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.name());
    db::Written<void> recovered;
    std::optional<app::Notice> notice;
    int start_waits = 0;
    testing_support::each_fault_point(
        vfs, fault,
        testing_support::FaultLoop{
            .prepare = crashed,
            .run =
                [&] {
                  waits.reset();
                  const db::OneWait start;
                  db::connection_reopen();
                  recovered = app::crash_recover();
                  notice = app::storage_notice(
                      recovered ? std::nullopt
                                : std::optional<app::Unclosed>(app::Unclosed{
                                      recovered.error(), recovered.cause(), db::ending_owed_unread()}));
                  start_waits = waits.waits();
                },
            .check =
                [&](bool) {
                  EXPECT_LE(start_waits, 1);
                  if (fault.kind == Fault::Kind::short_read) {
                    // A page or the log read short is the file ending there:
                    // rows read as missing cannot be told from rows that are.
                    // What start-up answered is all the file holds, and no
                    // session ends after this run's start.
                    db::connection_reopen();
                    must(app::crash_recover());
                    EXPECT_LE(db::query_i64("SELECT COUNT(*) FROM sessions WHERE end IS NULL OR "
                                            "end > ?1",
                                            {kNow}),
                              0);
                    return;
                  }
                  const auto problem = db::open_problem();
                  const bool in_memory = problem && problem->in_memory;
                  if (in_memory) {
                    // The file did not open: this run keeps nothing, and says so.
                    ASSERT_TRUE(notice);
                    EXPECT_EQ(notice->heading, "Nothing you track will be saved");
                  } else if (recovered) {
                    EXPECT_EQ(crashed_end(), kNow - 60);
                  } else {
                    EXPECT_EQ(crashed_end(), nullptr);
                    ASSERT_TRUE(notice);
                    const bool told_later =
                        notice->details.find("end at the time that run was last seen") !=
                            std::string::npos ||
                        notice->details.find("ends them at the time that run was last seen") !=
                            std::string::npos ||
                        notice->details.find("Hourloom tries again while it runs") !=
                            std::string::npos;
                    EXPECT_TRUE(told_later) << notice->details;
                    if (fault.kind == Fault::Kind::busy && !problem) {
                      EXPECT_NE(notice->details.find("another program is holding Hourloom's data"),
                                std::string::npos)
                          << notice->details;
                    }
                  }
                  // This run's first heartbeat, nothing failing now.
                  const auto beat = db::heartbeat_store(kNow + 100);
                  EXPECT_TRUE(beat) << beat.error();
                  if (beat && !in_memory) {
                    EXPECT_EQ(crashed_end(), kNow - 60);
                    EXPECT_EQ(db::kv_get("alive"), std::to_string(kNow + 100));
                  }
                  db::connection_reopen();  // the next start reads the file afresh
                  must(app::crash_recover());
                  EXPECT_EQ(crashed_end(), kNow - 60);
                  EXPECT_EQ(db::query_json("SELECT start, end FROM app_usage"),
                            json({{{"start", kNow - 500}, {"end", kNow - 60}}}));
                }});
  }
}

// This run's heartbeat while start-up owes an ending it could not read, with
// the Nth read or lock failing: the ending and the heartbeat are written
// together or not at all, and the crashed run's heartbeat stays until they are.
TEST_F(Setup, TheOwedEndingReadWithTheHeartbeatIsAllOrNothing) {
  testing_support::FaultVfs vfs;
  testing_support::BusyWaits waits;
  const auto owed_unread = [&] {
    sql("DELETE FROM sessions");
    sql("DELETE FROM app_usage");
    sql("INSERT OR REPLACE INTO kv(k, v) VALUES ('alive', ?1)", {std::to_string(kNow - 60)});
    sql("INSERT INTO sessions(id, uid, kind, start) VALUES (1, 'crashed', 'work', ?1)",
        {kNow - 600});
    sql("INSERT INTO app_usage(start, end, exe, app) VALUES (?1, ?2, 'a', 'A')",
        {kNow - 500, kNow - 30});
    db::CONNECTION.swap_in_memory();
    {
      testing_support::ExclusiveHold other(db::file_path());
      ASSERT_TRUE(other.held());
      db::connection_reopen();
      ASSERT_FALSE(app::crash_recover());
    }
    ASSERT_TRUE(db::ending_owed_unread());
  };
  using testing_support::Fault;
  std::vector<Fault> faults = testing_support::read_faults();
  faults.push_back(Fault::busy());
  faults.push_back(Fault::busy().and_later());
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.name());
    db::Written<void> result;
    std::string before;
    testing_support::each_fault_point(
        vfs, fault,
        testing_support::FaultLoop{
            .prepare =
                [&] {
                  owed_unread();
                  before = testing_support::database_rows();
                  db::connection_reopen();  // the heartbeat reads the file afresh
                },
            .run = [&] { result = db::heartbeat_store(kNow + 100); },
            .check =
                [&](bool) {
                  EXPECT_TRUE(testing_support::shared_in_autocommit());
                  if (!result) {
                    EXPECT_EQ(testing_support::database_rows(), before);
                    must(db::heartbeat_store(kNow + 100));  // the next one
                  }
                  db::connection_reopen();
                  EXPECT_EQ(db::query_i64("SELECT end FROM sessions WHERE id = 1"), kNow - 60);
                  EXPECT_EQ(db::kv_get("alive"), std::to_string(kNow + 100));
                }});
  }
}

// Another program holds the database's write lock at start: start-up waits
// for it once at most, not once per statement, so the window and any notice
// come within seconds. Only what must be written is waited for: the default
// rules a database lacks, the sessions a crash left open.
TEST_F(Setup, AnotherProgramsWriteLockIsWaitedForOnceAtStart) {
  struct Case {
    const char* name;
    bool rule_deleted;
    bool session_open;
    const char* heading;  // of the notice, or nullptr for none
  } cases[] = {
      {"nothing to write", false, false, nullptr},
      {"a default rule deleted", true, false, nullptr},
      {"a session left open", false, true, "Sessions left open were not ended"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql("DELETE FROM sessions");
    if (c.rule_deleted) sql("DELETE FROM app_rules WHERE name = 'code.exe'");
    if (c.session_open)
      sql("INSERT INTO sessions(uid, kind, start) VALUES ('u', 'work', ?1)", {kNow - 600});
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db::file_path().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    shell_.clear();
    const auto began = std::chrono::steady_clock::now();
    db::connection_reopen();  // as a start opens the file
    run_setup();
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(ok("get_state")["snapshot"]["state"], "idle");
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    running_.stop();
    // One wait of the 5 s busy timeout, with room for a slow machine; each
    // default rule written alone would wait 43 of them.
    EXPECT_LT(took, std::chrono::seconds(15));
    const auto notices = shell_.calls("problem_notice");
    if (c.heading == nullptr) {
      EXPECT_TRUE(notices.empty()) << nlohmann::json(notices).dump();
    } else {
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_EQ(notices[0]["heading"], c.heading);
      const std::string details = notices[0]["details"];
      EXPECT_NE(details.find("could not be ended: another program is holding Hourloom's data."),
                std::string::npos)
          << details;
    }
  }
  // Once the other program has let go, the next start puts the rule back.
  db::connection_reopen();
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM app_rules WHERE name = 'code.exe'"), 1);
}

// The notice says whether start-up saw what the crashed run left open: a
// close that was refused names the sessions, a read that failed says they
// could not even be looked for.
TEST_F(Setup, TheNoticeTellsWhetherTheOpenSessionsWereSeen) {
  struct Case {
    const char* name;
    const char* breaks;  // the statement that makes start-up fail
    const char* heading;
    const char* says;
  } cases[] = {
      {"the close refused",
       "CREATE TRIGGER refuse BEFORE UPDATE ON sessions BEGIN SELECT RAISE(ABORT, 'refused'); END",
       "Sessions left open were not ended", "They count as work until they are ended"},
      {"nothing read", "ALTER TABLE kv RENAME TO kept",
       "Sessions left open could not be looked for",
       "to end the sessions its last run may have left open: no such table: kv."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql("DROP TRIGGER IF EXISTS refuse");
    sql("DROP TABLE IF EXISTS kept");
    sql("DELETE FROM sessions");
    sql("INSERT INTO sessions(uid, kind, start) VALUES ('u', 'work', ?1)", {kNow - 600});
    sql(c.breaks);
    shell_.clear();
    run_setup();
    running_.stop();
    const auto notices = shell_.calls("problem_notice");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0]["heading"], c.heading);
    const std::string details = notices[0]["details"];
    EXPECT_NE(details.find(c.says), std::string::npos) << details;
    if (std::string(c.breaks).find("RENAME") != std::string::npos) sql("ALTER TABLE kept RENAME TO kv");
  }
}

// The notice names what the open rows count as: a break left open is no work.
TEST_F(Setup, TheNoticeSaysWhatTheOpenSessionsCountAs) {
  struct Case {
    std::vector<std::string> kinds;
    const char* says;
  } cases[] = {
      {{"work"}, "They count as work until they are ended"},
      {{"break"}, "They count as break time until they are ended"},
      {{"work", "break"}, "They count as work and break time until they are ended"},
  };
  sql("CREATE TRIGGER refuse BEFORE UPDATE ON sessions BEGIN SELECT RAISE(ABORT, 'refused'); END");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    sql("DELETE FROM sessions");
    for (const auto& kind : c.kinds) sql("INSERT INTO sessions(uid, kind, start) VALUES (?1, ?1, ?2)", {kind, kNow - 600});
    shell_.clear();
    run_setup();
    running_.stop();
    const auto notices = shell_.calls("problem_notice");
    ASSERT_EQ(notices.size(), 1u);
    const std::string details = notices[0]["details"];
    EXPECT_NE(details.find(std::string(c.says) + "; Hourloom tries again"), std::string::npos) << details;
  }
}

// A crash left many sessions open and the disk has little room: the close
// fails at COMMIT. Start-up says so, and does not run on inside the failed
// transaction, where every later write would be answered and then lost.
TEST_F(Setup, OpenSessionsNotEndedForWantOfRoomAreToldAndLaterWritesLast) {
  must(db::kv_set("alive", std::to_string(kNow - 60)));
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
      "INSERT INTO sessions(uid, kind, start) SELECT 'open' || i, 'work', ?1 + i FROM n",
      {kNow - 3600});
  sql("PRAGMA wal_checkpoint(TRUNCATE)");  // the log grows at COMMIT, past the limit
  {
    testing_support::FileSizeLimit little_room(4096);
    run_setup();
    running_.stop();  // the tracker's writes need room too
  }
  const auto notices = shell_.calls("problem_notice");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["heading"], "Sessions left open were not ended");
  const std::string details = notices[0]["details"];
  EXPECT_NE(details.find("could not be ended: there is no room left for Hourloom's data."),
            std::string::npos)
      << details;
  const int64_t project = ok("project_save", {{"p", {{"name", "Kept"}}}});
  db::connection_reopen();  // as the next start reads the file
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM projects WHERE id = ?1 AND name = 'Kept'", {project}), 1);
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM sessions WHERE end IS NULL"), 200);
}

TEST_F(Setup, LoopsWaitExactly) {
  int checks = 0;
  int reports = 0;
  std::optional<std::string> next_report;
  app::loop_jobs_set({[&] {
                        ++checks;
                        throw std::runtime_error("offline");  // a failing check stops nothing
                      },
                      [&] {
                        ++reports;
                        return next_report;
                      }});
  run_setup();
  EXPECT_EQ(app::runtime().pending_timers(), (std::vector<double>{20, 30}));
  app::runtime().advance(19.5);
  app::runtime().wait_idle();
  EXPECT_EQ(checks, 0);
  app::runtime().advance(0.5);
  app::runtime().wait_idle();
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(app::runtime().pending_timers(), (std::vector<double>{10, 21600}));
  app::runtime().advance(10);
  app::runtime().wait_idle();
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(ok("popup_take"), json::array()) << "no path, no alert";
  next_report = "/tmp/Weekly report.pdf";
  app::runtime().advance(3600);
  app::runtime().wait_idle();
  EXPECT_EQ(reports, 2);
  EXPECT_EQ(ok("popup_take"), json::parse(R"([{"kind":"report_ready","data":{"path":"/tmp/Weekly report.pdf"}}])"));
  app::runtime().advance(21600);
  app::runtime().wait_idle();
  EXPECT_EQ(checks, 2);
}

TEST_F(Setup, BadgeChecksOfTheTickRaiseOneNoticePerNewBadge) {
  sql("INSERT INTO sessions(uid, kind, start, end) VALUES ('u', 'work', ?1, ?2)", {kNow - 7200, kNow - 3500});
  run_setup();
  tracker::badges_check();
  tracker::badges_check();
  const json alerts = ok("popup_take");
  ASSERT_EQ(alerts.size(), 1u) << alerts.dump();
  EXPECT_EQ(alerts[0], (json{{"kind", "badge"}, {"data", {{"id", "first_hour"}}}}));
}

// What set-up started ends with stop(): the tracker thread is joined, and
// neither the loops nor the start-up task run any more.
// The threads of this process, as the system counts them.
int thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

TEST_F(Setup, StopEndsTheTrackerThreadAndTheLoops) {
  int checks = 0;
  app::loop_jobs_set({[&] { ++checks; }, [] { return std::optional<std::string>(); }});
  // Running: the thread ticks (each tick sends the status) until stopped.
  run_setup();
  const auto ticked = [&] {
    for (const auto& e : zq_events()) {
      if (e["type"] == "tick") return true;
    }
    return false;
  };
  for (int i = 0; i < 200 && !ticked(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(ticked());
  // The tracker and screenshot threads have ended when stop returns: no tick
  // can come after it, on any machine, with nothing to wait for.
  const int threads = thread_count();
  running_.stop();
  EXPECT_EQ(thread_count(), threads - 2);
  app::runtime().advance(app::kReportFirst);
  app::runtime().wait_idle();
  EXPECT_EQ(checks, 0);
  EXPECT_TRUE(app::runtime().pending_timers().empty()) << "a stopped loop arms no next round";
}

TEST_F(Setup, SecondStartShowsTheMainWindow) {
  app::single_instance_event();
  EXPECT_EQ(shell_.log(), json::parse(R"([{"call":"window_unminimize","label":"main"},
      {"call":"window_show","label":"main"},{"call":"window_focus","label":"main"}])"));
}

// A shortcut acts once per press: its release, which follows every press,
// must not undo what the press did.
TEST_F(Setup, AShortcutActsOnItsPressOnly) {
  app::hotkeys_register();
  ASSERT_TRUE(tracker::work_start("timer"));
  ASSERT_TRUE(shell_.press_shortcut("Ctrl+Alt+S"));
  ASSERT_TRUE(shell_.press_shortcut("Ctrl+Alt+S", false));
  EXPECT_EQ(db::query_json("SELECT kind FROM sessions WHERE end IS NULL"),
            json::parse(R"([{"kind":"break"}])"));
  const bool visible = util::settings_get().mini_visible;
  ASSERT_TRUE(shell_.press_shortcut("Ctrl+Alt+M"));
  ASSERT_TRUE(shell_.press_shortcut("Ctrl+Alt+M", false));
  EXPECT_EQ(util::settings_get().mini_visible, !visible);
}

}  // namespace
}  // namespace app_test
