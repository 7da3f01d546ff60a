// The start-up's recovery and the backup, made to fail at each write, sync
// and truncate of the database's files in turn, for want of room.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/backup.h"
#include "app/setup.h"
#include "app_fixture.h"
#include "db/query.h"
#include "support/fault_vfs.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;
using testing_support::database_rows;
using testing_support::Fault;
using testing_support::FaultLoop;
using testing_support::FaultVfs;
using testing_support::shared_in_autocommit;

class FaultLoops : public AppTest {};

// Sessions a crash left open (a work and a break) with usage rows during
// them and after the last heartbeat, and one closed session before them.
void crashed_run() {
  sql("DELETE FROM sessions");
  sql("DELETE FROM app_usage");
  sql("INSERT INTO sessions(uid, kind, start, end) VALUES ('closed', 'work', ?1, ?2)",
      {kNow - 9000, kNow - 8000});
  sql("INSERT INTO sessions(uid, kind, start) VALUES ('open1', 'work', ?1)", {kNow - 5000});
  sql("INSERT INTO sessions(uid, kind, start) VALUES ('open2', 'break', ?1)", {kNow - 4000});
  sql("INSERT INTO app_usage(start, end, exe, app) VALUES (?1, ?2, 'a', 'A')",
      {kNow - 4900, kNow - 4800});
  sql("INSERT INTO app_usage(start, end, exe, app) VALUES (?1, ?2, 'b', 'B')",
      {kNow - 3900, kNow - 1000});
  sql("INSERT INTO app_usage(start, end, exe, app) VALUES (?1, ?2, 'c', 'C')",
      {kNow - 2000, kNow - 1900});
  sql("INSERT OR REPLACE INTO kv(k, v) VALUES ('alive', ?1)", {std::to_string(kNow - 3000)});
}

TEST_F(FaultLoops, TheStartUpRecoveryKeepsAllOrNothing) {
  crashed_run();
  must(app::crash_recover());
  const std::string recovered = database_rows();
  ASSERT_EQ(db::query_i64("SELECT COUNT(*) FROM sessions WHERE end IS NULL"), 0);
  FaultVfs vfs;
  for (const Fault& fault : testing_support::no_room_faults()) {
    SCOPED_TRACE(fault.name());
    std::string before;
    util::Result<void> result;
    testing_support::each_fault_point(
        vfs, fault,
        FaultLoop{.prepare =
                      [&] {
                        crashed_run();
                        before = database_rows();
                      },
                  .run = [&] { result = app::crash_recover(); },
                  .check =
                      [&](bool) {
                        EXPECT_TRUE(shared_in_autocommit());
                        if (!result) {
                          EXPECT_EQ(database_rows(), before) << "a failed recovery changed rows";
                          // The next start tries again from the same rows.
                          EXPECT_TRUE(db::execute("INSERT INTO kv(k, v) VALUES ('probe', '1')"));
                          EXPECT_TRUE(db::execute("DELETE FROM kv WHERE k = 'probe'"));
                          return;
                        }
                        db::connection_reopen();
                        EXPECT_EQ(database_rows(), recovered);
                      }});
  }
}

// The backup's copy of the database fails at each point: the older backup
// at the target stays as it was, nothing of the new one is left beside it or
// beside tracker.db, and the live rows are untouched. The run that gets
// through makes a backup that restores.
TEST_F(FaultLoops, ABackupThatFailsLeavesTheOlderOneAndNoTemporaries) {
  sql("INSERT INTO projects(uid, name, created) VALUES ('p', 'Alpha', ?1)", {kNow});
  const fs::path folder = store_.data().parent_path() / "backups";
  fs::create_directories(folder);
  const fs::path target = folder / "week.zqbackup";
  must(app::backup_write(target, "secret"));
  const std::string rows = database_rows();
  auto names_in = [](const fs::path& where) {
    std::string out;
    for (const auto& entry : fs::directory_iterator(where))
      out += entry.path().filename().string() + " ";
    return out;
  };
  const std::string beside_target = names_in(folder);
  const std::string beside_live = names_in(store_.data());
  FaultVfs vfs;
  for (const Fault& fault : testing_support::no_room_faults()) {
    SCOPED_TRACE(fault.name());
    // The backup the last loop's whole run left.
    const std::string older = testing_support::read_text(target);
    util::Result<void> result;
    testing_support::each_fault_point(
        vfs, fault,
        FaultLoop{
            .prepare = {},
            .run = [&] { result = app::backup_write(target, "secret"); },
            .check =
                [&](bool) {
                  EXPECT_EQ(database_rows(), rows);
                  EXPECT_EQ(names_in(folder), beside_target);
                  EXPECT_EQ(names_in(store_.data()), beside_live);
                  if (!result) {
                    EXPECT_TRUE(testing_support::read_text(target) == older)
                        << "the older backup changed";
                    EXPECT_NE(result.error().find(store_.data().string() + ": "), std::string::npos)
                        << result.error();
                  } else {
                    EXPECT_FALSE(testing_support::read_text(target) == older)
                        << "the new backup is not in place";
                  }
                }});
    ASSERT_TRUE(result) << result.error();
  }
  sql("DELETE FROM projects");
  must(app::backup_read(target, "secret"));
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM projects WHERE name = 'Alpha'"), 1);
}

}  // namespace
}  // namespace app_test
