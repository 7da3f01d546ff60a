// The task runtime: tasks, the blocking pool and timers on a manual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/runtime.h"

namespace {

TEST(Runtime, TasksWaitOnBlockingWorkWithoutStarvingEachOther) {
  auto& rt = app::runtime();
  std::atomic<int> done{0};
  // More tasks than a small pool would hold, each waiting on blocking work.
  for (int i = 0; i < 40; ++i) {
    rt.spawn([&] {
      const int v = rt.blocking([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return 1;
      });
      done += v;
    });
  }
  rt.spawn([] { throw std::runtime_error("escapes"); });
  rt.wait_idle();
  EXPECT_EQ(done, 40);
}

TEST(Runtime, ManualTimersFireWhenDueInOrder) {
  auto& rt = app::runtime();
  rt.set_manual_time(true);
  std::vector<int> fired;
  std::mutex m;
  auto note = [&](int v) {
    return [&, v] {
      std::lock_guard l(m);
      fired.push_back(v);
    };
  };
  rt.after(30, note(30));
  rt.after(20, note(20));
  EXPECT_EQ(rt.pending_timers(), (std::vector<double>{20, 30}));
  rt.advance(19.999);
  rt.wait_idle();
  EXPECT_TRUE(fired.empty());
  rt.advance(0.001);
  rt.wait_idle();
  EXPECT_EQ(fired, std::vector<int>{20});
  rt.advance(100);
  rt.wait_idle();
  EXPECT_EQ(fired, (std::vector<int>{20, 30}));
  EXPECT_TRUE(rt.pending_timers().empty());
  rt.set_manual_time(false);
}

TEST(Runtime, RealTimersFire) {
  auto& rt = app::runtime();
  std::atomic<bool> fired{false};
  rt.after(0.05, [&] { fired = true; });
  for (int i = 0; i < 100 && !fired; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fired);
}

}  // namespace
