// The one transaction runner: all or nothing, COMMIT's own failure answered,
// and the connection back in autocommit after every failure.
#include "db/transaction.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>

#include "db/heartbeat.h"
#include "db/query.h"
#include "support/file_size_limit.h"
#include "support/must.h"
#include "support/temp_dir.h"

namespace {

using testing_support::FreshStore;
using testing_support::must;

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
  EXPECT_EQ(db::code_text(SQLITE_FULL), "database or disk is full");
}

}  // namespace
