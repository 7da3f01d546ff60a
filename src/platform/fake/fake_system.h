// In-memory stand-in for the operating system: tests script the clock, the
// input ticks and the monitors.
#pragma once

#include <mutex>

#include "platform/system.h"

namespace platform::fake {

class FakeSystem final : public System {
 public:
  double now() override;
  std::optional<InputTicks> input_ticks() override;
  std::vector<MonitorRect> monitors() override;

  void set_now(double unix_seconds);
  // Moves the wall clock and the input tick counter forward together.
  void advance(double seconds);
  void set_input_ticks(std::optional<InputTicks> ticks);
  // Records an input at the current tick.
  void press_key();
  void set_monitors(std::vector<MonitorRect> list);

 private:
  std::mutex mutex_;
  double now_ = 1'700'000'000.0;
  std::optional<InputTicks> ticks_ = InputTicks{};
  std::vector<MonitorRect> monitors_{{0, 0, 1920, 1080, true}};
};

// Installs a fresh FakeSystem as the platform and returns it.
FakeSystem& install();

}  // namespace platform::fake
