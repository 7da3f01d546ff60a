// Swapping the database file under the shared connection: the new file goes
// in only when it opens; otherwise the old one comes back, whole.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "db/connection.h"
#include "db/query.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FreshStore;

// A database file beside tracker.db holding one marker row.
fs::path marked_database(const fs::path& data, const std::string& marker) {
  const fs::path path = data / ("tracker.db.restore-" + marker);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, ("CREATE TABLE marker(x); INSERT INTO marker VALUES ('" + marker + "');").c_str(), nullptr,
               nullptr, nullptr);
  sqlite3_close(db);
  return path;
}

TEST(ReplaceFile, SwapsInTheNewFileAndLeavesNothingAside) {
  FreshStore store;
  ASSERT_TRUE(db::execute("INSERT INTO kv(k, v) VALUES ('old', '1')", {}).ok());
  const fs::path fresh = marked_database(store.data(), "new");
  EXPECT_TRUE(db::CONNECTION.replace_file(fresh).ok());
  EXPECT_EQ(db::query_json("SELECT x FROM marker")[0]["x"], "new");
  EXPECT_TRUE(db::query_json("SELECT * FROM kv WHERE k = 'old'").empty());
  EXPECT_EQ(db::query_json("SELECT COUNT(*) n FROM app_rules")[0]["n"], 43);  // the normal open path ran
  for (const auto& entry : fs::directory_iterator(store.data())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "tracker.db" || name == "tracker.db-wal" || name == "tracker.db-shm") << name;
  }
}

TEST(ReplaceFile, AFileThatDoesNotOpenPutsTheOldDataBack) {
  FreshStore store;
  ASSERT_TRUE(db::execute("INSERT INTO kv(k, v) VALUES ('old', '1')", {}).ok());
  const fs::path junk = store.data() / "tracker.db.restore-junk";
  testing_support::write_text(junk, std::string(8192, 'x'));
  const auto replaced = db::CONNECTION.replace_file(junk);
  ASSERT_FALSE(replaced);
  EXPECT_NE(replaced.error().find("cannot be opened"), std::string::npos) << replaced.error();
  EXPECT_EQ(db::kv_get("old"), "1");
  ASSERT_TRUE(db::execute("INSERT INTO kv(k, v) VALUES ('after', '2')", {}).ok());
  EXPECT_FALSE(fs::exists(store.data() / "tracker.db.before-restore"));
}

TEST(ReplaceFile, LeftoversOfARestoreCutShortAreCleared) {
  FreshStore store;
  ASSERT_TRUE(db::execute("INSERT INTO kv(k, v) VALUES ('live', '1')", {}).ok());
  for (const char* name : {"tracker.db.before-restore", "tracker.db-shm.before-restore"}) {
    testing_support::write_text(store.data() / name, "left over");
  }
  testing_support::write_text(store.data() / "tracker.db-wal.before-restore", "");
  // The form an earlier version staged under, which a person may type too:
  // only a restore's marker says which of them were ours.
  testing_support::write_text(store.data() / "tracker.db.restore-before", "the user's");
  db::restore_leftovers_clean();
  for (const auto& entry : fs::directory_iterator(store.data())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name.find("restore") == std::string::npos || name == "tracker.db.restore-before")
        << name;
  }
  EXPECT_EQ(testing_support::read_text(store.data() / "tracker.db.restore-before"), "the user's");
  EXPECT_EQ(db::kv_get("live"), "1");
}

// tracker.db gone (a person removed it) while a restore's copy of the old
// data still lies aside: that copy is all there is of it, and the start puts
// it back in place rather than drop it.
TEST(ReplaceFile, WithoutTrackerDbTheFileAsideGoesBackInPlace) {
  FreshStore store;
  ASSERT_TRUE(db::execute("INSERT INTO kv(k, v) VALUES ('old', '1')", {}).ok());
  db::CONNECTION.swap_in_memory();  // closed: the log is in the file
  const fs::path live = db::file_path();
  fs::rename(live, live.string() + ".before-restore");
  db::restore_leftovers_clean();
  EXPECT_FALSE(fs::exists(live.string() + ".before-restore"));
  db::connection_reopen();
  EXPECT_EQ(db::kv_get("old"), "1");
}

}  // namespace
