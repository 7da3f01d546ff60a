// The restore's swap of the live database and settings, and its finish or
// undo at the next start, failing or cut short at each of their writes: the
// live data is always the old pair or the new one, never a mix.
#include <sqlite3.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/backup.h"
#include "app/restore.h"
#include "app_fixture.h"
#include "db/check.h"
#include "db/connection.h"
#include "db/copy.h"
#include "support/child.h"
#include "support/fail_points.h"
#include "support/fault_vfs.h"
#include "util/files/temporaries.h"
#include "util/files/whole_file.h"
#include "util/settings/settings.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;
using testing_support::Fault;

// What a fresh process (DISABLED_CutInThisProcess) is given: the data
// folder, what it runs there ("swap": restore_commit of the staged database
// and settings; "start": the start-up's clean-up) and the write it is cut at.
constexpr const char* kChildData = "HL_SWAP_CHILD_DATA";
constexpr const char* kChildRun = "HL_SWAP_CHILD_RUN";
constexpr const char* kChildCutAt = "HL_SWAP_CHILD_CUT_AT";
// Beside the data folder: the staged database's name and the new settings.
constexpr const char* kStagedName = "staged-name";
constexpr const char* kNewSettings = "new-settings.json";

// More writes than any of these paths makes: a loop that gets here never ends.
constexpr uint64_t kMostPoints = 200;

std::string text_of(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) ? testing_support::read_text(path) : std::string();
}

// The pair a data folder holds, as the next start reads it: "Old/old",
// "New/new", or what else it holds.
std::string pair_in(const fs::path& data) {
  std::string project = "no database";
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2((data / "tracker.db").c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) ==
      SQLITE_OK) {
    project = "no project";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(raw, "SELECT group_concat(name) FROM projects", -1, &stmt, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr) {
      project = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(raw);
  const auto settings = util::settings_parse(text_of(data / "settings.json"));
  return project + "/" + (settings ? settings->currency : "no settings");
}

// Names the restore makes that a start must leave none of.
std::vector<std::string> restore_leftovers(const fs::path& data) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(data)) {
    const std::string name = entry.path().filename().string();
    if (name.find("restore") != std::string::npos) out.push_back(name);
  }
  return out;
}

// The start-up's clean-up on the data folder, as the program runs it before
// it opens anything there.
void start_in(const fs::path& data) {
  const std::string live = std::getenv("ZQX_DATA");
  setenv("ZQX_DATA", data.c_str(), 1);
  app::backup_leftovers_clean();
  setenv("ZQX_DATA", live.c_str(), 1);
  util::settings_reset();
}

class RestoreSwapTest : public AppTest {
 protected:
  // The new pair: a checked database holding "New" and settings whose
  // currency is "new". The live pair is "Old", "old".
  RestoreSwapTest() {
    add_project("New");
    const fs::path copy = store_.data().parent_path() / "new.db";
    must(db::vacuum_into(copy));
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open(copy.c_str(), &raw), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(raw, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
    {
      auto checking = must(db::CheckConnection::open(copy));
      must(app::restored_database_check(checking));
    }
    new_database_ = testing_support::read_text(copy);
    fs::remove(copy);
    new_settings_ = util::settings_get();
    new_settings_.currency = "new";
    live_set_old();
  }

  void add_project(const std::string& name) {
    sql("INSERT INTO projects(uid, name, created) VALUES (lower(hex(randomblob(12))), ?1, 1)",
        {name});
  }

  void live_set_old() {
    sql("DELETE FROM projects");
    add_project("Old");
    must(util::settings_update([](util::Settings& s) { s.currency = "old"; }));
  }

  // The new database as a restore leaves it before the swap: a private file
  // beside tracker.db in `data`.
  fs::path stage_new(const fs::path& data) {
    auto temp = must(util::create_temporary(data / "tracker.db.restore-database"));
    must(util::write_temporary(temp, new_database_));
    return temp.keep();
  }

  // The live pair as this process and its files hold it.
  std::string live_pair() {
    const auto rows = db::query_json("SELECT group_concat(name) AS names FROM projects");
    const std::string project =
        rows.empty() || rows[0]["names"].is_null() ? "no project" : rows[0]["names"];
    return project + "/" + util::settings_get().currency;
  }

  // Whether the live connection is on the new database.
  bool new_database_live() {
    const auto rows = db::query_json("SELECT count(*) AS n FROM projects WHERE name = 'New'");
    return !rows.empty() && rows[0]["n"] != 0;
  }

  // The live connection takes a write and is inside no transaction.
  void expect_connection_usable() {
    {
      auto guard = db::CONNECTION.lock();
      EXPECT_NE(sqlite3_get_autocommit(guard.get()), 0);
    }
    EXPECT_TRUE(db::kv_set("probe", "1"));
  }

  // After a swap that answered `committed`: one whole pair live, now and
  // after a start; the old one, and a connection that takes writes, when it
  // failed (the old settings only after the start when the disk stayed full
  // while they went back). The staged database goes, as its restore drops it.
  void expect_one_pair(const fs::path& staged, const util::Result<app::RestoredSettings>& committed,
                       bool lasting) {
    std::error_code ec;
    fs::remove(staged, ec);
    const std::string error = committed ? "" : committed.error();
    if (committed) {
      EXPECT_EQ(live_pair(), "New/new");
      EXPECT_EQ(pair_in(store_.data()), "New/new");
    } else {
      EXPECT_EQ(db::query_json("SELECT name FROM projects")[0]["name"], "Old") << error;
      if (!lasting) {
        EXPECT_EQ(live_pair(), "Old/old") << error;
        EXPECT_EQ(pair_in(store_.data()), "Old/old") << error;
      }
      expect_connection_usable();
    }
    restart();
    EXPECT_EQ(live_pair(), committed ? "New/new" : "Old/old") << error;
    EXPECT_EQ(pair_in(store_.data()), committed ? "New/new" : "Old/old") << error;
    EXPECT_EQ(restore_leftovers(store_.data()), std::vector<std::string>{});
  }

  // As the program starts again on the live data folder.
  void restart() {
    db::CONNECTION.swap_in_memory();
    start_in(store_.data());
    db::connection_reopen();
    util::settings_reset();
  }

  std::string new_database_;
  util::Settings new_settings_;
};

// Not a test: the swap or the start-up's clean-up in a fresh process, cut at
// the write the parent names (ended by SIGKILL there), or run whole (exit 0).
TEST_F(RestoreSwapTest, DISABLED_CutInThisProcess) {
  const char* data = std::getenv(kChildData);
  const char* run = std::getenv(kChildRun);
  const char* cut_at = std::getenv(kChildCutAt);
  if (data == nullptr || run == nullptr || cut_at == nullptr) GTEST_SKIP() << "run by a cut loop";
  const fs::path folder = data;
  setenv("ZQX_DATA", data, 1);
  util::sys::fail_reset();
  if (std::string(run) == "start") {
    util::sys::cut_nth(std::stoull(cut_at));
    app::backup_leftovers_clean();
    ::_exit(0);
  }
  db::connection_reopen();
  util::settings_reset();
  const auto settings = must(util::settings_parse(text_of(folder.parent_path() / kNewSettings)));
  const fs::path staged = folder / text_of(folder.parent_path() / kStagedName);
  util::sys::cut_nth(std::stoull(cut_at));
  ::_exit(app::restore_commit(staged, settings) ? 0 : 1);
}

// Runs `run` on the data folder in a fresh process cut at the nth write.
// Whether it was cut there (else it ran whole and succeeded).
bool cut_in_child(const fs::path& folder, const std::string& run, uint64_t n) {
  const auto child = testing_support::run_test_alone(
      "RestoreSwapTest.DISABLED_CutInThisProcess",
      {std::string(kChildData) + "=" + folder.string(), std::string(kChildRun) + "=" + run,
       std::string(kChildCutAt) + "=" + std::to_string(n)});
  // Ended by a signal: the cut's SIGKILL (a process that did not start would
  // be taken for a cut at every write, and its loop would not end).
  if (child.exit_code == -1) return true;
  EXPECT_EQ(child.exit_code, 0) << child.output;
  return false;
}

// A fresh copy of the data folder `from` at `to`, beside it.
void copy_folder(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::remove_all(to, ec);
  fs::copy(from, to, fs::copy_options::recursive);
}

// A write that fails anywhere in the swap: when the restore answers failure,
// the live pair is the old one at once and after a start, and the connection
// takes writes; when it answers success, the new pair is live and survives a
// start. A disk that stays full fails the putting back too: the next start
// puts the old settings back.
TEST_F(RestoreSwapTest, AWriteFailingAnywhereInTheSwapLeavesOneWholePair) {
  for (const bool lasting : {false, true}) {
    uint64_t n = 1;
    for (;; ++n) {
      SCOPED_TRACE("write " + std::to_string(n) + (lasting ? ", and every later one," : "") +
                   " failing");
      ASSERT_LT(n, kMostPoints);
      live_set_old();
      const fs::path staged = stage_new(store_.data());
      util::sys::fail_reset();
      util::sys::fail_nth(n, ENOSPC, lasting);
      const auto committed = app::restore_commit(staged, new_settings_);
      const bool reached = util::sys::calls() >= n;
      util::sys::fail_reset();
      expect_one_pair(staged, committed, lasting);
      if (!reached) {
        EXPECT_TRUE(committed) << committed.error();
        break;
      }
    }
    std::printf("the swap has %llu writes\n", static_cast<unsigned long long>(n - 1));
  }
}

// A restored file that does not open, while the renames that put the old
// files back fail too (a disk gone read-only): the old database is never
// lost. The restore answers failure, nothing opens the new file, and the
// old pair is live at the next start: the file kept aside and the restore's
// marker stay until it is back.
TEST_F(RestoreSwapTest, ANewFileThatDoesNotOpenNeverCostsTheOldData) {
  for (const bool lasting : {false, true}) {
    uint64_t n = 1;
    for (;; ++n) {
      SCOPED_TRACE("write " + std::to_string(n) + (lasting ? ", and every later one," : "") +
                   " failing");
      ASSERT_LT(n, kMostPoints);
      live_set_old();
      auto temp = must(util::create_temporary(store_.data() / "tracker.db.restore-database"));
      must(util::write_temporary(temp, std::string(8192, 'x')));
      const fs::path staged = temp.keep();
      util::sys::fail_reset();
      util::sys::fail_nth(n, EROFS, lasting);
      const auto committed = app::restore_commit(staged, new_settings_);
      const bool reached = util::sys::calls() >= n;
      util::sys::fail_reset();
      EXPECT_FALSE(committed);
      EXPECT_FALSE(new_database_live());
      std::error_code ec;
      fs::remove(staged, ec);
      restart();
      EXPECT_EQ(live_pair(), "Old/old") << (committed ? "" : committed.error());
      EXPECT_EQ(pair_in(store_.data()), "Old/old");
      EXPECT_EQ(restore_leftovers(store_.data()), std::vector<std::string>{});
      if (!reached) break;
    }
    std::printf("a swap whose new file does not open has %llu writes\n",
                static_cast<unsigned long long>(n - 1));
  }
}

// A sound new file whose first read fails (a failing device), while the
// disk turns read-only at each of the swap's writes in turn: where the old
// file cannot go back, the restore answers failure, and nothing opens the
// new file, though it would open now; the next start puts the old pair back.
TEST_F(RestoreSwapTest, ANewFileThatFailsToReadIsNeverOpenedWhileTheOldOneIsAside) {
  testing_support::FaultVfs vfs;
  int old_kept = 0;
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE("the disk read-only from write " + std::to_string(n) + " of the swap");
    ASSERT_LT(n, kMostPoints);
    live_set_old();
    sql("PRAGMA wal_checkpoint(TRUNCATE)");  // the swap's checkpoint reads nothing
    const fs::path staged = stage_new(store_.data());
    app::restore_step_hook_set([&](std::string_view step) {
      if (step != "settings") return;
      util::sys::fail_reset();
      util::sys::fail_nth(n, EROFS, /*sticky=*/true);
      vfs.arm(1, Fault::read(EIO));
    });
    const auto committed = app::restore_commit(staged, new_settings_);
    app::restore_step_hook_set(nullptr);
    const bool reached = util::sys::calls() >= n;
    util::sys::fail_reset();
    vfs.disarm();
    const std::string error = committed ? "" : committed.error();
    if (!committed) {
      EXPECT_FALSE(new_database_live()) << error;
      if (db::replaced_database_kept()) ++old_kept;
    }
    std::error_code ec;
    fs::remove(staged, ec);
    restart();
    EXPECT_EQ(pair_in(store_.data()), committed ? "New/new" : "Old/old") << error;
    EXPECT_EQ(restore_leftovers(store_.data()), std::vector<std::string>{});
    if (!reached) break;
  }
  EXPECT_GT(old_kept, 0) << "no write failed while the old file was aside";
}

// Another program wrote to tracker.db and was killed before it closed it,
// while this one ran without the file (its start could not open it): its
// commits wait in the log. The swap never moves that log aside; it says
// the file is in use, and the commits are there after a start.
TEST_F(RestoreSwapTest, AnotherProgramsCommitsInTheLogStopTheSwap) {
  live_set_old();
  const fs::path staged = stage_new(store_.data());
  db::CONNECTION.swap_in_memory();
  const std::vector<std::string> writer = {
      "/usr/bin/python3", "-c",
      "import os, sqlite3, sys\n"
      "c = sqlite3.connect(sys.argv[1])\n"
      "c.execute(\"INSERT INTO projects(uid, name, created) VALUES ('other', 'Other', 1)\")\n"
      "c.commit()\n"
      "os._exit(0)\n",
      db::file_path().string()};
  ASSERT_EQ(testing_support::run_program(writer), 0);
  const fs::path wal = db::file_path().string() + "-wal";
  ASSERT_TRUE(fs::exists(wal) && fs::file_size(wal) > 0);
  const auto committed = app::restore_commit(staged, new_settings_);
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error(), db::kInUse);
  fs::remove(staged);
  restart();
  EXPECT_EQ(live_pair(), "Old,Other/old");
  EXPECT_EQ(restore_leftovers(store_.data()), std::vector<std::string>{});
}

// The same for the database's own writes in the swap (its checkpoint, the
// new file's open): SQLite's, failing as a full disk or a failing device.
TEST_F(RestoreSwapTest, ADatabaseWriteFailingAnywhereInTheSwapLeavesOneWholePair) {
  testing_support::FaultVfs vfs;
  for (const Fault& fault : {Fault::full(), Fault::io(EIO), Fault::full().and_later()}) {
    fs::path staged;
    std::optional<util::Result<app::RestoredSettings>> committed;
    const int points = testing_support::each_fault_point(
        vfs, fault,
        {[&] {
           live_set_old();
           staged = stage_new(store_.data());
         },
         [&] { committed.emplace(app::restore_commit(staged, new_settings_)); },
         [&](bool fired) {
           expect_one_pair(staged, *committed, fault.lasting);
           if (!fired) {
             EXPECT_TRUE(*committed) << committed->error();
           }
         }});
    std::printf("the swap has %d database writes (%s)\n", points, fault.name().c_str());
  }
}

// A swap cut short at each of its writes, then started again: old or new
// pair, never a mix, and nothing of the restore left. The start's own
// clean-up, failing at each of its writes or cut at each, then run again at
// the start after: the same pair as a clean-up that ran whole.
TEST_F(RestoreSwapTest, ASwapOrItsFinishCutAnywhereLeavesOneWholePair) {
  const fs::path root = store_.data().parent_path();
  const fs::path before = root / "before";
  {
    const fs::path staged = stage_new(store_.data());
    testing_support::write_text(root / kStagedName, staged.filename().string());
    testing_support::write_text(root / kNewSettings, util::settings_json(new_settings_));
    db::CONNECTION.swap_in_memory();  // the copies are of closed files
    fs::copy(store_.data(), before, fs::copy_options::recursive);
    fs::remove(staged);
  }
  // The marker names files by identity: each cut state is made afresh in the
  // folder its start runs in, never copied.
  const fs::path folder = root / "cut";
  int old_seen = 0;
  int new_seen = 0;
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE("the swap cut at write " + std::to_string(n));
    ASSERT_LT(n, kMostPoints);
    copy_folder(before, folder);
    const bool cut = cut_in_child(folder, "swap", n);
    start_in(folder);
    const std::string pair = pair_in(folder);
    ASSERT_TRUE(pair == "Old/old" || pair == "New/new") << pair;
    EXPECT_EQ(restore_leftovers(folder), std::vector<std::string>{});
    if (!cut) {
      EXPECT_EQ(pair, "New/new");
      break;
    }
    (pair == "Old/old" ? old_seen : new_seen)++;

    // The start after the cut, failing at each of its writes, then the next.
    for (uint64_t m = 1;; ++m) {
      SCOPED_TRACE("its start failing at write " + std::to_string(m));
      ASSERT_LT(m, kMostPoints);
      copy_folder(before, folder);
      ASSERT_TRUE(cut_in_child(folder, "swap", n));
      util::sys::fail_reset();
      util::sys::fail_nth(m, ENOSPC);
      start_in(folder);
      const bool reached = util::sys::calls() >= m;
      util::sys::fail_reset();
      start_in(folder);
      EXPECT_EQ(pair_in(folder), pair);
      EXPECT_EQ(restore_leftovers(folder), std::vector<std::string>{});
      if (!reached) break;
    }
    // And cut at each of them.
    for (uint64_t m = 1;; ++m) {
      SCOPED_TRACE("its start cut at write " + std::to_string(m));
      ASSERT_LT(m, kMostPoints);
      copy_folder(before, folder);
      ASSERT_TRUE(cut_in_child(folder, "swap", n));
      const bool start_cut = cut_in_child(folder, "start", m);
      start_in(folder);
      EXPECT_EQ(pair_in(folder), pair);
      EXPECT_EQ(restore_leftovers(folder), std::vector<std::string>{});
      if (!start_cut) break;
    }
  }
  std::printf("the swap cut at each write: %d left the old pair, %d the new\n", old_seen, new_seen);
  EXPECT_GT(old_seen, 0);
  EXPECT_GT(new_seen, 0);
  db::connection_reopen();
}

}  // namespace
}  // namespace app_test
