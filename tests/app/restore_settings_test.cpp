// The settings half of a restore: the file the restore replaces keeps a
// second name only while the database is swapped.
#include <filesystem>
#include <string>
#include <string_view>

#include "app/restore.h"
#include "app_fixture.h"
#include "shots/vault.h"
#include "util/settings.h"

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

}  // namespace
}  // namespace app_test
