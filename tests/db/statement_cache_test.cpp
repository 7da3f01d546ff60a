#include "db/statement_cache.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <vector>

#include "db/connection.h"
#include "db/query.h"
#include "support/temp_dir.h"

namespace {

using testing_support::FreshStore;

// A private in-memory database, so that counts of open statements are exact.
struct Memory {
  sqlite3* db = nullptr;
  Memory() {
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE TABLE t(v INTEGER); INSERT INTO t VALUES (1), (2), (3);", nullptr, nullptr, nullptr);
  }
  ~Memory() { sqlite3_close(db); }
  int open_statements() const {
    int n = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s != nullptr; s = sqlite3_next_stmt(db, s)) ++n;
    return n;
  }
};

TEST(StatementCache, ReusesAStatementHandedBackResetAndUnbound) {
  Memory m;
  db::StatementCache cache;
  sqlite3_stmt* first = cache.take(m.db, "SELECT v FROM t WHERE v >= ?1 ORDER BY v");
  ASSERT_NE(first, nullptr);
  sqlite3_bind_int(first, 1, 2);
  ASSERT_EQ(sqlite3_step(first), SQLITE_ROW);  // left in the middle of its rows
  cache.give_back(first);
  EXPECT_FALSE(sqlite3_stmt_busy(first));  // no read transaction kept open

  // Nested use of the same text gets a second statement, not the busy one.
  sqlite3_stmt* again = cache.take(m.db, "SELECT v FROM t WHERE v >= ?1 ORDER BY v");
  sqlite3_stmt* nested = cache.take(m.db, "SELECT v FROM t WHERE v >= ?1 ORDER BY v");
  EXPECT_EQ(again, first);
  EXPECT_NE(nested, first);
  // The earlier binding is gone: NULL matches no row.
  EXPECT_EQ(sqlite3_step(again), SQLITE_DONE);
  cache.give_back(nested);
  cache.give_back(again);
  EXPECT_EQ(cache.size(), 2u);

  // Texts that do not prepare to a statement are neither kept nor an error here.
  EXPECT_EQ(cache.take(m.db, "SELECT nope FROM nowhere"), nullptr);
  EXPECT_EQ(cache.take(m.db, "-- nothing"), nullptr);
  EXPECT_EQ(cache.size(), 2u);
  cache.clear();
  EXPECT_EQ(m.open_statements(), 0);
}

TEST(StatementCache, KeepsAtMostItsLimitAndLeaksNothingBeyondIt) {
  Memory m;
  db::StatementCache cache;
  const size_t limit = db::StatementCache::kMostKept;
  auto text = [](size_t i) { return "SELECT " + std::to_string(i); };
  for (size_t i = 0; i < limit + 10; ++i) cache.give_back(cache.take(m.db, text(i)));
  EXPECT_EQ(cache.size(), limit);
  EXPECT_EQ(m.open_statements(), static_cast<int>(limit));
  // The oldest went: the newest are still kept.
  sqlite3_stmt* newest = cache.take(m.db, text(limit + 9));
  cache.give_back(newest);
  EXPECT_EQ(cache.size(), limit);

  // Nested uses push out idle statements; once every kept one is in use, one
  // more is prepared, used and finalised.
  std::vector<sqlite3_stmt*> held;
  for (size_t i = 0; i < limit; ++i) held.push_back(cache.take(m.db, "SELECT 1 AS held"));
  EXPECT_EQ(m.open_statements(), static_cast<int>(limit));
  sqlite3_stmt* extra = cache.take(m.db, "SELECT 1 AS held");
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(m.open_statements(), static_cast<int>(limit + 1));
  cache.give_back(extra);
  for (sqlite3_stmt* s : held) cache.give_back(s);
  EXPECT_EQ(cache.size(), limit);
  EXPECT_EQ(m.open_statements(), static_cast<int>(limit));
  cache.clear();
  EXPECT_EQ(m.open_statements(), 0);
}

// The shared connection keeps statements between calls, and still closes
// cleanly when a restore puts another file in place.
TEST(StatementCache, SharedConnectionReplacesItsFileWithStatementsKept) {
  FreshStore store;
  ASSERT_TRUE(db::execute("CREATE TABLE marks(v TEXT)").ok());
  ASSERT_TRUE(db::execute("INSERT INTO marks VALUES ('old')").ok());
  EXPECT_EQ(db::query_json("SELECT v FROM marks")[0]["v"], "old");
  {
    auto guard = db::CONNECTION.lock();
    EXPECT_GT(guard.statements().size(), 0u);
  }
  const auto copy = store.data() / "copy.db";
  ASSERT_TRUE(db::execute("VACUUM INTO ?1", {copy.string()}).ok());
  ASSERT_TRUE(db::execute("UPDATE marks SET v = 'new'").ok());
  ASSERT_TRUE(db::CONNECTION.replace_file(copy).ok());
  EXPECT_EQ(db::query_json("SELECT v FROM marks")[0]["v"], "old");
}

}  // namespace
