#include "platform/fake/fake_system.h"

#include <cmath>

namespace platform::fake {

double FakeSystem::now() {
  std::lock_guard lock(mutex_);
  return now_;
}

std::optional<InputTicks> FakeSystem::input_ticks() {
  std::lock_guard lock(mutex_);
  return ticks_;
}

std::vector<MonitorRect> FakeSystem::monitors() {
  std::lock_guard lock(mutex_);
  return monitors_;
}

void FakeSystem::set_now(double unix_seconds) {
  std::lock_guard lock(mutex_);
  now_ = unix_seconds;
}

void FakeSystem::advance(double seconds) {
  std::lock_guard lock(mutex_);
  now_ += seconds;
  if (ticks_) ticks_->now_ms += static_cast<uint32_t>(std::llround(seconds * 1000.0));
}

void FakeSystem::set_input_ticks(std::optional<InputTicks> ticks) {
  std::lock_guard lock(mutex_);
  ticks_ = ticks;
}

void FakeSystem::press_key() {
  std::lock_guard lock(mutex_);
  if (ticks_) ticks_->last_input_ms = ticks_->now_ms;
}

void FakeSystem::set_monitors(std::vector<MonitorRect> list) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(list);
}

std::optional<WindowSample> FakeSystem::foreground_window() {
  std::lock_guard lock(mutex_);
  return foreground_;
}

std::optional<std::string> FakeSystem::app_description(const std::string& image_path, const std::string&) {
  std::lock_guard lock(mutex_);
  ++description_calls_;
  auto it = descriptions_.find(image_path);
  if (it == descriptions_.end()) return std::nullopt;
  return it->second;
}

void FakeSystem::set_foreground(std::optional<WindowSample> window) {
  std::lock_guard lock(mutex_);
  foreground_ = std::move(window);
}

void FakeSystem::set_description(const std::string& image_path, std::optional<std::string> name) {
  std::lock_guard lock(mutex_);
  if (name) {
    descriptions_[image_path] = *name;
  } else {
    descriptions_.erase(image_path);
  }
}

int FakeSystem::description_calls() {
  std::lock_guard lock(mutex_);
  return description_calls_;
}

FakeSystem& install() {
  auto fake = std::make_unique<FakeSystem>();
  FakeSystem& ref = *fake;
  install_system(std::move(fake));
  return ref;
}

}  // namespace platform::fake
