// The operating system as the headless host plays it: the real clock (or a
// frozen one on request), and idle time, monitors and the foreground window
// as the host's /fake requests set them.
#pragma once

#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/system.h"

namespace host {

class HostSystem final : public platform::System {
 public:
  double now() override;
  std::optional<platform::InputTicks> input_ticks() override;
  std::vector<platform::MonitorRect> monitors() override;

  // Applies a /fake request: {"idle": seconds, "now": unix seconds | null,
  // "advance": seconds}. Unknown members are ignored; the error text of a member
  // of the wrong type.
  std::optional<std::string> apply(const nlohmann::json& request);

 private:
  uint32_t tick_ms();  // caller holds mutex_

  std::mutex mutex_;
  std::optional<double> frozen_now_;
  uint32_t last_input_ms_ = 0;
  bool input_set_ = false;
};

}  // namespace host
