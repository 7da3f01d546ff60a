// The tick's numbered gaps, each at the gap and one short of it.
#include "tracker_test_fixture.h"

namespace tracker_test {
namespace {

using nlohmann::json;

class TickBounds : public TrackerTest {};

// Samples come on even ticks, so the clock is moved between ticks to put the
// second distracting sample 60 s, then 61 s, after the alert.
TEST_F(TickBounds, DistractionAgainAfterExactlySixtyOneSeconds) {
  quiet();
  window("/opt/steam/steam.exe", "Store");
  must(tracker::work_start("timer"));
  tracker::focus_set(true);
  run(2);
  ASSERT_EQ(alert_kinds(), std::vector<std::string>{"distraction"});
  const int64_t first = t();
  run(58);  // the last sample 58 s after the alert
  wait(1);
  run(1);  // odd tick: no sample
  ASSERT_EQ(t() - first, 60);
  EXPECT_TRUE(alerts().empty());
  run(1);  // a sample 61 s after the alert
  ASSERT_EQ(t() - first, 61);
  EXPECT_EQ(alert_kinds(), std::vector<std::string>{"distraction"});
}

}  // namespace
}  // namespace tracker_test
