// The settings save, and the changes of the current project and task that
// land in the database and in settings.json together, made to fail at each
// call of the settings' file writer and at each write, sync and truncate of
// the database's files in turn.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "db/query.h"
#include "support/fail_points.h"
#include "support/fault_vfs.h"
#include "support/references.h"
#include "tracker/state.h"
#include "util/settings/settings.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::database_rows;
using testing_support::Fault;
using testing_support::FaultLoop;
using testing_support::FaultVfs;
using testing_support::names_without_rows;
using testing_support::shared_in_autocommit;

const std::vector<std::string> kNone;

// One path that changes settings.json, and the database with it when
// `rows_change`; `prepare` puts the same fixture in place before each run.
struct Path {
  const char* name;
  std::function<void()> prepare;
  std::function<util::Result<void>()> run;
  // Once the path succeeded, after a reload: the change is there.
  std::function<void()> landed;
};

util::Result<void> command(const std::string& name, const json& args) {
  const Reply reply = invoke(name, args);
  if (reply.error) return util::Error{*reply.error};
  return {};
}

json choice_of(const util::Settings& s) {
  return json::array({s.project_id ? json(*s.project_id) : json(nullptr),
                      s.task_id ? json(*s.task_id) : json(nullptr)});
}

// Projects 3 and 7, task 7 in project 3 and task 3 in project 7 (ids of
// either kind that differ, so that a mix-up shows), the choice (3, 7) and
// work running on it for a minute.
void chosen_and_working(platform::fake::FakeSystem& sys, int64_t secs = 60) {
  (void)tracker::work_end();
  sql("DELETE FROM sessions");
  sql("DELETE FROM tasks");
  sql("DELETE FROM projects");
  sql("INSERT INTO projects(id, uid, name, created) VALUES (3, 'p3', 'Three', 1), (7, 'p7', "
      "'Seven', 1)");
  sql("INSERT INTO tasks(id, uid, project_id, name, created) VALUES (7, 't7', 3, 'Task seven', 1), "
      "(3, 't3', 7, 'Task three', 1)");
  must(tracker::project_assign(3, 7));
  must(tracker::work_start("timer"));
  sys.advance(static_cast<double>(secs));
}

class ChoiceFaults : public AppTest {
 protected:
  fs::path file() const { return store_.data() / "settings.json"; }

  std::vector<Path> paths() {
    auto& sys = store_.system();
    return {
        {"a settings save",
         [] { must(util::settings_update([](util::Settings& s) { s.theme = "light"; })); },
         [] {
           const auto saved = util::settings_update([](util::Settings& s) { s.theme = "dark"; });
           return saved ? util::Result<void>{} : util::Result<void>{util::Error{saved.error()}};
         },
         [] { EXPECT_EQ(util::settings_get().theme, "dark"); }},
        {"deleting the current project", [&] { chosen_and_working(sys); },
         [] {
           return command("project_delete", {{"id", 3}});
         },
         [] {
           EXPECT_EQ(choice_of(util::settings_get()), json::array({nullptr, nullptr}));
           EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM projects WHERE id = 3"), 0);
           EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM tasks WHERE id = 7"), 0);
           EXPECT_EQ(
               db::query_json("SELECT project_id, task_id FROM sessions WHERE end IS NULL")[0],
               (json{{"project_id", nullptr}, {"task_id", nullptr}}));
         }},
        {"deleting the current task", [&] { chosen_and_working(sys); },
         [] {
           return command("task_delete", {{"id", 7}});
         },
         [] {
           EXPECT_EQ(choice_of(util::settings_get()), json::array({3, nullptr}));
           EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM tasks WHERE id = 7"), 0);
           EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM tasks WHERE id = 3"), 1);
           EXPECT_EQ(
               db::query_json("SELECT project_id, task_id FROM sessions WHERE end IS NULL")[0],
               (json{{"project_id", 3}, {"task_id", nullptr}}));
         }},
        {"a new project while working", [&] { chosen_and_working(sys); },
         [] {
           return command("set_project", {{"projectId", 7}, {"taskId", 3}});
         },
         [] {
           EXPECT_EQ(choice_of(util::settings_get()), json::array({7, 3}));
           EXPECT_EQ(
               db::query_json("SELECT project_id, task_id FROM sessions WHERE end IS NULL")[0],
               (json{{"project_id", 7}, {"task_id", 3}}));
           EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM sessions"), 2)
               << "the minute before stays on (3, 7)";
         }},
        {"a new project in the first seconds of work", [&] { chosen_and_working(sys, 2); },
         [] {
           return command("set_project", {{"projectId", 7}, {"taskId", 3}});
         },
         [] {
           EXPECT_EQ(choice_of(util::settings_get()), json::array({7, 3}));
           EXPECT_EQ(db::query_json("SELECT project_id, task_id FROM sessions")[0],
                     (json{{"project_id", 7}, {"task_id", 3}}))
               << "the young row itself moves";
           EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM sessions"), 1);
         }},
    };
  }

  // What a run must leave when it failed: everything as before, the
  // connection usable, no temporary beside settings.json; and the same path
  // goes through once nothing fails. When it succeeded, the change survives
  // a reload of both. `lasting`: whether the fault outlives the run (a disk
  // that stays broken), the one case where a rename after the database's
  // COMMIT can leave the file behind the rows.
  void check(const Path& path, const util::Result<void>& result, const std::string& rows_before,
             const std::string& file_before, const util::Settings& memory_before, bool lasting) {
    EXPECT_TRUE(shared_in_autocommit());
    EXPECT_EQ(names_without_rows(), kNone) << "in memory";
    for (const auto& entry : fs::directory_iterator(store_.data())) {
      EXPECT_NE(entry.path().filename().string().rfind(".settings.json", 0), 0u)
          << "a temporary stayed";
    }
    if (!result && database_rows() != rows_before) {
      // The rows changed for good, and the rename after them failed, and so
      // did writing the file again: memory follows the rows, and the next save writes the file.
      EXPECT_TRUE(lasting) << "the rows changed on a failure the file could have taken: "
                           << result.error();
      EXPECT_NE(result.error().rfind("settings.json: ", 0), std::string::npos) << result.error();
      util::sys::fail_reset();
      must(util::settings_update([](util::Settings&) {}));
    } else if (!result) {
      EXPECT_EQ(testing_support::read_text(file()), file_before);
      EXPECT_EQ(util::settings_json(util::settings_get()), util::settings_json(memory_before));
      util::settings_reset();  // as the next start reads it
      EXPECT_EQ(util::settings_json(util::settings_get()), util::settings_json(memory_before));
      const util::Result<void> again = path.run();
      ASSERT_TRUE(again) << "a later run failed: " << again.error();
    }
    EXPECT_EQ(testing_support::names_without_rows_after_a_start(), kNone) << "after a start";
    path.landed();
  }
};

// Every call the settings' file writer makes (write, sync, rename, link)
// fails in turn, once or from then on, as a full disk or a failing device.
TEST_F(ChoiceFaults, EachFailingCallOfTheSettingsWriterChangesAllOrNothing) {
  for (const Path& path : paths()) {
    SCOPED_TRACE(path.name);
    path.prepare();
    util::sys::fail_reset();
    must(path.run());
    const uint64_t points = util::sys::calls();
    ASSERT_GE(points, 3u) << "the file's bytes, its sync and its rename";
    for (const bool lasting : {false, true}) {
      for (const int error : {ENOSPC, EIO}) {
        for (uint64_t n = 1; n <= points; ++n) {
          SCOPED_TRACE("call " + std::to_string(n) + (lasting ? " and later" : "") + ", errno " +
                       std::to_string(error));
          path.prepare();
          const std::string rows = database_rows();
          const std::string bytes = testing_support::read_text(file());
          const util::Settings memory = util::settings_get();
          util::sys::fail_reset();
          util::sys::fail_nth(n, error, lasting);
          const util::Result<void> result = path.run();
          util::sys::fail_reset();
          check(path, result, rows, bytes, memory, lasting);
          if (HasFailure()) return;
        }
      }
    }
  }
}

// Every write, sync and truncate of the database's files fails in turn.
TEST_F(ChoiceFaults, EachFailingWriteOfTheDatabaseChangesAllOrNothing) {
  FaultVfs vfs;
  for (const Path& path : paths()) {
    if (std::string(path.name) == "a settings save") continue;  // it writes no row
    SCOPED_TRACE(path.name);
    std::vector<Fault> faults = testing_support::no_room_faults();
    faults.push_back(Fault::full().and_later());
    for (const Fault& fault : faults) {
      SCOPED_TRACE(fault.name() + (fault.lasting ? " and later" : ""));
      std::string rows;
      std::string bytes;
      util::Settings memory;
      util::Result<void> result;
      const int points = testing_support::each_fault_point(
          vfs, fault,
          FaultLoop{.prepare =
                        [&] {
                          path.prepare();
                          rows = database_rows();
                          bytes = testing_support::read_text(file());
                          memory = util::settings_get();
                        },
                    .run = [&] { result = path.run(); },
                    .check = [&](bool) { check(path, result, rows, bytes, memory, false); }});
      EXPECT_GE(points, 1);
    }
  }
}

// A disk that fills during the change: every write of the database fails,
// and so does every call of the settings' writer from the nth on. Whatever
// the settings managed to write before, the choice and the rows stay together.
TEST_F(ChoiceFaults, ADiskThatFillsDuringTheChangeKeepsTheChoiceWithTheRows) {
  for (const Path& path : paths()) {
    if (std::string(path.name) == "a settings save") continue;  // the loops above cover it
    SCOPED_TRACE(path.name);
    path.prepare();
    util::sys::fail_reset();
    must(path.run());
    const uint64_t points = util::sys::calls();
    FaultVfs vfs;
    for (uint64_t n = 1; n <= points + 1; ++n) {
      SCOPED_TRACE("full from the settings writer's call " + std::to_string(n));
      path.prepare();
      const std::string rows = database_rows();
      const std::string bytes = testing_support::read_text(file());
      const util::Settings memory = util::settings_get();
      util::sys::fail_reset();
      util::sys::fail_nth(n, ENOSPC, /*sticky=*/true);
      vfs.arm(1, Fault::full().and_later());
      const util::Result<void> result = path.run();
      vfs.disarm();
      util::sys::fail_reset();
      EXPECT_FALSE(result) << "no row could be written";
      check(path, result, rows, bytes, memory, true);
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace app_test
