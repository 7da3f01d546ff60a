// The shared main's reset before every test: whatever one test leaves in the
// process-wide state, the next one starts without. The first test below
// changes every piece; the second, run after it (tests run in the order they
// are written), finds each one as a fresh process has it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <string>

#include "app/process.h"
#include "app/runtime.h"
#include "db/query.h"
#include "events/events.h"
#include "platform/fake/fake_shell.h"
#include "platform/fake/fake_system.h"
#include "shots/vault.h"
#include "support/must.h"
#include "tracker/hooks.h"
#include "tracker/state.h"
#include "util/settings/settings.h"
#include "win/sample.h"

namespace {

constexpr const char* kLeftUrl = "https://left.behind.invalid/latest.json";
std::atomic<int> hook_calls{0};
std::string first_data;

platform::fake::FakeSystem& fake_system() {
  return dynamic_cast<platform::fake::FakeSystem&>(platform::system());
}
platform::fake::FakeShell& fake_shell() {
  return dynamic_cast<platform::fake::FakeShell&>(platform::shell());
}

TEST(ProcessState, OneTestChangesEveryPiece) {
  const char* data = getenv("ZQX_DATA");
  ASSERT_NE(data, nullptr);
  first_data = data;
  // Stored on the fresh clock, the key would still be valid at the next test's start.
  shots::vault_store(crypto::Key(std::array<uint8_t, 32>{1}));
  fake_system().set_now(1'700'000'100.0);  // a clock set back would lock the vault itself
  fake_shell().emit("zq", {{"type", "left"}});
  setenv("ZQX_UPDATE_URL", kLeftUrl, 1);
  setenv("XDG_CONFIG_HOME", "/left/behind", 1);
  ASSERT_TRUE(
      db::execute("INSERT INTO projects(uid, name, created) VALUES ('u', 'left behind', 1)").ok());
  testing_support::must(util::settings_update([](util::Settings& s) { s.daily_goal_min = 7; }));
  {
    std::lock_guard lock(tracker::STATE.mutex);
    tracker::STATE.s.kind = "work";
  }
  {
    std::lock_guard lock(events::ALERTS.mutex);
    events::ALERTS.list.push_back({{"kind", "left"}});
  }
  {
    std::lock_guard lock(win::APP_NAMES.mutex);
    win::APP_NAMES.names["/usr/bin/left"] = "Left";
  }
  {
    std::lock_guard lock(win::IMAGE_FILES.mutex);
    win::IMAGE_FILES.files["left.exe"] = "left";
  }
  tracker::set_badges_check_hook([] { ++hook_calls; });
  app::runtime().set_manual_time(true);
  app::runtime().after(3600, [] { ++hook_calls; });
  app::process_args_set({"hourloom", "--autostart"});
  ASSERT_TRUE(shots::vault_status());
}

TEST(ProcessState, TheNextStartsFresh) {
  const char* data = getenv("ZQX_DATA");
  ASSERT_NE(data, nullptr);
  EXPECT_NE(data, first_data) << "each test has a data folder of its own";
  EXPECT_EQ(platform::system().now(), 1'700'000'000.0);
  EXPECT_TRUE(fake_shell().events().empty());
  EXPECT_STRNE(getenv("ZQX_UPDATE_URL") ? getenv("ZQX_UPDATE_URL") : "", kLeftUrl);
  EXPECT_EQ(getenv("XDG_CONFIG_HOME"), nullptr);
  EXPECT_EQ(db::query_i64("SELECT count(*) FROM projects WHERE name = 'left behind'"), 0);
  EXPECT_EQ(util::settings_get().daily_goal_min, util::settings_default().daily_goal_min);
  {
    std::lock_guard lock(tracker::STATE.mutex);
    EXPECT_EQ(tracker::STATE.s.kind, "idle");
  }
  EXPECT_EQ(events::alerts_take(), nlohmann::json::array());
  {
    std::lock_guard lock(win::APP_NAMES.mutex);
    EXPECT_TRUE(win::APP_NAMES.names.empty());
  }
  {
    std::lock_guard lock(win::IMAGE_FILES.mutex);
    EXPECT_TRUE(win::IMAGE_FILES.files.empty());
  }
  EXPECT_FALSE(shots::vault_status());
  tracker::badges_check();
  EXPECT_EQ(hook_calls.load(), 0);
  EXPECT_TRUE(app::runtime().pending_timers().empty());
  EXPECT_FALSE(app::autostarted());
}

}  // namespace
