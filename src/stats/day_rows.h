// The day summaries of a list of days, read in one statement instead of
// seven per day.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "stats/stats.h"

namespace stats {

// One local day: [start, end) from util::day_bounds.
struct DaySpan {
  int64_t start = 0;
  int64_t end = 0;
};

// The activity samples of all the days together, as the day rows read them.
struct ActivityTotal {
  __int128 active = 0;
  __int128 total = 0;
  bool complete = true;  // false when a day's sums were missing or not integers
};

// A day summary per span, in the order given; adds the days' activity
// samples to *activity when given.
std::vector<DayStats> day_rows(const std::vector<DaySpan>& days, int64_t now, ActivityTotal* activity = nullptr);

// db::activity_percent's rule: active share in percent, 0 to 100; nothing
// without a sampled second or when the sums do not fit 64 bits (SQLite's sum
// fails there).
std::optional<int64_t> activity_share(__int128 active, __int128 total);

}  // namespace stats
