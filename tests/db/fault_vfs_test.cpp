// The tests' fault-injecting VFS: it counts the points where SQLite writes,
// syncs, truncates, reads or locks, fails the chosen one as the chosen fault,
// and the system's error number reaches sqlite3_system_errno as a real
// failure's does.
#include "support/fault_vfs.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <string>

#include "db/connection.h"
#include "db/query.h"
#include "support/must.h"
#include "support/temp_dir.h"

namespace {

using testing_support::Fault;
using testing_support::FaultLoop;
using testing_support::FaultVfs;
using testing_support::FreshStore;
using testing_support::TempDir;

int64_t kv_rows() {
  return db::query_i64("SELECT COUNT(*) FROM kv");
}

TEST(FaultVfs, CountsTheWritesOfAWriteAndNoneOfARead) {
  FreshStore store;
  FaultVfs vfs;
  (void)db::query_i64("SELECT COUNT(*) FROM sessions");
  EXPECT_EQ(vfs.points(), 0);
  testing_support::must(db::execute("INSERT INTO kv(k, v) VALUES ('a', '1')"));
  EXPECT_GT(vfs.points(), 0) << "the shared connection does not write through the VFS";
  EXPECT_FALSE(vfs.fired());
}

// Each fault as SQLite's unix VFS would report it: the code, and the
// system's number behind an I/O error, which decides the cause.
TEST(FaultVfs, FailsTheArmedPointWithTheChosenCodeAndNumber) {
  struct Case {
    Fault fault;
    int primary_code;
    int system_errno;  // read only for an I/O error
  };
  const Case cases[] = {
      {Fault::full(), SQLITE_FULL, 0},           {Fault::io(ENOSPC), SQLITE_IOERR, ENOSPC},
      {Fault::io(EDQUOT), SQLITE_IOERR, EDQUOT}, {Fault::io(EFBIG), SQLITE_IOERR, EFBIG},
      {Fault::io(EIO), SQLITE_IOERR, EIO},
  };
  TempDir dir;
  FaultVfs vfs;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() / "t.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault.name());
    vfs.arm(1, c.fault);
    const int rc = sqlite3_exec(db, "INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr);
    EXPECT_TRUE(vfs.fired());
    EXPECT_EQ(rc & 0xFF, c.primary_code) << sqlite3_errmsg(db);
    if (c.primary_code == SQLITE_IOERR) {
      EXPECT_EQ(sqlite3_system_errno(db), c.system_errno);
    }
    EXPECT_TRUE(sqlite3_get_autocommit(db));
  }
  vfs.disarm();
  EXPECT_EQ(sqlite3_exec(db, "INSERT INTO t VALUES (2)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT group_concat(x) FROM t", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "2");
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

// The loop walks every point once and stops when the path runs whole: a
// path of a known number of points is run that many times and once more.
TEST(FaultVfs, TheLoopFailsEachPointInTurnUntilThePathRunsWhole) {
  FreshStore store;
  FaultVfs vfs;
  const char* insert = "INSERT INTO kv(k, v) VALUES ('a', '1')";
  // The log's first write has a header to write too: count in the state the loop runs in.
  testing_support::must(db::execute(insert));
  testing_support::must(db::execute("DELETE FROM kv"));
  vfs.disarm();
  testing_support::must(db::execute(insert));
  const int expected = vfs.points();
  ASSERT_GT(expected, 0);

  int runs = 0;
  int failures = 0;
  bool ok = false;
  const int points = testing_support::each_fault_point(
      vfs, Fault::io(ENOSPC),
      FaultLoop{.prepare = [] { testing_support::must(db::execute("DELETE FROM kv")); },
                .run =
                    [&] {
                      ++runs;
                      ok = db::execute(insert).ok();
                      if (!ok) ++failures;
                    },
                .check = [&](bool) { EXPECT_EQ(kv_rows(), ok ? 1 : 0); }});
  EXPECT_EQ(points, expected);
  EXPECT_EQ(runs, points + 1);
  EXPECT_EQ(failures, points) << "a failing point was answered as a success";
  EXPECT_TRUE(ok);
}

// A lasting fault keeps failing after the armed point, as a disk that stays
// full does; a passing one fails that point only.
TEST(FaultVfs, ALastingFaultFailsEveryLaterPoint) {
  FreshStore store;
  FaultVfs vfs;
  vfs.arm(1, Fault::full().and_later());
  EXPECT_FALSE(db::execute("INSERT INTO kv(k, v) VALUES ('a', '1')"));
  EXPECT_FALSE(db::execute("INSERT INTO kv(k, v) VALUES ('b', '1')"));
  vfs.arm(1, Fault::full());
  EXPECT_FALSE(db::execute("INSERT INTO kv(k, v) VALUES ('a', '1')"));
  EXPECT_TRUE(db::execute("INSERT INTO kv(k, v) VALUES ('b', '1')"));
  vfs.disarm();
  EXPECT_EQ(kv_rows(), 1);
}

// A read or lock fault on a connection with a cold cache, as the program's
// reads meet it: the statement fails with the fault's code (a refused lock
// that passes is retried by the busy handler and the read succeeds), and a
// short read never hands the statement the rows it did not read.
TEST(FaultVfs, FailsTheArmedReadOrLockAsAnotherProgramOrTheDiskWould) {
  struct Case {
    Fault fault;
    bool reads_rows;  // the statement answers the right rows
    int primary_code;
  };
  const Case cases[] = {
      {Fault::read(EIO), false, SQLITE_IOERR},
      {Fault::read(EIO).and_later(), false, SQLITE_IOERR},
      {Fault::busy(), true, SQLITE_OK},
      {Fault::busy().and_later(), false, SQLITE_BUSY},
  };
  TempDir dir;
  const std::string file = (dir.path() / "t.db").string();
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (7)", nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
  }
  FaultVfs vfs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault.name());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 50);
    vfs.arm(1, c.fault);
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT x FROM t", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
    EXPECT_TRUE(vfs.fired());
    EXPECT_GT(vfs.points(), 0);
    if (c.reads_rows) {
      ASSERT_EQ(rc, SQLITE_ROW) << sqlite3_errmsg(db);
      EXPECT_EQ(sqlite3_column_int(stmt, 0), 7);
    } else {
      EXPECT_EQ(rc & 0xFF, c.primary_code) << sqlite3_errmsg(db);
      if (c.fault.kind == Fault::Kind::read) {
        EXPECT_EQ(sqlite3_system_errno(db), EIO);
      }
    }
    sqlite3_finalize(stmt);
    vfs.disarm();
    sqlite3_close(db);
  }
}

// Each kind of point is counted apart: opening the shared connection reads
// the file and takes its lock, and a read of a warm cache writes nothing.
TEST(FaultVfs, CountsOnlyThePointsOfTheArmedKind) {
  FreshStore store;
  FaultVfs vfs;
  testing_support::must(db::execute("INSERT INTO kv(k, v) VALUES ('a', '1')"));
  vfs.disarm(Fault::Points::reads);
  db::connection_reopen();
  EXPECT_EQ(kv_rows(), 1);
  EXPECT_GT(vfs.points(), 0) << "a fresh connection passed no read through the VFS";
  vfs.disarm(Fault::Points::locks);
  db::connection_reopen();
  EXPECT_EQ(kv_rows(), 1);
  EXPECT_GT(vfs.points(), 0) << "a fresh connection took no lock through the VFS";
  vfs.disarm(Fault::Points::writes);
  EXPECT_EQ(kv_rows(), 1);
  EXPECT_EQ(vfs.points(), 0);
}

// Another program's write transaction on the shared connection's log: a
// refused write lock that passes is waited out, one that lasts fails the
// write as busy and changes nothing.
TEST(FaultVfs, ARefusedWriteLockIsWaitedOutOrFailsTheWriteAsBusy) {
  FreshStore store;
  FaultVfs vfs;
  (void)kv_rows();  // the file's own lock is taken and kept from here
  vfs.arm(1, Fault::busy());
  EXPECT_TRUE(db::execute("INSERT INTO kv(k, v) VALUES ('a', '1')"));
  EXPECT_TRUE(vfs.fired());
  {
    auto guard = db::CONNECTION.lock();
    sqlite3_busy_timeout(guard.get(), 50);
  }
  vfs.arm(1, Fault::busy().and_later());
  EXPECT_FALSE(db::execute("INSERT INTO kv(k, v) VALUES ('b', '1')"));
  vfs.disarm();
  EXPECT_EQ(kv_rows(), 1);
  EXPECT_TRUE(testing_support::shared_in_autocommit());
}

}  // namespace
