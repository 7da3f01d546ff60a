// The operating system as the headless host plays it: the real clock (or a
// frozen one on request), and idle time, monitors and the foreground window
// as the host's /fake requests set them.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/system.h"
#include "util/result.h"

namespace host {

class HostSystem final : public platform::System {
 public:
  double now() override;
  std::optional<platform::InputTicks> input_ticks() override;
  std::vector<platform::MonitorRect> monitors() override;
  std::optional<platform::WindowSample> foreground_window() override;
  std::optional<std::string> app_description(const std::string& image_path, const std::string& wm_class) override;
  std::optional<std::string> image_file(const std::string& image_name) override;
  std::optional<platform::Frame> capture(const platform::MonitorRect& rect) override;

  // Applies a /fake request: {"idle": seconds, "now": unix seconds | null,
  // "advance": seconds, "window": {"title", "exe", "app"} | null,
  // "monitor": {"width", "height", "noise"} (the one monitor, 1920 x 1080 of
  // synthetic desktop until told), "installed": {image name: executable file}
  // (what image_file finds, all of it; nothing until told)}. Unknown members
  // are ignored; the error text of a member of the wrong type.
  util::Result<void> apply(const nlohmann::json& request);

 private:
  uint32_t tick_ms();  // caller holds mutex_

  std::mutex mutex_;
  std::optional<double> frozen_now_;
  uint32_t last_input_ms_ = 0;
  bool input_set_ = false;
  std::optional<platform::WindowSample> window_;
  std::string window_app_;  // the application's own name, when the request gave one
  int32_t monitor_width_ = 1920;
  int32_t monitor_height_ = 1080;
  bool monitor_noise_ = false;
  std::map<std::string, std::string> installed_;
};

}  // namespace host
