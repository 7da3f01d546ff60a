// The pomodoro timer: focus phases and short or long breaks that drive the
// work and break states.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/result.h"
#include "util/settings/settings.h"

namespace tracker {

// Length of a phase in seconds: its setting in minutes, at least one.
int64_t pomo_length(const std::string& phase, const util::Settings& settings);

// Starts a focus phase, and work when none runs; fails as work_start does,
// and then leaves the timer as it was.
util::Result<void> pomo_start();
void pomo_pause();  // pauses a running timer, continues a paused one
void pomo_stop();
void pomo_skip();

// Moves the timer to its next phase. With a version, only when the timer is
// still exactly the one that was found due (nothing moved it in between).
void pomo_advance(std::optional<uint64_t> version = std::nullopt);

}  // namespace tracker
