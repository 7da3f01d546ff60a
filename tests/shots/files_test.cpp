// Which files count as screenshots of ours, and removal of rows and files.
#include <gtest/gtest.h>

#include <filesystem>

#include "db/connection.h"
#include "db/query.h"
#include "shots/files.h"
#include "shots/thread.h"
#include "support/child.h"
#include "support/temp_dir.h"
#include "util/settings.h"

namespace {

namespace fs = std::filesystem;
using testing_support::write_text;

TEST(ShotFiles, NamesThatLookLikeOurs) {
  struct Case {
    const char* name;
    bool ours;
  };
  const Case files[] = {
      {"09-05-07-m1.jpg", true},      {"23-59-59-m12.zqs", true},   {"09-05-07-m1-3.jpg", true},
      {"09-05-07-m2-10.zqs", true},   {"09-05-07-m1.png", false},   {"09-05-07-m.jpg", false},
      {"09-05-07-m1-.jpg", false},    {"9-05-07-m1.jpg", false},    {"09-05-07-m1.jpg.bak", false},
      {"09-05-07-m1.copy.jpg", false}, {"notes.txt", false},        {"", false},
      {"09_05_07-m1.jpg", false},     {"09-05-07-m1-1-1.jpg", false}, {"09-05-07-x1.jpg", false},
  };
  for (const auto& c : files) EXPECT_EQ(shots::shot_name_ours(c.name), c.ours) << c.name;

  const Case days[] = {{"2024-05-01", true}, {"2024-5-01", false}, {"2024-05-01x", false},
                       {"Screenshots", false}, {"20240501", false}, {"", false}};
  for (const auto& c : days) EXPECT_EQ(shots::day_name_ours(c.name), c.ours) << c.name;
}

class ShotRemove : public ::testing::Test {
 protected:
  int64_t row(const fs::path& path, int64_t ts = 100) {
    auto id = db::insert("INSERT INTO screenshots(ts, path, monitor, encrypted, blurred, size) VALUES (?1, ?2, 1, 0, 0, 3)",
                         {ts, path.string()});
    EXPECT_TRUE(id.ok());
    return id.ok() ? *id : 0;
  }
  int64_t rows() { return db::query_i64("SELECT COUNT(*) FROM screenshots"); }

  testing_support::FreshStore store_;
  testing_support::TempDir dir_;
};

TEST_F(ShotRemove, DeletesOnlyFilesThatLookLikeOurs) {
  const fs::path day = dir_.path() / "2024-05-01";
  fs::create_directories(day);
  const fs::path plain = day / "10-00-00-m1.jpg";
  const fs::path sealed = day / "10-00-00-m1-1.zqs";
  const fs::path precious = dir_.path() / "precious.txt";
  const fs::path link = day / "10-00-01-m1.jpg";
  const fs::path foreign = day / "holiday.jpg";
  const fs::path undated = dir_.path() / "10-00-02-m1.jpg";  // a screenshot's name, but not in a day folder
  for (const auto& p : {plain, sealed, precious, foreign, undated}) write_text(p, "abc");
  fs::create_symlink(precious, link);
  const fs::path gone = day / "10-00-03-m1.jpg";

  const int64_t a = row(plain);
  const int64_t b = row(sealed);
  const int64_t c = row(link);
  const int64_t d = row(foreign);
  const int64_t e = row(undated);
  const int64_t f = row(gone);
  const int64_t g = row(day);  // a folder named by a row
  const int64_t keep = row(day / "10-00-04-m1.jpg");
  write_text(day / "10-00-04-m1.jpg", "abc");

  ASSERT_TRUE(shots::shot_remove({a, b, c, d, e, f, g, 999}, dir_.path()));

  EXPECT_FALSE(fs::exists(plain));
  EXPECT_FALSE(fs::exists(sealed));
  EXPECT_TRUE(fs::is_symlink(link)) << "a link is not a file of ours";
  EXPECT_EQ(testing_support::read_text(precious), "abc");
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_TRUE(fs::exists(undated));
  EXPECT_TRUE(fs::is_directory(day)) << "removal leaves the day folder";
  EXPECT_TRUE(fs::exists(day / "10-00-04-m1.jpg"));
  // Every listed row goes: none names a file of ours that could not be deleted.
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(db::query_i64("SELECT id FROM screenshots"), keep);
}

// A row the database refuses to delete stays, wherever it comes in the list:
// the others still go, and the answer is the refusal.
TEST_F(ShotRemove, ARefusedRowDeleteIsTheAnswerAndTheOthersStillGo) {
  const fs::path day = dir_.path() / "2024-05-01";
  fs::create_directories(day);
  for (const size_t refused : {size_t{0}, size_t{1}, size_t{2}}) {
    SCOPED_TRACE("refused: row " + std::to_string(refused));
    std::vector<int64_t> ids;
    for (int i = 0; i < 3; ++i) {
      const fs::path file = day / ("10-00-0" + std::to_string(i) + "-m1.jpg");
      write_text(file, "abc");
      ids.push_back(row(file));
    }
    ASSERT_TRUE(db::execute("CREATE TRIGGER keep BEFORE DELETE ON screenshots WHEN old.id = " +
                            std::to_string(ids[refused]) + " BEGIN SELECT RAISE(ABORT, 'kept'); END"));
    const auto removed = shots::shot_remove(ids, dir_.path());
    ASSERT_TRUE(db::execute("DROP TRIGGER keep"));
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), "kept");
    EXPECT_EQ(db::query_json("SELECT id FROM screenshots"), (nlohmann::json{{{"id", ids[refused]}}}));
    ASSERT_TRUE(db::execute("DELETE FROM screenshots"));
  }
}

// A file of ours that cannot be deleted keeps its row, in a removal the user
// asked for and in the hourly retention alike: the picture stays listed,
// counted towards the size limit and tried again, and the user hears of it.
TEST_F(ShotRemove, ARowStaysWhileItsFileCannotBeDeleted) {
  const fs::path stuck_day = dir_.path() / "2024-05-01";
  const fs::path free_day = dir_.path() / "2024-05-02";
  const fs::path stuck = stuck_day / "10-00-00-m1.jpg";
  const fs::path stuck_too = stuck_day / "10-00-01-m1.jpg";
  const fs::path free = free_day / "10-00-00-m1.jpg";
  const fs::path free_too = free_day / "10-00-01-m1.jpg";
  for (const auto& p : {stuck, stuck_too, free, free_too}) {
    fs::create_directories(p.parent_path());
    write_text(p, "abc");
  }
  const int64_t a = row(stuck);
  const int64_t b = row(free);
  const int64_t c = row(stuck_too, 1);  // old enough for the retention
  const int64_t d = row(free_too, 1);
  util::Settings settings = util::settings_get();
  settings.shots_folder = dir_.path().string();
  settings.shots_keep_days = 1;
  settings.shots_max_mb = 0;
  fs::permissions(stuck_day, fs::perms::owner_read | fs::perms::owner_exec);
  // Root deletes anywhere: the removals run as a user, in a fresh process
  // with folders of its own, which reports what it saw.
  const auto answer = testing_support::in_child_as_user(dir_.path(), [&] {
    const auto removed = shots::shot_remove({a, b}, dir_.path());
    const auto kept = db::query_json("SELECT id FROM screenshots WHERE id IN (?1, ?2)", {a, b});
    shots::retention(settings);
    const auto kept_after = db::query_json("SELECT id FROM screenshots WHERE id IN (?1, ?2)", {c, d});
    std::string files;
    for (const auto& p : {stuck, stuck_too, free, free_too}) files += fs::exists(p) ? '1' : '0';
    std::string said = removed ? std::string("removed") : removed.error();
    const std::string folder = dir_.path().string();
    if (said.rfind(folder, 0) == 0) said = said.substr(folder.size());
    return said + "\n" + kept.dump() + "\n" + kept_after.dump() + "\n" + files;
  });
  fs::permissions(stuck_day, fs::perms::owner_all);
  const nlohmann::json only_a = {{{"id", a}}};
  const nlohmann::json only_c = {{{"id", c}}};
  EXPECT_EQ(answer, "/2024-05-01/10-00-00-m1.jpg: Permission denied\n" + only_a.dump() + "\n" + only_c.dump() +
                        "\n1100");  // the stuck day's two files stay, the free day's go
  // Once the files can go, the removal and the pass take them.
  ASSERT_TRUE(shots::shot_remove({a, b}, dir_.path()));
  shots::retention(settings);
  for (const auto& p : {stuck, stuck_too, free, free_too}) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_EQ(rows(), 0);
}

// A hard link of tracker.db or its shared memory under a screenshot's name
// is no file of ours: the hourly retention drops its row and leaves the
// name, as a removal the user asked for does, and reads nothing.
TEST_F(ShotRemove, ALiveFileUnderAScreenshotsNameIsNeverOurs) {
  const fs::path day = dir_.path() / "2024-05-01";
  fs::create_directories(day);
  const fs::path live = db::file_path();
  // The log and shared memory exist.
  ASSERT_TRUE(db::execute("INSERT INTO kv(k, v) VALUES ('k', 'v')"));
  const fs::path aliases[] = {day / "10-00-00-m1.jpg", day / "10-00-01-m1.zqs"};
  fs::create_hard_link(live, aliases[0]);
  fs::create_hard_link(live.string() + "-shm", aliases[1]);
  for (const fs::path& alias : aliases) {
    EXPECT_FALSE(shots::shot_file_ours(alias, dir_.path())) << alias;
    EXPECT_FALSE(shots::shot_file_read(alias, dir_.path())) << alias;
    row(alias, 1);  // old enough for the retention
  }
  util::Settings settings = util::settings_get();
  settings.shots_folder = dir_.path().string();
  settings.shots_keep_days = 1;
  settings.shots_max_mb = 0;
  EXPECT_EQ(shots::retention(settings), 2u);
  EXPECT_EQ(rows(), 0);
  for (const fs::path& alias : aliases) EXPECT_TRUE(fs::exists(alias)) << alias;
}

TEST_F(ShotRemove, ReadsOnlyRegularFilesOfOurs) {
  const fs::path day = dir_.path() / "2024-05-01";
  fs::create_directories(day);
  const std::string jpeg("\xFF\xD8\xFF\0b", 5);
  write_text(day / "10-00-00-m1.jpg", jpeg);
  write_text(dir_.path() / "secret", "s");
  fs::create_symlink(dir_.path() / "secret", day / "10-00-01-m1.jpg");
  fs::create_directories(day / "10-00-02-m1.jpg");

  EXPECT_EQ(shots::shot_file_read(day / "10-00-00-m1.jpg", dir_.path()), jpeg);
  EXPECT_FALSE(shots::shot_file_read(day / "10-00-01-m1.jpg", dir_.path()));
  EXPECT_FALSE(shots::shot_file_read(day / "10-00-02-m1.jpg", dir_.path()));
  EXPECT_FALSE(shots::shot_file_read(day / "10-00-03-m1.jpg", dir_.path()));
  EXPECT_FALSE(shots::shot_file_read(dir_.path() / "secret", dir_.path()));
}

// A screenshot's name in a date-named folder is not enough: the day folder
// must be a real folder right inside the configured screenshots folder, both
// compared resolved. Read, the ours test and delete all agree.
TEST_F(ShotRemove, OnlyFilesInsideTheScreenshotsFolder) {
  const fs::path shots = dir_.path() / "Shots";
  const fs::path elsewhere = dir_.path() / "Documents";
  fs::create_directories(shots / "2024-05-01");
  fs::create_directories(elsewhere / "2024-05-02");
  fs::create_directories(elsewhere / "2024-05-03");
  fs::create_directory_symlink(elsewhere / "2024-05-03", shots / "2024-05-03");  // a day folder that is a link
  fs::create_directory_symlink(shots, dir_.path() / "ShotsLink");                // the folder itself through a link
  const std::string name = "10-00-00-m1.jpg";
  // Each begins as a JPEG does: only where it lies decides.
  write_text(shots / "2024-05-01" / name, "\xFF\xD8\xFF ours");
  for (const char* day : {"2024-05-02", "2024-05-03"})
    write_text(elsewhere / day / name, "\xFF\xD8\xFF private");

  struct Case {
    fs::path path;
    fs::path folder;
    bool ours;
  } cases[] = {
      {shots / "2024-05-01" / name, shots, true},
      {dir_.path() / "ShotsLink" / "2024-05-01" / name, shots, true},  // the same file, resolved
      {shots / "2024-05-01" / name, dir_.path() / "ShotsLink", true},
      {shots / "2024-05-01" / ".." / "2024-05-01" / name, shots, true},
      {elsewhere / "2024-05-02" / name, shots, false},   // another folder
      {shots / "2024-05-03" / name, shots, false},        // through a linked day folder
      {shots / ".." / "Documents" / "2024-05-02" / name, shots, false},
      {shots / "2024-05-01" / name, "Shots", false},      // a relative screenshots folder
      {shots / "2024-05-01" / name, "", false},
      {fs::path("2024-05-01") / name, shots, false},     // a relative row
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string() + " in " + c.folder.string());
    EXPECT_EQ(shots::shot_file_ours(c.path, c.folder), c.ours);
    EXPECT_EQ(shots::shot_file_read(c.path, c.folder).has_value(), c.ours);
  }
  for (const auto& c : cases) {
    if (c.ours) continue;
    const auto deleted = shots::shot_file_delete(c.path, c.folder);
    EXPECT_TRUE(deleted && *deleted == shots::ShotFileDelete::none_of_ours) << c.path;
  }
  EXPECT_EQ(testing_support::read_text(elsewhere / "2024-05-02" / name), "\xFF\xD8\xFF private");
  EXPECT_EQ(testing_support::read_text(elsewhere / "2024-05-03" / name), "\xFF\xD8\xFF private");
  const auto deleted = shots::shot_file_delete(dir_.path() / "ShotsLink" / "2024-05-01" / name, shots);
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(*deleted, shots::ShotFileDelete::deleted);
  EXPECT_FALSE(fs::exists(shots / "2024-05-01" / name));
}

}  // namespace
