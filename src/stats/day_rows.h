// The day summaries of a list of days, read in one statement instead of
// seven per day.
#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

namespace stats {

// One local day: [start, end) from util::day_bounds.
struct DaySpan {
  int64_t start = 0;
  int64_t end = 0;
};

// A day summary object per span, in the order given.
std::vector<nlohmann::json> day_rows(const std::vector<DaySpan>& days, int64_t now);

}  // namespace stats
