// A generated year of realistic use, written into the current database.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace bench {

struct YearShape {
  int64_t work_days = 0;
  int64_t sessions = 0;
  int64_t usage_rows = 0;
  int64_t activity_slots = 0;
};

// 2025 in the process time zone: about 250 working days of 8 hours from
// 09:00, a work or break session change every 45 minutes, an application or
// window change every 30 seconds, a 10-minute activity slot, 20 projects,
// 200 category rules, goal markers and pomodoro counts. Deterministic.
YearShape generate_year();

// A fresh data folder under /tmp (its root is returned, nullopt when none can
// be made) in a zone with daylight saving, the fake system installed with its
// clock at 18:00 on the year's last day, and the year generated into it.
std::optional<std::filesystem::path> year_store(YearShape& shape);

}  // namespace bench
