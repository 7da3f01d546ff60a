// In-memory stand-in for the operating system: tests script the clock, the
// input ticks and the monitors.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/system.h"

namespace platform::fake {

class FakeSystem final : public System {
 public:
  double now() override;
  std::optional<InputTicks> input_ticks() override;
  std::vector<MonitorRect> monitors() override;
  std::optional<WindowSample> foreground_window() override;
  std::optional<std::string> app_description(const std::string& image_path, const std::string& wm_class) override;
  std::optional<std::string> image_file(const std::string& image_name) override;

  std::optional<Frame> capture(const MonitorRect& rect) override;
  // Lends the fixed picture itself, as a real capture lends its buffer.
  bool capture_with(const MonitorRect& rect, const std::function<void(const FrameView&)>& use) override;

  void set_now(double unix_seconds);
  // Moves the wall clock and the input tick counter forward together.
  void advance(double seconds);
  void set_input_ticks(std::optional<InputTicks> ticks);
  // Records an input at the current tick.
  void press_key();
  void set_monitors(std::vector<MonitorRect> list);
  void set_foreground(std::optional<WindowSample> window);
  // The description app_description gives for an image path (none by default).
  void set_description(const std::string& image_path, std::optional<std::string> name);
  // The executable image_file gives for an image name (none by default).
  void set_image_file(const std::string& image_name, const std::string& file);
  // How often app_description was asked (to see the name cache work).
  int description_calls();
  // Captures of a rectangle with this left edge give nothing (a monitor that cannot be read).
  void set_capture_fails(int32_t left, bool fails);
  // Number of captures asked so far.
  int capture_calls();
  // A fixed picture that every capture of a rectangle of its size returns (a copy);
  // nothing goes back to the synthetic pictures.
  void set_frame(std::optional<Frame> frame);
  // Runs inside every capture, on the capturing thread, with no lock held: a
  // test puts another operation between a capture's start and its end.
  void set_capture_hook(std::function<void()> hook);

 private:
  std::mutex mutex_;
  double now_ = 1'700'000'000.0;
  std::optional<InputTicks> ticks_ = InputTicks{};
  std::vector<MonitorRect> monitors_{{0, 0, 1920, 1080, true}};
  std::optional<WindowSample> foreground_;
  std::map<std::string, std::string> descriptions_;
  int description_calls_ = 0;
  std::map<std::string, std::string> image_files_;
  std::vector<int32_t> failing_lefts_;
  int capture_calls_ = 0;
  std::shared_ptr<const Frame> frame_;
  std::function<void()> capture_hook_;
};

// A synthetic screen picture: soft colour bands, window-like blocks and fine
// text-like stripes, different for each seed (so blur and scaling show).
Frame synthetic_frame(int32_t width, int32_t height, uint32_t seed);

// Installs a fresh FakeSystem as the platform and returns it.
FakeSystem& install();

}  // namespace platform::fake
