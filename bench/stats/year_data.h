// A generated year of realistic use, written into the current database.
#pragma once

#include <cstdint>

#include "bench_store.h"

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

// A data folder of the run's own in a zone with daylight saving, the fake
// clock at 18:00 on the year's last day, and the year generated into it.
struct YearStore : Store {
  YearShape shape;
  YearStore();
};

}  // namespace bench
