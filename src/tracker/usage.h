// app_usage rows: one per unbroken run of the same application, site and title.
#pragma once

#include <cstdint>

#include "tracker/state.h"

namespace tracker {

// With STATE locked: extends the open row when the sample has its key, else
// ends it and opens a new one at t.
void usage_update(TrackerState& st, const win::ForegroundSample& sample, int64_t t);

}  // namespace tracker
