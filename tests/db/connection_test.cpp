#include "db/connection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "db/query.h"
#include "support/busy_waits.h"
#include "support/database_locks.h"
#include "support/must.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FreshStore;
using testing_support::must;
using testing_support::write_text;

TEST(Connection, SqliteIsRecentEnough) { EXPECT_GE(sqlite3_libversion_number(), 3046000); }

// Another writer holds the database (a second program, here a second
// connection): a write waits for it instead of failing at once, and gives up
// once it has waited five seconds; a reopen keeps that wait. The clock gives
// lower bounds only: a loaded machine may take longer, never shorter.
TEST(Connection, AWriteWaitsForAnotherWriterAndGivesUpAfterFiveSeconds) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  FreshStore store;
  db::connection_reopen();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((store.data() / "tracker.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  // The other writer lets go a second after the write is on its way, and the
  // write is timed against that moment: however late either thread runs, a
  // write that did not wait ends before it (or fails).
  std::atomic<bool> writing = false;
  Clock::time_point released;
  std::thread releaser([other, &writing, &released] {
    while (!writing) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(1s);
    released = Clock::now();
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  writing = true;
  const auto waited = db::execute("INSERT INTO kv(k, v) VALUES ('a', '1')");
  const auto written = Clock::now();
  releaser.join();
  EXPECT_TRUE(waited) << waited.error();
  EXPECT_GE(written, released);

  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto start = Clock::now();
  const auto refused = db::execute("INSERT INTO kv(k, v) VALUES ('b', '2')");
  const auto second = Clock::now() - start;
  EXPECT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_close(other), SQLITE_OK);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("locked"), std::string::npos) << refused.error();
  EXPECT_GE(second, 4900ms);
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM kv WHERE k IN ('a', 'b')"), 1);
}

// Another program holds the write lock, or a lock that blocks reads too
// (counted through the VFS's sleeps, which pass at once). An open, as a start
// makes it, waits only to write what is missing: nothing for a database
// lacking no default rule. Each statement that meets the lock waits the whole
// busy timeout, but within a OneWait all of them share one.
TEST(Connection, AnOpenWaitsOnlyToWriteAndOnceWithinAOneWait) {
  struct Case {
    const char* name;
    bool exclusive;  // else the write lock alone
    bool rule_deleted;
    bool one_wait;
    int waits;
  } cases[] = {
      {"write lock, nothing to write", false, false, false, 0},
      {"write lock, a default rule missing", false, true, false, 1},
      {"write lock, a default rule missing, then a write", false, true, true, 1},
      {"exclusive lock: every read", true, false, false, 4},
      {"exclusive lock within a OneWait", true, false, true, 1},
  };
  FreshStore store;
  testing_support::BusyWaits waits;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.rule_deleted) must(db::execute("DELETE FROM app_rules WHERE name = 'vlc.exe'"));
    db::CONNECTION.swap_in_memory();  // the file closed, as between two runs
    sqlite3* writer = nullptr;
    std::optional<testing_support::ExclusiveHold> exclusive;
    if (c.exclusive) {
      exclusive.emplace(store.data() / "tracker.db");
      ASSERT_TRUE(exclusive->held());
    } else {
      ASSERT_EQ(sqlite3_open((store.data() / "tracker.db").c_str(), &writer), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    waits.reset();
    {
      std::optional<db::OneWait> one_wait;
      if (c.one_wait) one_wait.emplace();
      db::connection_reopen();
      if (c.exclusive) {
        EXPECT_FALSE(db::kv_get("alive"));
        EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM sessions"), 0);
      } else if (c.one_wait) {
        EXPECT_FALSE(db::kv_set("k", "v"));
      }
    }
    EXPECT_EQ(waits.waits(), c.waits);
    EXPECT_EQ(waits.slept_ms(), 5000 * c.waits);  // each wait is the whole busy timeout
    exclusive.reset();
    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    db::connection_reopen();
    EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM app_rules"), 43);
  }
}

TEST(Connection, FirstOpenCreatesTheWholeSchema) {
  FreshStore store;
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), 10);
  const auto indexes = db::query_json("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name");
  EXPECT_EQ(indexes, nlohmann::json::parse(R"([{"name":"idx_sessions_end"},{"name":"idx_sessions_span"},
      {"name":"idx_sessions_start"},{"name":"idx_shots_ts"},{"name":"idx_usage_group"},{"name":"idx_usage_len"},
      {"name":"idx_usage_start"}])"));
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM app_rules"), 43);
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM app_rules WHERE name LIKE '%.exe'"), 23);
  EXPECT_EQ(db::query_json("PRAGMA journal_mode")[0]["journal_mode"], "wal");
  EXPECT_EQ(db::query_i64("PRAGMA foreign_keys"), 1);
  EXPECT_TRUE(fs::exists(store.data() / "tracker.db"));
  EXPECT_TRUE(fs::exists(store.data() / "tracker.db-wal"));
  // The stored schema keeps the comments of the sessions table.
  const auto sql = db::query_json("SELECT sql FROM sqlite_master WHERE name = 'sessions'")[0]["sql"].get<std::string>();
  EXPECT_NE(sql.find("-- work | break"), std::string::npos);
  EXPECT_NE(sql.find("-- end NULL = running"), std::string::npos);
}

TEST(Connection, ReopenKeepsUserRulesAndRestoresDeletedDefaults) {
  FreshStore store;
  ASSERT_TRUE(db::execute("UPDATE app_rules SET category = 'distracting' WHERE name = 'code.exe'").ok());
  ASSERT_TRUE(db::execute("DELETE FROM app_rules WHERE name = 'vlc.exe'").ok());
  ASSERT_TRUE(db::execute("ALTER TABLE projects ADD COLUMN extra TEXT").ok());
  ASSERT_TRUE(db::execute("CREATE TABLE mine (x)").ok());
  db::connection_reopen();
  EXPECT_EQ(db::query_json("SELECT category FROM app_rules WHERE name = 'code.exe'")[0]["category"], "distracting");
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM app_rules WHERE name = 'vlc.exe'"), 1);
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM pragma_table_info('projects') WHERE name = 'extra'"), 1);
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM sqlite_master WHERE name = 'mine'"), 1);
}

TEST(Connection, ReopenSeesTheFileAsItIsNow) {
  FreshStore store;
  must(db::kv_set("k", "before"));
  {
    // Another writer changes the file behind the shared connection.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((store.data() / "tracker.db").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "UPDATE kv SET v = 'after' WHERE k = 'k'", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
  }
  db::connection_reopen();
  EXPECT_EQ(db::kv_get("k"), "after");
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The database holds window titles and sites: its files are its owner's alone
// whatever the umask, and those an earlier run left readable are narrowed.
TEST(Connection, DatabaseFilesAreTheUsersAlone) {
  const mode_t old_mask = ::umask(022);
  FreshStore store;
  must(db::kv_set("k", "v"));  // a write, so that -wal and -shm exist
  const fs::path db_file = store.data() / "tracker.db";
  for (const char* suffix : {"", "-wal", "-shm"}) {
    EXPECT_EQ(mode_of(db_file.string() + suffix), 0600u) << suffix;
  }
  db::CONNECTION.swap_in_memory();
  // Files of an earlier run: a database, and the -wal and -shm a crash left.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string file = db_file.string() + suffix;
    if (!fs::exists(file)) write_text(file, "");
    ::chmod(file.c_str(), 0644);
  }
  db::connection_reopen();
  EXPECT_EQ(db::kv_get("k"), "v");
  for (const char* suffix : {"", "-wal", "-shm"}) {
    EXPECT_EQ(mode_of(db_file.string() + suffix), 0600u) << suffix;
  }
  ::umask(old_mask);
}

TEST(Connection, UncreatableFileFallsBackToMemoryAndSaysSo) {
  FreshStore store;
  EXPECT_FALSE(db::open_problem());
  testing_support::TempDir tmp;
  write_text(tmp.path() / "blocker", "x");
  setenv("ZQX_DATA", (tmp.path() / "blocker" / "data").c_str(), 1);
  db::connection_reopen();
  const auto problem = db::open_problem();
  ASSERT_TRUE(problem);
  EXPECT_TRUE(problem->in_memory);
  EXPECT_EQ(problem->path, tmp.path() / "blocker" / "data" / "tracker.db");
  EXPECT_EQ(problem->message, "unable to open database file (Not a directory)");
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM app_rules"), 43);
  EXPECT_EQ(db::query_json("PRAGMA database_list")[0]["file"], "");
  setenv("ZQX_DATA", store.data().c_str(), 1);
}

TEST(Connection, NonDatabaseFileFailsQuietlyInTheHelpers) {
  FreshStore store;
  db::CONNECTION.swap_in_memory();
  write_text(store.data() / "tracker.db", std::string(4096, 'x'));
  fs::remove(store.data() / "tracker.db-wal");
  fs::remove(store.data() / "tracker.db-shm");
  db::connection_reopen();
  const auto problem = db::open_problem();
  ASSERT_TRUE(problem);
  EXPECT_FALSE(problem->in_memory);
  EXPECT_EQ(problem->message, "file is not a database");
  EXPECT_EQ(db::query_json("SELECT * FROM sessions"), nlohmann::json::array());
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM app_rules"), 0);
  EXPECT_FALSE(db::kv_get("alive").has_value());
  EXPECT_FALSE(db::kv_set("alive", "1"));
  db::SessionChange change;
  change.rows.push_back({"work", 1, std::nullopt, std::nullopt, std::nullopt, "timer"});
  EXPECT_FALSE(db::session_change(change));
  auto failed = db::execute("DELETE FROM kv");
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("not a database"), std::string::npos);
}

// A swap that cannot be made names the file it failed on, and the database
// stays as it was.
TEST(Connection, ASwapThatCannotBeMadeNamesTheFile) {
  FreshStore store;
  must(db::kv_set("k", "kept"));
  const fs::path live = store.data() / "tracker.db";
  const fs::path missing = store.data() / "tracker.db.restore-missing";
  auto replaced = db::CONNECTION.replace_file(missing);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), live.string() + ": No such file or directory");
  EXPECT_EQ(db::kv_get("k"), "kept");

  // The current file cannot be kept aside: something else holds its name there.
  const fs::path aside = store.data() / "tracker.db.before-restore";
  fs::create_directories(aside / "inside");
  write_text(store.data() / "tracker.db.restore-new", "");
  replaced = db::CONNECTION.replace_file(store.data() / "tracker.db.restore-new");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), aside.string() + ": File exists");
  EXPECT_EQ(db::kv_get("k"), "kept");
  EXPECT_TRUE(fs::exists(store.data() / "tracker.db.restore-new"));
}

}  // namespace
