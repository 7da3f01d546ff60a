#include "db/heartbeat.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <limits>
#include <string>
#include <vector>

#include "db/query.h"

namespace {

// The one reader of integers kept in kv (the heartbeat, the pomodoro count).
TEST(KvInteger, OnlyASignedDecimalIsANumber) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"123", 123},
      {"-5", -5},
      {"+7", 7},
      {"0", 0},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {" 123", std::nullopt},
      {"123 ", std::nullopt},
      {"123x", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(db::parse_int64(c.text), c.want) << '"' << c.text << '"';
}

// The whole rule for the stored heartbeat; crash recovery and a restore
// route through it and test a row or two each.
TEST(HeartbeatParse, AMissingBadOrFutureHeartbeatEndsNow) {
  constexpr int64_t kNow = 1'700'000'000;
  struct Case {
    std::optional<std::string> stored;
    int64_t want;
  };
  const Case cases[] = {
      {std::nullopt, kNow},
      {"", kNow},
      {"abc", kNow},
      {" 1699990000", kNow},
      {"1699990000 ", kNow},
      {"1699990000x", kNow},
      {"1699990000", 1699990000},
      {"+1699990000", 1699990000},
      {"-5", -5},
      {std::to_string(kNow), kNow},
      {std::to_string(kNow + 1), kNow},
      {"99999999999", kNow},
      {"99999999999999999999", kNow},
  };
  for (const auto& c : cases)
    EXPECT_EQ(db::heartbeat_end(c.stored, kNow), c.want) << c.stored.value_or("(none)");
}

// A copy of the two tables the close reads and writes, on a handle of its own
// as a restored database is.
class CloseOpenSessions : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    exec(
        "CREATE TABLE kv(k TEXT PRIMARY KEY, v TEXT); "
        "CREATE TABLE sessions(id INTEGER PRIMARY KEY, start INTEGER NOT NULL, end INTEGER)");
  }
  void TearDown() override { sqlite3_close(db_); }
  void exec(const std::string& sql) {
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }
  // Every session's end by id; -1 stands for one left open.
  std::vector<int64_t> ends() {
    std::vector<int64_t> out;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, "SELECT end FROM sessions ORDER BY id", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
      out.push_back(sqlite3_column_type(s, 0) == SQLITE_NULL ? -1 : sqlite3_column_int64(s, 0));
    }
    sqlite3_finalize(s);
    return out;
  }
  sqlite3* db_ = nullptr;
};

TEST_F(CloseOpenSessions, OpenSessionsEndAtTheHeartbeatButNeverBeforeTheirStart) {
  constexpr int64_t kNow = 5000;
  struct Case {
    const char* name;
    const char* alive;  // the stored heartbeat; nullptr for none
    std::vector<int64_t> want;
  } cases[] = {
      // Sessions: closed 100-200, open from 500, open from 1500, closed 3000
      // with an end before its start (made to end at its start).
      {"heartbeat between the starts", "1000", {200, 1000, 1500, 3000}},
      {"heartbeat after both starts", "2000", {200, 2000, 2000, 3000}},
      {"no heartbeat", nullptr, {200, kNow, kNow, 3000}},
      // The stored text is read by heartbeat_end, tested above: one row shows it is used.
      {"heartbeat millennia ahead", "99999999999", {200, kNow, kNow, 3000}},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM kv; DELETE FROM sessions");
    exec(
        "INSERT INTO sessions(id, start, end) VALUES (1, 100, 200), (2, 500, NULL), (3, 1500, "
        "NULL), (4, 3000, 2500)");
    if (c.alive != nullptr)
      exec(std::string("INSERT INTO kv VALUES ('other', '1'), ('alive', '") + c.alive + "')");
    const auto closed = db::close_open_sessions(db_, kNow);
    EXPECT_TRUE(closed) << c.name << ": " << closed.error();
    EXPECT_EQ(ends(), c.want) << c.name;
    // The next start, later, finds nothing left to end.
    EXPECT_TRUE(db::close_open_sessions(db_, kNow + 1000)) << c.name;
    EXPECT_EQ(ends(), c.want) << c.name;
  }
}

TEST_F(CloseOpenSessions, ADatabaseWithoutTheTableReportsTheError) {
  exec("DROP TABLE kv");
  const auto closed = db::close_open_sessions(db_, 1);
  EXPECT_FALSE(closed);
  EXPECT_NE(closed.error().find("no such table"), std::string::npos) << closed.error();
  EXPECT_EQ(ends(), std::vector<int64_t>{});
}

// A step that fails takes back the steps before it: the sessions stay open.
TEST_F(CloseOpenSessions, AFailingStepChangesNothing) {
  exec("CREATE TABLE app_usage(id INTEGER PRIMARY KEY, start INTEGER, end INTEGER, CHECK(end > start))");
  exec("INSERT INTO sessions(id, start, end) VALUES (1, 100, NULL), (2, 300, 250)");
  exec("INSERT INTO app_usage(id, start, end) VALUES (1, 50, 60)");
  exec("PRAGMA ignore_check_constraints = ON; INSERT INTO app_usage VALUES (2, 90, 80); "
       "PRAGMA ignore_check_constraints = OFF");
  const auto closed = db::close_open_sessions(db_, 1000);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.code() & 0xFF, SQLITE_CONSTRAINT);
  EXPECT_EQ(ends(), (std::vector<int64_t>{-1, 250}));
}

// Each step of the close on a database with usage rows, seen in one
// picture. Heartbeat 1000, now 5000. Sessions: closed 100-200, open from 500,
// open from 1500, closed 3000 with an end before its start. Usage rows:
// - 50-60 and 150-900, begun before the oldest open session: kept as they are;
// - 600-1200, begun in the session open from 500: trimmed to its end, 1000;
// - 1100-1300, begun after that session's recovered end: dropped;
// - 1600-1700, begun in the session open from 1500, which ends at its start
//   (the heartbeat is older): dropped;
// - 300-250, ending before its start: ends at its start.
TEST_F(CloseOpenSessions, UsageRowsEndWithTheirSessionAndReversedRowsAreRepaired) {
  exec("CREATE TABLE app_usage(id INTEGER PRIMARY KEY, start INTEGER, end INTEGER)");
  exec("INSERT INTO kv VALUES ('alive', '1000')");
  exec(
      "INSERT INTO sessions(id, start, end) VALUES (1, 100, 200), (2, 500, NULL), (3, 1500, NULL), "
      "(4, 3000, 2500)");
  exec(
      "INSERT INTO app_usage(id, start, end) VALUES (1, 50, 60), (2, 150, 900), (3, 600, 1200), "
      "(4, 1100, 1300), "
      "(5, 1600, 1700), (6, 300, 250)");
  const auto closed = db::close_open_sessions(db_, 5000);
  EXPECT_TRUE(closed) << closed.error();
  EXPECT_EQ(ends(), (std::vector<int64_t>{200, 1000, 1500, 3000}));
  std::vector<std::vector<int64_t>> usage;
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(db_, "SELECT id, start, end FROM app_usage ORDER BY id", -1, &s, nullptr),
      SQLITE_OK);
  while (sqlite3_step(s) == SQLITE_ROW) {
    usage.push_back(
        {sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1), sqlite3_column_int64(s, 2)});
  }
  sqlite3_finalize(s);
  EXPECT_EQ(usage, (std::vector<std::vector<int64_t>>{
                       {1, 50, 60}, {2, 150, 900}, {3, 600, 1000}, {6, 300, 300}}));
}

// Whose usage rows are whose, when sessions of several runs interleave. A
// row belongs to the latest session begun at or before it, and is ended with
// it only when that one is open: a session closed later (by a run after the
// crash, or by hand) keeps the rows begun in it. Heartbeat 1000.
TEST_F(CloseOpenSessions, AUsageRowIsTheLatestSessionsBegunBeforeIt) {
  struct Case {
    const char* name;
    const char* sessions;  // id, start, end
    std::vector<std::vector<int64_t>>
        want;  // the rows 600-1200 (id 1) and 1300-1400 (id 2) afterwards
  } cases[] = {
      {"one open session", "(1, 500, NULL)", {{1, 600, 1000}}},
      {"a later open session takes the rows from its start",
       "(1, 500, NULL), (2, 1250, NULL)",
       {{1, 600, 1000}}},
      {"a later closed session keeps its rows",
       "(1, 500, NULL), (2, 1250, 1500)",
       {{1, 600, 1000}, {2, 1300, 1400}}},
      {"rows before every session are no one's", "(1, 1250, NULL)", {{1, 600, 1200}}},
      {"two open sessions begun at once end alike",
       "(1, 500, NULL), (2, 500, NULL)",
       {{1, 600, 1000}}},
  };
  exec("CREATE TABLE app_usage(id INTEGER PRIMARY KEY, start INTEGER, end INTEGER)");
  exec("CREATE INDEX usage_start ON app_usage(start)");
  exec("INSERT INTO kv VALUES ('alive', '1000')");
  for (const auto& c : cases) {
    exec("DELETE FROM sessions; DELETE FROM app_usage");
    exec(std::string("INSERT INTO sessions(id, start, end) VALUES ") + c.sessions);
    exec("INSERT INTO app_usage VALUES (1, 600, 1200), (2, 1300, 1400)");
    const auto closed = db::close_open_sessions(db_, 5000);
    ASSERT_TRUE(closed) << c.name << ": " << closed.error();
    std::vector<std::vector<int64_t>> usage;
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, "SELECT id, start, end FROM app_usage ORDER BY id", -1, &s,
                                 nullptr),
              SQLITE_OK);
    while (sqlite3_step(s) == SQLITE_ROW)
      usage.push_back(
          {sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1), sqlite3_column_int64(s, 2)});
    sqlite3_finalize(s);
    EXPECT_EQ(usage, c.want) << c.name;
  }
}

}  // namespace
