// Where the mini and pop-up windows go: pure arithmetic on a monitor rectangle
// and its scale factor, in physical pixels, so it is tested without a display.
#pragma once

#include <cstdint>

#include "platform/system.h"

namespace platform::linux_os {

struct Point {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const Point&) const = default;
};

// Truncates toward zero and clamps to the 32-bit range; NaN gives 0.
int32_t trunc_px(double value);

// Top right of the monitor: 340 logical pixels from its right edge, 24 below its top.
Point mini_default_position(const MonitorRect& monitor, double scale);

// Bottom right: the 380 x 196 card 16 logical pixels from the right edge and
// 60 above the bottom of the whole monitor (not its work area).
Point popup_position(const MonitorRect& monitor, double scale);

// A physical position in logical pixels, as the mini window's position is saved.
Point logical_position(Point physical, double scale);

// A logical position in physical pixels.
Point physical_position(Point logical, double scale);

}  // namespace platform::linux_os
