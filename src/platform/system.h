// The operating-system queries the program needs, behind one interface so that
// the Linux implementation and the in-memory fake used by tests are interchangeable.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

// One display monitor in virtual-screen pixels (the whole monitor, not the work area).
struct MonitorRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool primary = false;
  bool operator==(const MonitorRect&) const = default;
};

// The input clock: a millisecond tick counter that wraps at 2^32, and the tick
// at which the last keyboard or mouse input happened.
struct InputTicks {
  uint32_t now_ms = 0;
  uint32_t last_input_ms = 0;
};

class System {
 public:
  virtual ~System() = default;

  // Wall-clock time as Unix seconds with a fraction.
  virtual double now() = 0;

  // The input clock, or nothing when the system cannot tell.
  virtual std::optional<InputTicks> input_ticks() = 0;

  // All monitors in enumeration order; monitors that cannot be described are left out.
  virtual std::vector<MonitorRect> monitors() = 0;
};

// The implementation chosen once at start-up (the Linux one in the program,
// the fake in tests). Using it before one is installed ends the process.
System& system();
void install_system(std::unique_ptr<System> system);

}  // namespace platform
