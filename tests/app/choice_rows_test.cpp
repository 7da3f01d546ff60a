// The current project and task checked against the tables. Ids are reused
// (the highest deleted id goes to the next project made), so a choice that
// outlived its row would bill its hours to whatever is made next: whichever
// way the id stays behind (a page that still lists it, a delete cut short
// before settings.json followed, a disk that stayed full), no session row
// names it and the next start clears it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/process.h"
#include "app/runtime.h"
#include "app/setup.h"
#include "app_fixture.h"
#include "db/connection.h"
#include "db/query.h"
#include "support/child.h"
#include "support/choice_hold.h"
#include "support/fail_points.h"
#include "support/references.h"
#include "tracker/state.h"
#include "util/lock_order.h"
#include "util/settings/settings.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::names_without_rows;

constexpr const char* kChildData = "HL_CHOICE_CHILD_DATA";
constexpr const char* kChildCutAt = "HL_CHOICE_CHILD_CUT_AT";
const std::vector<std::string> kNone;

// Projects 3 and 7, task 7 in project 3, task 3 in project 7 and task 9 in
// none (ids of either kind that differ, so that a mix-up shows).
void projects_and_tasks() {
  sql("INSERT INTO projects(id, uid, name, created) VALUES (3, 'p3', 'Three', 1), (7, 'p7', "
      "'Seven', 1)");
  sql("INSERT INTO tasks(id, uid, project_id, name, created) VALUES (7, 't7', 3, 'Task seven', 1), "
      "(3, 't3', 7, 'Task three', 1), (9, 't9', NULL, 'Loose', 1)");
}

json choice_now() {
  const util::Settings s = util::settings_get();
  return json::array({s.project_id ? json(*s.project_id) : json(nullptr),
                      s.task_id ? json(*s.task_id) : json(nullptr)});
}

// Nothing running, the rows above alone, the choice (3, 7); and work on it.
void chosen_afresh(bool working) {
  ok("end_work");
  sql("DELETE FROM sessions");
  sql("DELETE FROM tasks");
  sql("DELETE FROM projects");
  projects_and_tasks();
  ok("set_project", {{"projectId", 3}, {"taskId", 7}});
  if (working) ok("start_work");
}

json open_row() {
  return db::query_json("SELECT project_id, task_id FROM sessions WHERE end IS NULL")[0];
}

class ChoiceRows : public AppTest {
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
  // As the program starts again on the data folder as it is: nothing of this
  // run's memory kept, settings.json read anew, the start-up run.
  void restart() {
    running_.stop();
    tracker::state_reset();
    util::settings_reset();
    db::connection_reopen();
    running_ = app::setup();
    app::runtime().wait_idle();
  }
  app::Running running_;
};

// A page that still lists a deleted project chooses it and work starts: the
// project made next takes the id, and none of the hours.
TEST_F(ChoiceRows, AProjectChosenAfterItsDeleteBillsNothingToTheNextOne) {
  const int64_t gone = ok("project_save", {{"p", {{"name", "Old client"}}}});
  ok("project_delete", {{"id", gone}});
  EXPECT_EQ(err("set_project", {{"projectId", gone}}), "project.missing");
  EXPECT_EQ(choice_now(), json::array({nullptr, nullptr}));
  ok("start_work");
  store_.system().advance(3600);
  ok("end_work");
  const int64_t later = ok("project_save", {{"p", {{"name", "Made later"}}}});
  ASSERT_EQ(later, gone) << "the id is reused";
  const json projects = ok("projects");
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(projects[0]["total"], nullptr) << "work done before the project existed";
  EXPECT_EQ(names_without_rows(), kNone);
}

// set_project takes a project with its row and a task with its row inside
// that project (a task of none without a project); anything else is refused
// and changes nothing, neither the choice nor the running row.
TEST_F(ChoiceRows, SetProjectTakesOnlyIdsWithTheirRows) {
  projects_and_tasks();
  struct Case {
    json project;
    json task;
    const char* refusal;  // nullptr: taken
  };
  const Case cases[] = {
      {3, 7, nullptr},
      {3, nullptr, nullptr},
      {nullptr, nullptr, nullptr},
      {nullptr, 9, nullptr},
      {5, nullptr, "project.missing"},
      {5, 7, "project.missing"},
      {3, 8, "task.missing"},
      {3, 3, "task.missing"},  // a task of project 7
      {3, 9, "task.missing"},  // a task of no project
      {nullptr, 7, "task.missing"},
  };
  for (const bool working : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.project.dump() + ", " + c.task.dump() + (working ? ", working" : ", idle"));
      ok("end_work");
      sql("DELETE FROM sessions");
      ok("set_project", {{"projectId", 7}, {"taskId", 3}});
      if (working) ok("start_work");
      const std::string file = testing_support::read_text(store_.data() / "settings.json");
      const Reply reply = invoke("set_project", {{"projectId", c.project}, {"taskId", c.task}});
      if (c.refusal == nullptr) {
        EXPECT_FALSE(reply.error) << reply.error.value_or("");
        EXPECT_EQ(choice_now(), json::array({c.project, c.task}));
        if (working) {
          EXPECT_EQ(open_row(), (json{{"project_id", c.project}, {"task_id", c.task}}));
        }
      } else {
        EXPECT_EQ(reply.error.value_or("taken"), c.refusal);
        EXPECT_EQ(choice_now(), json::array({7, 3}));
        EXPECT_EQ(testing_support::read_text(store_.data() / "settings.json"), file);
        if (working) {
          EXPECT_EQ(open_row(), (json{{"project_id", 7}, {"task_id", 3}}));
        }
      }
      EXPECT_EQ(names_without_rows(), kNone);
    }
  }
}

// settings.json names rows that are gone (a file an earlier run left): every
// writer takes such an id as no choice, and the start clears it in the file.
TEST_F(ChoiceRows, AChoiceWithoutItsRowsIsNoChoice) {
  projects_and_tasks();
  struct Case {
    json project;
    json task;
    json written;  // the work row's (project, task)
    json kept;     // the choice after a start
  };
  const Case cases[] = {
      {5, nullptr, {nullptr, nullptr}, {nullptr, nullptr}},
      {5, 7, {nullptr, nullptr}, {nullptr, nullptr}},
      {3, 8, {3, nullptr}, {3, nullptr}},
      {3, 3, {3, nullptr}, {3, nullptr}},
      {nullptr, 7, {nullptr, nullptr}, {nullptr, nullptr}},
      {3, 7, {3, 7}, {3, 7}},
      {nullptr, 9, {nullptr, 9}, {nullptr, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.project.dump() + ", " + c.task.dump());
    ok("end_work");
    sql("DELETE FROM sessions");
    must(util::settings_update([&](util::Settings& s) {
      s.project_id =
          c.project.is_null() ? std::nullopt : std::optional<int64_t>(c.project.get<int64_t>());
      s.task_id = c.task.is_null() ? std::nullopt : std::optional<int64_t>(c.task.get<int64_t>());
    }));
    ok("start_work");
    EXPECT_EQ(open_row(), (json{{"project_id", c.written[0]}, {"task_id", c.written[1]}}));
    ok("take_break");
    EXPECT_EQ(open_row(), (json{{"project_id", c.written[0]}, {"task_id", nullptr}}));
    restart();
    EXPECT_EQ(choice_now(), c.kept);
    util::settings_reset();
    EXPECT_EQ(choice_now(), c.kept) << "in settings.json";
    EXPECT_EQ(names_without_rows(), kNone);
  }
}

// Another program deletes the chosen rows while a writer is between its
// read of the choice and its row: the transaction that writes the row checks
// them again, and the row names none.
TEST_F(ChoiceRows, RowsGoneAfterTheChoiceReadAreNotNamed) {
  struct Writer {
    const char* name;
    std::function<void()> arrange;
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
  };
  for (const bool task_only : {false, true}) {
    for (const auto& writer : writers) {
      SCOPED_TRACE(std::string(writer.name) +
                   (task_only ? ", the task gone" : ", the project gone"));
      chosen_afresh(/*working=*/false);
      writer.arrange();
      {
        testing_support::HeldAfterTheChoiceRead held;
        std::thread session([&] { writer.write(); });
        ASSERT_TRUE(held.wait_held());
        held.meanwhile([&] {
          sql(task_only ? "DELETE FROM tasks WHERE id = 7" : "DELETE FROM projects WHERE id = 3");
          return true;
        });
        session.join();
      }
      // The rows written before the delete name what was there then; the new one names what is
      // left.
      const json row = open_row();
      EXPECT_EQ(row["project_id"], task_only ? json(3) : json(nullptr));
      EXPECT_EQ(row["task_id"], nullptr);
    }
  }
}

// Deleting the current project or task tells the pages once the choice lock
// is let go: the snapshot's queries and the shell's post run without it.
TEST_F(ChoiceRows, ADeleteOfTheChoiceTellsThePagesWithoutTheChoiceLock) {
  int emitted = 0;
  int under_the_lock = 0;
  shell_.set_emit_listener([&](const std::string&, const json&) {
    ++emitted;
    if (util::lock_rank_held(util::LockRank::choice)) ++under_the_lock;
  });
  for (const auto& [command, id] :
       std::vector<std::pair<std::string, int64_t>>{{"task_delete", 7}, {"project_delete", 3}}) {
    SCOPED_TRACE(command);
    chosen_afresh(/*working=*/true);
    emitted = under_the_lock = 0;
    ok(command, {{"id", id}});
    EXPECT_GE(emitted, 1);
    EXPECT_EQ(under_the_lock, 0);
  }
  shell_.set_emit_listener(nullptr);
}

// Not a test: deletes the current project in a fresh process on the data
// folder the parent names, cut at the file writer's nth call (ended by
// SIGKILL there), or run whole (exit 0).
TEST_F(ChoiceRows, DISABLED_DeleteCutInThisProcess) {
  const char* data = std::getenv(kChildData);
  const char* cut_at = std::getenv(kChildCutAt);
  if (data == nullptr || cut_at == nullptr) GTEST_SKIP() << "run by a cut loop";
  setenv("ZQX_DATA", data, 1);
  db::connection_reopen();
  util::settings_reset();
  util::sys::fail_reset();
  util::sys::cut_nth(std::stoull(cut_at));
  ::_exit(invoke("project_delete", {{"id", 3}}).error ? 1 : 0);
}

// The delete of the current project killed at each call of the settings'
// file writer, among them the one between its COMMIT and the rename that puts
// the new settings.json in place: after a start, the choice names a project
// that exists or none, work started then names none that is gone, and the
// project made next bills nothing of it.
TEST_F(ChoiceRows, ADeleteKilledAnywhereLeavesNoChoiceOfAGoneProject) {
  const fs::path data = store_.data();
  bool cut_after_the_delete = false;
  uint64_t n = 1;
  for (;; ++n) {
    SCOPED_TRACE("killed at the file writer's call " + std::to_string(n));
    ASSERT_LT(n, 40u);
    chosen_afresh(/*working=*/true);
    const auto child =
        testing_support::run_test_alone("ChoiceRows.DISABLED_DeleteCutInThisProcess",
                                        {std::string(kChildData) + "=" + data.string(),
                                         std::string(kChildCutAt) + "=" + std::to_string(n)});
    restart();
    const bool deleted = db::query_i64("SELECT COUNT(*) FROM projects WHERE id = 3") == 0;
    if (deleted && child.exit_code == -1) cut_after_the_delete = true;
    EXPECT_EQ(choice_now(), deleted ? json::array({nullptr, nullptr}) : json::array({3, 7}));
    util::settings_reset();
    EXPECT_EQ(choice_now(), deleted ? json::array({nullptr, nullptr}) : json::array({3, 7}))
        << "in settings.json";
    ok("start_work");
    EXPECT_EQ(names_without_rows(), kNone);
    if (child.exit_code != -1) {
      EXPECT_EQ(child.exit_code, 0) << child.output;
      EXPECT_TRUE(deleted);
      break;
    }
  }
  EXPECT_TRUE(cut_after_the_delete) << "no cut fell between the COMMIT and the rename";
}

// The rename after the delete's COMMIT fails, and so does writing the file
// again: the disk stays full until the program ends. The delete answers the
// failure; the file still names the project; the next start clears it.
TEST_F(ChoiceRows, ADeleteOnADiskThatStaysFullLeavesNoChoiceAfterAStart) {
  bool rows_went_without_the_file = false;
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE("full from the file writer's call " + std::to_string(n));
    ASSERT_LT(n, 40u);
    chosen_afresh(/*working=*/true);
    util::sys::fail_reset();
    util::sys::fail_nth(n, ENOSPC, /*sticky=*/true);
    const Reply deleted = invoke("project_delete", {{"id", 3}});
    const bool reached = util::sys::calls() >= n;
    util::sys::fail_reset();
    const bool gone = db::query_i64("SELECT COUNT(*) FROM projects WHERE id = 3") == 0;
    if (deleted.error && gone) rows_went_without_the_file = true;
    EXPECT_EQ(names_without_rows(), kNone) << "in memory";
    restart();
    EXPECT_EQ(choice_now(), gone ? json::array({nullptr, nullptr}) : json::array({3, 7}));
    EXPECT_EQ(names_without_rows(), kNone);
    if (!reached) {
      EXPECT_FALSE(deleted.error) << deleted.error.value_or("");
      break;
    }
  }
  EXPECT_TRUE(rows_went_without_the_file) << "no failure fell after the COMMIT";
}

}  // namespace
}  // namespace app_test
