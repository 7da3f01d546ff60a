// Idle detection inside the tick and the user's decision about an idle period.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tracker/state.h"
#include "util/settings/settings.h"

namespace tracker {

// An alert collected under the state lock, raised after it is released.
struct PendingAlert {
  std::string kind;
  nlohmann::json data;
};

// Tick step with STATE held through `lock` while working: marks the user idle
// after the threshold and records the period when the user is back. In mode
// "pause" it releases the lock around the decision and takes it again.
void idle_detect(StateLock& lock, int64_t t, uint32_t idle_secs, const util::Settings& settings,
                 std::vector<PendingAlert>& alerts);

// Applies the decision "work", "break", "discard" or "end" (any other text
// acts as "discard") to the pending idle period. kSessionNotWritten when a
// row it needs cannot be written: the period then stays pending.
util::Result<void> idle_resolve(const std::string& action);

// Writes one idle_log row; a failure is ignored.
void idle_log_insert(int64_t from, int64_t to, const std::string& action);

// The idle threshold in seconds: max(idle_min, 1) minutes.
int64_t idle_threshold(const util::Settings& settings);

}  // namespace tracker
