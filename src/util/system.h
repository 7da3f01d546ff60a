// Input idle time and the monitor list, read through the platform layer.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/system.h"

namespace util {

using MonitorRect = platform::MonitorRect;

// Whole seconds since the last keyboard or mouse input; 0 when the system cannot tell.
uint32_t idle_seconds();

// The last-input tick count, or nothing when the system cannot tell.
std::optional<uint32_t> last_input_tick();

// Every monitor with its full rectangle, in enumeration order; exactly one is primary.
std::vector<MonitorRect> monitors();

}  // namespace util
