// The write commands beside the tracker's own made to fail for want of room:
// the disk, the user's quota and the file size limit are one cause, told in
// the words a full disk gets.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "db/query.h"
#include "support/fault_vfs.h"

namespace app_test {
namespace {

using nlohmann::json;
using testing_support::Fault;
using testing_support::FaultVfs;

class WriteRoom : public AppTest {};

// Each command is run under each fault. Running out of disk, quota or file size must read like
// SQLITE_FULL, a plain I/O error must not, and no row may change.
TEST_F(WriteRoom, EveryWriteCommandTellsALackOfRoomInTheSameWords) {
  struct Command {
    const char* name;
    json args;
  };
  // The commands cover creating, updating and deleting projects, tasks and sessions, plus the
  // language setting kept in kv.
  const std::vector<Command> commands = {
      {"project_save", {{"p", {{"name", "New"}}}}},
      {"project_save", {{"p", {{"id", 3}, {"name", "Renamed"}}}}},
      {"project_delete", {{"id", 3}}},
      {"task_save", {{"t", {{"name", "New"}, {"project_id", 3}}}}},
      {"task_save", {{"t", {{"id", 7}, {"name", "Renamed"}}}}},
      {"task_delete", {{"id", 7}}},
      {"session_save", {{"s", {{"start", kNow - 600}, {"end", kNow - 60}, {"project_id", 3}}}}},
      {"session_save", {{"s", {{"id", 1}, {"start", kNow - 900}, {"end", kNow - 60}}}}},
      {"session_save", {{"s", {{"id", 1}, {"note", "a note"}}}}},
      {"session_delete", {{"id", 1}}},
      {"set_ui_lang", {{"lang", "bn"}}},
  };
  // The expected words are SQLite's own text for a full database.
  const std::string full = sqlite3_errstr(SQLITE_FULL);
  const struct {
    Fault fault;
    std::string words;
  } faults[] = {
      {Fault::full(), full},
      {Fault::io(ENOSPC), full},
      {Fault::io(EDQUOT), full},
      {Fault::io(EFBIG), full},
      // A failing device is no lack of room.
      {Fault::io(EIO), sqlite3_errstr(SQLITE_IOERR)},
  };
  FaultVfs vfs;
  for (const auto& command : commands) {
    for (const auto& f : faults) {
      SCOPED_TRACE(std::string(command.name) + " " + command.args.dump() + ", " + f.fault.name());
      // The rows are rebuilt before each case, so every command finds project 3, task 7 and
      // session 1 however the case before it ended.
      sql("DELETE FROM sessions");
      sql("DELETE FROM tasks");
      sql("DELETE FROM projects");
      sql("DELETE FROM kv WHERE k = 'ui_lang'");
      sql("INSERT INTO projects(id, uid, name, created) VALUES (3, 'p3', 'Three', 1)");
      sql("INSERT INTO tasks(id, uid, project_id, name, created) VALUES (7, 't7', 3, 'Seven', 1)");
      sql("INSERT INTO sessions(id, uid, kind, start, end, project_id) VALUES (1, 's1', 'work', "
          "?1, ?2, 3)",
          {kNow - 1200, kNow - 1000});
      // This snapshot is what the database must still hold after the failed command.
      const std::string rows = testing_support::database_rows();
      // The fault is armed to keep firing after it first fires, so a retry cannot get the write
      // through.
      vfs.arm(1, f.fault.and_later());
      const Reply reply = invoke(command.name, command.args);
      // Whether the fault fired is read before disarming.
      const bool fired = vfs.fired();
      vfs.disarm();
      // If the fault never fired, the command never wrote, and the checks below would prove
      // nothing.
      ASSERT_TRUE(fired) << "the command wrote nothing";
      // A reply with no error becomes text that never matches, so a command that reports success
      // also fails this check.
      EXPECT_EQ(reply.error.value_or("answered as done"), f.words);
      // The failed write must leave every row exactly as before.
      EXPECT_EQ(testing_support::database_rows(), rows);
    }
  }
}

}  // namespace
}  // namespace app_test
