// The tracker thread and its one-second tick.
#pragma once

#include <cstdint>

namespace tracker {

// Runs the tick once a second for the life of the process; never returns.
[[noreturn]] void tracker_thread();

// One tick; n counts from 1.
void tick(uint64_t n);

}  // namespace tracker
