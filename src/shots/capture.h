// Taking screenshots: each monitor's picture capped to 1920 wide, optionally
// blurred, encoded as JPEG, optionally sealed, written into the day's folder
// and recorded in the screenshots table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/system.h"
#include "util/settings/settings.h"

namespace shots {

// Capture order: the primary monitor first, then by left edge, then by top edge.
bool monitor_order(const platform::MonitorRect& a, const platform::MonitorRect& b);

struct CaptureResult {
  unsigned count = 0;  // files written (each with its row)
  // Set when encryption is on but there is no usable vault key: nothing was
  // written rather than plain pictures the user asked to have sealed.
  bool vault_missing = false;
};

CaptureResult shot_capture(const util::Settings& settings);

// The sealed form of a JPEG for the vault's public key (Base64 text), or
// nothing when the key is unusable.
std::optional<std::string> shot_seal(const std::string& jpeg, const std::string& vault_pub);

}  // namespace shots
