#include "util/system.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/fake/fake_system.h"
#include "util/random.h"

namespace {

TEST(IdleSeconds, WholeSecondsSinceLastInput) {
  auto& fake = platform::fake::install();
  const struct {
    uint32_t now_ms;
    uint32_t last_ms;
    uint32_t idle;
  } cases[] = {
      {5000, 5000, 0}, {5999, 5000, 0}, {6000, 5000, 1}, {65000, 5000, 60},
      {100, 0xFFFFFF00u, 0},     // the tick counter wrapped 356 ms after the input
      {1500, 0xFFFFFF00u, 1},
  };
  for (const auto& c : cases) {
    fake.set_input_ticks(platform::InputTicks{c.now_ms, c.last_ms});
    EXPECT_EQ(util::idle_seconds(), c.idle) << c.now_ms << " " << c.last_ms;
  }
  fake.set_input_ticks(std::nullopt);
  EXPECT_EQ(util::idle_seconds(), 0u);  // unknown reads as an active user
  EXPECT_FALSE(util::last_input_tick().has_value());
}

TEST(IdleSeconds, KeyPressResets) {
  auto& fake = platform::fake::install();
  fake.set_input_ticks(platform::InputTicks{10'000, 0});
  EXPECT_EQ(util::idle_seconds(), 10u);
  fake.press_key();
  EXPECT_EQ(util::idle_seconds(), 0u);
  fake.advance(0.999);
  EXPECT_EQ(util::idle_seconds(), 0u);
  fake.advance(0.001);
  EXPECT_EQ(util::idle_seconds(), 1u);
}

TEST(Monitors, ComeFromThePlatform) {
  auto& fake = platform::fake::install();
  fake.set_monitors({{0, 0, 1920, 1080, true}, {1920, -200, 2560, 1440, false}});
  const auto list = util::monitors();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1], (util::MonitorRect{1920, -200, 2560, 1440, false}));
}

TEST(Random, SizesAndSpread) {
  std::set<std::array<uint8_t, 12>> seen;
  for (int i = 0; i < 50; ++i) seen.insert(util::random12());
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_EQ(util::random16().size(), 16u);
  EXPECT_NE(util::random32(), util::random32());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(util::random_below(1), 0u);
  for (int i = 0; i < 200; ++i) EXPECT_LT(util::random_below(595), 595u);
}

}  // namespace
