// Commands that work through the tracker: tracking, sessions edited by hand,
// removing projects and tasks, settings, the pop-up and leaving the program.
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "app/hotkeys.h"
#include "app_fixture.h"
#include "events/events.h"
#include "support/choice_hold.h"
#include "support/file_size_limit.h"
#include "tracker/idle.h"
#include "tracker/state.h"
#include "tracker/tick.h"
#include "util/settings/settings.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class Tracked : public AppTest {
 protected:
  std::vector<std::string> tick_states() {
    std::vector<std::string> out;
    for (const auto& e : zq_events()) {
      if (e["type"] == "tick") out.push_back(e["state"]);
    }
    return out;
  }
};

TEST_F(Tracked, TrackingCommandsAnswerTheFreshSnapshot) {
  EXPECT_EQ(ok("take_break")["state"], "idle") << "a break while idle changes nothing";
  EXPECT_EQ(ok("start_work")["state"], "work");
  EXPECT_EQ(db::query_json("SELECT kind, source FROM sessions")[0],
            (json{{"kind", "work"}, {"source", "timer"}}));
  EXPECT_EQ(ok("resume_work")["state"], "work");
  EXPECT_EQ(ok("take_break")["state"], "break");
  EXPECT_EQ(ok("resume_work")["state"], "work");
  EXPECT_EQ(ok("end_work")["state"], "idle");
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM sessions WHERE end IS NULL"), 0);
  EXPECT_EQ(tick_states(), (std::vector<std::string>{"work", "break", "work", "idle"}));
}

// The commands that open a session row say so when it cannot be written,
// and the pages keep seeing the state as it is.
TEST_F(Tracked, TrackingCommandsFailWhenTheSessionRowCannotBeWritten) {
  sql("CREATE TRIGGER refuse BEFORE INSERT ON sessions BEGIN SELECT RAISE(ABORT, 'full'); END");
  for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
           {"start_work", json::object()}, {"pomo", {{"action", "start"}}}}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(err(command, args), "session.not_written");
    EXPECT_EQ(ok("get_state")["snapshot"]["state"], "idle");
  }
  sql("DROP TRIGGER refuse");
  ok("start_work");
  sql("CREATE TRIGGER refuse BEFORE INSERT ON sessions BEGIN SELECT RAISE(ABORT, 'full'); END");
  EXPECT_EQ(err("take_break"), "session.not_written");
  EXPECT_EQ(ok("get_state")["snapshot"]["state"], "work");
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM sessions"), 1);
}

// The key carries the cause the user can act on, met for real: another
// program holding the database's write lock, and no room for the log to grow
// at COMMIT. The command answers it, and a change no page asks for (the tray)
// tells it in the pop-up.
TEST_F(Tracked, ASessionNotWrittenSaysWhy) {
  struct Case {
    const char* cause;
    std::function<std::function<void()>()>
        hold;  // the condition, lifted when the returned call runs
    const char* key;
  } cases[] = {
      {"another program's lock",
       [] {
         sql("PRAGMA busy_timeout = 50");
         sqlite3* other = nullptr;
         EXPECT_EQ(sqlite3_open(db::file_path().c_str(), &other), SQLITE_OK);
         EXPECT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
         return std::function<void()>([other] {
           sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
           sqlite3_close(other);
         });
       },
       "session.not_written.busy"},
      {"no room at COMMIT",
       [] {
         sql("PRAGMA wal_checkpoint(TRUNCATE)");
         auto limit = std::make_shared<testing_support::FileSizeLimit>(4096);
         return std::function<void()>([limit]() mutable { limit.reset(); });
       },
       "session.not_written.full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause);
    must(tracker::work_end());
    (void)events::alerts_take();
    auto lift = c.hold();
    EXPECT_EQ(err("start_work"), c.key);
    app::tray_action("start");
    EXPECT_EQ(events::alerts_take(),
              json::array({{{"kind", "not_written"}, {"data", {{"error", c.key}}}}}));
    EXPECT_EQ(ok("get_state")["snapshot"]["state"], "idle");
    lift();
    EXPECT_EQ(ok("start_work")["state"], "work");
  }
}

// Ending work, changing the project and deciding about time away end the
// running row: when that cannot be written the page hears it and sees the
// state, the project and the pending question as they were.
TEST_F(Tracked, CommandsThatEndTheRunningRowFailWhenItCannotBeWritten) {
  testing_support::must(util::settings_update([](util::Settings& s) {
    s.idle_min = 1;
    s.work_reminder_min = 0;
    s.daily_goal_min = 0;
  }));
  auto& sys = store_.system();
  uint64_t n = 0;
  auto ticks = [&](int secs, bool input) {
    for (int i = 0; i < secs; ++i) {
      sys.advance(1);
      if (input) sys.press_key();
      tracker::tick(++n);
    }
  };
  sys.press_key();
  ok("start_work");
  ticks(30, true);
  ticks(300, false);  // away from 30 s on
  ticks(3, true);
  ASSERT_TRUE(ok("get_state")["snapshot"]["idle_pending"].is_object());
  sql("INSERT INTO projects(id, uid, name, created) VALUES (5, 'p5', 'Five', 1)");
  sql("CREATE TRIGGER refuse BEFORE UPDATE ON sessions BEGIN SELECT RAISE(ABORT, 'full'); END");
  for (const auto& [command, args] :
       std::vector<std::pair<std::string, json>>{{"resolve_idle", {{"action", "discard"}}},
                                                 {"resolve_idle", {{"action", "end"}}},
                                                 {"set_project", {{"projectId", 5}}},
                                                 {"end_work", json::object()}}) {
    SCOPED_TRACE(command + " " + args.dump());
    EXPECT_EQ(err(command, args), "session.not_written");
    const json snap = ok("get_state")["snapshot"];
    EXPECT_EQ(snap["state"], "work");
    EXPECT_TRUE(snap["idle_pending"].is_object());
    EXPECT_EQ(snap["project_id"], nullptr);
    EXPECT_EQ(snap["today_work"], 333) << "the time away still runs in the open row";
  }
  // Once the row can be written, the same decision takes the time away out.
  sql("DROP TRIGGER refuse");
  EXPECT_EQ(ok("resolve_idle", {{"action", "discard"}}), nullptr);
  const json snap = ok("get_state")["snapshot"];
  EXPECT_EQ(snap["idle_pending"], nullptr);
  EXPECT_EQ(snap["today_work"], 30 + 2);  // back at 331 s, now 333 s
}

TEST_F(Tracked, SetProjectStoresBothAndClearsWithNone) {
  sql("INSERT INTO projects(id, uid, name, created) VALUES (5, 'p5', 'Five', 1)");
  sql("INSERT INTO tasks(id, uid, project_id, name, created) VALUES (7, 't7', 5, 'Seven', 1)");
  ok("set_project", {{"projectId", 5}, {"taskId", 7}});
  EXPECT_EQ(util::settings_get().project_id, 5);
  EXPECT_EQ(util::settings_get().task_id, 7);
  ok("set_project", {{"projectId", 5}, {"taskId", nullptr}});
  EXPECT_EQ(util::settings_get().project_id, 5);
  EXPECT_EQ(util::settings_get().task_id, std::nullopt);
  ok("set_project");
  EXPECT_EQ(util::settings_get().project_id, std::nullopt);
}

// A choice settings.json cannot keep is the answer, and the project stays the
// one the file holds, in memory and in the running row: what the page shows is
// what the next start reads.
TEST_F(Tracked, AProjectChoiceSettingsJsonCannotKeepIsAnsweredAndNotTaken) {
  const fs::path file = store_.data() / "settings.json";
  sql("INSERT INTO projects(id, uid, name, created) VALUES (5, 'p5', 'Five', 1), (6, 'p6', 'Six', "
      "1)");
  ok("set_project", {{"projectId", 5}});
  for (const bool working : {false, true}) {
    SCOPED_TRACE(working ? "working" : "idle");
    if (working) ok("start_work");
    const std::string stored = testing_support::read_text(file);
    {
      const testing_support::FileSizeLimit full(16);
      EXPECT_EQ(err("set_project", {{"projectId", 6}}), "settings.json: File too large");
    }
    EXPECT_EQ(ok("get_state")["snapshot"]["project_id"], 5);
    EXPECT_EQ(testing_support::read_text(file), stored);
    EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM sessions WHERE project_id IS NOT 5"), 0);
    util::settings_reset();  // as the next start reads it
    EXPECT_EQ(util::settings_get().project_id, 5);
  }
}

TEST_F(Tracked, FocusAndPomodoro) {
  shell_.clear();
  EXPECT_EQ(ok("focus_mode", {{"on", true}})["type"], "tick");
  EXPECT_TRUE(tracker::STATE.s.focus);
  EXPECT_EQ(tick_states().size(), 1u) << "focus_mode emits the status itself";

  testing_support::must(util::settings_update([](util::Settings& s) { s.pomo_focus = 0; }));
  ok("start_work");
  ok("take_break");
  shell_.clear();
  ok("pomo", {{"action", "start"}});
  EXPECT_EQ(tracker::STATE.s.kind, "work") << "a pomodoro started on a break resumes work";
  ASSERT_TRUE(tracker::STATE.s.pomo);
  EXPECT_EQ(tracker::STATE.s.pomo->end, kNow + 60) << "pomo_focus 0 gives one minute";

  shell_.clear();
  ok("pomo", {{"action", "Pause"}});
  EXPECT_TRUE(zq_events().empty()) << "actions compare exactly";
  EXPECT_FALSE(tracker::STATE.s.pomo->paused_left);
  ok("pomo", {{"action", "stop"}});
  EXPECT_FALSE(tracker::STATE.s.pomo);
  shell_.clear();
  ok("pomo", {{"action", "pause"}});
  EXPECT_EQ(tick_states().size(), 1u) << "pause without a pomodoro still emits";
}

TEST_F(Tracked, SessionSaveValidates) {
  struct Case {
    json s;
    std::string error;  // empty: accepted
  } cases[] = {
      {{{"start", 1000}, {"end", 1000}}, "session.time"},
      {{{"start", 1000}, {"end", 1000 + 86400}}, ""},
      {{{"start", 1000}, {"end", 1000 + 86401}}, "session.time"},
      {{{"start", 2000}, {"end", 1000}}, "session.time"},
      {{{"end", 1000}}, "session.time"},
      {{{"start", 1000}}, "session.time"},
      {{{"start", 1000.0}, {"end", 2000}}, "session.time"},
      {{{"start", INT64_MIN}, {"end", INT64_MAX}}, "session.time"},
      {{{"start", kNow - 100}, {"end", kNow + 60}}, ""},
      {{{"start", kNow - 100}, {"end", kNow + 61}}, "session.future"},
      {"not an object", "session.time"},
  };
  for (const auto& c : cases) {
    const Reply r = invoke("session_save", {{"s", c.s}});
    EXPECT_EQ(r.answers, 1);
    if (c.error.empty()) {
      EXPECT_TRUE(r.value && r.value->is_number_integer()) << c.s.dump();
    } else {
      EXPECT_EQ(r.error.value_or(""), c.error) << c.s.dump();
    }
  }
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM sessions"), 2);
  EXPECT_EQ(
      db::query_i64(
          "SELECT COUNT(*) FROM sessions WHERE manual = 1 AND source = 'manual' AND kind = 'work'"),
      2);
}

TEST_F(Tracked, SessionSaveKindNoteAndUpdate) {
  sql("INSERT INTO projects(id, uid, name, created) VALUES (3, 'p3', 'Three', 1)");
  const std::string long_note = std::string(599, 'a') + "\xC3\xA9";  // 600 characters
  const int64_t id = ok("session_save", {{"s",
                                          {{"start", 1000},
                                           {"end", 2000},
                                           {"kind", "Break"},
                                           {"note", long_note},
                                           {"project_id", 3},
                                           {"task_id", "4"}}}});
  const json row =
      db::query_json("SELECT kind, note, project_id, task_id FROM sessions WHERE id = ?1", {id})[0];
  EXPECT_EQ(row["kind"], "work");
  EXPECT_EQ(row["note"], std::string(500, 'a'));
  EXPECT_EQ(row["project_id"], 3);
  EXPECT_EQ(row["task_id"], nullptr);
  ok("session_save", {{"s", {{"id", id}, {"start", 1500}, {"end", 2500}, {"kind", "break"}}}});
  EXPECT_EQ(db::query_json("SELECT kind, start, end, note FROM sessions WHERE id = ?1", {id})[0],
            (json{{"kind", "break"}, {"start", 1500}, {"end", 2500}, {"note", ""}}));
  EXPECT_EQ(ok("session_save", {{"s", {{"id", 999}, {"start", 1500}, {"end", 2500}}}}), 999);
}

TEST_F(Tracked, EditingOnlyTheProjectKeepsATrackedRowAsRecorded) {
  sql("INSERT INTO projects(id, uid, name, created) VALUES (7, 'p7', 'Seven', 1)");
  ok("start_work");
  store_.system().advance(125);
  ok("end_work");
  const int64_t id = db::query_i64("SELECT id FROM sessions");
  const json before =
      db::query_json("SELECT start, end, manual FROM sessions WHERE id = ?1", {id})[0];
  ASSERT_EQ(before["manual"], 0);
  const auto save = [&](int64_t start, int64_t end, const char* kind) {
    ok("session_save", {{"s",
                         {{"id", id},
                          {"kind", kind},
                          {"start", start},
                          {"end", end},
                          {"project_id", 7},
                          {"task_id", nullptr},
                          {"note", "n"}}}});
    return db::query_json("SELECT start, end, manual, project_id FROM sessions WHERE id = ?1",
                          {id})[0];
  };
  const int64_t start = before["start"];
  const int64_t end = before["end"];
  EXPECT_EQ(save(start, end, "work"),
            (json{{"start", start}, {"end", end}, {"manual", 0}, {"project_id", 7}}));
  EXPECT_EQ(save(start, end, "break")["manual"], 1) << "a new kind is an edit by hand";
  ok("session_save", {{"s", {{"id", id}, {"kind", "work"}, {"start", start}, {"end", end}}}});
  EXPECT_EQ(save(start, end - 5, "work")["manual"], 1) << "new times are an edit by hand";
}

TEST_F(Tracked, RunningSessionKeepsItsTimesButTakesANote) {
  ok("start_work");
  const int64_t id = db::query_i64("SELECT id FROM sessions WHERE end IS NULL");
  shell_.clear();
  EXPECT_EQ(ok("session_save", {{"s", {{"id", id}, {"note", "x"}}}}), id);
  EXPECT_EQ(db::query_json("SELECT note, end FROM sessions WHERE id = ?1", {id})[0],
            (json{{"note", "x"}, {"end", nullptr}}));
  EXPECT_EQ(tick_states().size(), 1u);
  EXPECT_EQ(err("session_save", {{"s", {{"id", id}, {"start", kNow - 10}, {"end", kNow}}}}),
            "session.running");
  EXPECT_EQ(err("session_delete", {{"id", id}}), "session.running");
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM sessions WHERE id = ?1 AND end IS NULL", {id}), 1);

  const int64_t other = ok("session_save", {{"s", {{"start", 1000}, {"end", 2000}}}});
  shell_.clear();
  EXPECT_EQ(ok("session_delete", {{"id", other}}), nullptr);
  EXPECT_EQ(ok("session_delete", {{"id", other}}), nullptr) << "an id that is gone is no error";
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM sessions"), 1);
  EXPECT_EQ(tick_states().size(), 2u);
}

TEST_F(Tracked, ProjectDeleteClearsTheCurrentProject) {
  const int64_t p1 = ok("project_save", {{"p", {{"name", "One"}}}});
  const int64_t p2 = ok("project_save", {{"p", {{"name", "Two"}}}});
  const int64_t t1 = ok("task_save", {{"t", {{"name", "t"}, {"project_id", p1}}}});
  ok("set_project", {{"projectId", p1}, {"taskId", t1}});
  ok("start_work");
  const int64_t session = db::query_i64("SELECT id FROM sessions");

  ok("project_delete", {{"id", p2}});
  EXPECT_EQ(util::settings_get().project_id, p1) << "another project leaves the current one";
  shell_.clear();
  EXPECT_EQ(ok("project_delete", {{"id", p1}}), nullptr);
  EXPECT_EQ(util::settings_get().project_id, std::nullopt);
  EXPECT_EQ(util::settings_get().task_id, std::nullopt);
  EXPECT_EQ(tick_states().size(), 1u);
  EXPECT_EQ(db::query_json("SELECT project_id, task_id FROM sessions WHERE id = ?1", {session})[0],
            (json{{"project_id", nullptr}, {"task_id", nullptr}}));
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM tasks"), 0);
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM projects"), 0);
}

TEST_F(Tracked, TaskDeleteClearsTheCurrentTaskOnly) {
  const int64_t p = ok("project_save", {{"p", {{"name", "One"}}}});
  const int64_t t = ok("task_save", {{"t", {{"name", "t"}, {"project_id", p}}}});
  ok("set_project", {{"projectId", p}, {"taskId", t}});
  ok("start_work");
  ok("task_delete", {{"id", t}});
  EXPECT_EQ(util::settings_get().project_id, p);
  EXPECT_EQ(util::settings_get().task_id, std::nullopt);
  ok("end_work");
  ok("start_work");
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM sessions WHERE task_id IS NOT NULL"), 0)
      << "new sessions carry no deleted task";
}

// Deleting the current project or task changes the rows, the running row's
// link among them, and the current choice together, or none of them: a
// current id that outlived its row would bill the next hours to whatever is
// created next and takes the reused id.
TEST_F(Tracked, DeletingTheCurrentProjectOrTaskChangesEverythingOrNothing) {
  const fs::path settings_file = store_.data() / "settings.json";
  struct Failure {
    const char* name;
    std::function<rlim_t()> arrange;  // the file size limit while the delete runs, or 0
    bool applied;                     // whether the delete goes through all the same
  };
  const std::vector<Failure> failures = {
      // The running row stays one row: no new session is written for the delete.
      {"new session rows refused",
       [] {
         sql("CREATE TRIGGER refuse BEFORE INSERT ON sessions BEGIN SELECT RAISE(ABORT, 'full'); "
             "END");
         return rlim_t{0};
       },
       true},
      {"the log cannot grow at COMMIT",
       [&] {
         sql("PRAGMA wal_checkpoint(TRUNCATE)");
         // Room for settings.json, none for a page of the log.
         EXPECT_LT(fs::file_size(settings_file), 4000u);
         return rlim_t{4000};
       },
       false},
      {"settings.json cannot be written", [] { return rlim_t{16}; }, false},
  };
  for (const std::string command : {"project_delete", "task_delete"}) {
    for (const auto& failure : failures) {
      SCOPED_TRACE(command + ", " + failure.name);
      const int64_t p = ok("project_save", {{"p", {{"name", "Chosen"}}}});
      const int64_t t = ok("task_save", {{"t", {{"name", "t"}, {"project_id", p}}}});
      ok("set_project", {{"projectId", p}, {"taskId", t}});
      ok("start_work");
      store_.system().advance(60);
      const int64_t running = db::query_i64("SELECT id FROM sessions WHERE end IS NULL");
      Reply reply;
      {
        std::optional<testing_support::FileSizeLimit> limit;
        if (const rlim_t bytes = failure.arrange(); bytes != 0) limit.emplace(bytes);
        reply = invoke(command, {{"id", command == "project_delete" ? p : t}});
      }
      sql("DROP TRIGGER IF EXISTS refuse");
      EXPECT_EQ(reply.error.has_value(), !failure.applied) << reply.error.value_or("");
      const bool project_gone = failure.applied && command == "project_delete";
      const bool task_gone = failure.applied;
      const json kept_project = project_gone ? json(nullptr) : json(p);
      const json kept_task = task_gone ? json(nullptr) : json(t);
      EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM projects WHERE id = ?1", {p}),
                project_gone ? 0 : 1);
      EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM tasks WHERE id = ?1", {t}), task_gone ? 0 : 1);
      EXPECT_EQ(db::query_json("SELECT id, project_id, task_id FROM sessions WHERE end IS NULL"),
                (json{{{"id", running}, {"project_id", kept_project}, {"task_id", kept_task}}}));
      const json snap = ok("get_state")["snapshot"];
      EXPECT_EQ(snap["project_id"], kept_project);
      EXPECT_EQ(snap["task_id"], kept_task);
      util::settings_reset();  // as the next start reads it
      EXPECT_EQ(util::settings_get().project_id,
                project_gone ? std::nullopt : std::optional<int64_t>(p));
      EXPECT_EQ(util::settings_get().task_id, task_gone ? std::nullopt : std::optional<int64_t>(t));

      // A project made next (it may take the deleted one's id) and an hour of
      // work: the hour goes only where the user chose.
      const int64_t made = ok("project_save", {{"p", {{"name", "NewProject"}}}});
      ok("end_work");
      ok("start_work");
      store_.system().advance(3600);
      ok("end_work");
      EXPECT_EQ(db::query_json(
                    "SELECT project_id FROM sessions ORDER BY id DESC LIMIT 1")[0]["project_id"],
                kept_project);
      if (project_gone) {
        EXPECT_EQ(made, p) << "the id is reused, which is why the choice must go with the row";
      }
      sql("DELETE FROM sessions");
      sql("DELETE FROM tasks");
      sql("DELETE FROM projects");
    }
  }
}

// Projects 3 and 7, task 7 in project 3 and task 3 in project 7, and the
// choice project 3 with task 7: a project's id and a task's id that are
// equal belong to different rows, and only the id of its own kind clears.
void two_projects_two_tasks() {
  sql("INSERT INTO projects(id, uid, name, created) VALUES (3, 'p3', 'Three', 1), (7, 'p7', "
      "'Seven', 1)");
  sql("INSERT INTO tasks(id, uid, project_id, name, created) VALUES (7, 't7', 3, 'Task seven', 1), "
      "(3, 't3', 7, 'Task three', 1)");
}

// The choice in memory and in settings.json, as (project, task).
json stored_choice(const fs::path& file) {
  const util::Settings memory = util::settings_get();
  const auto disk = util::settings_parse(testing_support::read_text(file));
  EXPECT_TRUE(disk.ok());
  EXPECT_EQ(disk->project_id, memory.project_id) << "settings.json and memory disagree";
  EXPECT_EQ(disk->task_id, memory.task_id) << "settings.json and memory disagree";
  return json::array({memory.project_id ? json(*memory.project_id) : json(nullptr),
                      memory.task_id ? json(*memory.task_id) : json(nullptr)});
}

TEST_F(Tracked, ADeleteClearsOnlyTheChoiceOfItsOwnKind) {
  const fs::path file = store_.data() / "settings.json";
  two_projects_two_tasks();
  ok("set_project", {{"projectId", 3}, {"taskId", 7}});
  ok("start_work");
  const struct {
    const char* command;
    int64_t id;
    json choice_after;
  } steps[] = {
      {"task_delete", 3, json::array({3, 7})},        // the current project's id, a task of another
      {"project_delete", 7, json::array({3, 7})},     // the current task's id, another project
      {"task_delete", 7, json::array({3, nullptr})},  // the current task
      {"project_delete", 3, json::array({nullptr, nullptr})},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.command) + " " + std::to_string(step.id));
    EXPECT_EQ(ok(step.command, {{"id", step.id}}), nullptr);
    EXPECT_EQ(stored_choice(file), step.choice_after);
    EXPECT_EQ(db::query_json("SELECT project_id, task_id FROM sessions WHERE end IS NULL")[0],
              (json{{"project_id", step.choice_after[0]}, {"task_id", step.choice_after[1]}}));
    util::settings_reset();  // as the next start reads it
    EXPECT_EQ(stored_choice(file), step.choice_after);
  }
}

// settings.json alone refuses the new choice (an unreadable file there that
// cannot be kept beside itself: every name for the copy is taken) while the
// database would take the delete: the delete is refused and nothing changes.
TEST_F(Tracked, ADeleteThatSettingsJsonAloneRefusesChangesNothing) {
  const fs::path file = store_.data() / "settings.json";
  two_projects_two_tasks();
  ok("set_project", {{"projectId", 3}, {"taskId", 7}});
  ok("start_work");
  testing_support::write_text(file, "garbage");
  fs::last_write_time(file, std::chrono::file_clock::from_sys(
                                std::chrono::sys_seconds(std::chrono::seconds(kNow))));
  const std::string base = "settings.json.bad-20231114-221320";
  for (int n = 1; n <= 100; ++n) {
    fs::create_directories(store_.data() / (n == 1 ? base : base + "-" + std::to_string(n)) / "x");
  }
  for (const auto& [command, id] :
       std::vector<std::pair<std::string, int64_t>>{{"project_delete", 3}, {"task_delete", 7}}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(err(command, {{"id", id}}), "settings.json: File exists");
    EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM projects WHERE id = 3"), 1);
    EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM tasks WHERE id = 7"), 1);
    EXPECT_EQ(db::query_json("SELECT project_id, task_id FROM sessions WHERE end IS NULL")[0],
              (json{{"project_id", 3}, {"task_id", 7}}));
    EXPECT_EQ(util::settings_get().project_id, 3);
    EXPECT_EQ(util::settings_get().task_id, 7);
    EXPECT_EQ(testing_support::read_text(file), "garbage");
  }
}

// A session writer is held between its read of the current project and its
// row while another thread chooses a new project or deletes the current
// one. Whichever goes first, the running work names the project that
// settings.json and memory name, and no row names a deleted project.
TEST_F(Tracked, ASessionWriterAndAChoiceChangeNeverDisagree) {
  const fs::path file = store_.data() / "settings.json";
  struct Writer {
    const char* name;
    std::function<void()> arrange;  // the state before the writer
    std::function<void()> write;
  };
  const std::vector<Writer> writers = {
      {"work_start", [] {}, [] { (void)tracker::work_start("timer"); }},
      {"work_resume",
       [] {
         ok("start_work");
         ok("take_break");
       },
       [] { (void)tracker::work_resume(); }},
      {"break_start", [] { ok("start_work"); }, [] { (void)tracker::break_start(); }},
      {"idle_resolve",
       [this] {
         // Five minutes away, then back: the period waits for a decision.
         must(util::settings_update([](util::Settings& s) {
           s.idle_min = 1;
           s.work_reminder_min = 0;
           s.daily_goal_min = 0;
         }));
         auto& sys = store_.system();
         sys.press_key();
         ok("start_work");
         for (int i = 0; i < 333; ++i) {
           sys.advance(1);
           if (i < 30 || i >= 330) sys.press_key();
           tracker::tick(static_cast<uint64_t>(i + 1));
         }
         ASSERT_TRUE(tracker::STATE.s.idle_pending);
       },
       [] { (void)tracker::idle_resolve("break"); }},
  };
  for (const bool deleting : {false, true}) {
    for (const auto& writer : writers) {
      SCOPED_TRACE(std::string(writer.name) +
                   (deleting ? " racing project_delete" : " racing set_project"));
      const int64_t a = ok("project_save", {{"p", {{"name", "A"}}}});
      const int64_t b = ok("project_save", {{"p", {{"name", "B"}}}});
      ok("set_project", {{"projectId", a}});
      writer.arrange();
      Reply raced;
      {
        testing_support::HeldAfterTheChoiceRead held;
        std::thread session([&] { writer.write(); });
        ASSERT_TRUE(held.wait_held());
        raced = held.meanwhile([&] {
          return deleting ? invoke("project_delete", {{"id", a}})
                          : invoke("set_project", {{"projectId", b}});
        });
        session.join();
      }
      EXPECT_FALSE(raced.error) << raced.error.value_or("");
      const json choice = stored_choice(file);
      EXPECT_EQ(choice[0], deleting ? json(nullptr) : json(b));
      if (tracker::STATE.s.kind == "work") {
        // A break keeps the project it began with; the work follows the choice.
        EXPECT_EQ(
            db::query_json("SELECT project_id FROM sessions WHERE end IS NULL")[0]["project_id"],
            choice[0]);
      }
      EXPECT_EQ(
          db::query_i64(
              "SELECT COUNT(*) FROM sessions WHERE project_id IS NOT NULL AND project_id NOT IN "
              "(SELECT id FROM projects)"),
          0);
      must(tracker::work_end());
      sql("DELETE FROM sessions");
      sql("DELETE FROM projects");
    }
  }
}

// The current project and task change only with the running session: a
// page's settings patch that names them (an old copy of the record, say)
// leaves them as they are and saves the rest.
TEST_F(Tracked, ASettingsPatchLeavesTheChoiceToSetProject) {
  const fs::path file = store_.data() / "settings.json";
  two_projects_two_tasks();
  ok("set_project", {{"projectId", 3}, {"taskId", 7}});
  ok("start_work");
  const json view = ok("save_settings",
                       {{"patch", {{"project_id", 7}, {"task_id", nullptr}, {"theme", "dark"}}}});
  EXPECT_EQ(view["theme"], "dark");
  EXPECT_EQ(stored_choice(file), json::array({3, 7}));
  EXPECT_EQ(db::query_json("SELECT project_id, task_id FROM sessions WHERE end IS NULL")[0],
            (json{{"project_id", 3}, {"task_id", 7}}));
}

TEST_F(Tracked, DeletesAreAllOrNothing) {
  const int64_t p = ok("project_save", {{"p", {{"name", "Kept"}}}});
  const int64_t t = ok("task_save", {{"t", {{"name", "t"}, {"project_id", p}}}});
  sql("INSERT INTO sessions(uid, kind, start, end, project_id, task_id) VALUES ('u', 'work', 1, 2, "
      "?1, ?2)",
      {p, t});
  sql("CREATE TRIGGER no_project_delete BEFORE DELETE ON projects BEGIN SELECT RAISE(ABORT, "
      "'projects are kept'); END");
  sql("CREATE TRIGGER no_task_delete BEFORE DELETE ON tasks BEGIN SELECT RAISE(ABORT, 'tasks are "
      "kept'); END");
  EXPECT_EQ(err("project_delete", {{"id", p}}), "tasks are kept");
  EXPECT_EQ(err("task_delete", {{"id", t}}), "tasks are kept");
  EXPECT_EQ(db::query_json("SELECT project_id, task_id FROM sessions")[0],
            (json{{"project_id", p}, {"task_id", t}}))
      << "the sessions were not unlinked";
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM tasks"), 1);
}

TEST_F(Tracked, PopupTakeAndActions) {
  EXPECT_EQ(ok("popup_take"), json::array());
  events::alert_push({{"kind", "eye"}, {"data", json::object()}});
  events::alert_push({{"kind", "goal"}, {"data", {{"mins", 360}}}});
  EXPECT_EQ(ok("popup_take"),
            json::parse(R"([{"kind":"eye","data":{}},{"kind":"goal","data":{"mins":360}}])"));
  EXPECT_EQ(ok("popup_take"), json::array());

  ok("start_work");
  ok("popup_action", {{"kind", "pomo"}, {"action", "Skip"}});
  ok("popup_action", {{"kind", "break_reminder"}, {"action", "break"}});
  EXPECT_EQ(tracker::STATE.s.kind, "break");
  ok("resume_work");
  ok("popup_action", {{"kind", "goal"}, {"action", "end"}});
  EXPECT_EQ(tracker::STATE.s.kind, "idle");
  shell_.clear();
  ok("popup_action", {{"kind", "overtime"}, {"action", "show"}});
  EXPECT_EQ(shell_.calls("window_show").size(), 1u);
  ok("popup_action", {{"kind", "idle"}, {"action", "show"}});  // an idle answer, not a window
  EXPECT_EQ(shell_.calls("window_show").size(), 1u);
}

TEST_F(Tracked, HideMainFollowsCloseToTrayAndQuitEndsWork) {
  ok("start_work");
  ok("hide_main");
  EXPECT_EQ(shell_.calls("window_hide").size(), 1u);
  EXPECT_EQ(tracker::STATE.s.kind, "work");
  EXPECT_FALSE(shell_.exit_code());
  // No panel shows the tray icon: a hidden window could not come back, so it is minimised.
  shell_.window_show("main");
  shell_.set_tray_present(false);
  ok("hide_main");
  EXPECT_EQ(shell_.calls("window_hide").size(), 1u);
  EXPECT_TRUE(shell_.window_minimized("main"));
  EXPECT_TRUE(shell_.window_visible("main"));
  EXPECT_FALSE(shell_.exit_code());

  testing_support::must(util::settings_update([](util::Settings& s) { s.close_to_tray = false; }));
  store_.system().advance(30);
  ok("hide_main");
  EXPECT_EQ(shell_.exit_code(), 0);
  EXPECT_EQ(db::query_json("SELECT end FROM sessions")[0]["end"], kNow + 30)
      << "the session ends before the exit";

  ok("start_work");
  ok("quit_app");
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM sessions WHERE end IS NULL"), 0);
  EXPECT_EQ(shell_.calls("exit").size(), 2u);
  // A second quit, before the process is gone, ends nothing more.
  const json ended = db::query_json("SELECT id, end FROM sessions ORDER BY id");
  store_.system().advance(30);
  ok("quit_app");
  EXPECT_EQ(db::query_json("SELECT id, end FROM sessions ORDER BY id"), ended);
}

}  // namespace
}  // namespace app_test
