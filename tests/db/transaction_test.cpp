// The one transaction runner: all or nothing, COMMIT's own failure answered,
// and the connection back in autocommit after every failure.
#include "db/transaction.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <functional>
#include <new>
#include <string>

#include "db/heartbeat.h"
#include "db/query.h"
#include "support/fault_vfs.h"
#include "support/file_size_limit.h"
#include "support/must.h"
#include "support/temp_dir.h"

namespace {

using testing_support::Fault;
using testing_support::FaultVfs;
using testing_support::FreshStore;
using testing_support::must;
using testing_support::TempDir;

bool shared_in_autocommit() {
  auto guard = db::CONNECTION.lock();
  return sqlite3_get_autocommit(guard.get()) != 0;
}

int64_t count(const std::string& sql) { return db::query_i64(sql); }

TEST(Transaction, CommitsEveryStatementOrNone) {
  FreshStore store;
  auto done = db::transaction([](db::Transaction& tx) -> util::Result<int64_t> {
    if (auto r = tx.execute("INSERT INTO kv(k, v) VALUES ('a', '1')"); !r) return r;
    return tx.insert("INSERT INTO kv(k, v) VALUES ('b', '2')");
  });
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(count("SELECT COUNT(*) FROM kv WHERE k IN ('a', 'b')"), 2);

  // A failing statement after a good one: nothing of either, the first failure's message.
  auto failed = db::transaction([](db::Transaction& tx) -> util::Result<void> {
    if (auto r = tx.execute("INSERT INTO kv(k, v) VALUES ('c', '3')"); !r) return util::Error{r.error()};
    if (auto r = tx.execute("INSERT INTO kv(k, v) VALUES ('a', '1')"); !r) return util::Error{r.error()};
    return {};
  });
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("UNIQUE"), std::string::npos) << failed.error();
  EXPECT_EQ(failed.code(), SQLITE_CONSTRAINT_PRIMARYKEY);
  EXPECT_EQ(failed.cause(), db::WriteCause::other);
  EXPECT_EQ(count("SELECT COUNT(*) FROM kv WHERE k = 'c'"), 0);
  EXPECT_TRUE(shared_in_autocommit());

  // The body's own refusal rolls back too, with its own words.
  auto refused = db::transaction([](db::Transaction& tx) -> util::Result<void> {
    if (auto r = tx.execute("INSERT INTO kv(k, v) VALUES ('d', '4')"); !r) return util::Error{r.error()};
    return util::Error{"no"};
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no");
  EXPECT_EQ(count("SELECT COUNT(*) FROM kv WHERE k = 'd'"), 0);
  EXPECT_TRUE(shared_in_autocommit());
}

TEST(Transaction, QueriesSeeTheTransactionsOwnRows) {
  FreshStore store;
  auto read = db::transaction([](db::Transaction& tx) -> util::Result<std::vector<std::string>> {
    if (auto r = tx.execute("INSERT INTO kv(k, v) VALUES ('x', 'inside')"); !r) return util::Error{r.error()};
    return tx.rows("SELECT v FROM kv WHERE k = ?1", {"x"}, [](const db::Row& row) { return row.text(0); });
  });
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, std::vector<std::string>{"inside"});
  // A step that fails is an error, not the rows read before it.
  auto failed = db::transaction([](db::Transaction& tx) {
    return tx.rows("SELECT json('not json')", {}, [](const db::Row& row) { return row.text(0); });
  });
  EXPECT_FALSE(failed);
}

// In WAL mode the steps of a small transaction change pages in memory; the
// log grows at COMMIT. With the log emptied and the file size limit below
// its first frame, COMMIT is the statement that fails.
struct FullAtCommit {
  static bool log_emptied() {
    auto r = db::execute("PRAGMA wal_checkpoint(TRUNCATE)");
    EXPECT_TRUE(r) << r.error();
    return r.ok();
  }
  bool emptied = log_emptied();  // before the limit: the checkpoint writes the database file
  testing_support::FileSizeLimit limit{4096};
};

TEST(Transaction, AFailedCommitIsAnsweredAndTheNextWriteWorks) {
  FreshStore store;
  must(db::execute("INSERT INTO kv(k, v) VALUES ('before', '1')"));
  {
    FullAtCommit full;
    bool step_done = false;
    auto r = db::transaction([&](db::Transaction& tx) {
      auto step = tx.execute("INSERT INTO kv(k, v) VALUES ('lost', '1')");
      step_done = step.ok();
      return step;
    });
    EXPECT_TRUE(step_done) << "the step changed pages in memory; only COMMIT writes the log";
    ASSERT_FALSE(r) << "the commit could not grow the log, yet the write was answered as done";
    EXPECT_EQ(r.cause(), db::WriteCause::full) << r.error() << " code " << r.code();
    EXPECT_TRUE(shared_in_autocommit());
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM kv WHERE k = 'lost'"), 0);
  // Space is back: the next write works and lasts past a reopen.
  must(db::execute("INSERT INTO kv(k, v) VALUES ('after', '1')"));
  db::connection_reopen();
  EXPECT_EQ(count("SELECT COUNT(*) FROM kv WHERE k IN ('before', 'after')"), 2);
}

// What a writer answered, whatever its value.
struct Outcome {
  bool ok = false;
  std::string error;
  db::WriteCause cause = db::WriteCause::other;
};
template <typename T>
Outcome outcome(const db::Written<T>& r) {
  return r ? Outcome{true, "", db::WriteCause::other} : Outcome{false, r.error(), r.cause()};
}

// Each writer of several rows, made to fail at COMMIT for want of room: the
// failure is its answer, nothing of it stays, the connection is out of the
// transaction, and once there is room again the same write works and lasts.
TEST(Transaction, EveryWriterOfSeveralRowsAnswersAFailedCommit) {
  constexpr int64_t kNow = 1'700'000'000;
  struct Writer {
    const char* name;
    std::function<Outcome()> write;
    std::function<bool()> written;
  };
  const Writer writers[] = {
      {"session_change",
       [] {
         db::SessionChange change;
         change.rows.push_back({"work", 1000, 2000, std::nullopt, std::nullopt, "timer"});
         change.rows.push_back({"break", 2000, std::nullopt, std::nullopt, std::nullopt, "timer"});
         return outcome(db::session_change(change));
       },
       [] { return count("SELECT COUNT(*) FROM sessions WHERE start IN (1000, 2000)") == 2; }},
      {"execute_all",
       [] {
         return outcome(db::execute_all({{"INSERT OR REPLACE INTO kv(k, v) VALUES ('a', '1')", {}},
                                         {"INSERT OR REPLACE INTO kv(k, v) VALUES ('b', '2')", {}}}));
       },
       [] { return count("SELECT COUNT(*) FROM kv WHERE k IN ('a', 'b')") == 2; }},
      // As start-up runs it: many sessions a crash left open, on the shared connection under its lock.
      {"close_open_sessions",
       [] {
         auto guard = db::CONNECTION.lock();
         return outcome(db::close_open_sessions(guard.get(), kNow));
       },
       [] { return count("SELECT COUNT(*) FROM sessions WHERE end IS NULL") == 0; }},
  };
  for (const auto& w : writers) {
    SCOPED_TRACE(w.name);
    FreshStore store;
    must(db::execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
        "INSERT INTO sessions(uid, kind, start) SELECT 'open' || i, 'work', 5000 + i FROM n"));
    {
      FullAtCommit full;
      const Outcome failed = w.write();
      EXPECT_FALSE(failed.ok) << "answered as written while COMMIT could not grow the log";
      EXPECT_EQ(failed.cause, db::WriteCause::full) << failed.error;
      EXPECT_TRUE(shared_in_autocommit()) << "left inside the failed transaction";
    }
    EXPECT_FALSE(w.written());
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE end IS NULL"), 200);
    const Outcome later = w.write();
    EXPECT_TRUE(later.ok) << later.error;
    db::connection_reopen();  // what was committed is in the file
    EXPECT_TRUE(w.written());
  }
}

TEST(Transaction, AnotherProgramsLockIsTheCauseBusy) {
  FreshStore store;
  must(db::execute("PRAGMA busy_timeout = 50"));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db::file_path().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto r = db::transaction([](db::Transaction& tx) { return tx.execute("INSERT INTO kv(k, v) VALUES ('k', 'v')"); });
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.cause(), db::WriteCause::busy) << r.error();
  EXPECT_TRUE(shared_in_autocommit());
  must(db::execute("INSERT INTO kv(k, v) VALUES ('k', 'v')"));
}

// A write never joins a transaction nobody will commit: on a connection left
// inside one, single statements are refused instead of being lost with it.
TEST(Transaction, AWriteOnAConnectionLeftInATransactionIsRefused) {
  FreshStore store;
  {
    auto guard = db::CONNECTION.lock();
    ASSERT_EQ(sqlite3_exec(guard.get(), "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  auto r = db::execute("INSERT INTO kv(k, v) VALUES ('lost', '1')");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("cannot be used"), std::string::npos) << r.error();
  EXPECT_FALSE(db::kv_set("lost", "1"));
  {
    auto guard = db::CONNECTION.lock();
    ASSERT_EQ(sqlite3_exec(guard.get(), "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  EXPECT_TRUE(db::kv_set("kept", "1"));
}

// A connection left inside a transaction by someone else: each runner of
// the program's writes refuses, rather than joining it as a savepoint whose
// release is lost with the outer transaction.
TEST(Transaction, EveryRunnerRefusesAConnectionLeftInATransaction) {
  struct Writer {
    const char* name;
    std::function<bool()> write;  // answered as written
  };
  const Writer writers[] = {
      {"execute_all",
       [] {
         return db::execute_all({{"INSERT INTO kv(k, v) VALUES ('a', '1')", {}},
                                 {"INSERT INTO kv(k, v) VALUES ('b', '2')", {}}})
             .ok();
       }},
      {"session_change",
       [] {
         db::SessionChange change;
         change.rows.push_back({"work", 1000, std::nullopt, std::nullopt, std::nullopt, "timer"});
         return db::session_change(change).ok();
       }},
      {"close_open_sessions",
       [] {
         auto guard = db::CONNECTION.lock();
         return db::close_open_sessions(guard.get(), 9000).ok();
       }},
  };
  for (const auto& w : writers) {
    SCOPED_TRACE(w.name);
    FreshStore store;
    must(db::execute("INSERT INTO sessions(uid, kind, start) VALUES ('open', 'work', 5000)"));
    {
      auto guard = db::CONNECTION.lock();
      ASSERT_EQ(sqlite3_exec(guard.get(), "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    EXPECT_FALSE(w.write()) << "answered as written inside a transaction nobody commits";
    {
      auto guard = db::CONNECTION.lock();
      ASSERT_EQ(sqlite3_exec(guard.get(), "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv WHERE k IN ('a', 'b')"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE end IS NULL"), 1);
    EXPECT_TRUE(w.write()) << "refused once the connection is out of the transaction";
  }
}

// A database of a test's own with a rollback journal: a statement writes
// the journal as it changes a page, so a failing write fails that statement
// rather than COMMIT, and SQLite rolls the whole transaction back itself.
class OwnDatabase {
 public:
  OwnDatabase() {
    EXPECT_EQ(sqlite3_open((dir_.path() / "own.db").c_str(), &db_), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db_, "PRAGMA journal_mode = DELETE; CREATE TABLE t(x)", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
  }
  ~OwnDatabase() { sqlite3_close(db_); }
  OwnDatabase(const OwnDatabase&) = delete;
  OwnDatabase& operator=(const OwnDatabase&) = delete;
  sqlite3* get() const { return db_; }
  bool in_autocommit() const { return sqlite3_get_autocommit(db_) != 0; }
  int64_t rows() const {
    sqlite3_stmt* stmt = nullptr;
    int64_t n = -1;
    if (sqlite3_prepare_v2(db_, "SELECT COUNT(*) FROM t", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      n = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
    return n;
  }

 private:
  TempDir dir_;
  sqlite3* db_ = nullptr;
};

using Body = std::function<util::Result<void>(db::Transaction&)>;

// The runners of a body on a handle the caller holds.
struct HandleRunner {
  const char* name;
  std::function<db::Written<void>(sqlite3*, const Body&)> run;
};
const HandleRunner kHandleRunners[] = {
    {"transaction", [](sqlite3* db, const Body& body) { return db::transaction(db, body); }},
    {"trial", [](sqlite3* db, const Body& body) { return db::trial(db, body); }},
};

// An exception out of the body (std::bad_alloc, say) passes on, and the
// transaction is rolled back on the way: the connection takes later writes.
TEST(Transaction, ABodyThatThrowsIsRolledBack) {
  {
    SCOPED_TRACE("the shared connection");
    FreshStore store;
    EXPECT_THROW((void)db::transaction([](db::Transaction& tx) -> util::Result<void> {
                   must(tx.execute("INSERT INTO kv(k, v) VALUES ('lost', '1')"));
                   throw std::bad_alloc();
                 }),
                 std::bad_alloc);
    EXPECT_TRUE(shared_in_autocommit()) << "left inside BEGIN: every later write refused";
    EXPECT_EQ(count("SELECT COUNT(*) FROM kv WHERE k = 'lost'"), 0);
    EXPECT_TRUE(db::execute("INSERT INTO kv(k, v) VALUES ('later', '1')"));
  }
  for (const auto& runner : kHandleRunners) {
    SCOPED_TRACE(runner.name);
    OwnDatabase own;
    EXPECT_THROW((void)runner.run(own.get(),
                                  [](db::Transaction& tx) -> util::Result<void> {
                                    must(tx.execute("INSERT INTO t VALUES (1)"));
                                    throw std::bad_alloc();
                                  }),
                 std::bad_alloc);
    EXPECT_TRUE(own.in_autocommit());
    EXPECT_EQ(own.rows(), 0);
  }
}

// SQLite rolls the whole transaction back itself when a statement fails for
// want of room or an I/O error. A body that runs on after that must not
// write its later statements one by one in autocommit: they are refused,
// and the answer keeps the first failure's cause.
TEST(Transaction, AStatementAfterSQLitesOwnRollbackIsRefused) {
  for (const auto& runner : kHandleRunners) {
    for (const Fault& fault : {Fault::full(), Fault::io(EIO)}) {
      SCOPED_TRACE(std::string(runner.name) + ", " + fault.name());
      OwnDatabase own;
      FaultVfs vfs;
      // Opened again through the VFS.
      OwnDatabase faulty;
      vfs.arm(1, fault);
      bool first_failed = false;
      bool second_refused = false;
      const auto r = runner.run(faulty.get(), [&](db::Transaction& tx) -> util::Result<void> {
        first_failed = !tx.execute("INSERT INTO t VALUES (1)");
        second_refused = !tx.execute("INSERT INTO t VALUES (2)");
        return {};  // a body that does not look at its answers
      });
      vfs.disarm();
      EXPECT_TRUE(first_failed);
      EXPECT_TRUE(second_refused) << "the second statement ran alone, outside the transaction";
      EXPECT_FALSE(r);
      EXPECT_EQ(faulty.rows(), 0);
      EXPECT_TRUE(faulty.in_autocommit());
      EXPECT_EQ(r.cause(),
                fault.kind == Fault::Kind::full ? db::WriteCause::full : db::WriteCause::other)
          << r.error();
    }
  }
}

// A statement that fails for want of room is told as "full" whichever way
// the system said it: SQLite's own "full", or a failed write with the
// disk's, the quota's or the file size limit's error number.
TEST(Transaction, AStatementFailingForRoomIsTheCauseFull) {
  struct Case {
    Fault fault;
    db::WriteCause cause;
  };
  const Case cases[] = {
      {Fault::full(), db::WriteCause::full},     {Fault::io(ENOSPC), db::WriteCause::full},
      {Fault::io(EDQUOT), db::WriteCause::full}, {Fault::io(EFBIG), db::WriteCause::full},
      {Fault::io(EIO), db::WriteCause::other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault.name());
    FaultVfs vfs;
    OwnDatabase own;
    vfs.arm(1, c.fault);
    bool step_failed = false;
    const auto r = db::transaction(own.get(), [&](db::Transaction& tx) -> util::Result<void> {
      auto step = tx.execute("INSERT INTO t VALUES (1)");
      step_failed = !step;
      if (!step) return util::Error{step.error()};
      return {};
    });
    vfs.disarm();
    EXPECT_TRUE(step_failed) << "the fault was meant for the statement, not COMMIT";
    ASSERT_FALSE(r);
    EXPECT_EQ(r.cause(), c.cause) << r.error() << " code " << r.code();
    EXPECT_EQ(own.rows(), 0);
  }
}

TEST(WriteCause, FromTheCodeAndTheSystemsReason) {
  EXPECT_EQ(db::write_cause(SQLITE_BUSY, 0), db::WriteCause::busy);
  EXPECT_EQ(db::write_cause(SQLITE_BUSY_SNAPSHOT, 0), db::WriteCause::busy);
  EXPECT_EQ(db::write_cause(SQLITE_LOCKED, 0), db::WriteCause::busy);
  EXPECT_EQ(db::write_cause(SQLITE_FULL, 0), db::WriteCause::full);
  EXPECT_EQ(db::write_cause(SQLITE_IOERR_WRITE, ENOSPC), db::WriteCause::full);
  EXPECT_EQ(db::write_cause(SQLITE_IOERR_WRITE, EFBIG), db::WriteCause::full);
  EXPECT_EQ(db::write_cause(SQLITE_IOERR_WRITE, EIO), db::WriteCause::other);
  EXPECT_EQ(db::write_cause(SQLITE_CONSTRAINT_TRIGGER, 0), db::WriteCause::other);
  EXPECT_EQ(db::write_cause(0, 0), db::WriteCause::other);
}

}  // namespace
