// The first random capture after arming falls 5 to L - 1 seconds later, both
// ends included: drawn often enough that missing either end would take far
// longer odds than any run will meet ((24/25)^2000 is about 1e-35).
#include <gtest/gtest.h>

#include <algorithm>

#include "shots/thread.h"
#include "support/must.h"
#include "support/temp_dir.h"
#include "util/settings/settings.h"

namespace {

constexpr int64_t kNow = 1'700'000'000;

TEST(RandomArm, FirstMomentSpansFiveToOneBeforeTheInterval) {
  testing_support::ScopedTz tz("UTC");
  testing_support::FreshStore store;
  testing_support::TempDir dir;
  store.system().set_now(kNow);
  testing_support::must(util::settings_update([&](util::Settings& s) {
    s.shots_folder = (dir.path() / "Shots").string();
    s.shots_enabled = true;
    s.shots_random = true;
    s.shots_interval_sec = 30;
  }));
  shots::ShotHooks hooks;
  hooks.working = [] { return true; };
  hooks.emit = [](const nlohmann::json&) {};

  int64_t lowest = INT64_MAX, highest = INT64_MIN;
  for (int i = 0; i < 2000; ++i) {
    shots::ShotSchedule schedule;
    schedule.last_prune = kNow;  // no retention in these steps
    store.system().press_key();
    shots::shot_step(schedule, hooks);
    ASSERT_TRUE(schedule.armed);
    EXPECT_EQ(schedule.base, kNow + 30);
    lowest = std::min(lowest, schedule.next - kNow);
    highest = std::max(highest, schedule.next - kNow);
  }
  EXPECT_EQ(lowest, 5);
  EXPECT_EQ(highest, 29);
}

}  // namespace
