// The tracker thread and its one-second tick.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>

namespace tracker {

// Runs `tick` with n = 1, 2, ... after each pause of `period`, until stop is
// requested; a stop request ends the pause at once. An exception thrown by
// one tick is reported on standard error and the next tick runs as usual.
void tick_loop(std::stop_token stop, const std::function<void(uint64_t)>& tick, std::chrono::milliseconds period);

// The tracker thread's body: the tick below once a second until stopped.
void tracker_thread(std::stop_token stop);

// While working, every this many ticks the tray's title is refreshed (its "today" time).
inline constexpr uint64_t kTrayEvery = 30;

// One tick; n counts from 1.
void tick(uint64_t n);

}  // namespace tracker
