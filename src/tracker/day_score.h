// The 0-to-100 score of a day from its work, breaks and activity.
#pragma once

#include <cstdint>
#include <optional>

namespace tracker {

// A work share of 80 % or more reaches 100; every break beyond the fourth
// costs 3 points; activity, when known, weighs 30 %.
int64_t day_score(int64_t work_secs, int64_t break_secs, int64_t break_count, std::optional<int64_t> activity);

}  // namespace tracker
