#include "util/system.h"

namespace util {

uint32_t idle_seconds() {
  const auto ticks = platform::system().input_ticks();
  if (!ticks) return 0;
  // Unsigned 32-bit arithmetic keeps the difference right across the wrap.
  return (ticks->now_ms - ticks->last_input_ms) / 1000u;
}

std::optional<uint32_t> last_input_tick() {
  const auto ticks = platform::system().input_ticks();
  if (!ticks) return std::nullopt;
  return ticks->last_input_ms;
}

std::vector<MonitorRect> monitors() { return platform::system().monitors(); }

}  // namespace util
