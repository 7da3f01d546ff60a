/*
 * Places the mini and pop-up windows in physical pixels. trunc_px scales logical offsets, sums
 * with monitor edges run in 64 bits and clamp32 narrows them back.
 */
#include "platform/linux/placement.h"

#include <cmath>
#include <limits>

namespace platform::linux_os {

// Infinities clamp to the limits. Example: 340 * 1.5 = 510.
int32_t trunc_px(double value) {
  if (std::isnan(value)) return 0;
  const double t = std::trunc(value);
  if (t <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (t >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(t);
}

namespace {
// Monitor edges plus offsets in 64 bits, clamped back: a huge monitor or
// scale must not wrap around.
int32_t clamp32(int64_t v) {
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}
}  // namespace

Point mini_default_position(const MonitorRect& m, double s) {
  // Example: left 0, width 1920, scale 1.25: 340 * 1.25 = 425, so x = 1495 and y = top + 30.
  return {clamp32(int64_t{m.left} + m.width - trunc_px(340 * s)), clamp32(int64_t{m.top} + trunc_px(24 * s))};
}

Point popup_position(const MonitorRect& m, double s) {
  return {clamp32(int64_t{m.left} + m.width - (int64_t{trunc_px(380 * s)} + trunc_px(16 * s))),
          clamp32(int64_t{m.top} + m.height - (int64_t{trunc_px(60 * s)} + trunc_px(196 * s)))};
}

Point logical_position(Point p, double s) { return {trunc_px(p.x / s), trunc_px(p.y / s)}; }

Point physical_position(Point p, double s) { return {trunc_px(p.x * s), trunc_px(p.y * s)}; }

}  // namespace platform::linux_os
