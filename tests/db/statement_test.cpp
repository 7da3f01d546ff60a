#include "db/statement.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace {

struct MemoryDb {
  sqlite3* db = nullptr;
  MemoryDb() { sqlite3_open(":memory:", &db); }
  ~MemoryDb() { sqlite3_close(db); }
};

// A text of several statements is run one at a time, as the schema is: each
// prepare leaves the rest, an all-comment piece prepares to nothing, and a
// broken one does not prepare.
TEST(Statement, SplitsTextsOfSeveralStatements) {
  MemoryDb m;
  const struct {
    std::string_view sql;
    bool prepared, ok;
    std::string_view rest;
  } cases[] = {
      {"SELECT 1; SELECT 2", true, true, " SELECT 2"},
      {"SELECT 1", true, true, ""},
      {"-- nothing but a comment", true, false, ""},
      {"  ", true, false, ""},
      {"SELEC 1; SELECT 2", false, false, ""},
  };
  for (const auto& c : cases) {
    std::string_view rest = "unset";
    db::Statement stmt(m.db, c.sql, &rest);
    EXPECT_EQ(stmt.prepared(), c.prepared) << c.sql;
    EXPECT_EQ(stmt.ok(), c.ok) << c.sql;
    EXPECT_EQ(rest, c.rest) << c.sql;
  }
}

TEST(Statement, BindsInOrderAndReadsTextWhole) {
  MemoryDb m;
  db::Statement stmt(m.db, "SELECT ?1 || ?2, ?3, ?4");
  ASSERT_TRUE(stmt.ok());
  ASSERT_TRUE(stmt.bind({std::string("a\0b", 3), "c", std::nullopt, int64_t{1} << 40}));
  ASSERT_EQ(stmt.step(), SQLITE_ROW);
  EXPECT_EQ(stmt.text(0), std::string("a\0bc", 4));  // an embedded NUL is kept
  EXPECT_EQ(stmt.text(1), "");                       // NULL reads as empty
  EXPECT_EQ(sqlite3_column_int64(stmt.get(), 2), int64_t{1} << 40);
  EXPECT_EQ(stmt.step(), SQLITE_DONE);
  EXPECT_FALSE(stmt.bind({1, 2, 3, 4, 5})) << "more parameters than the statement has";
}

}  // namespace
