// The settings half of a restore: the file the restore replaces keeps a
// second name only while the database is swapped.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/backup.h"
#include "app/restore.h"
#include "app_fixture.h"
#include "db/connection.h"
#include "db/query.h"
#include "shots/vault.h"
#include "support/choice_hold.h"
#include "support/fail_points.h"
#include "tracker/state.h"
#include "util/settings/settings.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class RestoreSettings : public AppTest {
 protected:
  RestoreSettings() : tmp_(store_.data().parent_path() / "tmp") {
    fs::create_directories(tmp_);
    setenv("TMPDIR", tmp_.c_str(), 1);
  }
  ~RestoreSettings() override {
    unsetenv("TMPDIR");
    app::restore_step_hook_set(nullptr);
    shots::vault_lock();
  }

  fs::path tmp_;
};

// The replaced settings.json may hold the old vault's keys: once the restore
// is done, its second name is gone at once, not at the next start.
TEST_F(RestoreSettings, TheReplacedFileIsGoneRightAfterAGoodRestore) {
  const fs::path second_name = store_.data() / "settings.json.before-restore";
  must(util::settings_update([](util::Settings& s) { s.currency = "€"; }));
  const fs::path backup = store_.data().parent_path() / "mine.zqbackup";
  ok("backup_create", {{"password", "secret"}, {"path", backup.string()}});
  must(util::settings_update([](util::Settings& s) {
    s.currency = "£";
    s.vault_secret = "the old vault's sealed key";
  }));

  bool there_while_swapping = false;
  app::restore_step_hook_set([&](std::string_view step) {
    if (step == "swapped") there_while_swapping = fs::exists(second_name);
  });
  ok("backup_restore", {{"password", "secret"}, {"path", backup.string()}});
  app::restore_step_hook_set(nullptr);

  EXPECT_TRUE(there_while_swapping) << "the old file could go back until the database was in";
  EXPECT_FALSE(fs::exists(second_name));
  EXPECT_EQ(util::settings_get().currency, "€");
  // Only the settings' own files are read: closing a descriptor of the
  // database would drop the connection's locks.
  for (const auto& entry : fs::directory_iterator(store_.data())) {
    const std::string name = entry.path().filename().string();
    if (name.find("settings") == std::string::npos) continue;
    EXPECT_EQ(testing_support::read_text(entry.path()).find("the old vault's sealed key"),
              std::string::npos)
        << name;
  }
}

// The swap may wait seconds (a checkpoint under another program's lock,
// several syncs): a settings read from another thread meanwhile, as the
// pages and the tray make, is answered without waiting for it, with the
// settings in place before the restore; the restored ones once it is done.
TEST_F(RestoreSettings, SettingsReadsDoNotWaitForTheSwap) {
  must(util::settings_update([](util::Settings& s) { s.currency = "€"; }));
  const fs::path backup = store_.data().parent_path() / "mine.zqbackup";
  ok("backup_create", {{"password", "secret"}, {"path", backup.string()}});
  must(util::settings_update([](util::Settings& s) { s.currency = "£"; }));

  struct Read {
    std::mutex m;
    std::condition_variable cv;
    std::optional<std::string> currency;
  };
  const auto read = std::make_shared<Read>();
  bool answered_during_the_swap = false;
  app::restore_step_hook_set([&](std::string_view step) {
    // The settings file is in place and the database about to be swapped.
    if (step != "settings") return;
    std::thread([read] {
      const std::string currency = util::settings_get().currency;
      std::lock_guard lock(read->m);
      read->currency = currency;
      read->cv.notify_all();
    }).detach();
    // Bounded only so that a read that waits for the restore fails the test
    // rather than hold it for ever.
    std::unique_lock lock(read->m);
    answered_during_the_swap = read->cv.wait_for(lock, std::chrono::seconds(60),
                                                 [&] { return read->currency.has_value(); });
  });
  ok("backup_restore", {{"password", "secret"}, {"path", backup.string()}});
  app::restore_step_hook_set(nullptr);

  EXPECT_TRUE(answered_during_the_swap);
  {
    std::unique_lock lock(read->m);
    read->cv.wait(lock, [&] { return read->currency.has_value(); });
    EXPECT_EQ(*read->currency, answered_during_the_swap ? "£" : "€");
  }
  EXPECT_EQ(util::settings_get().currency, "€");
}

// A session writer held after it read the current project while a restore
// replaces the database and the settings: the restore waits for it, so the
// row it writes never lands in the restored database naming a project of
// the replaced one (which a project made there next would take).
TEST_F(RestoreSettings, ARestoreWaitsForASessionWriterThatReadTheChoice) {
  sql("INSERT INTO projects(id, uid, name, created) VALUES (1, 'p1', 'Kept', 1)");
  const fs::path backup = store_.data().parent_path() / "mine.zqbackup";
  ok("backup_create", {{"password", "secret"}, {"path", backup.string()}});
  sql("INSERT INTO projects(id, uid, name, created) VALUES (9, 'p9', 'Live', 1)");
  ok("set_project", {{"projectId", 9}});

  Reply restored;
  {
    testing_support::HeldAfterTheChoiceRead held;
    std::thread session([] { (void)tracker::work_start("timer"); });
    ASSERT_TRUE(held.wait_held());
    restored = held.meanwhile([&] {
      return invoke("backup_restore", {{"password", "secret"}, {"path", backup.string()}});
    });
    session.join();
  }
  EXPECT_FALSE(restored.error) << restored.error.value_or("");
  EXPECT_EQ(util::settings_get().project_id, std::nullopt);
  EXPECT_EQ(db::query_i64("SELECT COUNT(*) FROM projects WHERE id = 9"), 0);
  EXPECT_EQ(db::query_i64(
                "SELECT COUNT(*) FROM sessions WHERE project_id IS NOT NULL AND project_id NOT IN "
                "(SELECT id FROM projects)"),
            0);
}

// An earlier version's restore cut short once its database was in place:
// the start puts the settings it staged in as well. A start that cannot (no
// room to keep an unreadable settings.json first, a rename refused, at any
// of its writes) keeps the marker and the staged file, and the next start
// puts them in: the restored database never stays with the old settings.
TEST_F(RestoreSettings, AStartThatCannotPutTheRestoredSettingsInLeavesThemForTheNext) {
  const fs::path data = store_.data();
  const fs::path marker = data / "restore.pending";
  const std::string staged_name = "settings.json.restore-xY12zQ";
  util::Settings restored = util::settings_default();
  restored.currency = "restored";
  struct stat live {};
  ASSERT_EQ(::stat(db::file_path().c_str(), &live), 0);
  const json recorded = {{"db", "tracker.db.restore-AbCd09"},
                         {"dev", static_cast<uint64_t>(live.st_dev)},
                         {"ino", static_cast<uint64_t>(live.st_ino)},
                         {"settings", staged_name}};
  for (const std::string& old :
       {std::string("garbage"), util::settings_json(util::settings_default())}) {
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE(old.substr(0, 8) + ": the start's write " + std::to_string(n) + " failing");
      ASSERT_LT(n, 50u);
      testing_support::write_text(data / "settings.json", old);
      testing_support::write_text(data / staged_name, util::settings_json(restored));
      testing_support::write_text(marker, recorded.dump());
      util::sys::fail_reset();
      util::sys::fail_nth(n, ENOSPC);
      app::backup_leftovers_clean();
      const bool reached = util::sys::calls() >= n;
      util::sys::fail_reset();
      if (fs::exists(marker)) {
        EXPECT_TRUE(fs::exists(data / staged_name)) << "the marker names the settings to put in";
      } else {
        EXPECT_EQ(util::settings_get().currency, "restored");
      }

      app::backup_leftovers_clean();
      util::settings_reset();
      EXPECT_EQ(util::settings_get().currency, "restored");
      EXPECT_FALSE(fs::exists(marker));
      EXPECT_FALSE(fs::exists(data / staged_name));
      if (!reached) break;
    }
  }
}

}  // namespace
}  // namespace app_test
