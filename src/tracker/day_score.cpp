#include "tracker/day_score.h"

#include <algorithm>
#include <cmath>

namespace tracker {

int64_t day_score(int64_t w, int64_t b, int64_t c, std::optional<int64_t> a) {
  // Sums in double: stored values can be anything, and w + b must not overflow.
  const double total = static_cast<double>(w) + static_cast<double>(b);
  if (total <= 0) return 0;
  double f = static_cast<double>(w) / total / 0.8 * 100.0;
  f = std::min(f, 100.0) - 3.0 * std::max(static_cast<double>(c) - 4.0, 0.0);
  f = std::clamp(f, 0.0, 100.0);
  if (a) f = 0.7 * f + 0.3 * static_cast<double>(*a);
  return static_cast<int64_t>(std::clamp(std::round(f), 0.0, 100.0));
}

}  // namespace tracker
