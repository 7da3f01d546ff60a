// Every write, sync and truncate of db's data-changing paths made to fail in
// turn: a failure answered leaves every row as it was and the connection
// usable; a success answered is in the file after a reopen.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "db/check.h"
#include "db/connection.h"
#include "db/copy.h"
#include "db/heartbeat.h"
#include "db/query.h"
#include "db/schema.h"
#include "support/fault_vfs.h"
#include "support/must.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::database_rows;
using testing_support::Fault;
using testing_support::FaultLoop;
using testing_support::FaultVfs;
using testing_support::FreshStore;
using testing_support::must;
using testing_support::shared_in_autocommit;

constexpr int64_t kNow = 1'700'000'000;

// Two sessions a crash left open, usage rows during and after them, a
// heartbeat, and a closed session before them: each path below changes some.
void fixture() {
  must(db::execute_all({
      {"DELETE FROM sessions", {}},
      {"DELETE FROM app_usage", {}},
      {"DELETE FROM kv", {}},
      {"INSERT INTO sessions(uid, kind, start, end) VALUES ('closed', 'work', 1000, 2000)", {}},
      {"INSERT INTO sessions(uid, kind, start) VALUES ('open1', 'work', 5000)", {}},
      {"INSERT INTO sessions(uid, kind, start) VALUES ('open2', 'break', 6000)", {}},
      {"INSERT INTO app_usage(start, end, exe, app) VALUES (5100, 5200, 'a', 'A')", {}},
      {"INSERT INTO app_usage(start, end, exe, app) VALUES (6100, 9000, 'b', 'B')", {}},
      {"INSERT INTO app_usage(start, end, exe, app) VALUES (8000, 8100, 'c', 'C')", {}},
      {"INSERT INTO kv(k, v) VALUES ('alive', '7000')", {}},
  }));
}

struct Path {
  const char* name;
  std::function<bool()> write;  // answered as written
};

const Path kPaths[] = {
    {"execute_all",
     [] {
       return db::execute_all({{"INSERT INTO kv(k, v) VALUES ('a', '1')", {}},
                               {"UPDATE sessions SET note = 'n' WHERE uid = 'closed'", {}},
                               {"DELETE FROM app_usage WHERE exe = 'c'", {}}})
           .ok();
     }},
    {"session_change",
     [] {
       const int64_t open = db::query_i64("SELECT id FROM sessions WHERE uid = 'open2'");
       db::SessionChange change;
       change.ending = open;
       change.end = 6500;
       change.usage = db::query_i64("SELECT id FROM app_usage WHERE exe = 'b'");
       change.usage_end = 6500;
       change.rows.push_back({"work", 6500, 6600, 1, 2, "timer"});
       change.rows.push_back({"break", 6600, std::nullopt, std::nullopt, std::nullopt, "timer"});
       return db::session_change(change).ok();
     }},
    // As start-up runs it, on the shared connection under its lock.
    {"close_open_sessions",
     [] {
       auto guard = db::CONNECTION.lock();
       return db::close_open_sessions(guard.get(), kNow).ok();
     }},
};

TEST(FaultLoops, EveryDataChangingPathKeepsAllOrNothing) {
  for (const Path& path : kPaths) {
    // The rows the path leaves when nothing fails.
    std::string before;
    std::string after;
    {
      FreshStore store;
      fixture();
      before = database_rows();
      ASSERT_TRUE(path.write()) << path.name;
      after = database_rows();
      ASSERT_NE(before, after) << path.name << " changed nothing";
    }
    // Also a disk that stays full from the failing point on: the rollback
    // itself must need no room.
    auto faults = testing_support::no_room_faults();
    faults.push_back(Fault::full().and_later());
    faults.push_back(Fault::io(EDQUOT).and_later());
    for (const Fault& fault : faults) {
      SCOPED_TRACE(std::string(path.name) + ", " + fault.name());
      FreshStore store;
      FaultVfs vfs;
      bool written = false;
      const int points = testing_support::each_fault_point(
          vfs, fault,
          FaultLoop{.prepare = fixture,
                    .run = [&] { written = path.write(); },
                    .check =
                        [&](bool) {
                          EXPECT_TRUE(shared_in_autocommit()) << "left inside the transaction";
                          if (!written) {
                            EXPECT_EQ(database_rows(), before)
                                << "a failure answered, yet rows changed";
                            // The next write is taken.
                            EXPECT_TRUE(db::execute("INSERT INTO kv(k, v) VALUES ('probe', '1')"));
                            EXPECT_TRUE(db::execute("DELETE FROM kv WHERE k = 'probe'"));
                          } else {
                            db::connection_reopen();
                            EXPECT_EQ(database_rows(), after)
                                << "a success answered, yet not in the file";
                          }
                        }});
      EXPECT_GT(points, 0);
    }
  }
}

// The consistent copy a backup starts from: at every point the copy fails
// with the folder's name and the system's reason when there was no room,
// the live database is untouched, and no copy is left in the folder.
TEST(FaultLoops, TheBackupsCopyFailsCleanlyAtEveryPoint) {
  for (const Fault& fault : testing_support::no_room_faults()) {
    SCOPED_TRACE(fault.name());
    FreshStore store;
    fixture();
    const std::string before = database_rows();
    FaultVfs vfs;
    bool copied = false;
    std::string error;
    auto leftovers = [&] {
      int n = 0;
      for (const auto& entry : fs::directory_iterator(store.data())) {
        if (entry.path().filename().string().find(".backup-copy") != std::string::npos) ++n;
      }
      return n;
    };
    testing_support::each_fault_point(
        vfs, fault,
        FaultLoop{
            .prepare = {},
            .run =
                [&] {
                  auto copy = db::copy_live();
                  copied = copy.ok();
                  error = copy ? std::string() : copy.error();
                  if (copy) {
                    const auto bytes = copy->bytes();
                    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 15), "SQLite format 3");
                  }
                },
            .check =
                [&](bool) {
                  EXPECT_EQ(leftovers(), 0);
                  EXPECT_EQ(database_rows(), before);
                  if (!copied) {
                    const int err = fault.kind == Fault::Kind::full ? ENOSPC : fault.system_errno;
                    EXPECT_EQ(error, store.data().string() + ": " + std::strerror(err));
                  }
                }});
  }
}

// The checks a restored copy goes through write to it; a write that found
// no room is told in the words of a full disk whichever way the system said
// it, and any other failure in its own.
TEST(FaultLoops, AChecksWriteThatFindsNoRoomSaysTheDiskIsFull) {
  struct Case {
    Fault fault;
    const char* said;
  };
  const Case cases[] = {
      {Fault::full(), "database or disk is full"},
      {Fault::io(ENOSPC), "database or disk is full"},
      {Fault::io(EDQUOT), "database or disk is full"},
      {Fault::io(EFBIG), "database or disk is full"},
      {Fault::io(EIO), "disk I/O error"},
  };
  struct Step {
    const char* name;
    std::function<util::Result<void>(db::CheckConnection&)> run;
  };
  const Step steps[] = {
      {"program_writes_tried", [](db::CheckConnection& db) { return db::program_writes_tried(db, kNow); }},
      {"restored_sessions_close",
       [](db::CheckConnection& db) { return db::restored_sessions_close(db, kNow); }},
  };
  testing_support::TempDir dir;
  const fs::path copy = dir.path() / "copy.db";
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(copy.c_str(), &raw), SQLITE_OK);
    const std::string all =
        std::string(db::kSchema) +
        "; INSERT INTO sessions(uid, kind, start) VALUES ('open', 'work', 5000);"
        " PRAGMA journal_mode = DELETE";
    EXPECT_EQ(sqlite3_exec(raw, all.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
  }
  FaultVfs vfs;
  for (const Step& step : steps) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(step.name) + ", " + c.fault.name());
      auto db = db::CheckConnection::open(copy);
      ASSERT_TRUE(db) << db.error();
      vfs.arm(1, c.fault);
      const auto r = step.run(*db);
      EXPECT_TRUE(vfs.fired());
      vfs.disarm();
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.said);
    }
  }
}

}  // namespace
