// The start-up's recovery and the backup, made to fail at each write, sync
// and truncate of the database's files in turn, for want of room.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/backup.h"
#include "app/setup.h"
#include "app_fixture.h"
#include "db/connection.h"
#include "db/query.h"
#include "support/fail_points.h"
#include "support/fault_vfs.h"
#include "support/references.h"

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
                        EXPECT_EQ(testing_support::names_without_rows(),
                                  std::vector<std::string>{});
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

// A backup over an older one, made to fail at each point: the older backup
// at the target stays as it was, nothing of the new one is left beside it or
// beside tracker.db, the live rows are untouched, and the failure names its
// reason. The run that gets through puts a backup in place that restores.
class BackupLoops : public FaultLoops {
 protected:
  BackupLoops() {
    sql("INSERT INTO projects(uid, name, created) VALUES ('p', 'Alpha', ?1)", {kNow});
    fs::create_directories(folder_);
    must(app::backup_write(target_, "secret"));
    rows_ = database_rows();
    beside_target_ = names_in(folder_);
    beside_live_ = names_in(store_.data());
  }

  static std::string names_in(const fs::path& where) {
    std::string out;
    for (const auto& entry : fs::directory_iterator(where))
      out += entry.path().filename().string() + " ";
    return out;
  }

  // `older` is the target's content before the run.
  void check(const util::Result<void>& result, const std::string& older,
             const std::string& reason) {
    EXPECT_EQ(database_rows(), rows_);
    EXPECT_EQ(names_in(folder_), beside_target_);
    EXPECT_EQ(names_in(store_.data()), beside_live_);
    if (!result) {
      EXPECT_TRUE(testing_support::read_text(target_) == older) << "the older backup changed";
      EXPECT_NE(result.error().find(reason), std::string::npos) << result.error();
    } else {
      EXPECT_FALSE(testing_support::read_text(target_) == older)
          << "the new backup is not in place";
    }
  }

  void expect_restores() {
    sql("DELETE FROM projects");
    must(app::backup_read(target_, "secret"));
    EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM projects WHERE name = 'Alpha'"), 1);
  }

  const fs::path folder_ = store_.data().parent_path() / "backups";
  const fs::path target_ = folder_ / "week.zqbackup";
  std::string rows_;
  std::string beside_target_;
  std::string beside_live_;
};

// The database's copy fails at each write of SQLite's.
TEST_F(BackupLoops, TheDatabasesCopyFailingLeavesTheOlderBackup) {
  FaultVfs vfs;
  for (const Fault& fault : testing_support::no_room_faults()) {
    SCOPED_TRACE(fault.name());
    const std::string older = testing_support::read_text(target_);
    util::Result<void> result;
    testing_support::each_fault_point(
        vfs, fault,
        FaultLoop{.prepare = {},
                  .run = [&] { result = app::backup_write(target_, "secret"); },
                  .check =
                      [&](bool) {
                        const int err =
                            fault.kind == Fault::Kind::full ? ENOSPC : fault.system_errno;
                        check(result, older, store_.data().string() + ": " + std::strerror(err));
                      }});
    ASSERT_TRUE(result) << result.error();
  }
  expect_restores();
}

// The backup's own file fails at each write, sync and rename.
TEST_F(BackupLoops, TheBackupFilesWriteFailingLeavesTheOlderBackup) {
  struct Failure {
    int error;
    bool sticky;
  };
  for (const Failure& failure : {Failure{ENOSPC, false}, Failure{EDQUOT, false},
                                 Failure{EFBIG, false}, Failure{ENOSPC, true}}) {
    SCOPED_TRACE(std::string(strerrorname_np(failure.error)) +
                 (failure.sticky ? " and later" : ""));
    util::Result<void> result;
    bool fired = true;
    int n = 0;
    while (fired) {
      ++n;
      SCOPED_TRACE("call " + std::to_string(n));
      ASSERT_LT(n, 200) << "the backup still reached the failing call";
      const std::string older = testing_support::read_text(target_);
      util::sys::fail_reset();
      util::sys::fail_nth(static_cast<uint64_t>(n), failure.error, failure.sticky);
      result = app::backup_write(target_, "secret");
      fired = util::sys::calls() >= static_cast<uint64_t>(n);
      util::sys::fail_reset();
      check(result, older, std::strerror(failure.error));
      if (HasFailure()) return;  // one failing call is enough to tell
    }
    EXPECT_GT(n, 1);
    ASSERT_TRUE(result) << result.error();
  }
  expect_restores();
}

// The database's copy with each read failing in turn, once and for good: the
// backup holds every row, or it is refused with the older one kept.
TEST_F(BackupLoops, AReadOfTheDatabaseFailingLeavesTheOlderBackup) {
  FaultVfs vfs;
  for (const Fault& fault : testing_support::read_faults()) {
    SCOPED_TRACE(fault.name());
    std::string older;
    util::Result<void> result;
    const int points = testing_support::each_fault_point(
        vfs, fault,
        FaultLoop{.prepare =
                      [&] {
                        older = testing_support::read_text(target_);
                        db::connection_reopen();  // a cold cache: every page is read from the file
                      },
                  .run = [&] { result = app::backup_write(target_, "secret"); },
                  .check =
                      [&](bool fired) {
                        check(result, older, "");
                        if (result && fired) expect_restores();
                      }});
    EXPECT_GT(points, 0) << "the copy read nothing from the file";
    ASSERT_TRUE(result) << result.error();
  }
  expect_restores();
}

}  // namespace
}  // namespace app_test
